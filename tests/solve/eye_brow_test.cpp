#include "solve/eye_brow.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/mapper_handle.h"
#include "support/record_builder.h"

namespace kx {
namespace {

using test::MapperHandle;
using test::RecordBuilder;

struct BrowMove {
  FeaturePointId id;
  double dy;  // face units; negative moves the point up
};

struct EyeBrowCase {
  int line;
  uint32_t points;
  double closure9, closure10;  // closure ratios: 1 - current / neutral
  std::vector<BrowMove> moves;
  // MTEyeClose, R, L, MTEyeOpenWide, MTBrowRaise, R, L, MTBrowFurrow
  float expected[FirstMouthChannel];
};

// The neutral face has both eye measures at 1.0, so a current measure of
// 1 - c gives closure ratio c. Brow points move in units of the neutral
// face's anchor spread.
TEST(EyeBrow, WeightsFromClosureRatiosAndBrowPoints) {
  const EyeBrowCase cases[] = {
      {__LINE__, 22, 0, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {__LINE__, 22, 0.4, 0.4, {}, {0.6f, 0.6f, 0.6f, 0, 0, 0, 0, 0}},
      {__LINE__, 22, 1, 1, {}, {1, 1, 1, 0, 0, 0, 0, 0}},
      // One eye: the other closing channel's sum is exactly 0.
      {__LINE__, 22, 0, 0.5, {}, {0.375f, 0.75f, 0, 0, 0, 0, 0, 0}},
      {__LINE__, 14, 0.5, 0, {}, {0.375f, 0, 0.75f, 0, 0, 0, 0, 0}},
      {__LINE__, 22, -0.2, -0.2, {}, {0, 0, 0, 0.7116f, 0, 0, 0, 0}},
      // Opening clamped to 0.5: "MTEyeOpenWide" goes above 1.
      {__LINE__, 22, -3, -3, {}, {0, 0, 0, 3.558f, 0, 0, 0, 0}},
      {__LINE__,
       22,
       0,
       0,
       {{103, -0.1}, {104, -0.1}, {126, -0.1}, {127, -0.1}},
       {0, 0, 0, 0, 0.4848f, 0.4848f, 0.4848f, 0}},
      // Height clamped to -0.2: the furrow's full weight.
      {__LINE__,
       22,
       0,
       0,
       {{103, 0.3}, {104, 0.3}, {126, 0.3}, {127, 0.3}},
       {0, 0, 0, 0, 0, 0, 0, 2.31088f}},
      {__LINE__,
       22,
       0,
       0,
       {{103, -0.1}},
       {0, 0, 0, 0, 0.1212f, 0.1212f, 0.1212f, 0}},
      {__LINE__, 22, 0, 0, {{127, -0.1}}, {0, 0, 0, 0, 0.1212f, 0, 0.3636f, 0}},
      // 14 points: 103 and 104 read 126 and 127.
      {__LINE__, 14, 0, 0, {{126, -0.1}}, {0, 0, 0, 0, 0.2424f, 0.4848f, 0, 0}},
      {__LINE__, 14, 0, 0, {{127, -0.1}}, {0, 0, 0, 0, 0.2424f, 0, 0.4848f, 0}},
      {__LINE__,
       14,
       0,
       0,
       {{126, -0.6}},
       {0, 0, 0, 0, 0.9696f, 1.4544f, 0.4848f, 0}},
      {__LINE__,
       14,
       0,
       0,
       {{126, 0.1}, {127, 0.1}},
       {0, 0, 0, 0, 0, 0, 0, 1.15544f}},
  };
  for (const EyeBrowCase& c : cases) {
    SCOPED_TRACE(c.line);
    MapperHandle mapper;
    ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(c.points).Build()),
              KX_RESULT_SUCCESS);
    RecordBuilder frame = RecordBuilder::NeutralFace(c.points);
    frame.Param(9, 1.0 - c.closure9).Param(10, 1.0 - c.closure10);
    for (const BrowMove& m : c.moves) frame.Move(m.id, 0.0, m.dy);
    ASSERT_EQ(mapper.Update(frame.Build()), KX_RESULT_SUCCESS);
    for (uint32_t i = 0; i < FirstMouthChannel; ++i) {
      SCOPED_TRACE(mapper->GetChannelNames()[i]);
      EXPECT_NEAR(mapper.Weight(i), c.expected[i], 5e-4f);
    }
  }
}

TEST(EyeBrow, WritesOnlyTheEightEyeAndBrowWeights) {
  FrameStore store{};
  float weights[ChannelCount];
  for (float& w : weights) w = 42.0f;
  SolveEyeBrowChannels(store, weights);
  for (uint32_t i = 0; i < ChannelCount; ++i) {
    EXPECT_EQ(weights[i], i < FirstMouthChannel ? 0.0f : 42.0f) << i;
  }
}

}  // namespace
}  // namespace kx
