/*
 * Checks the life cycle of a mapper as a host sees it: creation, Start, Update, Reset, and what
 * survives a refused call. Most tests go through MapperHandle; two build a KX_ExpressionMapper
 * directly because they read its viewport or frame store. Start has to succeed before Update does,
 * since its record becomes the reference that later frames are measured against. Expressive()
 * supplies the shared non-neutral frame, so that outputs wrongly cleared or kept differ visibly
 * from ResetPose and zero weights.
 */
#include "mapper/expression_mapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/mapper_handle.h"
#include "support/record_builder.h"

namespace kx {
namespace {

using test::Bits;
using test::MapperHandle;
using test::PoseValues;
using test::RecordBuilder;

// In the order x, y, z, pitch, yaw, roll. The -1 is the depth of a head at scale 1, so a centred
// neutral face gives the same six values as a reset.
const std::vector<float> ResetPose = {0, 0, -1, 0, 0, 0};

// A frame with every kind of channel and the pose away from its reset value.
std::vector<uint8_t> Expressive() {
  // The layout has 22 points, so this frame is accepted only after a Start with 22 points.
  // Parameters 9 and 10 lower the eye measures from 1.0, giving closure ratios 0.5 and 0.3; scale
  // 2 puts the depth at -0.5.
  return RecordBuilder::NeutralFace(22)
      .Param(9, 0.5)
      .Param(10, 0.7)
      .Param(4, 400.0)
      .Param(6, 2.0)
      .Param(61, 0.3)
      .Move(126, 0, -0.1)
      .Move(111, 0, 0.2)
      .Move(113, 0.1, -0.05)
      .Build();
}

TEST(ExpressionMapper, NewRefusesNonZeroArgument) {
  EXPECT_EQ(KX_IExpressionMapper_New(1), nullptr);
  EXPECT_EQ(KX_IExpressionMapper_New(-1), nullptr);
  KX_IExpressionMapper_Delete(nullptr);  // accepted, does nothing
}

TEST(ExpressionMapper, NewMapperHoldsResetValues) {
  MapperHandle mapper;
  ASSERT_NE(mapper.get(), nullptr);
  EXPECT_EQ(mapper->GetNumChannels(), KX_CHANNEL_COUNT);
  // Comparing bits demands +0.0; a float comparison would also accept -0.0.
  for (float w : mapper.Weights()) EXPECT_EQ(Bits(w), 0u);
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);
}

TEST(ExpressionMapper, CatalogueNamesAndIds) {
  MapperHandle a, b;
  // A wrong count has to end the test here, because the loop below indexes the tables up to this
  // constant.
  ASSERT_EQ(a->GetNumChannels(), KX_SESSION_CHANNEL_COUNT);
  ASSERT_EQ(a->GetChannelNames(), b->GetChannelNames());
  ASSERT_EQ(a->GetChannelIds(), b->GetChannelIds());
  for (int i = 0; i < KX_SESSION_CHANNEL_COUNT; ++i) {
    EXPECT_EQ(std::string(a->GetChannelNames()[i]), SessionChannelNames[i]);
    EXPECT_EQ(a->GetChannelIds()[i], SessionChannelIds[i]) << i;
  }
}

TEST(ExpressionMapper, StartRefusesBadViewportAndChangesNothing) {
  struct Case {
    int line;
    uint32_t width, height;
    float fov;
  };
  // Each row spoils one value and leaves the others valid, so a refusal can only come from that
  // value. NaN and positive infinity need their own rows, as a plain "less than zero" test lets
  // both through.
  const Case cases[] = {
      {__LINE__, 0, 480, 1.0f},
      {__LINE__, 640, 0, 1.0f},
      {__LINE__, 640, 480, -0.1f},
      {__LINE__, 640, 480, std::numeric_limits<float>::quiet_NaN()},
      {__LINE__, 640, 480, std::numeric_limits<float>::infinity()},
      {__LINE__, 640, 480, -std::numeric_limits<float>::infinity()},
  };
  const auto neutral = RecordBuilder::NeutralFace(22).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KX_ExpressionMapper mapper;
    // The accepted viewport shares no value with any row above, so even one field overwritten by
    // the refused Start would show.
    ASSERT_EQ(mapper.Start(neutral.data(), neutral.size(), 320, 200, 0.5f),
              KX_RESULT_SUCCESS);
    // Moves the state away from neutral. Straight after Start the weights are zero, and a refused
    // call that solved the neutral record again would go unnoticed.
    ASSERT_EQ(mapper.Update(Expressive().data(), Expressive().size()),
              KX_RESULT_SUCCESS);
    const KX_ExpressionMapper before = mapper;
    EXPECT_EQ(
        mapper.Start(neutral.data(), neutral.size(), c.width, c.height, c.fov),
        KX_RESULT_INVALID_ARGUMENT);
    // A byte comparison covers the whole store, reference and current data alike, without naming
    // its fields.
    EXPECT_EQ(std::memcmp(&before.frameStore(), &mapper.frameStore(),
                          sizeof(FrameStore)),
              0);
    EXPECT_EQ(mapper.viewport().width, 320.0f);
    EXPECT_EQ(mapper.viewport().height, 200.0f);
    EXPECT_EQ(mapper.viewport().fov, 0.5f);
    EXPECT_EQ(
        std::memcmp(before.GetChannelWeights(), mapper.GetChannelWeights(),
                    KX_CHANNEL_COUNT * sizeof(float)),
        0);
  }
}

