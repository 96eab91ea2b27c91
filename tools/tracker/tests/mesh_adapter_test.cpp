#include "kx_faces/mesh_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_toolkit/mapper.h"
#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {
namespace {

using namespace faces;

// The mesh landmarks the adapter reads, each with the landmark of the
// 68-point layout at the same place of the face, so that a synthetic mesh
// can be made of the generic face the landmark adapter fits.
struct Twin {
  uint16_t mesh;
  uint8_t landmark;
};
constexpr Twin Twins[] = {
    {33, 36},  {160, 37}, {158, 38}, {133, 39}, {153, 40}, {144, 41}, {362, 42},
    {385, 43}, {387, 44}, {263, 45}, {373, 46}, {380, 47}, {168, 27}, {1, 30},
    {13, 62},  {14, 66},  {78, 48},  {308, 54}, {81, 61},  {311, 63}, {178, 67},
    {402, 65}, {105, 19}, {334, 24}, {98, 31},  {327, 35}, {107, 21}, {336, 22},
};
// The generic face's forehead and the point below its nose, in
// millimetres: the mesh's vertical axis, at one depth so that the upright
// face reads no nod.
constexpr FacePoint3 Forehead = {0, -60, -17};
constexpr FacePoint3 BelowNose = {0, 50, -17};

constexpr int Width = 640, Height = 480;
// Pixels per millimetre of the synthetic mesh: a face about 190 px wide.
constexpr double Scale = 1.5;

// The generic face's anchors' centroid: the synthetic head turns about it,
// and it sits on the optical axis, so that the turn is the whole angle.
FacePoint3 AnchorCentre() {
  FacePoint3 sum{0, 0, 0};
  for (uint8_t landmark : {27, 30, 36, 45, 39, 42, 31, 35}) {
    sum.x += GenericFace[landmark].x / 8;
    sum.y += GenericFace[landmark].y / 8;
    sum.z += GenericFace[landmark].z / 8;
  }
  return sum;
}

// The generic face as a mesh, turned by yaw, pitch and roll (as the
// record's angles mean them); `mouth` opens the inner lips by that many
// millimetres.
struct Variation {
  double mouth = 0.0;         // the inner lips opened by this many mm
  double foreheadSide = 0.0;  // the forehead point this many mm to the left
  Point2 shift;               // the head moved in the image, pixels
};
MeshLandmarks SyntheticMesh(double yaw, double pitch, double roll,
                            const Variation& v = {}) {
  MeshLandmarks mesh{};
  const FacePoint3 pivot = AnchorCentre();
  const auto place = [&](FacePoint3 p) {
    p = {p.x - pivot.x, p.y - pivot.y, p.z - pivot.z};
    // r = Ry(yaw) Rx(pitch) Rz(roll), as AnglesOf reads it.
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double x1 = cr * p.x - sr * p.y, y1 = sr * p.x + cr * p.y, z1 = p.z;
    const double y2 = cp * y1 - sp * z1, z2 = sp * y1 + cp * z1;
    const double x3 = cy * x1 + sy * z2, z3 = -sy * x1 + cy * z2;
    return Point3{0.5 * (Width - 1) + v.shift.x + Scale * x3,
                  0.5 * (Height - 1) + v.shift.y + Scale * y2, Scale * z3};
  };
  for (Point3& p : mesh) p = place(pivot);
  for (const Twin& t : Twins) {
    FacePoint3 p = GenericFace[t.landmark];
    if (t.mesh == 14 || t.mesh == 178 || t.mesh == 402) p.y += v.mouth;
    mesh[t.mesh] = place(p);
  }
  mesh[MeshFaceVertical[0]] =
      place({Forehead.x + v.foreheadSide, Forehead.y, Forehead.z});
  mesh[MeshFaceVertical[1]] = place(BelowNose);
  return mesh;
}

toolkit::TrackerFrame Adapt(const MeshLandmarks& mesh) {
  return AdaptMesh(mesh, GeometryFor(Width, Height, DefaultFov), Width, Height);
}

TEST(MeshAdapter, CorrespondenceUsesTheMeshesLandmarksInLayoutOrder) {
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MeshCorrespondence[i].id, PointLayout22[i]);
    ASSERT_GE(MeshCorrespondence[i].count, 1);
    for (int j = 0; j < MeshCorrespondence[i].count; ++j) {
      EXPECT_LT(MeshCorrespondence[i].landmarks[j], MeshLandmarkCount);
    }
  }
}

