// The figures the smoothing presets promise, on the seeded synthetic session
// of the smoothing study.
#include "smoothing_study.h"

#include <gtest/gtest.h>

#include "kx_outputs/avatar_output.h"

namespace kx::kxmap {

using namespace study;
using namespace toolkit;
namespace {

// Default settings: the jitter while a value holds cut by at least 70 %,
// and a step 0 -> 1 at 0.9 within 3 frames at 60 fps.
TEST(SmoothingStudy, DefaultPresetMeetsItsFigures) {
  const SmoothingStudy study = RunSmoothingStudy(PresetShaping("default"), 1);
  EXPECT_GT(study.rawJitter, 0.01);  // the noise shows in the raw weights
  EXPECT_GE(study.jitterCut(), 0.70);
  EXPECT_GE(study.filterStepFrames, 1);
  EXPECT_LE(study.filterStepFrames, 3);
  EXPECT_GE(study.sessionStepFrames, 1);
  EXPECT_LE(study.sessionStepFrames, 3);
}

// Every preset is measured the same way: more smoothing, less jitter and a
// slower step; off changes nothing.
TEST(SmoothingStudy, PresetsRankFromLightToStrong) {
  const SmoothingStudy off = RunSmoothingStudy(PresetShaping("off"), 1);
  EXPECT_EQ(off.filteredJitter, off.rawJitter);
  EXPECT_EQ(off.filterStepFrames, 1);
  for (const StudyFrame& frame : off.frames)
    ASSERT_EQ(frame.filtered, frame.raw);
  double lastCut = 0.0;
  int lastStep = 1;
  for (const char* name : {"light", "default", "strong"}) {
    SCOPED_TRACE(name);
    const SmoothingStudy study = RunSmoothingStudy(PresetShaping(name), 1);
    EXPECT_EQ(study.rawJitter, off.rawJitter);  // the same noisy session
    EXPECT_GT(study.jitterCut(), lastCut);
    EXPECT_GE(study.filterStepFrames, lastStep);
    lastCut = study.jitterCut();
    lastStep = study.filterStepFrames;
  }
}

// The seed makes the session: the same seed, the same figures.
TEST(SmoothingStudy, IsReproducible) {
  const SmoothingStudy a = RunSmoothingStudy(PresetShaping("default"), 7);
  const SmoothingStudy b = RunSmoothingStudy(PresetShaping("default"), 7);
  const SmoothingStudy c = RunSmoothingStudy(PresetShaping("default"), 8);
  EXPECT_EQ(a.rawJitter, b.rawJitter);
  EXPECT_EQ(a.filteredJitter, b.filteredJitter);
  EXPECT_NE(a.rawJitter, c.rawJitter);
}

}  // namespace
}  // namespace kx::kxmap
