// The neutral face that the mapper is started on: the per-field median of
// the records of several frames, so that a blink, a word or a jitter of the
// landmarks in one frame does not become the neutral of the whole run.
#ifndef KX_PIPELINE_NEUTRAL_H_
#define KX_PIPELINE_NEUTRAL_H_

#include <cstdint>
#include <vector>

#include "kx_toolkit/record_writer.h"

namespace kx::pipeline {

// How long the neutral window lasts when the user gives no frame count.
constexpr double DefaultNeutralSeconds = 0.5;

// The number of frames in DefaultNeutralSeconds at this frame rate, at
// least 1.
uint32_t DefaultNeutralFrames(double framesPerSecond);

// Each point coordinate and each parameter the median of the frames' (the
// mean of the middle two for an even count). The frames share one version
// and point count, which the result keeps. Throws std::invalid_argument
// for no frames.
toolkit::TrackerFrame MedianFrame(
    const std::vector<toolkit::TrackerFrame>& frames);

// Which frames make the neutral: the first `count` frames with a face, or,
// around a given frame, the `count` frames centred on it (moved to begin at
// frame 0 when it is too near the start), of which those with a face count.
class NeutralWindow {
 public:
  // `centre` < 0: the first frames with a face. `count` >= 1.
  NeutralWindow(int64_t centre, uint32_t count);

  // Offers frame `index` (offered in increasing order); kept when it
  // belongs to the window.
  void Offer(uint64_t index, const toolkit::TrackerFrame& frame);
  // True once no later frame can join: the window is full or past.
  bool Closed(uint64_t lastIndex) const;
  const std::vector<toolkit::TrackerFrame>& frames() const { return frames_; }

 private:
  bool centred_;
  uint32_t count_;
  uint64_t first_ = 0;
  uint64_t last_ = 0;
  std::vector<toolkit::TrackerFrame> frames_;
};

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_NEUTRAL_H_
