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

  // False when the datagram did not leave whole.
  bool Send(const void* data, size_t size) {
    const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == size;
  }

 private:
  int fd_ = -1;
};

// A buffer liblo allocated with malloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using LoBytes = std::unique_ptr<void, FreeDeleter>;

// VMC: one bundle per frame.
class VmcStream : public FrameSink {
 public:
  VmcStream(const StreamTarget& target, toolkit::NameMap map)
      : socket_(target), map_(std::move(map)), values_(map_.targets().size()) {}

  void Take(const FrameResult& frame, const FramePicture*) override {
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    Add(bundle, "/VMC/Ext/OK",
        [](lo_message m) { lo_message_add_int32(m, 1); });
    const float seconds = static_cast<float>(frame.timestampUs * 1e-6);
    Add(bundle, "/VMC/Ext/T",
        [&](lo_message m) { lo_message_add_float(m, seconds); });
    const std::array<float, 4> q = HeadQuaternion(frame.pose);
    Add(bundle, "/VMC/Ext/Bone/Pos", [&](lo_message m) {
      lo_message_add_string(m, "Head");
      // The head bone keeps the rig's own position: the mapper's is in
      // units of the face's size, which no rig shares.
      for (int i = 0; i < 3; ++i) lo_message_add_float(m, 0.0f);
      for (float value : q) lo_message_add_float(m, value);
    });
    map_.Apply(frame.weights, values_.data());
    for (size_t i = 0; i < values_.size(); ++i) {
      Add(bundle, "/VMC/Ext/Blend/Val", [&](lo_message m) {
        lo_message_add_string(m, map_.targets()[i].name.c_str());
        lo_message_add_float(m, values_[i]);
      });
    }
    Add(bundle, "/VMC/Ext/Blend/Apply", [](lo_message) {});
    size_t size = 0;
    const LoBytes bytes(lo_bundle_serialise(bundle, nullptr, &size));
    if (!bytes || !socket_.Send(bytes.get(), size)) ++undelivered_;
    lo_bundle_free_recursive(bundle);
  }
  uint64_t undelivered() const override { return undelivered_; }

 private:
  template <typename Fill>
  static void Add(lo_bundle bundle, const char* path, Fill fill) {
    lo_message message = lo_message_new();
    fill(message);
    lo_bundle_add_message(bundle, path, message);
  }

  UdpSocket socket_;
  toolkit::NameMap map_;
  std::vector<float> values_;
  uint64_t undelivered_ = 0;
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
  uint64_t undelivered() const override { return undelivered_; }

 private:
  void SendFloats(const char* path, const float* values, size_t count) {
    lo_message message = lo_message_new();
    for (size_t i = 0; i < count; ++i) lo_message_add_float(message, values[i]);
    Deliver(path, message);
  }
  void Deliver(const char* path, lo_message message) {
    size_t size = 0;
    const LoBytes bytes(lo_message_serialise(message, path, nullptr, &size));
    if (!bytes || !socket_.Send(bytes.get(), size)) ++undelivered_;
    lo_message_free(message);
  }

  UdpSocket socket_;
  uint64_t undelivered_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> OpenVmcStream(const StreamTarget& target,
                                         toolkit::NameMap map) {
  return std::make_unique<VmcStream>(target, std::move(map));
}

std::unique_ptr<FrameSink> OpenOscStream(const StreamTarget& target) {
  return std::make_unique<OscStream>(target);
}

#else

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
