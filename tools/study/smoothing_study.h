// The measurement behind the smoothing presets: a seeded synthetic session
// of the demo face whose mouth holds and steps (closed, wide open, a third
// open, closed again), with every point disturbed by Gaussian noise, run
// through one mapper and then through the filter.
#ifndef KX_TOOLS_STUDY_SMOOTHING_STUDY_H_
#define KX_TOOLS_STUDY_SMOOTHING_STUDY_H_

#include <cstdint>
#include <vector>

#include "kx_toolkit/frame_result.h"
#include "kx_toolkit/output_shaper.h"
#include "kx_toolkit/session_file.h"

namespace kx::study {

using toolkit::FrameResult;

// The session's frame rate and the noise on each point coordinate.
constexpr uint32_t StudyFramesPerSecond = 60;
constexpr double StudyNoisePixels = 1.0;  // standard deviation, pixels

struct StudyFrame {
  uint64_t timestampUs;
  bool hold;       // a settled hold: a quarter second or more after a step
  float clean;     // MTMouthAh of the noise-free face
  float raw;       // MTMouthAh of the noisy face, as the mapper gives it
  float filtered;  // the same through the filter
};

struct SmoothingStudy {
  std::vector<StudyFrame> frames;
  // RMS of the frame-to-frame change of all 18 weights over the holds.
  double rawJitter = 0;
  double filteredJitter = 0;
  // Frames after the step 0 -> 1 until MTMouthAh is at 0.9 of the step
  // (1: the step's own frame): on the noisy session, and for the filter
  // alone on a clean step of 0 -> 1 at 60 fps.
  int sessionStepFrames = 0;
  int filterStepFrames = 0;

  double jitterCut() const { return 1.0 - filteredJitter / rawJitter; }
};

SmoothingStudy RunSmoothingStudy(const toolkit::ShaperOptions& options,
                                 uint32_t seed);

// The same jitter figure on a recorded session, whose course is unknown:
// RMS of the frame-to-frame change of all 18 weights over every pair of
// successive frames that the mapper took, raw and through the filter.
struct SessionJitter {
  uint64_t frames = 0;
  double raw = 0;
  double filtered = 0;
  double cut() const { return raw == 0 ? 0.0 : 1.0 - filtered / raw; }
};
// Throws toolkit::SessionError for a faulty session.
SessionJitter MeasureSessionJitter(toolkit::SessionReader& reader,
                                   const toolkit::ShaperOptions& options);

}  // namespace kx::study

#endif  // KX_TOOLS_STUDY_SMOOTHING_STUDY_H_
