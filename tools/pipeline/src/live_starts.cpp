#include "kx_pipeline/live_starts.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kx::pipeline {
namespace {

// The most frames that wait for the judge after the first face found after
// a cut, with or without a face, as in kxmap track: a face found on only
// some of them is judged on those, rather than holding the run up.
constexpr size_t MaxJudgingFrames = 3 * faces::JudgedFrames;

}  // namespace

LiveStarts::LiveStarts(const toolkit::Viewport& viewport,
                       uint32_t neutralFrames, uint64_t lossHoldUs)
    : viewport_(viewport),
      neutralFrames_(std::max(neutralFrames, 1u)),
      lossHoldUs_(lossHoldUs),
      window_(-1, neutralFrames_) {
  driver_.Begin(viewport);
}

void LiveStarts::NewWindow() {
  if (!started_ && !window_.frames().empty()) StartOnWindow();
  started_ = false;
  window_ = NeutralWindow(-1, neutralFrames_);
}

const std::vector<LiveStarts::Frame>& LiveStarts::Offer(
    uint64_t index, uint64_t timestampUs, const toolkit::TrackerFrame* face,
    bool cut) {
  handed_.clear();
  starts_.clear();
  if (restartNext_) {
    if (judging_) Decide();
    NewWindow();
    restartNext_ = false;
  }
  Held frame{index, timestampUs, std::nullopt, {}};
  if (face) {
    frame.face = *face;
    frame.record = toolkit::EncodeRecord(*face).bytes;
  }
  const bool longLoss = face && lastFaceUs_ && !lastHadFace_ &&
                        timestampUs - *lastFaceUs_ > lossHoldUs_;
  lastHadFace_ = face != nullptr;
  if (face) lastFaceUs_ = timestampUs;
  if (cut || longLoss) {
    if (judging_) Decide();
    BeginJudging();
  }
  // Frames without a face before the judge's first go on as any lost
  // frame: nothing waits for a face that may not come.
  if (judging_ && (judging_->seen || face)) {
    if (!judging_->seen) {
      judging_->seen = true;
      judging_->firstHeld = held_.size();
    }
    if (face) judging_->judge.Offer(*face);
    held_.push_back(std::move(frame));
    if (judging_->judge.ready() || ++judging_->frames >= MaxJudgingFrames)
      Decide();
    return handed_;
  }
  Place(std::move(frame));
  return handed_;
}

void LiveStarts::Place(Held frame) {
  if (started_) {
    Feed(frame);
    return;
  }
  // Before a face there is nothing to wait for: the frame is lost.
  if (!frame.face && held_.empty()) {
    Feed(frame);
    return;
  }
  if (frame.face) window_.Offer(frame.index, *frame.face);
  const uint64_t index = frame.index;
  held_.push_back(std::move(frame));
  if (window_.Closed(index) && !window_.frames().empty()) StartOnWindow();
}

void LiveStarts::BeginJudging() {
  toolkit::TrackerFrame against;
  if (started_) {
    against = neutral_;
  } else if (!window_.frames().empty()) {
    against = MedianFrame(window_.frames());
  } else {
    return;
  }
  judging_.emplace(
      Judging{held_.size(), faces::SameFaceJudge(against, viewport_)});
}

void LiveStarts::Decide() {
  Judging judging = std::move(*judging_);
  judging_.reset();
  std::vector<Held> after(
      std::make_move_iterator(held_.begin() +
                              static_cast<std::ptrdiff_t>(judging.firstHeld)),
      std::make_move_iterator(held_.end()));
  held_.resize(judging.firstHeld);
  if (!judging.judge.Same()) NewWindow();
  for (Held& frame : after) Place(std::move(frame));
}

void LiveStarts::StartOnWindow() {
  const bool onFirst = neutralFrames_ == 1;
  Start start;
  start.timestampUs = held_.front().timestampUs;
  // A neutral of one frame is that frame's own record, as in kxmap track.
  neutral_ = onFirst ? *held_.back().face : MedianFrame(window_.frames());
  start.record =
      onFirst ? held_.back().record : toolkit::EncodeRecord(neutral_).bytes;
  start.code = driver_.Start(start.timestampUs, start.record);
  start.pose = startPose_.pose();
  for (const Held& held : held_) {
    if (held.face) start.window.push_back(held.index);
  }
  starts_.push_back(start);
  started_ = true;
  startedOnNext_ = onFirst;
  for (const Held& held : held_) Feed(held);
  held_.clear();
}

void LiveStarts::Feed(const Held& frame) {
  const FrameResult* result;
  if (!frame.face) {
    result = &driver_.Lost(frame.index, frame.timestampUs);
  } else if (startedOnNext_) {
    result = &driver_.Started(frame.index, frame.timestampUs);
    startedOnNext_ = false;
  } else {
    result = &driver_.Update(frame.index, frame.timestampUs, frame.record);
  }
  Frame out;
  out.frame = result->frame;
  out.timestampUs = result->timestampUs;
  out.code = result->code;
  std::copy(result->weights, result->weights + KX_CHANNEL_COUNT,
            out.weights.begin());
  out.pose = result->pose;
  out.record = frame.record;
  handed_.push_back(std::move(out));
}

}  // namespace kx::pipeline
