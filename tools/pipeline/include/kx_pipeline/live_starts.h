// The mapper's starts in a run whose frames come one at a time, the rules
// of kxmap track (tools/tracker's loop) and of the page's camera alike: the
// mapper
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
#include <functional>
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

  // A judging of the face found after a cut or a long loss: from which
  // frame (the first face's), what the judge measured, and whether it took
  // it for the neutral's face.
  struct Verdict {
    uint64_t frame = 0;
    faces::FaceLikeness likeness;
    bool same = true;
  };
  // How a run's starts are made. `neutralFrames` >= 1 frames with a face
  // make each neutral: around frame `neutralFrame` for the first (-1: the
  // first frames with a face, as every neutral after it); a face lost for
  // longer than `lossHoldUs` is judged when found again, as after a cut.
  // `sink`, when given, hears the driver's Begin and each start (Start,
  // Record, Started) as they are made, and the records fed.
  struct Settings {
    uint32_t neutralFrames = 1;
    uint64_t lossHoldUs = 0;
    int64_t neutralFrame = -1;
    outputs::FrameSink* sink = nullptr;
  };

  LiveStarts(const toolkit::Viewport& viewport, uint32_t neutralFrames,
             uint64_t lossHoldUs);
  // A run whose viewport is known only once its first picture is read:
  // Begin gives it; frames offered before wait for it.
  explicit LiveStarts(const Settings& settings);

  // Once, before the first frame with a face: the viewport the faces are
  // measured in, which the sink hears first.
  void Begin(const toolkit::Viewport& viewport);

  // Hears each frame as it is fed, before the next is (and before a later
  // start): for a front end that hands its frames on with their pictures.
  void OnFed(std::function<void(const FrameResult&)> fed) {
    fed_ = std::move(fed);
  }
  // Hears frame `index` of an Offer begin to wait for a neutral window
  // (not one the judge had), before the window's start feeds it: for a
  // front end that keeps less of the frames that wait longer.
  void OnWindowWait(std::function<void(uint64_t index)> waits) {
    windowWait_ = std::move(waits);
  }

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
  // Throws std::runtime_error where the neutral frame given shows no face.
  const std::vector<Frame>& Offer(uint64_t index, uint64_t timestampUs,
                                  const toolkit::TrackerFrame* face, bool cut);
  // The input has ended: a judging is decided, a window open starts the
  // mapper on the frames it has, and every frame that waits is handed on.
  // Throws std::runtime_error where the neutral frame given is past the end.
  const std::vector<Frame>& Finish();

  // Whether the last Offer's frame was held for the judge, rather than
  // handed on or held for the window.
  bool heldForJudge() const { return heldForJudge_; }
  // The last Offer's face as its record (no bytes without a face, nor
  // after Finish) and the fields it could not hold as given: the frame's
  // one encoding, for a front end that reports the record or its
  // saturation.
  const toolkit::EncodedRecord& offeredRecord() const { return offeredRecord_; }

  // The starts made by the last Offer, in order, each before the frames
  // handed on from its time on.
  const std::vector<Start>& starts() const { return starts_; }
  // The judgings decided by the last Offer (or Finish), in order.
  const std::vector<Verdict>& verdicts() const { return verdicts_; }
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
  // Hears the pose the mapper gives for each neutral record, and passes
  // what the driver says on to the run's sink, if any.
  class StartPose : public outputs::FrameSink {
   public:
    explicit StartPose(outputs::FrameSink* sink) : sink_(sink) {}
    void Begin(const toolkit::Viewport& viewport) override {
      if (sink_) sink_->Begin(viewport);
    }
    void Start() override {
      if (sink_) sink_->Start();
    }
    void Record(uint64_t timestampUs,
                const std::vector<uint8_t>& record) override {
      if (sink_) sink_->Record(timestampUs, record);
    }
    void Started(const KX_HeadPose* pose) override {
      pose_ = pose ? std::optional<KX_HeadPose>(*pose) : std::nullopt;
      if (sink_) sink_->Started(pose);
    }
    const std::optional<KX_HeadPose>& pose() const { return pose_; }

   private:
    // LiveStarts hands its frames on itself (OnFed).
    void Take(const FrameResult&, const outputs::FramePicture*) override {}

    outputs::FrameSink* sink_;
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
    uint64_t index;    // the cut's frame, then the first face's after it
    size_t firstHeld;  // where the judged frames begin in held_
    faces::SameFaceJudge judge;
    bool seen = false;  // a face was found since the cut
    size_t frames = 0;  // frames held for the judge
  };

  void NewWindow();
  void BeginJudging(uint64_t index);
  void Decide();
  // A frame for the open window, or fed once the mapper has started.
  // `offered`: the frame of this Offer, as it comes.
  void Place(Held frame, bool offered = false);
  void Clear();
  void StartOnWindow();
  void Feed(const Held& frame);

  StartPose startPose_;
  MapperDriver driver_{&startPose_};
  std::optional<toolkit::Viewport> viewport_;
  uint32_t neutralFrames_;
  uint64_t lossHoldUs_;
  // The open window's frame, -1 for the first frames with a face (after
  // the first start always).
  int64_t centre_;
  NeutralWindow window_;
  std::function<void(const FrameResult&)> fed_;
  std::function<void(uint64_t)> windowWait_;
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
  std::vector<Verdict> verdicts_;
  bool heldForJudge_ = false;
  toolkit::EncodedRecord offeredRecord_;
};

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_LIVE_STARTS_H_
