/*
 * Checks ComputeMouthFeatures directly on frame stores built by DisplacedStore, without records or
 * a mapper in between. A table covers the six features, their clamps and the soft limit on the two
 * corner features; a second test pins down which opening drives that limit. Displacements are in x
 * and y, with positive y pointing down, so a lip or corner that rises has a negative one.
 */
#include "solve/mouth_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/displaced_store.h"

namespace kx {
namespace {

using test::DisplacedStore;
using test::Displacement;

// The order of the expected values has to match the array that the test fills from the result,
// since the two are compared by index.
struct FeatureCase {
  int line;
  const char* what;
  FrameStore store;
  // opening, width, corner lift, height, shift, corner balance
  float expected[6];
};

// The soft limit expected of corner lift and corner balance. For a small product it returns nearly
// the bracket itself, and its size stays below pi / 2 / v, so a wider opening compresses the
// corners more. It divides by v, which must not be zero; the floor of 0.1 on V ensures that.
float Soft(float v, float bracket) { return std::atan(v * bracket) / v; }

// Lower lip down by d in all three lower points (22 points): raw opening
// 0.501 d, height -0.501 d, V = 5.01 d (at least 0.1).
FrameStore LowerLipDown(float d) {
  return DisplacedStore(22, {{111, 0, d}, {120, 0, d}, {121, 0, d}});
}

// Opening 0.3 (V = 3) with a corner-lift bracket of 0.1: lower lip down by
// t = 0.3 / 0.501, corners down by (t - 0.4) / 2 each.
constexpr float T = 0.3f / 0.501f;
// The lower lip adds T / 4 to the lift bracket and the two corners take away CornerDrop / 2, which
// leaves T / 4 - (T - 0.4) / 4 = 0.1.
constexpr float CornerDrop = (T - 0.4f) / 2;

TEST(MouthFeatures, FeaturesSoftLimitsAndClamps) {
  // Moving one lip by d changes the raw opening by 0.501 d, so moving both apart by d gives 1.002
  // d; dividing by 1.002 makes the raw figure come out as stated. In the row with 14 points, the
  // upper lip rises 0.1 and the lower falls 0.2: the opening is 0.3 * 0.501 = 0.1503, the height
  // (0.1 - 0.2) * 0.501 = -0.0501, V is 1.503 and the lift bracket (0.2 - 0.1) / 4 = 0.025.
  const FeatureCase cases[] = {
      {__LINE__,
       "frame equal to the reference",
       DisplacedStore(22, {}),
       {0, 0, 0, 0, 0, 0}},
      {__LINE__,
       "lower lip down 0.1",
       LowerLipDown(0.1f),
       {0.0501f, 0, Soft(0.501f, 0.025f), -0.0501f, 0, 0}},
      {__LINE__,
       "lower lip down 0.01: V stays 0.1",
       LowerLipDown(0.01f),
       {0.00501f, 0, Soft(0.1f, 0.0025f), -0.00501f, 0, 0}},
      {__LINE__,
       "14 points: flanks read the lip centres",
       DisplacedStore(14, {{110, 0, -0.1f}, {111, 0, 0.2f}}),
       {0.1503f, 0, Soft(1.503f, 0.025f), -0.0501f, 0, 0}},
      {__LINE__,
       "raw opening 0.6 clamps to 0.4, V = 6",
       DisplacedStore(14, {{110, 0, -0.6f / 1.002f}, {111, 0, 0.6f / 1.002f}}),
       {0.4f, 0, 0, 0, 0, 0}},
      {__LINE__,
       "raw opening -0.2 clamps to -0.05",
       DisplacedStore(14, {{110, 0, 0.2f / 1.002f}, {111, 0, -0.2f / 1.002f}}),
       {-0.05f, 0, 0, 0, 0, 0}},
      {__LINE__,
       "corners apart",
       DisplacedStore(22, {{113, 0.3f, 0}, {112, -0.3f, 0}}),
       {0, 0.3f, 0, 0, 0, 0}},
      {__LINE__,
       "corners both right: shift clamps to 0.2",
       DisplacedStore(22, {{113, 0.5f, 0}, {112, 0.5f, 0}}),
       {0, 0, 0, 0, 0.2f, 0}},
      {__LINE__,
       "corners up 0.4, mouth closed: lift nearly linear",
       DisplacedStore(22, {{113, 0, -0.4f}, {112, 0, -0.4f}}),
       {0, 0, 0.19997f, 0, 0, 0}},
      {__LINE__,
       "opening 0.3, lift bracket 0.1",
       DisplacedStore(22, {{111, 0, T},
                           {120, 0, T},
                           {121, 0, T},
                           {112, 0, CornerDrop},
                           {113, 0, CornerDrop}}),
       {0.3f, 0, 0.09715f, -0.501f * T, 0, 0}},
      {__LINE__,
       "corner 113 down 0.6: balance 0.29991 clamps to 0.2",
       DisplacedStore(22, {{113, 0, 0.6f}}),
       {0, 0, -0.15f, 0, 0, 0.2f}},
      {__LINE__,
       "corners up 2: lift clamps to 0.4",
       DisplacedStore(22, {{113, 0, -2.0f}, {112, 0, -2.0f}}),
       {0, 0, 0.4f, 0, 0, 0}},
      {__LINE__,
       "height clamps at 0.2",
       DisplacedStore(22, {{110, 0, -0.3f},
                           {111, 0, -0.3f},
                           {118, 0, -0.3f},
                           {119, 0, -0.3f},
                           {120, 0, -0.3f},
                           {121, 0, -0.3f}}),
       {0, 0, Soft(0.1f, -0.15f), 0.2f, 0, 0}},
      {__LINE__,
       "corners down 2: lift clamps to -0.2",
       DisplacedStore(22, {{113, 0, 2.0f}, {112, 0, 2.0f}}),
       {0, 0, -0.2f, 0, 0, 0}},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
    const MouthFeatures f = ComputeMouthFeatures(c.store);
    const float got[6] = {f.mouthOpening, f.mouthWidth, f.cornerLift,
                          f.mouthHeight,  f.mouthShift, f.cornerBalance};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(got[i], c.expected[i], 5e-5f);
    }
  }
}

// The saturation factor comes from the raw opening, before its clamp: a raw
// opening of 0.6 compresses the corner features with V = 6, not V = 4.
TEST(MouthFeatures, SaturationUsesTheUnclampedOpening) {
  // Gives a raw opening of 0.6. The corners move by opposite amounts, so they cancel in the lift
  // and leave a balance bracket of 0.1.
  const float t = 0.6f / 1.002f;
  const FrameStore store = DisplacedStore(
      14, {{110, 0, -t}, {111, 0, t}, {113, 0, 0.1f}, {112, 0, -0.1f}});
  const MouthFeatures f = ComputeMouthFeatures(store);
  EXPECT_FLOAT_EQ(f.mouthOpening, 0.4f);
  EXPECT_NEAR(f.cornerBalance, Soft(6.0f, 0.1f), 1e-5f);
  // Shows that the check above can tell the two apart: V = 6 gives about 0.0901 and V = 4 about
  // 0.0951, far more than its tolerance.
  EXPECT_GT(std::fabs(f.cornerBalance - Soft(4.0f, 0.1f)), 1e-3f);
}

}  // namespace
}  // namespace kx
