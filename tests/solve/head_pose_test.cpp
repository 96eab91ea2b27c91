#include "solve/head_pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/mapper_handle.h"
#include "support/record_builder.h"

namespace kx {
namespace {

using test::MapperHandle;
using test::RecordBuilder;

constexpr float Tolerance = 5e-4f;

// Head parameters of one record, natural units.
struct Head {
  double x, y, scale, pitch, yaw, roll;
};

RecordBuilder Face(const Head& h) {
  return RecordBuilder::NeutralFace(22)
      .Param(4, h.x)
      .Param(5, h.y)
      .Param(6, h.scale)
      .Param(60, h.pitch)
      .Param(61, h.yaw)
      .Param(62, h.roll);
}

struct PoseCase {
  int line;
  const char* what;
  uint32_t width, height;
  float fov;
  Head reference, current;
  KX_HeadPose expected;
};

// Ray factor 2 tan(fov / 2) / scale for a few figures below.
const float Tan1 = 2.0f * std::tan(0.5f);   // fov 1
const float Tan12 = 2.0f * std::tan(0.6f);  // fov 1.2

TEST(HeadPose, PoseFromPositionScaleAndAngles) {
  // The head image position is limited to under 512 pixels by the record,
  // so the edge cases use a 480 x 360 viewport: x = 480 is the right edge,
  // u = 240 / 360 = 2/3 (divided by the height, not the width).
  const PoseCase cases[] = {
      {__LINE__,
       "centred, scale 1, angles as neutral",
       640,
       480,
       1.2f,
       {320, 240, 1, 0.1, 0.2, 0.3},
       {320, 240, 1, 0.1, 0.2, 0.3},
       {0, 0, -1, 0, 0, 0}},
      {__LINE__,
       "centred, fov 0",
       640,
       480,
       0.0f,
       {320, 240, 1, 0, 0, 0},
       {320, 240, 1, 0, 0, 0},
       {0, 0, -1, 0, 0, 0}},
      {__LINE__,
       "scale 2 halves the depth",
       640,
       480,
       1.0f,
       {320, 240, 1, 0, 0, 0},
       {320, 240, 2, 0, 0, 0},
       {0, 0, -0.5f, 0, 0, 0}},
      {__LINE__,
       "right edge",
       480,
       360,
       1.0f,
       {240, 180, 1, 0, 0, 0},
       {480, 180, 1, 0, 0.25, 0},
       {2.0f / 3 * Tan1, 0, -1, 0, 2.0f / 3 + 0.25f, 0}},
      {__LINE__,
       "top edge",
       480,
       360,
       1.0f,
       {240, 180, 1, 0, 0, 0},
       {240, 0, 1, -0.125, 0, 0},
       {0, -0.5f * Tan1, -1, -0.125f + 0.5f, 0, 0}},
      {__LINE__,
       "angles relative to the neutral record",
       640,
       480,
       1.2f,
       {320, 240, 1, 0.5, -0.5, 1.0},
       {320, 240, 1, 0.25, 0.5, -1.0},
       {0, 0, -1, -0.25f, 1.0f, -2.0f}},
      {__LINE__,
       "fov 0: no translation, no correction",
       480,
       360,
       0.0f,
       {240, 180, 1, 0, 0, 0},
       {480, 0, 1, 0.5, 0.25, 0},
       {0, 0, -1, 0.5f, 0.25f, 0}},
      {__LINE__,
       "negative scale flips depth and translation",
       480,
       360,
       1.2f,
       {240, 180, 1, 0, 0, 0},
       {480, 0, -2, 0, 0, 0},
       {-2.0f / 3 * Tan12 / 2, 0.5f * Tan12 / 2, 0.5f, 0.6f, 0.8f, 0}},
  };
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
    MapperHandle mapper;
    ASSERT_EQ(mapper.Start(Face(c.reference).Build(), c.width, c.height, c.fov),
              KX_RESULT_SUCCESS);
    ASSERT_EQ(mapper.Update(Face(c.current).Build()), KX_RESULT_SUCCESS);
    const auto got = test::PoseValues(mapper.Pose());
    const auto want = test::PoseValues(c.expected);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(got[i], want[i], Tolerance);
    }
  }
}

TEST(HeadPose, AfterStartOnlyPositionCorrectsTheAngles) {
  MapperHandle mapper;
  // 30 pixels right of and 60 above the centre of 640 x 480, fov 1.
  ASSERT_EQ(
      mapper.Start(Face({350, 180, 1, 0.3, -0.2, 0.7}).Build(), 640, 480, 1.0f),
      KX_RESULT_SUCCESS);
  const KX_HeadPose pose = mapper.Pose();
  EXPECT_EQ(pose.roll, 0.0f);
  EXPECT_FLOAT_EQ(pose.yaw, 30.0f / 480.0f);
  EXPECT_FLOAT_EQ(pose.pitch, 60.0f / 480.0f);
}

// A head scale of 0 has no finite depth: the translation keeps the previous
// frame's values, the angles and the weights are computed as usual.
TEST(HeadPose, ZeroScaleKeepsThePreviousTranslation) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Start(Face({320, 240, 1, 0, 0, 0}).Build(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(mapper.Update(Face({400, 300, 2, 0, 0, 0}).Build()),
            KX_RESULT_SUCCESS);
  const KX_HeadPose before = mapper.Pose();
  ASSERT_EQ(
      mapper.Update(Face({100, 100, 0, 0.5, 0, 0}).Move(111, 0, 0.5).Build()),
      KX_RESULT_SUCCESS);
  const KX_HeadPose after = mapper.Pose();
  EXPECT_EQ(test::Bits(after.x), test::Bits(before.x));
  EXPECT_EQ(test::Bits(after.y), test::Bits(before.y));
  EXPECT_EQ(test::Bits(after.z), test::Bits(before.z));
  EXPECT_NEAR(after.pitch, 0.5f + (140.0f / 480.0f), Tolerance);
  EXPECT_NEAR(after.yaw, -220.0f / 480.0f, Tolerance);
  // The weights are those of the same face at a finite scale.
  MapperHandle finite;
  ASSERT_EQ(finite.Start(Face({320, 240, 1, 0, 0, 0}).Build(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(
      finite.Update(Face({100, 100, 1, 0.5, 0, 0}).Move(111, 0, 0.5).Build()),
      KX_RESULT_SUCCESS);
  EXPECT_EQ(mapper.Weights(), finite.Weights());
  EXPECT_NE(mapper.Weight("MTMouthAh"), 0.0f);

  // Straight after Start (or Reset) the kept translation is the reset one.
  MapperHandle fresh;
  ASSERT_EQ(fresh.Start(Face({100, 100, 0, 0, 0, 0}).Build(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(fresh.Pose().z, -1.0f);
  EXPECT_EQ(fresh.Pose().x, 0.0f);
  for (float v : test::PoseValues(fresh.Pose())) EXPECT_TRUE(std::isfinite(v));
}

TEST(HeadPose, FailedUpdateKeepsThePose) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Start(Face({320, 240, 1, 0, 0, 0}).Build(), 640, 480, 1.0f),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(mapper.Update(Face({400, 200, 2, 0.1, 0.2, 0.3}).Build()),
            KX_RESULT_SUCCESS);
  const auto before = test::PoseValues(mapper.Pose());
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(test::PoseValues(mapper.Pose()), before);
}

}  // namespace
}  // namespace kx
