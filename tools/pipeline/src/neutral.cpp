/*
 * Builds one neutral face from several frames: a window picks the frames, and each coordinate and
 * parameter becomes its own median over them, so a few outliers hardly move it. Callers offer
 * frames by index, ask whether the window is closed, and take the median of what it holds, which
 * must be at least one frame.
 */
#include "kx_pipeline/neutral.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kx::pipeline {
namespace {

// The median of the values `field` picks from each frame.
template <typename Field>
float MedianOf(const std::vector<toolkit::TrackerFrame>& frames, Field field) {
  std::vector<float> values;
  values.reserve(frames.size());
  for (const toolkit::TrackerFrame& f : frames) values.push_back(field(f));
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 == 1) return values[middle];
  // nth_element leaves nothing larger before the middle, so the lower middle value is the maximum
  // of that half: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
  const float upper = values[middle];
  const float lower =
      *std::max_element(values.begin(), values.begin() + middle);
  return static_cast<float>(0.5 * (double{lower} + double{upper}));
}

}  // namespace

uint32_t DefaultNeutralFrames(double framesPerSecond) {
  const double frames = std::round(DefaultNeutralSeconds * framesPerSecond);
  return frames >= 1.0 ? static_cast<uint32_t>(frames) : 1u;
}

toolkit::TrackerFrame MedianFrame(
    const std::vector<toolkit::TrackerFrame>& frames) {
  if (frames.empty()) throw std::invalid_argument("no frames for the neutral");
  toolkit::TrackerFrame median = frames.front();
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    median.x[i] = MedianOf(
        frames, [i](const toolkit::TrackerFrame& f) { return f.x[i]; });
    median.y[i] = MedianOf(
        frames, [i](const toolkit::TrackerFrame& f) { return f.y[i]; });
  }
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    median.params[i] = MedianOf(
        frames, [i](const toolkit::TrackerFrame& f) { return f.params[i]; });
  }
  return median;
}

NeutralWindow::NeutralWindow(int64_t centre, uint32_t count)
    : centred_(centre >= 0), count_(std::max(count, 1u)) {
  if (centred_) {
    // An even count leans forward: centre 10 with count 4 covers 9 to 12. Near the start the
    // window shifts instead of shrinking: centre 1 with count 5 covers 0 to 4.
    const int64_t before = (count_ - 1) / 2;
    first_ = static_cast<uint64_t>(std::max<int64_t>(0, centre - before));
    last_ = first_ + count_ - 1;
  }
}

void NeutralWindow::Offer(uint64_t index, const toolkit::TrackerFrame& frame) {
  if (centred_ ? index < first_ || index > last_ : frames_.size() >= count_)
    return;
  frames_.push_back(frame);
}

bool NeutralWindow::Closed(uint64_t lastIndex) const {
  // A centred window closes by index alone, so it can close holding few frames or none.
  return centred_ ? lastIndex >= last_ : frames_.size() >= count_;
}

}  // namespace kx::pipeline