TEST(ExpressionMapper, StartAcceptsZeroFov) {
  MapperHandle mapper;
  // Zero is the lowest field of view accepted; the refusals start below it.
  EXPECT_EQ(
      mapper.Start(RecordBuilder::NeutralFace(14).Build(), 640, 480, 0.0f),
      KX_RESULT_SUCCESS);
}

TEST(ExpressionMapper, MalformedStartRecordStillStoresTheViewport) {
  KX_ExpressionMapper mapper;
  const auto bad = RecordBuilder::NeutralFace(22).BlockSizeField(2).Build();
  EXPECT_EQ(mapper.Start(bad.data(), bad.size(), 800, 600, 1.25f),
            KX_RESULT_INVALID_ARGUMENT);
  // The viewport is stored although the record is refused, unlike a bad viewport, which changes
  // nothing. This second call uses other figures than the first, so the checks below show that a
  // refused Start replaces an earlier viewport too.
  EXPECT_EQ(mapper.Start(nullptr, 0, 1024, 768, 0.5f),
            KX_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(mapper.viewport().width, 1024.0f);
  EXPECT_EQ(mapper.viewport().height, 768.0f);
  EXPECT_EQ(mapper.viewport().fov, 0.5f);
}

TEST(ExpressionMapper, StartOnNeutralGivesZeroWeights) {
  MapperHandle mapper;
  // Without a Start there is no reference, so even a well-formed frame is refused, and the Start
  // that follows works normally.
  ASSERT_EQ(mapper.Update(Expressive()), KX_RESULT_UNSUPPORTED);
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()),
            KX_RESULT_SUCCESS);
  for (float w : mapper.Weights()) EXPECT_EQ(Bits(w), 0u);
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);  // centred, scale 1
}

TEST(ExpressionMapper, ResetKeepsCalibration) {
  MapperHandle mapper;
  // Taken before Start and compared again at the end: the address has to stay the same through
  // Start, Update and Reset, so a host may fetch it once.
  const float* weights = mapper->GetChannelWeights();
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(mapper.Update(Expressive()), KX_RESULT_SUCCESS);
  const auto expressive = mapper.Weights();
  const auto pose = PoseValues(mapper.Pose());
  // Without these two guards the checks after Reset could pass on values that had never left their
  // reset state.
  ASSERT_NE(expressive, std::vector<float>(KX_CHANNEL_COUNT, 0.0f));
  ASSERT_NE(pose, ResetPose);

  mapper->Reset();
  EXPECT_EQ(mapper.Weights(), std::vector<float>(KX_CHANNEL_COUNT, 0.0f));
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);
  // No new Start: the next Update computes the same values afresh.
  ASSERT_EQ(mapper.Update(Expressive()), KX_RESULT_SUCCESS);
  // Exact equality is intended: the same frame against the same reference has to give the same
  // floats, with nothing carried over from before the Reset.
  EXPECT_EQ(mapper.Weights(), expressive);
  EXPECT_EQ(PoseValues(mapper.Pose()), pose);
  EXPECT_EQ(mapper->GetChannelWeights(), weights);
}

TEST(ExpressionMapper, RefusedUpdateKeepsTheLastResults) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(mapper.Update(Expressive()), KX_RESULT_SUCCESS);
  const auto weights = mapper.Weights();
  const auto pose = PoseValues(mapper.Pose());
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(22).Version(5).Build()),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(22).Size(30).Build()),
            KX_RESULT_INVALID_ARGUMENT);
  // This record is well formed, but its 14 points do not match the 22 of the reference. The
  // results are compared only after all three refusals, so a change made by any of them is caught.
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(mapper.Weights(), weights);
  EXPECT_EQ(PoseValues(mapper.Pose()), pose);
}

TEST(ExpressionMapper, GetHeadPoseRefusesNull) {
  MapperHandle mapper;
  EXPECT_EQ(mapper->GetHeadPose(nullptr), KX_RESULT_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kx