// The turn, nod and tilt come back as the record's angles, and the points
// and the eyes, measured on the face seen from the front, stay where the
// upright face has them.
TEST(MeshAdapter, RecoversTheAnglesAndKeepsThePointsOfATurnedFace) {
  const toolkit::TrackerFrame upright = Adapt(SyntheticMesh(0, 0, 0));
  struct Case {
    double yaw, pitch, roll;
  };
  for (const Case c : {Case{0.4, 0, 0}, Case{0, 0.3, 0}, Case{0, 0, -0.5},
                       Case{-0.3, -0.2, 0.25}}) {
    SCOPED_TRACE(testing::Message()
                 << c.yaw << " " << c.pitch << " " << c.roll);
    const toolkit::TrackerFrame turned =
        Adapt(SyntheticMesh(c.yaw, c.pitch, c.roll));
    EXPECT_NEAR(turned.Param(61), c.yaw, 1e-5);
    EXPECT_NEAR(turned.Param(60), c.pitch, 1e-5);
    EXPECT_NEAR(turned.Param(62), c.roll, 1e-5);
    for (uint32_t i = 0; i < MaxPointCount; ++i) {
      EXPECT_NEAR(turned.x[i], upright.x[i], 0.01) << PointLayout22[i];
      EXPECT_NEAR(turned.y[i], upright.y[i], 0.01) << PointLayout22[i];
    }
    EXPECT_NEAR(turned.Param(9), upright.Param(9), 1e-6);
    EXPECT_NEAR(turned.Param(10), upright.Param(10), 1e-6);
  }
}

// A forehead point off the middle line, as a real mesh may place it, leaves
// the eye line the face's x axis and the angles what they are.
TEST(MeshAdapter, AForeheadOffTheMiddleLineLeavesTheAngles) {
  const toolkit::TrackerFrame frame =
      Adapt(SyntheticMesh(0.3, -0.2, 0.1, Variation{0.0, 8.0, {}}));
  EXPECT_NEAR(frame.Param(61), 0.3, 1e-5);
  EXPECT_NEAR(frame.Param(60), -0.2, 1e-5);
  EXPECT_NEAR(frame.Param(62), 0.1, 1e-5);
}

// A face off the optical axis that keeps facing along it is turned against
// the camera ray through it, which is what the record's angles are
// measured from.
TEST(MeshAdapter, AnglesAreAgainstTheRayThroughTheHead) {
  const Point2 shift = {120, -90};
  const toolkit::TrackerFrame frame =
      Adapt(SyntheticMesh(0, 0, 0, Variation{0.0, 0.0, shift}));
  const double focal = FocalFor(Height, DefaultFov);
  EXPECT_NEAR(frame.Param(61), -std::atan2(shift.x, focal), 1e-5);
  EXPECT_NEAR(frame.Param(60), std::atan2(shift.y, focal), 1e-5);
  EXPECT_NEAR(frame.Param(62), 0.0, 1e-6);
}

// The rules are the landmark adapter's: the generic face's open eye reads
// its lid gap over the outer corners (10 mm over 90 mm), the points are in
// anchor-spread units about the anchors' centroid, and the head's place
// and scale are the image anchors'.
TEST(MeshAdapter, FollowsTheLandmarkAdaptersRules) {
  const toolkit::TrackerFrame frame = Adapt(SyntheticMesh(0, 0, 0));
  EXPECT_NEAR(frame.Param(9), 10.0 / 90.0, 1e-6);
  EXPECT_NEAR(frame.Param(10), 10.0 / 90.0, 1e-6);

  Landmarks generic{};
  for (int i = 0; i < LandmarkCount; ++i) {
    generic[i] = {GenericFace[i].x, GenericFace[i].y};
  }
  const FaceExtent extent = MeasureFace(generic);
  const FeaturePoints features = FeaturePointsOf(generic);
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    SCOPED_TRACE(PointLayout22[i]);
    EXPECT_NEAR(
        frame.x[i],
        (features[i].x - extent.centre.x) * PointUnitsPerSpread / extent.spread,
        0.01);
    EXPECT_NEAR(
        frame.y[i],
        (features[i].y - extent.centre.y) * PointUnitsPerSpread / extent.spread,
        0.01);
  }
  const ImageGeometry geometry = GeometryFor(Width, Height, DefaultFov);
  EXPECT_NEAR(frame.Param(4), 0.5 * Width * geometry.viewportPerPixel, 1e-3);
  EXPECT_NEAR(frame.Param(5), 0.5 * Height * geometry.viewportPerPixel, 1e-3);
  EXPECT_NEAR(frame.Param(6),
              2.0 * std::tan(0.5 * DefaultFov) * Scale * extent.spread / Height,
              1e-5);
}

