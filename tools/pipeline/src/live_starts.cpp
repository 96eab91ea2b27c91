#include "kx_pipeline/live_starts.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace kx::pipeline {
namespace {

// The most frames that wait for the judge after the first face found after
// a cut, with or without a face: a face found on only some of them is
// judged on those, rather than holding the run up.
constexpr size_t MaxJudgingFrames = 3 * faces::JudgedFrames;

}  // namespace

LiveStarts::LiveStarts(const toolkit::Viewport& viewport,
                       uint32_t neutralFrames, uint64_t lossHoldUs)
    : LiveStarts(Settings{neutralFrames, lossHoldUs, -1, nullptr}) {
  Begin(viewport);
}

LiveStarts::LiveStarts(const Settings& settings)
    : startPose_(settings.sink),
      neutralFrames_(std::max(settings.neutralFrames, 1u)),
      lossHoldUs_(settings.lossHoldUs),
      centre_(settings.neutralFrame),
      window_(centre_, neutralFrames_) {}

void LiveStarts::Begin(const toolkit::Viewport& viewport) {
  viewport_ = viewport;
  driver_.Begin(viewport);
}

void LiveStarts::NewWindow() {
  if (!started_ && !window_.frames().empty()) StartOnWindow();
  started_ = false;
  centre_ = -1;
  window_ = NeutralWindow(centre_, neutralFrames_);
}

void LiveStarts::Clear() {
  handed_.clear();
  starts_.clear();
  verdicts_.clear();
  heldForJudge_ = false;
  offeredRecord_.bytes.clear();
  offeredRecord_.saturated.clear();
}

const std::vector<LiveStarts::Frame>& LiveStarts::Offer(
    uint64_t index, uint64_t timestampUs, const toolkit::TrackerFrame* face,
    bool cut) {
  Clear();
  if (restartNext_) {
    if (judging_) Decide();
    NewWindow();
    restartNext_ = false;
  }
  Held frame{index, timestampUs, std::nullopt, {}};
  if (face) {
    frame.face = *face;
    offeredRecord_ = toolkit::EncodeRecord(*face);
    frame.record = offeredRecord_.bytes;
  }
  const bool longLoss = face && lastFaceUs_ && !lastHadFace_ &&
                        timestampUs - *lastFaceUs_ > lossHoldUs_;
  lastHadFace_ = face != nullptr;
  if (face) lastFaceUs_ = timestampUs;
  if (cut || longLoss) {
    if (judging_) Decide();
    BeginJudging(index);
  }
  // Frames without a face before the judge's first go on as any lost
  // frame: nothing waits for a face that may not come.
  if (judging_ && (judging_->seen || face)) {
    if (!judging_->seen) {
      judging_->seen = true;
      judging_->index = index;
      judging_->firstHeld = held_.size();
    }
    if (face) judging_->judge.Offer(*face);
    heldForJudge_ = true;
    held_.push_back(std::move(frame));
    if (judging_->judge.ready() || ++judging_->frames >= MaxJudgingFrames)
      Decide();
    return handed_;
  }
  if (!started_ && centre_ >= 0 && index == static_cast<uint64_t>(centre_) &&
      !face) {
    throw std::runtime_error("neutral frame " + std::to_string(index) +
                             " shows no face");
  }
  Place(std::move(frame), true);
  return handed_;
}

const std::vector<LiveStarts::Frame>& LiveStarts::Finish() {
  Clear();
  if (judging_) Decide();
  if (!started_ && centre_ >= 0 &&
      driver_.frameCount() + held_.size() <= static_cast<uint64_t>(centre_)) {
    throw std::runtime_error(
        "neutral frame " + std::to_string(centre_) + " is past the end (" +
        std::to_string(driver_.frameCount() + held_.size()) + " frames)");
  }
  // An input that ends inside the window: the neutral of what it had.
  if (!started_ && !window_.frames().empty()) StartOnWindow();
  // No face at all: every frame is lost.
  for (const Held& held : held_) Feed(held);
  held_.clear();
  return handed_;
}

void LiveStarts::Place(Held frame, bool offered) {
  if (started_) {
    Feed(frame);
    return;
  }
  // Before a face there is nothing to wait for: the frame is lost, but for
  // a neutral frame given, or frames before the viewport, which the sink
  // hears first.
  if (!frame.face && held_.empty() && centre_ < 0 && viewport_) {
    Feed(frame);
    return;
  }
  if (frame.face) window_.Offer(frame.index, *frame.face);
  const uint64_t index = frame.index;
  held_.push_back(std::move(frame));
  if (offered && windowWait_) windowWait_(index);
  if (window_.Closed(index) && !window_.frames().empty()) StartOnWindow();
}

// Before any face there is nothing to judge against: the window goes on
// (one given by frame, not yet open, stays).
void LiveStarts::BeginJudging(uint64_t index) {
  toolkit::TrackerFrame against;
  if (started_) {
    against = neutral_;
  } else if (!window_.frames().empty()) {
    against = MedianFrame(window_.frames());
  } else {
    return;
  }
  if (!viewport_) return;
  judging_.emplace(
      Judging{index, held_.size(), faces::SameFaceJudge(against, *viewport_)});
}

void LiveStarts::Decide() {
  Judging judging = std::move(*judging_);
  judging_.reset();
  // No face since the cut: nothing waited, nothing to judge.
  if (!judging.seen) return;
  std::vector<Held> after(
      std::make_move_iterator(held_.begin() +
                              static_cast<std::ptrdiff_t>(judging.firstHeld)),
      std::make_move_iterator(held_.end()));
  held_.resize(judging.firstHeld);
  const bool same = judging.judge.Same();
  verdicts_.push_back({judging.index, judging.judge.likeness(), same});
  if (!same) NewWindow();
  for (Held& frame : after) Place(std::move(frame));
}

void LiveStarts::StartOnWindow() {
  // A neutral of one frame, the first with a face, is that frame's own
  // record.
  const bool onFirst = neutralFrames_ == 1 && centre_ < 0;
  Start start;
  // Stamped with the first held frame's time, which precedes every other
  // record's.
  start.timestampUs = held_.front().timestampUs;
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
    // Start has fed this very record; feeding it again would only repeat.
    result = &driver_.Started(frame.index, frame.timestampUs);
    startedOnNext_ = false;
  } else {
    result = &driver_.Update(frame.index, frame.timestampUs, frame.record);
  }
  if (fed_) fed_(*result);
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
