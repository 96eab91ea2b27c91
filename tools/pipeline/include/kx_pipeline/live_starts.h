// The mapper's starts in a run whose frames come one at a time and cannot
// be read again (the page's camera), by kxmap track's rules: the mapper
// starts on the per-field median of a neutral window (NeutralWindow,
// MedianFrame: the first frames with a face), and again on a new window
// after a restart, or where a cut (or a loss longer than the hold) is
// followed by a face that the faces layer's SameFaceJudge does not take
// for the calibrated one. The frames wait while a window fills or the
// judge reads them, and are fed once it has decided, so that the records
// fed, a session of them, replay to the very results handed on.
#ifndef KX_PIPELINE_LIVE_STARTS_H_
#define KX_PIPELINE_LIVE_STARTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_faces/face_change.h"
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
  // time, Start's code, the pose the mapper gave for the record (none
  // where it refused it), where a lost face eases to, and the frames of
  // the window it is the median of.
  struct Start {
    uint64_t timestampUs = 0;
    std::vector<uint8_t> record;
    int32_t code = 0;
    std::optional<KX_HeadPose> pose;
    std::vector<uint64_t> window;
  };

  // `neutralFrames` >= 1 frames with a face make each neutral; a face lost
  // for longer than `lossHoldUs` is judged when found again, as after a
  // cut.
  LiveStarts(const toolkit::Viewport& viewport, uint32_t neutralFrames,
             uint64_t lossHoldUs);

  // The next Offer makes a new neutral window from that frame on, whatever
  // face it shows.
  void Restart() { restartNext_ = true; }

  // Frame `index` (offered in increasing order) at `timestampUs`, with its
  // adapted face or none; `cut`: a shot starts at this frame. After a cut,
  // or a face back from a long loss, the frames from the first face found
  // wait while the judge reads the face against the neutral (the open
  // window's median before the first start; nothing to judge before any
  // face), a few frames at most; frames without a face before that one go
  // on as any lost frame. The same face: they go on as before. Another face: an
  // open window first starts the mapper on the frames before the cut (no frame
  // waits longer than one window), and the frames with a face from the cut make
  // a new neutral window. The frames handed on by this call, in order: none
  // while frames wait, those that waited once they are decided, otherwise this
  // frame. Valid until the next call.
  const std::vector<Frame>& Offer(uint64_t index, uint64_t timestampUs,
                                  const toolkit::TrackerFrame* face, bool cut);

  // The starts made by the last Offer, in order, each before the frames
  // handed on from its time on.
  const std::vector<Start>& starts() const { return starts_; }
  // Whether frames wait (for a neutral window to close, or for the judge),
  // whether the judge is reading them, and how many frames with a face
  // the open window holds and needs.
  bool waiting() const { return !held_.empty(); }
  bool judging() const { return judging_.has_value(); }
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
    std::optional<toolkit::TrackerFrame> face;
    std::vector<uint8_t> record;
  };
  // The frames since a cut, while the judge reads them.
  struct Judging {
    size_t firstHeld;  // where the judged frames begin in held_
    faces::SameFaceJudge judge;
    bool seen = false;  // a face was found since the cut
    size_t frames = 0;  // frames held for the judge
  };

  void NewWindow();
  void BeginJudging();
  void Decide();
  // A frame for the open window, or fed once the mapper has started.
  void Place(Held frame);
  void StartOnWindow();
  void Feed(const Held& frame);

  StartPose startPose_;
  MapperDriver driver_{&startPose_};
  toolkit::Viewport viewport_;
  uint32_t neutralFrames_;
  uint64_t lossHoldUs_;
  NeutralWindow window_;
  // The frame the mapper last started on, which the judge reads against.
  toolkit::TrackerFrame neutral_;
  std::optional<Judging> judging_;
  // When the last face was seen, and whether the last frame had one.
  std::optional<uint64_t> lastFaceUs_;
  bool lastHadFace_ = false;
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
