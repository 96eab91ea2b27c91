#include "kx_toolkit/output_shaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kx::toolkit {
namespace {

// Two outputs: a weight whose neutral is 0 and a depth whose neutral is -1.
const std::vector<float> Neutral = {0.0f, -1.0f};
constexpr uint64_t FrameUs = 10000;  // 100 frames per second

ShaperOptions Policy(bool smooth) {
  ShaperOptions options;
  options.smooth = smooth;
  options.filter = {1.0, 6.0, 1.0};
  options.holdUs = 250000;
  options.releaseUs = 500000;
  return options;
}

// A session with a gap: live at (0.8, -2) for frames 0-49, lost for frames
// 50-149 (one second: the hold, the release and a quarter second at
// neutral), live again at (0.8, -2) from frame 150.
struct Frame {
  uint64_t t;
  bool live;
};
constexpr float Live[] = {0.8f, -2.0f};
constexpr uint64_t LastLive = 49, FirstBack = 150;

std::vector<std::vector<float>> RunGap(bool smooth) {
  OutputShaper shaper(Neutral, Policy(smooth));
  std::vector<std::vector<float>> out;
  for (uint64_t f = 0; f < 250; ++f) {
    const bool live = f <= LastLive || f >= FirstBack;
    out.push_back(shaper.Shape(f * FrameUs, live, live ? Live : nullptr));
  }
  return out;
}

TEST(OutputShaper, HoldsThenEasesToNeutralThenEasesBack) {
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smoothed" : "unsmoothed");
    const auto out = RunGap(smooth);
    const std::vector<float> held = out[LastLive];
    EXPECT_NEAR(held[0], 0.8f, 1e-4f);
    // The face was last seen at frame 49 (0.49 s): held to 0.74 s.
    for (uint64_t f = LastLive + 1; f <= LastLive + 25; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(out[f], held);
    }
    // Then on the way to neutral, never overshooting, arriving at 1.24 s.
    for (uint64_t f = LastLive + 26; f <= LastLive + 75; ++f) {
      SCOPED_TRACE(f);
      EXPECT_LT(out[f][0], out[f - 1][0]);
      EXPECT_GE(out[f][0], 0.0f);
      EXPECT_GT(out[f][1], out[f - 1][1]);
      EXPECT_LE(out[f][1], -1.0f);
    }
    EXPECT_EQ(out[LastLive + 75], Neutral);
    EXPECT_EQ(out[FirstBack - 1], Neutral);
    // Back: the first live frame moves off neutral without reaching the
    // live values, and they are reached over the release time, by a
    // cross-fade whether smoothed or not (a filter alone would follow the
    // return's speed at once).
    const double firstShare = out[FirstBack][0] / Live[0];
    EXPECT_GT(firstShare, 0.0);
    EXPECT_LT(firstShare, 0.01);
    EXPECT_LT(out[FirstBack + 40][0], 0.79f);
    EXPECT_NEAR(out[FirstBack + 50][0], 0.8f, 0.01f);
    for (uint64_t f = FirstBack; f < out.size(); ++f) {
      SCOPED_TRACE(f);
      EXPECT_GE(out[f][0], out[f - 1][0]);
      EXPECT_LE(out[f][1], out[f - 1][1]);
    }
    EXPECT_NEAR(out.back()[0], 0.8f, 1e-3f);
    EXPECT_NEAR(out.back()[1], -2.0f, 1e-3f);
  }
}

// The release eases out and in: its steps are smallest at both ends.
TEST(OutputShaper, ReleaseLeavesAndArrivesWithoutAJerk) {
  const auto out = RunGap(false);
  const uint64_t start = LastLive + 25;  // the last held frame
  const float first = out[start][0] - out[start + 1][0];
  const float middle = out[start + 24][0] - out[start + 25][0];
  const float last = out[start + 49][0] - out[start + 50][0];
  EXPECT_LT(first, 0.1f * middle);
  EXPECT_LT(last, 0.1f * middle);
}

// Unsmoothed, the values pass unchanged while the face is there.
TEST(OutputShaper, UnsmoothedLiveValuesPassUnchanged) {
  OutputShaper shaper(Neutral, Policy(false));
  const float a[] = {0.3f, -1.5f};
  const float b[] = {0.9f, -0.5f};
  EXPECT_EQ(shaper.Shape(0, true, a), std::vector<float>(a, a + 2));
  EXPECT_EQ(shaper.Shape(FrameUs, true, b), std::vector<float>(b, b + 2));
}

