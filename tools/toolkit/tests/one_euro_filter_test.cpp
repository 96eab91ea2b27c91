#include "kx_toolkit/one_euro_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kx::toolkit {
namespace {

constexpr double Pi = 3.14159265358979323846;

// With beta 0 the filter is a plain exponential low-pass: after n samples of
// a step 0 -> 1, spaced dt, it stands at 1 - (1 - a)^n, a = dt / (dt + tau),
// tau = 1 / (2 pi min_cutoff).
TEST(OneEuroFilter, WithoutSpeedTermIsTheExponentialLowPass) {
  struct Case {
    int line;
    double minCutoff;
    double fps;
    int samples;
  };
  const Case cases[] = {
      {__LINE__, 1.0, 60.0, 1},
      {__LINE__, 1.0, 60.0, 10},
      {__LINE__, 5.0, 30.0, 4},
      {__LINE__, 0.5, 120.0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OneEuroFilter filter({c.minCutoff, 0.0, 1.0});
    const double dt = 1.0 / c.fps;
    EXPECT_EQ(filter.Filter(0.0, 0.0), 0.0);
    double out = 0.0;
    for (int n = 1; n <= c.samples; ++n) out = filter.Filter(n * dt, 1.0);
    const double a = dt / (dt + 1.0 / (2.0 * Pi * c.minCutoff));
    EXPECT_NEAR(out, 1.0 - std::pow(1.0 - a, c.samples), 1e-12);
  }
}

// The time that passed counts, not the number of frames: the same step
// sampled at 30 and at 240 frames per second stands at nearly the same value
// after the same time, where a filter by frames would be eight times
// further along at 240.
TEST(OneEuroFilter, FollowsTimestampsNotFrameCounts) {
  for (const double beta : {0.0, 6.0}) {
    SCOPED_TRACE(beta);
    OneEuroFilter slow({1.0, beta, 1.0});
    OneEuroFilter fast({1.0, beta, 1.0});
    slow.Filter(0.0, 0.0);
    fast.Filter(0.0, 0.0);
    double slowOut = 0.0, fastOut = 0.0;
    for (int n = 1; n <= 6; ++n) slowOut = slow.Filter(n / 30.0, 1.0);
    for (int n = 1; n <= 48; ++n) fastOut = fast.Filter(n / 240.0, 1.0);
    EXPECT_GT(slowOut, 0.1);
    EXPECT_NEAR(slowOut, fastOut, 0.1 * fastOut);
  }
}

// A fast move raises the cutoff: with beta the step is followed sooner.
TEST(OneEuroFilter, SpeedRaisesTheCutoff) {
  OneEuroFilter still({1.0, 0.0, 1.0});
  OneEuroFilter quick({1.0, 6.0, 1.0});
  still.Filter(0.0, 0.0);
  quick.Filter(0.0, 0.0);
  const double dt = 1.0 / 60.0;
  EXPECT_GT(quick.Filter(dt, 1.0), 5.0 * still.Filter(dt, 1.0));
}

TEST(OneEuroFilter, FirstSamplePassesAndTimeThatDoesNotAdvanceChangesNothing) {
  OneEuroFilter filter({1.0, 6.0, 1.0});
  EXPECT_FALSE(filter.primed());
  EXPECT_EQ(filter.Filter(5.0, 0.25), 0.25);
  EXPECT_TRUE(filter.primed());
  const double moved = filter.Filter(5.1, 1.0);
  EXPECT_GT(moved, 0.25);
  EXPECT_EQ(filter.Filter(5.1, -3.0), moved);  // the same time again
  EXPECT_EQ(filter.Filter(4.0, -3.0), moved);  // time going back
  EXPECT_EQ(filter.last(), moved);
  filter.Reset();
  EXPECT_EQ(filter.Filter(6.0, -3.0), -3.0);
}

// Restart makes the value a still start: the next sample moves on from it
// as from a held value, not from where the filter was nor at the speed it
// was moving (with beta, a speed left over would raise the cutoff).
TEST(OneEuroFilter, RestartHoldsTheGivenValue) {
  OneEuroFilter restarted({1.0, 6.0, 1.0});
  restarted.Filter(0.0, 10.0);
  restarted.Filter(0.5, 0.0);
  restarted.Restart(1.0, 0.5);
  OneEuroFilter fresh({1.0, 6.0, 1.0});
  fresh.Filter(1.0, 0.5);
  EXPECT_EQ(restarted.Filter(1.02, 0.9), fresh.Filter(1.02, 0.9));
}

TEST(SmoothPresets, NamesAndOrder) {
  ASSERT_TRUE(FindSmoothPreset("off"));
  EXPECT_FALSE(FindSmoothPreset("off")->enabled);
  EXPECT_FALSE(FindSmoothPreset("Default"));
  EXPECT_FALSE(FindSmoothPreset(""));
  // From light to strong each preset keeps a still value steadier: a lower
  // cutoff at rest.
  const char* const order[] = {"light", "default", "strong"};
  double last = 1e9;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const auto preset = FindSmoothPreset(name);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->enabled);
    EXPECT_EQ(std::string(preset->name), name);
    EXPECT_LT(preset->params.minCutoff, last);
    last = preset->params.minCutoff;
  }
}

}  // namespace
}  // namespace kx::toolkit
