#include "smoothing_study.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/frame_shaping.h"
#include "kx_toolkit/one_euro_filter.h"
#include "kx_toolkit/record_writer.h"

namespace kx::study {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int MouthAhShape = 0;    // the mouth shape MTMouthAh
constexpr int MouthAhChannel = 8;  // and its channel

// The mouth's course: how wide open (of the MTMouthAh shape) for how long.
struct Hold {
  double amount;
  double seconds;
};
constexpr Hold Course[] = {{0.0, 1.0}, {1.0, 1.0}, {0.35, 1.0}, {0.0, 1.0}};
// Frames after a step that still belong to it rather than to the hold.
constexpr uint64_t SettleFrames = StudyFramesPerSecond / 4;
// The share of a step that counts as reached.
constexpr double Reached = 0.9;

// Gaussian noise from the standard 32-bit Mersenne Twister and the
// Box-Muller transform, the same on every platform (std::normal_distribution
// is not).
class Noise {
 public:
  explicit Noise(uint32_t seed) : engine_(seed) {}
  double Next() {
    const double u1 = (engine_() + 1.0) / 4294967296.0;
    const double u2 = engine_() / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * Pi * u2);
  }

 private:
  std::mt19937 engine_;
};

double Rms(double sumOfSquares, uint64_t count) {
  return count == 0 ? 0.0
                    : std::sqrt(sumOfSquares / static_cast<double>(count));
}

// The jitter figures: the RMS of the frame-to-frame change of all 18
// weights, raw and through the filter.
class Jitter {
 public:
  // Takes a frame's weights; with `count`, its change from the frame taken
  // before it (if any) counts.
  void Take(const float* raw, const float* filtered, bool count) {
    if (count && taken_) {
      for (size_t c = 0; c < KX_CHANNEL_COUNT; ++c) {
        rawSquares_ += std::pow(raw[c] - lastRaw_[c], 2);
        filteredSquares_ += std::pow(filtered[c] - lastFiltered_[c], 2);
      }
      ++changes_;
    }
    std::copy(raw, raw + KX_CHANNEL_COUNT, lastRaw_.begin());
    std::copy(filtered, filtered + KX_CHANNEL_COUNT, lastFiltered_.begin());
    taken_ = true;
  }
  double raw() const { return Rms(rawSquares_, changes_ * KX_CHANNEL_COUNT); }
  double filtered() const {
    return Rms(filteredSquares_, changes_ * KX_CHANNEL_COUNT);
  }

 private:
  std::array<float, KX_CHANNEL_COUNT> lastRaw_{}, lastFiltered_{};
  bool taken_ = false;
  double rawSquares_ = 0, filteredSquares_ = 0;
  uint64_t changes_ = 0;
};

// Frames until a filter of `options` takes a clean step 0 -> 1 to 0.9.
int FilterStepFrames(const toolkit::ShaperOptions& options) {
  toolkit::OneEuroFilter filter(options.filter);
  const double dt = 1.0 / StudyFramesPerSecond;
  filter.Filter(0.0, 0.0);
  for (int frame = 1; frame <= 60; ++frame) {
    const double out = options.smooth ? filter.Filter(frame * dt, 1.0) : 1.0;
    if (out >= Reached) return frame;
  }
  return -1;
}

}  // namespace

SmoothingStudy RunSmoothingStudy(const toolkit::ShaperOptions& options,
                                 uint32_t seed) {
  SmoothingStudy study;
  Noise noise(seed);
  Replayer clean(DemoViewport);
  Replayer noisy(DemoViewport);
  FrameShaper shaper(options);

  Jitter jitter;
  uint64_t index = 0, sinceStep = SettleFrames;
  double stepFrom = 0, stepTo = 0;
  uint64_t stepAt = 0;
  for (const Hold& hold : Course) {
    if (index > 0) {
      stepFrom = stepTo;
      sinceStep = 0;
    }
    const auto frames =
        static_cast<uint64_t>(std::lround(hold.seconds * StudyFramesPerSecond));
    for (uint64_t i = 0; i < frames; ++i, ++index, ++sinceStep) {
      const uint64_t t = toolkit::EvenTimestampUs(index, StudyFramesPerSecond);
      toolkit::TrackerFrame face = DemoMouthFace(MouthAhShape, hold.amount);
      const std::vector<uint8_t> cleanRecord =
          toolkit::EncodeRecord(face).bytes;
      // The neutral frame stays clean: noise on it would shift every later
      // frame alike, which is calibration, not jitter.
      if (index > 0) {
        for (uint32_t p = 0; p < face.pointCount; ++p) {
          face.x[p] += static_cast<float>(StudyNoisePixels * noise.Next());
          face.y[p] += static_cast<float>(StudyNoisePixels * noise.Next());
        }
      }
      const std::vector<uint8_t> noisyRecord =
          toolkit::EncodeRecord(face).bytes;
      StudyFrame frame;
      frame.timestampUs = t;
      frame.clean = clean.Feed(t, cleanRecord.data(), cleanRecord.size())
                        .weights[MouthAhChannel];
      const FrameResult& raw =
          noisy.Feed(t, noisyRecord.data(), noisyRecord.size());
      frame.raw = raw.weights[MouthAhChannel];
      const FrameResult& filtered = shaper.Shape(raw);
      frame.filtered = filtered.weights[MouthAhChannel];
      if (i == 0 && index > 0) {
        stepTo = frame.clean;
        stepAt = index;
      } else if (index == 0) {
        stepTo = frame.clean;
      }
      frame.hold = sinceStep >= SettleFrames;
      jitter.Take(raw.weights, filtered.weights, frame.hold);
      // The step from closed to wide open: frames until 0.9 of the way.
      if (stepFrom == 0 && stepTo > 0.5 && study.sessionStepFrames == 0 &&
          frame.filtered >= stepFrom + Reached * (stepTo - stepFrom)) {
        study.sessionStepFrames = static_cast<int>(index - stepAt + 1);
      }
      study.frames.push_back(frame);
    }
  }
  study.rawJitter = jitter.raw();
  study.filteredJitter = jitter.filtered();
  study.filterStepFrames = FilterStepFrames(options);
  return study;
}

SessionJitter MeasureSessionJitter(toolkit::SessionReader& reader,
                                   const toolkit::ShaperOptions& options) {
  Replayer replayer(reader.viewport());
  FrameShaper shaper(options);
  SessionJitter session;
  Jitter jitter;
  toolkit::SessionRecord record;
  while (reader.Next(record)) {
    const FrameResult& frame = replayer.Feed(
        record.timestampUs, record.bytes.data(), record.bytes.size());
    const FrameResult& shaped = shaper.Shape(frame);
    ++session.frames;
    // A refused frame repeats the last values: no change to count.
    if (frame.code != KX_RESULT_SUCCESS) continue;
    jitter.Take(frame.weights, shaped.weights, true);
  }
  session.raw = jitter.raw();
  session.filtered = jitter.filtered();
  return session;
}

}  // namespace kx::study
