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

const std::vector<float> ResetPose = {0, 0, -1, 0, 0, 0};

// A frame with every kind of channel and the pose away from its reset value.
std::vector<uint8_t> Expressive() {
  return RecordBuilder::NeutralFace(22)
      .Param(9, 0.5).Param(10, 0.7).Param(4, 400.0).Param(6, 2.0).Param(61, 0.3)
      .Move(126, 0, -0.1).Move(111, 0, 0.2).Move(113, 0.1, -0.05)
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
  EXPECT_EQ(mapper->GetNumChannels(), 18);
  for (float w : mapper.Weights()) EXPECT_EQ(Bits(w), 0u);
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);
  KX_ExpressionMapper concrete;
  EXPECT_EQ(Bits(concrete.viewport().fov), 0x3F490FF9u);
  EXPECT_EQ(concrete.viewport().width, 0.0f);
  EXPECT_EQ(concrete.frameStore().pointCount, 0u);
  EXPECT_EQ(concrete.frameStore().scale, 0.0f);
}

TEST(ExpressionMapper, CatalogueNamesAndIds) {
  const char* const names[] = {
      "MTEyeClose", "MTEyeCloseR", "MTEyeCloseL", "MTEyeOpenWide",
      "MTBrowRaise", "MTBrowRaiseR", "MTBrowRaiseL", "MTBrowFurrow",
      "MTMouthAh", "MTMouthDisgust", "MTMouthDown", "MTMouthOh",
      "MTMouthEh", "MTMouthSmile", "MTMouthSmileOpen", "MTMouthFrown",
      "MTMouthPullL", "MTMouthPullR"};
  const int32_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17};
  MapperHandle a, b;
  ASSERT_EQ(a->GetChannelNames(), b->GetChannelNames());
  ASSERT_EQ(a->GetChannelIds(), b->GetChannelIds());
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(std::string(a->GetChannelNames()[i]), names[i]) << i;
    EXPECT_EQ(a->GetChannelIds()[i], ids[i]) << i;
  }
}

TEST(ExpressionMapper, StartRefusesBadViewportAndChangesNothing) {
  struct Case {
    int line;
    uint32_t width, height;
    float fov;
  };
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
    ASSERT_EQ(mapper.Start(neutral.data(), neutral.size(), 320, 200, 0.5f), 0);
    ASSERT_EQ(mapper.Update(Expressive().data(), Expressive().size()), 0);
    const KX_ExpressionMapper before = mapper;
    EXPECT_EQ(mapper.Start(neutral.data(), neutral.size(), c.width, c.height, c.fov), 2);
    EXPECT_EQ(std::memcmp(&before.frameStore(), &mapper.frameStore(), sizeof(FrameStore)), 0);
    EXPECT_EQ(mapper.viewport().width, 320.0f);
    EXPECT_EQ(mapper.viewport().height, 200.0f);
    EXPECT_EQ(mapper.viewport().fov, 0.5f);
    EXPECT_EQ(std::memcmp(before.GetChannelWeights(), mapper.GetChannelWeights(),
                          18 * sizeof(float)), 0);
  }
}

TEST(ExpressionMapper, StartAcceptsZeroFov) {
  MapperHandle mapper;
  EXPECT_EQ(mapper.Start(RecordBuilder::NeutralFace(14).Build(), 640, 480, 0.0f), 0);
}

TEST(ExpressionMapper, MalformedStartRecordStillStoresTheViewport) {
  KX_ExpressionMapper mapper;
  const auto bad = RecordBuilder::NeutralFace(22).BlockSizeField(2).Build();
  EXPECT_EQ(mapper.Start(bad.data(), bad.size(), 800, 600, 1.25f), 2);
  EXPECT_EQ(mapper.Start(nullptr, 0, 1024, 768, 0.5f), 2);
  EXPECT_EQ(mapper.viewport().width, 1024.0f);
  EXPECT_EQ(mapper.viewport().height, 768.0f);
  EXPECT_EQ(mapper.viewport().fov, 0.5f);
}

TEST(ExpressionMapper, StartOnNeutralGivesZeroWeights) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Update(Expressive()), 4);
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()), 0);
  for (float w : mapper.Weights()) EXPECT_EQ(Bits(w), 0u);
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);  // centred, scale 1
}

TEST(ExpressionMapper, ResetKeepsCalibration) {
  MapperHandle mapper;
  const float* weights = mapper->GetChannelWeights();
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()), 0);
  ASSERT_EQ(mapper.Update(Expressive()), 0);
  const auto expressive = mapper.Weights();
  const auto pose = PoseValues(mapper.Pose());
  ASSERT_NE(expressive, std::vector<float>(18, 0.0f));
  ASSERT_NE(pose, ResetPose);

  mapper->Reset();
  EXPECT_EQ(mapper.Weights(), std::vector<float>(18, 0.0f));
  EXPECT_EQ(PoseValues(mapper.Pose()), ResetPose);
  // No new Start: the next Update computes the same values afresh.
  ASSERT_EQ(mapper.Update(Expressive()), 0);
  EXPECT_EQ(mapper.Weights(), expressive);
  EXPECT_EQ(PoseValues(mapper.Pose()), pose);
  EXPECT_EQ(mapper->GetChannelWeights(), weights);
}

TEST(ExpressionMapper, RefusedUpdateKeepsTheLastResults) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()), 0);
  ASSERT_EQ(mapper.Update(Expressive()), 0);
  const auto weights = mapper.Weights();
  const auto pose = PoseValues(mapper.Pose());
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(22).Version(5).Build()), 4);
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(22).Size(30).Build()), 2);
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()), 4);
  EXPECT_EQ(mapper.Weights(), weights);
  EXPECT_EQ(PoseValues(mapper.Pose()), pose);
}

TEST(ExpressionMapper, GetHeadPoseRefusesNull) {
  MapperHandle mapper;
  EXPECT_EQ(mapper->GetHeadPose(nullptr), KX_RESULT_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kx
