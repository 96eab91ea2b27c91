#include "kx_pipeline/live_starts.h"

#include <algorithm>
#include <utility>

namespace kx::pipeline {

LiveStarts::LiveStarts(const toolkit::Viewport& viewport,
                       uint32_t neutralFrames)
    : neutralFrames_(std::max(neutralFrames, 1u)),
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
    bool change) {
  handed_.clear();
  starts_.clear();
  if (change || restartNext_) NewWindow();
  restartNext_ = false;
  Held frame{index, timestampUs, face != nullptr, {}};
  if (face) frame.record = toolkit::EncodeRecord(*face).bytes;
  if (started_) {
    Feed(frame);
    return handed_;
  }
  // Before a face there is nothing to wait for: the frame is lost.
  if (!face && held_.empty()) {
    Feed(frame);
    return handed_;
  }
  if (face) window_.Offer(index, *face);
  held_.push_back(std::move(frame));
  if (window_.Closed(index)) StartOnWindow();
  return handed_;
}

void LiveStarts::StartOnWindow() {
  const bool onFirst = neutralFrames_ == 1;
  Start start;
  start.timestampUs = held_.front().timestampUs;
  // A neutral of one frame is that frame's own record, as in kxmap track.
  start.record = onFirst ? held_.back().record
                         : toolkit::EncodeRecord(MedianFrame(window_.frames()))
                               .bytes;
  start.code = driver_.Start(start.timestampUs, start.record);
  start.pose = startPose_.pose();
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