// The subject's left eye (the image's right) feeds parameter 9.
TEST(MeshAdapter, EachEyeFeedsItsOwnParameter) {
  MeshLandmarks mesh = SyntheticMesh(0, 0, 0);
  for (uint16_t lid : {MeshLeftEye[1], MeshLeftEye[2]})
    mesh[lid].y += 7 * Scale;
  const toolkit::TrackerFrame frame = Adapt(mesh);
  EXPECT_LT(frame.Param(9), 0.5 * frame.Param(10));
  EXPECT_NEAR(frame.Param(10), 10.0 / 90.0, 1e-6);
}

TEST(MeshAdapter, OpeningTheMouthMovesTheLowerLipOnly) {
  const toolkit::TrackerFrame shut = Adapt(SyntheticMesh(0.2, 0.1, 0));
  const toolkit::TrackerFrame open =
      Adapt(SyntheticMesh(0.2, 0.1, 0, Variation{10.0, 0.0, {}}));
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    const FeaturePointId id = PointLayout22[i];
    const bool lowerLip = id == 111 || id == 120 || id == 121;
    SCOPED_TRACE(id);
    if (lowerLip) {
      EXPECT_GT(open.y[i] - shut.y[i], 50.0);
    } else {
      EXPECT_NEAR(open.y[i], shut.y[i], 0.01);
    }
  }
}

TEST(MeshAdapter, ReadsTheModelsFractionsAndRefusesTooFewLandmarks) {
  float xyz[3 * MeshLandmarkCount] = {};
  xyz[0] = 0.5f;
  xyz[1] = 0.25f;
  xyz[2] = -0.1f;
  const MeshLandmarks mesh =
      MeshFromNormalised(xyz, MeshLandmarkCount, Width, Height);
  EXPECT_DOUBLE_EQ(mesh[0].x, 319.5);
  EXPECT_DOUBLE_EQ(mesh[0].y, 119.5);
  EXPECT_NEAR(mesh[0].z, -64.0, 1e-4);
  EXPECT_THROW(MeshFromNormalised(xyz, MeshLandmarkCount - 1, Width, Height),
               std::invalid_argument);
  EXPECT_THROW(Adapt(MeshLandmarks{}), std::runtime_error);
}

// The sweep of head turns the dlib path holds (landmark_adapter_test.cpp):
// yaw -30 to 30 degrees and pitch -20 to 20 in steps of 10, each against
// the upright face as the neutral: no channel moves by more than 0.05,
// and the pose follows the turn.
TEST(MeshAdapter, TurningANeutralMeshMovesNoChannel) {
  const ImageGeometry g = GeometryFor(Width, Height, DefaultFov);
  const std::vector<uint8_t> neutral =
      toolkit::EncodeRecord(Adapt(SyntheticMesh(0, 0, 0))).bytes;
  double worst = 0.0;
  for (int yaw : {-30, -20, -10, 0, 10, 20, 30}) {
    for (int pitch : {-20, -10, 0, 10, 20}) {
      SCOPED_TRACE(testing::Message() << "yaw " << yaw << ", pitch " << pitch);
      const std::vector<uint8_t> turned =
          toolkit::EncodeRecord(
              Adapt(SyntheticMesh(yaw * M_PI / 180, pitch * M_PI / 180, 0)))
              .bytes;
      toolkit::Mapper mapper;
      ASSERT_EQ(
          mapper->Start(neutral.data(), static_cast<uint32_t>(neutral.size()),
                        g.viewport.width, g.viewport.height, g.viewport.fov),
          KX_RESULT_SUCCESS);
      ASSERT_EQ(
          mapper->Update(turned.data(), static_cast<uint32_t>(turned.size())),
          KX_RESULT_SUCCESS);
      const float* w = mapper->GetChannelWeights();
      for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
        EXPECT_NEAR(w[i], 0.0f, 0.05f) << mapper->GetChannelNames()[i];
        worst = std::max(worst, std::abs(double{w[i]}));
      }
      KX_HeadPose pose;
      mapper->GetHeadPose(&pose);
      EXPECT_NEAR(pose.yaw * 180 / M_PI, yaw, 2.0);
      EXPECT_NEAR(pose.pitch * 180 / M_PI, pitch, 2.0);
    }
  }
  std::printf("turned neutral mesh: largest channel %.4f\n", worst);
}

}  // namespace
}  // namespace kx::tracker
