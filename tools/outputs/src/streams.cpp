/*
 * Checks that a map's bundle fits one UDP datagram, turns HOST:PORT text into a target, and turns
 * a head pose into a quaternion. Parsing ends with a trial lookup whose addresses are dropped, so
 * an unknown host fails at once and a sender resolves the target again.
 */
#include "kx_outputs/streams.h"

#include <netdb.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace kx::outputs {

void CheckVmcBundleFits(const toolkit::NameMap& map,
                        const std::string& source) {
  const size_t bytes = VmcBundleBytes(map);
  if (bytes > MaxDatagramBytes) {
    throw toolkit::MapError(
        source + ": its VMC bundle takes " + std::to_string(bytes) +
        " bytes (" + std::to_string(map.targets().size()) +
        (map.targets().size() == 1 ? " target" : " targets") +
        "), more than the " + std::to_string(MaxDatagramBytes) +
        " bytes of one UDP datagram: use fewer targets or shorter names");
  }
}

StreamTarget ParseStreamTarget(const std::string& text, uint16_t defaultPort) {
  StreamTarget target;
  std::string port;
  // A ':' with nothing after it is a port left out by mistake, not a wish
  // for the default.
  bool portGiven = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      throw std::invalid_argument("'" + text + "' lacks the closing ']'");
    }
    // For "[::1]:9000" close is 4: the host is the 3 characters "::1" and the port starts at index
    // 6.
    target.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      portGiven = true;
      if (text[close + 1] != ':') {
        throw std::invalid_argument("'" + text + "': expected ':' after ']'");
      }
      port = text.substr(close + 2);
    }
  } else {
    const size_t colon = text.rfind(':');
    portGiven = colon != std::string::npos;
    // The first and last colon differ, as in "::1", where host and port cannot be told apart.
    if (colon != std::string::npos && text.find(':') != colon) {
      throw std::invalid_argument(
          "'" + text + "': write an IPv6 host in brackets, [::1]:PORT");
    }
    // Without a colon the count is npos, which takes the whole text.
    target.host = text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon + 1);
  }
  if (target.host.empty())
    throw std::invalid_argument("'" + text + "' has no host");
  if (port.empty()) {
    // A defaultPort of 0 means there is none to fall back on.
    if (defaultPort == 0 || portGiven) {
      throw std::invalid_argument(
          "'" + text + "' has no port: give HOST:PORT" +
          (defaultPort == 0
               ? ""
               : ", or HOST alone for port " + std::to_string(defaultPort)));
    }
    port = std::to_string(defaultPort);
  }
  // Five digits at most keep stoul from overflowing; other text becomes 0, which the range check
  // refuses, as it does 99999.
  const bool digits = port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long number = digits ? std::stoul(port) : 0;
  if (number < 1 || number > 65535) {
    throw std::invalid_argument("'" + text + "': the port must be 1 to 65535");
  }
  // Written back from the number, so "00080" becomes "80".
  target.port = std::to_string(number);
  int error = 0;
  if (!ResolveStreamTarget(target, error)) {
    throw std::invalid_argument("'" + target.host +
                                "' does not resolve: " + gai_strerror(error));
  }
  return target;
}

void AddressListDeleter::operator()(addrinfo* list) const {
  freeaddrinfo(list);
}

AddressList ResolveStreamTarget(const StreamTarget& target, int& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  // The port is read as a number, with no service name lookup; the family left at zero admits both
  // IPv4 and IPv6.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  error = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  // On failure the list is empty and `error` holds the code for gai_strerror.
  return AddressList(error == 0 ? found : nullptr);
}

std::array<float, 4> HeadQuaternion(const KX_HeadPose& pose) {
  // Half-angle rotations about each axis, combined as yaw * pitch * roll:
  // roll is applied first, then pitch, then yaw.
  const double hx = 0.5 * pose.pitch, hy = 0.5 * pose.yaw, hz = 0.5 * pose.roll;
  const double sx = std::sin(hx), cx = std::cos(hx);
  const double sy = std::sin(hy), cy = std::cos(hy);
  const double sz = std::sin(hz), cz = std::cos(hz);
  // Order x, y, z, w, with angles in radians: a yaw of pi/2 alone gives about (0, 0.707, 0,
  // 0.707).
  return {static_cast<float>(cy * sx * cz + sy * cx * sz),
          static_cast<float>(sy * cx * cz - cy * sx * sz),
          static_cast<float>(cy * cx * sz - sy * sx * cz),
          static_cast<float>(cy * cx * cz + sy * sx * sz)};
}

}  // namespace kx::outputs
