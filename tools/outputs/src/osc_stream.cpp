// The streams over UDP: liblo encodes the messages and bundles, a connected
// socket of our own sends them. liblo's own sending cannot be used: Debian
// builds it without IPv6, and its unconnected socket never learns that a
// receiver is missing.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kx_outputs/streams.h"

#ifdef KX_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace kx::outputs {

#ifdef KX_HAVE_LIBLO
namespace {

// A UDP socket connected to the target, IPv4 or IPv6. Connected, it hears
// of a missing receiver (ICMP port unreachable) as the error of a later
// send, which is counted, never thrown: the stream goes on, and a receiver
// that starts late gets the frames from then on.
class UdpSocket {
 public:
  explicit UdpSocket(const StreamTarget& target) {
    int error = 0;
    const AddressList found = ResolveStreamTarget(target, error);
    if (!found) {
      throw std::runtime_error(target.host +
                               " does not resolve: " + gai_strerror(error));
    }
    int reason = 0;
    for (const addrinfo* a = found.get(); a != nullptr && fd_ < 0;
         a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
        reason = errno;
        close(fd_);
        fd_ = -1;
      } else if (fd_ < 0) {
        reason = errno;
      }
    }
    if (fd_ < 0) {
      throw std::runtime_error("cannot send to " + target.host + " port " +
                               target.port + ": " + std::strerror(reason));
    }
  }
  ~UdpSocket() { close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // 0 once the datagram left whole; else the cause, for SendFaults.
  int Send(const void* data, size_t size) {
    const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
    if (sent < 0) return errno;
    return static_cast<size_t>(sent) == size ? 0 : SendFaults::ShortSend;
  }

 private:
  int fd_ = -1;
};

// A buffer liblo allocated with malloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using LoBytes = std::unique_ptr<void, FreeDeleter>;

struct BundleDeleter {
  void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};
using Bundle = std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleDeleter>;

template <typename Fill>
void AddMessage(lo_bundle bundle, const char* path, Fill fill) {
  lo_message message = lo_message_new();
  fill(message);
  lo_bundle_add_message(bundle, path, message);
}

// One frame's VMC bundle: the map's targets hold `values`. Its size
// depends on the map only, never on the values.
Bundle VmcBundle(const FrameResult& frame, const toolkit::NameMap& map,
                 const std::vector<float>& values) {
  Bundle bundle(lo_bundle_new(LO_TT_IMMEDIATE));
  AddMessage(bundle.get(), "/VMC/Ext/OK",
             [](lo_message m) { lo_message_add_int32(m, 1); });
  const float seconds = static_cast<float>(frame.timestampUs * 1e-6);
  AddMessage(bundle.get(), "/VMC/Ext/T",
             [&](lo_message m) { lo_message_add_float(m, seconds); });
  const std::array<float, 4> q = HeadQuaternion(frame.pose);
  AddMessage(bundle.get(), "/VMC/Ext/Bone/Pos", [&](lo_message m) {
    lo_message_add_string(m, "Head");
    // The head bone keeps the rig's own position: the mapper's is in
    // units of the face's size, which no rig shares.
    for (int i = 0; i < 3; ++i) lo_message_add_float(m, 0.0f);
    for (float value : q) lo_message_add_float(m, value);
  });
  for (size_t i = 0; i < values.size(); ++i) {
    AddMessage(bundle.get(), "/VMC/Ext/Blend/Val", [&](lo_message m) {
      lo_message_add_string(m, map.targets()[i].name.c_str());
      lo_message_add_float(m, values[i]);
    });
  }
  AddMessage(bundle.get(), "/VMC/Ext/Blend/Apply", [](lo_message) {});
  return bundle;
}

// VMC: one bundle per frame.
class VmcStream : public FrameSink {
 public:
  VmcStream(const StreamTarget& target, toolkit::NameMap map)
      : socket_(target), map_(std::move(map)), values_(map_.targets().size()) {}

  void Take(const FrameResult& frame, const FramePicture*) override {
    map_.Apply(frame.weights, values_.data());
    const Bundle bundle = VmcBundle(frame, map_, values_);
    size_t size = 0;
    const LoBytes bytes(lo_bundle_serialise(bundle.get(), nullptr, &size));
    const int fault = bytes ? socket_.Send(bytes.get(), size) : ENOMEM;
    if (fault != 0) faults_.Add(fault);
  }
  SendFaults undelivered() const override { return faults_; }

 private:
  UdpSocket socket_;
  toolkit::NameMap map_;
  std::vector<float> values_;
  SendFaults faults_;
};

// Plain OSC: three messages per frame, no bundle, for tools that take
// messages only.
class OscStream : public FrameSink {
 public:
  explicit OscStream(const StreamTarget& target) : socket_(target) {}

  void Take(const FrameResult& frame, const FramePicture*) override {
    const std::array<float, toolkit::PoseValueCount> pose =
        toolkit::PoseValues(frame.pose);
    SendFloats("/kx/weights", frame.weights, KX_CHANNEL_COUNT);
    SendFloats("/kx/pose", pose.data(), pose.size());
    lo_message message = lo_message_new();
    lo_message_add_int32(message, frame.code);
    Deliver("/kx/result", message);
  }
  SendFaults undelivered() const override { return faults_; }

 private:
  void SendFloats(const char* path, const float* values, size_t count) {
    lo_message message = lo_message_new();
    for (size_t i = 0; i < count; ++i) lo_message_add_float(message, values[i]);
    Deliver(path, message);
  }
  void Deliver(const char* path, lo_message message) {
    size_t size = 0;
    const LoBytes bytes(lo_message_serialise(message, path, nullptr, &size));
    const int fault = bytes ? socket_.Send(bytes.get(), size) : ENOMEM;
    if (fault != 0) faults_.Add(fault);
    lo_message_free(message);
  }

  UdpSocket socket_;
  SendFaults faults_;
};

}  // namespace

size_t VmcBundleBytes(const toolkit::NameMap& map) {
  const Bundle bundle =
      VmcBundle(FrameResult{}, map, std::vector<float>(map.targets().size()));
  return lo_bundle_length(bundle.get());
}

std::unique_ptr<FrameSink> OpenVmcStream(const StreamTarget& target,
                                         toolkit::NameMap map) {
  return std::make_unique<VmcStream>(target, std::move(map));
}

std::unique_ptr<FrameSink> OpenOscStream(const StreamTarget& target) {
  return std::make_unique<OscStream>(target);
}

#else

size_t VmcBundleBytes(const toolkit::NameMap&) {
  throw std::runtime_error(
      "kxmap was built without liblo (Debian: liblo-dev): no --vmc");
}

std::unique_ptr<FrameSink> OpenVmcStream(const StreamTarget&,
                                         toolkit::NameMap) {
  throw std::runtime_error(
      "kxmap was built without liblo (Debian: liblo-dev): no --vmc");
}

std::unique_ptr<FrameSink> OpenOscStream(const StreamTarget&) {
  throw std::runtime_error(
      "kxmap was built without liblo (Debian: liblo-dev): no --osc");
}

#endif

}  // namespace kx::outputs
