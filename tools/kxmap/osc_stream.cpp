// The streams over UDP, encoded by liblo.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "avatar.h"

#ifdef KX_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace kx::kxmap {

#ifdef KX_HAVE_LIBLO
namespace {

// One liblo address. A send that fails (a refused port reported back by
// ICMP comes out as the next send's error) is counted, never thrown.
class UdpAddress {
 public:
  // Throwing from the constructor means the destructor does not run, so a null address is never
  // passed to lo_address_free.
  explicit UdpAddress(const StreamTarget& target)
      : address_(lo_address_new(target.host.c_str(), target.port.c_str())) {
    if (address_ == nullptr) {
      throw std::runtime_error("cannot open a UDP address for " + target.host +
                               ":" + target.port);
    }
  }
  ~UdpAddress() { lo_address_free(address_); }
  // The object owns its liblo address; a copy would free the same one twice.
  UdpAddress(const UdpAddress&) = delete;
  UdpAddress& operator=(const UdpAddress&) = delete;
  lo_address get() const { return address_; }

 private:
  lo_address address_;
};

// VMC: one bundle per frame.
class VmcStream : public FrameStream {
 public:
  // The buffer is sized from map_, not from the parameter, which has been moved from by then. This
  // relies on map_ being declared before values_, because members are initialised in declaration
  // order.
  VmcStream(const StreamTarget& target, toolkit::NameMap map)
      : address_(target), map_(std::move(map)), values_(map_.targets().size()) {}

  void Send(const FrameResult& frame) override {
    // The immediate time tag asks the receiver to act on the bundle on arrival instead of at a
    // scheduled time.
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    Add(bundle, "/VMC/Ext/OK", [](lo_message m) { lo_message_add_int32(m, 1); });
    // The scaling is done in double and narrowed last: 1500000 microseconds become 1.5 seconds.
    const float seconds = static_cast<float>(frame.timestampUs * 1e-6);
    Add(bundle, "/VMC/Ext/T", [&](lo_message m) { lo_message_add_float(m, seconds); });
    const std::array<float, 4> q = HeadQuaternion(frame.pose);
    Add(bundle, "/VMC/Ext/Bone/Pos", [&](lo_message m) {
      lo_message_add_string(m, "Head");
      // The head bone keeps the rig's own position: the mapper's is in
      // units of the face's size, which no rig shares.
      for (int i = 0; i < 3; ++i) lo_message_add_float(m, 0.0f);
      for (float value : q) lo_message_add_float(m, value);
    });
    // Apply fills one value per target, in the order of targets(), so index i below pairs a name
    // with its value. The buffer is reused from frame to frame.
    map_.Apply(frame.weights, values_.data());
    for (size_t i = 0; i < values_.size(); ++i) {
      Add(bundle, "/VMC/Ext/Blend/Val", [&](lo_message m) {
        lo_message_add_string(m, map_.targets()[i].name.c_str());
        lo_message_add_float(m, values_[i]);
      });
    }
    // In VMC the Val messages only stage blend shape values and Apply puts them into effect, so it
    // has to follow them.
    Add(bundle, "/VMC/Ext/Blend/Apply", [](lo_message) {});
    // A failed send adds one for the whole frame here, whereas OscStream counts each failed
    // message, up to three a frame.
    if (lo_send_bundle(address_.get(), bundle) < 0) ++undelivered_;
    // The recursive form also frees the messages that Add created and handed to the bundle; a
    // plain free would leak them on each frame.
    lo_bundle_free_recursive(bundle);
  }
  uint64_t undelivered() const override { return undelivered_; }

 private:
  // Builds one message, lets the callback append its arguments in order, and attaches it to the
  // bundle. The callback runs before Add returns, so capturing locals by reference is fine.
  template <typename Fill>
  static void Add(lo_bundle bundle, const char* path, Fill fill) {
    lo_message message = lo_message_new();
    fill(message);
    lo_bundle_add_message(bundle, path, message);
  }

  UdpAddress address_;
  toolkit::NameMap map_;
  std::vector<float> values_;
  uint64_t undelivered_ = 0;
};

// Plain OSC: three messages per frame, no bundle, for tools that take
// messages only.
class OscStream : public FrameStream {
 public:
  explicit OscStream(const StreamTarget& target) : address_(target) {}

  void Send(const FrameResult& frame) override {
    const KX_HeadPose& p = frame.pose;
    const float pose[6] = {p.x, p.y, p.z, p.pitch, p.yaw, p.roll};
    // The three messages leave separately, so over UDP one can be lost while the others arrive.
    // The result code goes out for refused frames too, which lets a receiver tell them from good
    // ones.
    SendFloats("/kx/weights", frame.weights, KX_CHANNEL_COUNT);
    SendFloats("/kx/pose", pose, 6);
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
  // Takes over the message: it is freed here whether or not the send succeeded, so callers must
  // not use it afterwards.
  void Deliver(const char* path, lo_message message) {
    if (lo_send_message(address_.get(), path, message) < 0) ++undelivered_;
    lo_message_free(message);
  }

  UdpAddress address_;
  uint64_t undelivered_ = 0;
};

}  // namespace

std::unique_ptr<FrameStream> OpenVmcStream(const StreamTarget& target,
                                           toolkit::NameMap map) {
  return std::make_unique<VmcStream>(target, std::move(map));
}

std::unique_ptr<FrameStream> OpenOscStream(const StreamTarget& target) {
  return std::make_unique<OscStream>(target);
}

#else

// The same signatures exist without liblo, so callers need no conditional code; asking for a
// stream then fails when it is opened.
std::unique_ptr<FrameStream> OpenVmcStream(const StreamTarget&, toolkit::NameMap) {
  throw std::runtime_error("kxmap was built without liblo (Debian: liblo-dev): no --vmc");
}

std::unique_ptr<FrameStream> OpenOscStream(const StreamTarget&) {
  throw std::runtime_error("kxmap was built without liblo (Debian: liblo-dev): no --osc");
}

#endif

}  // namespace kx::kxmap