// A run that begins without a face shows neutral and eases in from it.
TEST(OutputShaper, BeginningWithoutAFaceStartsAtNeutral) {
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smoothed" : "unsmoothed");
    OutputShaper shaper(Neutral, Policy(smooth));
    EXPECT_EQ(shaper.Shape(0, false, nullptr), Neutral);
    EXPECT_EQ(shaper.Shape(FrameUs, false, nullptr), Neutral);
    const std::vector<float> first = shaper.Shape(2 * FrameUs, true, Live);
    EXPECT_GT(first[0], 0.0f);
    EXPECT_LT(first[0], 0.75f * Live[0]);
  }
}

// A zero hold and release go to neutral on the first frame without a face.
TEST(OutputShaper, ZeroHoldAndReleaseDropAtOnce) {
  ShaperOptions options = Policy(false);
  options.holdUs = 0;
  options.releaseUs = 0;
  OutputShaper shaper(Neutral, options);
  shaper.Shape(0, true, Live);
  EXPECT_EQ(shaper.Shape(FrameUs, false, nullptr), Neutral);
}

// Smoothstep's steepest slope: the largest share of an ease done in one
// frame is this times the frame's share of the ease's time.
constexpr double SteepestEase = 1.5;

// A face that returns with values of its own, moving: in every frame of the
// return each output moves by at most its share of the ease toward the
// live values, plus what the live values moved, smoothed or not.
TEST(OutputShaper, ReturnMovesNoValueByMoreThanItsShareOfTheEase) {
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smoothed" : "unsmoothed");
    ShaperOptions options = Policy(smooth);
    OutputShaper shaper(Neutral, options);
    const auto live = [](uint64_t f) {
      return std::vector<float>{0.6f + 0.002f * f, -14.0f + 0.01f * f};
    };
    std::vector<float> last;
    for (uint64_t f = 0; f < 300; ++f) {
      const bool seen = f < 40 || f >= 160;
      const std::vector<float> in = live(f);
      const std::vector<float> out =
          shaper.Shape(f * FrameUs, seen, seen ? in.data() : nullptr);
      if (f > 160) {
        SCOPED_TRACE(f);
        for (size_t i = 0; i < out.size(); ++i) {
          const double distance = std::fabs(in[i] - Neutral[i]) + 0.05;
          const double share = SteepestEase * FrameUs / options.releaseUs;
          EXPECT_LE(
              std::fabs(out[i] - last[i]),
              share * distance + std::fabs(in[i] - live(f - 1)[i]) + 1e-5);
        }
      }
      last = out;
    }
    EXPECT_NEAR(last[1], live(299)[1], 0.05f);
  }
}

// A lost face goes to the neutral it was given, the calibrated one, not
// the one the shaper was made with.
TEST(OutputShaper, ReleaseGoesToTheNeutralSet) {
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smoothed" : "unsmoothed");
    OutputShaper shaper(Neutral, Policy(smooth));
    const float calibrated[] = {0.0f, -13.0f};
    shaper.SetNeutral(calibrated);
    const float face[] = {0.5f, -14.0f};
    for (uint64_t f = 0; f < 20; ++f) shaper.Shape(f * FrameUs, true, face);
    std::vector<float> out;
    for (uint64_t f = 20; f < 120; ++f)
      out = shaper.Shape(f * FrameUs, false, nullptr);
    EXPECT_EQ(out, std::vector<float>(calibrated, calibrated + 2));
  }
}

// After a new start the output takes the new face at once: nothing of the
// last face's filter carries over the cut. Without the start, the filter
// glides there.
TEST(OutputShaper, RestartForgetsTheFaceBeforeIt) {
  const float first[] = {0.9f, -10.0f};
  const float second[] = {0.1f, -14.0f};
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "not restarted");
    OutputShaper shaper(Neutral, Policy(true));
    for (uint64_t f = 0; f < 50; ++f) shaper.Shape(f * FrameUs, true, first);
    if (restart) shaper.Restart();
    const std::vector<float> out = shaper.Shape(50 * FrameUs, true, second);
    if (restart) {
      EXPECT_EQ(out, std::vector<float>(second, second + 2));
    } else {
      EXPECT_GT(out[0], second[0] + 0.05f);
    }
  }
  // A start while the face is lost still eases in from where the output
  // stands.
  OutputShaper shaper(Neutral, Policy(true));
  for (uint64_t f = 0; f < 50; ++f) shaper.Shape(f * FrameUs, true, first);
  shaper.Shape(50 * FrameUs, false, nullptr);
  shaper.Restart();
  const std::vector<float> out = shaper.Shape(51 * FrameUs, true, second);
  EXPECT_NEAR(out[0], first[0], 0.01f);
}

}  // namespace
}  // namespace kx::toolkit
