// The VMC and plain OSC streams over UDP: where a stream goes, and the
// outputs that send each frame there.
#ifndef KX_OUTPUTS_STREAMS_H_
#define KX_OUTPUTS_STREAMS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "KX_IExpressionMapper.h"
#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/name_map.h"

struct addrinfo;

namespace kx::outputs {

// The port that VMC receivers listen on unless told otherwise.
constexpr uint16_t VmcDefaultPort = 39539;

// Where a stream goes: a host that resolved, and a port.
struct StreamTarget {
  std::string host;
  std::string port;
};

// "HOST:PORT", "[V6HOST]:PORT", or "HOST" when `defaultPort` is not 0.
// Throws std::invalid_argument with the reason when the port is not 1 to
// 65535 or the host does not resolve.
StreamTarget ParseStreamTarget(const std::string& text, uint16_t defaultPort);

// The UDP addresses of a target, freed with the list.
struct AddressListDeleter {
  void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;
// The target's addresses; empty, with getaddrinfo's error code in `error`,
// when the host does not resolve.
AddressList ResolveStreamTarget(const StreamTarget& target, int& error);

// The largest UDP payload over IPv4 (65,535 bytes less the IP and UDP
// headers), which IPv6 carries too: each frame's VMC bundle is one
// datagram, and the kernel refuses a larger one outright.
constexpr size_t MaxDatagramBytes = 65507;

// The bytes of a VMC bundle through `map`: the same for every frame, as
// its values are floats. Throws std::runtime_error without liblo.
size_t VmcBundleBytes(const toolkit::NameMap& map);
// Throws toolkit::MapError, naming `source`, the bundle's size and the
// limit, when a bundle of `map` cannot fit one datagram.
void CheckVmcBundleFits(const toolkit::NameMap& map, const std::string& source);

// Sending never fails: a receiver that is not there loses the frame, and
// the stream goes on; undelivered() counts the frames that could not be
// handed to the network, by the cause the socket gave. Throw
// std::runtime_error where kxmap was built without liblo.
std::unique_ptr<FrameSink> OpenVmcStream(const StreamTarget& target,
                                         toolkit::NameMap map);
std::unique_ptr<FrameSink> OpenOscStream(const StreamTarget& target);

// The head rotation of a pose as a quaternion (x, y, z, w) in a left-handed,
// y-up frame with the avatar facing +z: pitch about x (positive: face
// down), yaw about y (positive: to the subject's right), roll about z
// (positive: the top of the head to the subject's left), applied roll,
// pitch, yaw (Unity's Euler order).
std::array<float, 4> HeadQuaternion(const KX_HeadPose& pose);

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_STREAMS_H_
