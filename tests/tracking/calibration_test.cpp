/*
 * Checks how a reference pass sets the scale and how a current pass is then expressed against that
 * reference. Some tests call LoadFrame on a bare FrameStore, others go through the mapper's Start
 * and Update to see what a refused pass leaves behind. The reference has to be loaded first, since
 * the current slot's displacements and eye ratios are computed from it. Inputs are mostly chosen
 * so that the results are exact in binary, which is why plain equality is used.
 */
#include "tracking/calibration.h"

#include <gtest/gtest.h>

#include <vector>

#include "mapper/expression_mapper.h"
#include "support/record_builder.h"
#include "tracking/frame_loader.h"

namespace kx {
namespace {

using test::RecordBuilder;

constexpr float Width = 640.0f;

// The store carries the scale and the reference from one call to the next, so a test loads both
// slots into the same store.
int32_t Load(FrameStore& store, const std::vector<uint8_t>& record,
             FrameSlot slot, float width = Width) {
  return LoadFrame(store, width, record.data(),
                   static_cast<uint32_t>(record.size()), slot);
}

// Four anchors at x = 2 and four at x = -2, all at y = 0: spread 4, scale
// 0.5. Point 110 sits at (6, -10) and is no anchor.
RecordBuilder SpreadFour() {
  RecordBuilder b(22);
  for (FeaturePointId id : {106, 109, 114, 115}) b.Point(id, 2, 0);
  for (FeaturePointId id : {116, 117, 128, 129}) b.Point(id, -2, 0);
  b.Point(110, 6, -10);
  return b.Param(9, 1.0).Param(10, 0.0);
}

TEST(Calibration, ScaleIsReciprocalRootOfAnchorSpread) {
  FrameStore store{};
  ASSERT_EQ(Load(store, SpreadFour().Build(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  // The centroid is the origin and the mean squared distance is 4, so the scale is 1 / sqrt(4) =
  // 0.5.
  EXPECT_EQ(store.scale, 0.5f);
  EXPECT_EQ(GetFeature(store, 106, ComponentX, ReferenceSlot), 1.0f);
  // Point 110 does not count towards the spread but is scaled like the rest: (6, -10) becomes (3,
  // -5).
  EXPECT_EQ(GetFeature(store, 110, ComponentX, ReferenceSlot), 3.0f);
  EXPECT_EQ(GetFeature(store, 110, ComponentY, ReferenceSlot), -5.0f);

  // 106 moved 4 to the right: a displacement of 2 reference units.
  ASSERT_EQ(Load(store, SpreadFour().Point(106, 6, 0).Build(), CurrentSlot),
            KX_RESULT_SUCCESS);
  // Moving an anchor in a current pass must not change the scale, or the face's own motion would
  // alter its unit.
  EXPECT_EQ(store.scale, 0.5f);
  for (uint32_t j = 0; j < 2 * MaxPointCount; ++j) {
    SCOPED_TRACE(j);
    // Entry 4 is the x of block position 2, where the 22-point layout has point 106: 6 * 0.5 - 1 =
    // 2.
    EXPECT_EQ(store.coords[CurrentSlot][j], j == 4 ? 2.0f : 0.0f);
  }
}

// Off-centre anchors: the spread is measured about their centroid, while
// the coordinates are scaled about the tracker's origin.
TEST(Calibration, SpreadIsMeasuredAboutTheCentroid) {
  // The centroid is (1000, 500) and each anchor lies 3 from it, so the mean square is 9 and the
  // scale 1/3. Measured about the origin, the root would be about 1118 instead.
  RecordBuilder b(14);
  for (FeaturePointId id : {106, 109, 114, 115}) b.Point(id, 1003, 500);
  for (FeaturePointId id : {116, 117, 128, 129}) b.Point(id, 997, 500);
  FrameStore store{};
  ASSERT_EQ(Load(store, b.Build(), ReferenceSlot), KX_RESULT_SUCCESS);
  EXPECT_FLOAT_EQ(store.scale, 1.0f / 3.0f);
  // Scaling about the centroid would give 1 here.
  EXPECT_FLOAT_EQ(GetFeature(store, 106, ComponentX, ReferenceSlot),
                  1003.0f / 3.0f);
}

TEST(Calibration, EyeMeasuresBecomeClosureRatios) {
  // The ratio is 1 - current / reference: 0 at the neutral measure, 1 when the measure reaches 0.
  // It is not clamped, so an eye wider than neutral goes negative, as 1.0 to 1.5 gives -0.5.
  struct Case {
    int line;
    double reference9, current9, reference10, current10;
    float ratio9, ratio10;
  };
  const Case cases[] = {
      {__LINE__, 1.0, 0.5, 1.0, 1.0, 0.5f, 0.0f},
      {__LINE__, 1.0, 1.5, 1.0, 0.0, -0.5f, 1.0f},
      {__LINE__, 1.0, 0.0, 2.0, 1.0, 1.0f, 0.5f},
      // A reference measure that is not positive gives ratio 0 always.
      {__LINE__, 0.0, 0.7, -1.0, 3.0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FrameStore store{};
    ASSERT_EQ(Load(store,
                   SpreadFour()
                       .Param(9, c.reference9)
                       .Param(10, c.reference10)
                       .Build(),
                   ReferenceSlot),
              KX_RESULT_SUCCESS);
    ASSERT_EQ(
        Load(store,
             SpreadFour().Param(9, c.current9).Param(10, c.current10).Build(),
             CurrentSlot),
        KX_RESULT_SUCCESS);
    EXPECT_EQ(GetFeature(store, 9, ComponentParam, CurrentSlot), c.ratio9);
    EXPECT_EQ(GetFeature(store, 10, ComponentParam, CurrentSlot), c.ratio10);
    // The reference measures stay as decoded.
    EXPECT_EQ(GetFeature(store, 9, ComponentParam, ReferenceSlot),
              static_cast<float>(c.reference9));
  }
}

TEST(Calibration, HeadParametersStayAsDecoded) {
  FrameStore store{};
  // The reference values differ from the current ones, so subtracting them would show: parameter 4
  // would read 290.5 instead of 300.5.
  ASSERT_EQ(Load(store, SpreadFour().Param(4, 10.0).Param(60, 0.5).Build(),
                 ReferenceSlot),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(Load(store,
                 SpreadFour()
                     .Param(4, 300.5)
                     .Param(5, -20.0)
                     .Param(6, 1.5)
                     .Param(60, 0.25)
                     .Param(61, -1.0)
                     .Param(62, 0.125)
                     .Build(),
                 CurrentSlot),
            KX_RESULT_SUCCESS);
  const float expected[] = {300.5f, -20.0f, 1.5f, 0.25f, -1.0f, 0.125f};
  const TrackParamId ids[] = {4, 5, 6, 60, 61, 62};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(GetFeature(store, ids[i], ComponentParam, CurrentSlot),
              expected[i]);
  }
}

TEST(Calibration, StartLeavesCurrentSlotAtZero) {
  KX_ExpressionMapper mapper;
  // The negative measure for parameter 10 covers the reference that has no valid ratio; decoded
  // values left in the current slot would read 1.0 and -0.5 below.
  const auto neutral = RecordBuilder::NeutralFace(22).Param(10, -0.5).Build();
  ASSERT_EQ(mapper.Start(neutral.data(), neutral.size(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  const FrameStore& store = mapper.frameStore();
  for (uint32_t j = 0; j < 2 * MaxPointCount; ++j)
    EXPECT_EQ(store.coords[CurrentSlot][j], 0.0f);
  EXPECT_EQ(GetFeature(store, 9, ComponentParam, CurrentSlot), 0.0f);
  EXPECT_EQ(GetFeature(store, 10, ComponentParam, CurrentSlot), 0.0f);
}

TEST(Calibration, DegenerateFirstReferenceLeavesNoScale) {
  KX_ExpressionMapper mapper;
  // All points coincide at the origin, so the anchor spread is 0 and has no reciprocal root.
  const auto zeros = RecordBuilder(14).Build();
  EXPECT_EQ(mapper.Start(zeros.data(), zeros.size(), 640, 480, 1.0f),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(mapper.frameStore().scale, 0.0f);
  EXPECT_EQ(mapper.frameStore().pointCount, 14u);

  // The layout is recorded but no scale was computed: not calibrated, and
  // the current slot keeps the decoded, unscaled values.
  const auto frame = RecordBuilder(14).PointAt(3, 7, -9).Param(9, 0.5).Build();
  EXPECT_EQ(mapper.Update(frame.data(), frame.size()),
            KX_RESULT_NOT_CALIBRATED);
  // Position 3 fills entries 6 and 7.
  EXPECT_EQ(mapper.frameStore().coords[CurrentSlot][6], 7.0f);
  EXPECT_EQ(mapper.frameStore().coords[CurrentSlot][7], -9.0f);
  EXPECT_EQ(GetFeature(mapper.frameStore(), 9, ComponentParam, CurrentSlot),
            0.5f);
}

TEST(Calibration, DegenerateLaterReferenceKeepsTheOldScale) {
  KX_ExpressionMapper mapper;
  const auto good = SpreadFour().Build();
  ASSERT_EQ(mapper.Start(good.data(), good.size(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  // Only position 0 is set, and it holds point 100, which is no anchor, so the anchors still
  // coincide.
  const auto degenerate = RecordBuilder(22).PointAt(0, 11, 12).Build();
  EXPECT_EQ(mapper.Start(degenerate.data(), degenerate.size(), 640, 480, 1.0f),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(mapper.frameStore().scale, 0.5f);
  // The pass stops before scaling, so the new reference coordinates stay raw.
  EXPECT_EQ(mapper.frameStore().coords[ReferenceSlot][0], 11.0f);
  EXPECT_EQ(mapper.frameStore().coords[ReferenceSlot][1], 12.0f);
  // The old scale still normalizes current passes against the new reference.
  EXPECT_EQ(mapper.Update(degenerate.data(), degenerate.size()),
            KX_RESULT_SUCCESS);
  // The current value is scaled but the reference is not, giving 5.5 - 11 = -5.5 even though both
  // records are the same.
  EXPECT_EQ(mapper.frameStore().coords[CurrentSlot][0], 11.0f * 0.5f - 11.0f);
}

// The scale is computed before the width is checked, and the coordinates are scaled only after
// that check.
TEST(Calibration, MissingWidthLeavesSlotUnscaled) {
  FrameStore store{};
  EXPECT_EQ(Load(store, SpreadFour().Build(), ReferenceSlot, 0.0f),
            KX_RESULT_NOT_CALIBRATED);
  // The scale is stored already, the coordinates are not scaled.
  EXPECT_EQ(store.scale, 0.5f);
  EXPECT_EQ(GetFeature(store, 106, ComponentX, ReferenceSlot), 2.0f);
}

}  // namespace
}  // namespace kx
