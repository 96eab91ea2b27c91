// The mapper's starts in a run whose frames come one at a time and cannot
// be read again (the page's camera): the mapper starts on the per-field
// median of a neutral window (NeutralWindow, MedianFrame: the first frames
// with a face, as kxmap track starts on them), and again on a new window
// after a restart or from another face on. The window's frames wait and
// are fed once it closes, so that the records fed, a session of them,
// replay to the very results handed on.
#ifndef KX_PIPELINE_LIVE_STARTS_H_
#define KX_PIPELINE_LIVE_STARTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_outputs/frame_sink.h"
#include "kx_pipeline/neutral.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/record_writer.h"

namespace kx::pipeline {

class LiveStarts {
 public:
  // A frame handed on: its result, and the record fed for it (empty for a
  // frame without a face).
  struct Frame {
    uint64_t frame = 0;
    uint64_t timestampUs = 0;
    int32_t code = 0;
    std::array<float, KX_CHANNEL_COUNT> weights{};
    KX_HeadPose pose{};
    std::vector<uint8_t> record;
  };
  // A start: the neutral record, stamped with its window's first frame's
  // time, Start's code and the pose the mapper gave for the record (none
  // where it refused it), where a lost face eases to.
  struct Start {
    uint64_t timestampUs = 0;
    std::vector<uint8_t> record;
    int32_t code = 0;
    std::optional<KX_HeadPose> pose;
  };

  // `neutralFrames` >= 1 frames with a face make each neutral.
  LiveStarts(const toolkit::Viewport& viewport, uint32_t neutralFrames);

  // The next Offer is a change: a new neutral window from that frame on.
  void Restart() { restartNext_ = true; }

  // Frame `index` (offered in increasing order) at `timestampUs`, with its
  // adapted face or none. `change`: another face from this frame on (a cut
  // in the picture, or not the face the mapper was started on): the next
  // frames with a face make a new neutral window, and an open window first
  // starts the mapper on the frames it holds, as kxmap track recalibrates,
  // so that no frame waits longer than one window. The frames handed on
  // by this call, in
  // order: none while the window is open, the window's frames once it
  // closes, otherwise this frame. Valid until the next call.
  const std::vector<Frame>& Offer(uint64_t index, uint64_t timestampUs,
                                  const toolkit::TrackerFrame* face,
                                  bool change);

  // The starts made by the last Offer, in order, each before the frames
  // handed on after it: at most two (a change that closes an open window
  // on one frame, a window of one frame then closing on another).
  const std::vector<Start>& starts() const { return starts_; }
  // Whether frames wait for a neutral window to close, and how many of
  // its frames with a face it holds and needs.
  bool waiting() const { return !held_.empty(); }
  uint32_t windowFrames() const {
    return static_cast<uint32_t>(window_.frames().size());
  }
  uint32_t neutralFrames() const { return neutralFrames_; }
  const MapperDriver& driver() const { return driver_; }

 private:
  // Hears the pose the mapper gives for each neutral record.
  class StartPose : public outputs::FrameSink {
   public:
    void Started(const KX_HeadPose* pose) override {
      pose_ = pose ? std::optional<KX_HeadPose>(*pose) : std::nullopt;
    }
    const std::optional<KX_HeadPose>& pose() const { return pose_; }

   private:
    // LiveStarts hands its frames on itself.
    void Take(const FrameResult&, const outputs::FramePicture*) override {}

    std::optional<KX_HeadPose> pose_;
  };

  struct Held {
    uint64_t index;
    uint64_t timestampUs;
    bool face;
    std::vector<uint8_t> record;
  };

  void NewWindow();
  void StartOnWindow();
  void Feed(const Held& frame);

  StartPose startPose_;
  MapperDriver driver_{&startPose_};
  uint32_t neutralFrames_;
  NeutralWindow window_;
  bool started_ = false;
  bool restartNext_ = false;
  // Whether the next fed frame's record is the neutral itself (a window of
  // one frame): Start has fed it, and its result is Start's.
  bool startedOnNext_ = false;
  std::vector<Held> held_;
  std::vector<Frame> handed_;
  std::vector<Start> starts_;
};

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_LIVE_STARTS_H_
