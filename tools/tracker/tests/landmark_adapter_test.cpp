#include "kx_tracker/landmark_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "kx_toolkit/mapper.h"
#include "kx_toolkit/record_writer.h"
#include "synthetic_face.h"
#include "test_data.h"
#include "tracking/calibration.h"

namespace kx::tracker {
namespace {

using test::Camera;
using test::DrawFace;
using test::Placement;

int ChannelIndex(const toolkit::Mapper& mapper, const char* name) {
  return test::ChannelIndex(mapper->GetChannelNames(), name);
}

std::vector<uint8_t> Record(const Landmarks& points, const Camera& camera) {
  const ImageGeometry geometry =
      GeometryFor(camera.width, camera.height, camera.fov);
  return toolkit::EncodeRecord(
             AdaptLandmarks(points, geometry, camera.width, camera.height))
      .bytes;
}

// Calibrates a mapper on `neutral` and updates it with `moved`; true when
// both calls succeed.
bool StartAndUpdate(toolkit::Mapper& mapper,
                    const std::vector<uint8_t>& neutral,
                    const std::vector<uint8_t>& moved,
                    const toolkit::Viewport& viewport) {
  return mapper->Start(neutral.data(), static_cast<uint32_t>(neutral.size()),
                       viewport.width, viewport.height,
                       viewport.fov) == KX_RESULT_SUCCESS &&
         mapper->Update(moved.data(), static_cast<uint32_t>(moved.size())) ==
             KX_RESULT_SUCCESS;
}

TEST(LandmarkAdapter, CorrespondenceCoversTheLayoutOnceInOrder) {
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Correspondence[i].id, PointLayout22[i]);
    ASSERT_GE(Correspondence[i].count, 1);
    ASSERT_LE(Correspondence[i].count, 6);
    for (int j = 0; j < Correspondence[i].count; ++j) {
      EXPECT_LT(Correspondence[i].landmarks[j], LandmarkCount);
    }
  }
}

TEST(LandmarkAdapter, EyeAspectRatio) {
  // An eye 6 wide; each row gives the two lids' heights above and below.
  struct Case {
    int line;
    double upper, lower, width, expected;
  };
  const Case cases[] = {
      {__LINE__, 1.0, 1.0, 6.0, 1.0 / 3.0},   // open: (2 + 2) / (2 x 6)
      {__LINE__, 0.0, 0.0, 6.0, 0.0},         // closed
      {__LINE__, 2.0, 0.0, 6.0, 1.0 / 3.0},   // only the upper lid raised
      {__LINE__, 1.0, 1.0, 12.0, 1.0 / 6.0},  // twice as wide
      {__LINE__, 1.0, 1.0, 0.0, 0.0},         // corners coincide: no ratio
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Landmarks points{};
    const EyeContour& eye = RightEye;
    points[eye[0]] = {0.0, 0.0};
    points[eye[3]] = {c.width, 0.0};
    points[eye[1]] = {c.width / 3, -c.upper};
    points[eye[2]] = {2 * c.width / 3, -c.upper};
    points[eye[4]] = {2 * c.width / 3, c.lower};
    points[eye[5]] = {c.width / 3, c.lower};
    EXPECT_NEAR(EyeAspectRatio(points, eye), c.expected, 1e-12);
  }
}

TEST(LandmarkAdapter, GeometryFitsTheRecord) {
  struct Case {
    int line;
    int width, height;
    uint32_t viewportWidth, viewportHeight;
  };
  const Case cases[] = {
      {__LINE__, 160, 120, 160, 120},  // small: kept as it is
      {__LINE__, 511, 200, 511, 200},  // the widest viewport kept as is
      {__LINE__, 512, 200, 256, 100},  // halved: 512 does not fit
      {__LINE__, 200, 600, 100, 300},  // the longer side decides
      {__LINE__, 640, 480, 320, 240},   {__LINE__, 1920, 1080, 480, 270},
      {__LINE__, 4096, 2160, 256, 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ImageGeometry g = GeometryFor(c.width, c.height, 0.5f);
    EXPECT_EQ(g.viewport.width, c.viewportWidth);
    EXPECT_EQ(g.viewport.height, c.viewportHeight);
    EXPECT_EQ(g.viewport.fov, 0.5f);
    EXPECT_LT(std::max(c.width, c.height) * g.viewportPerPixel, 512.0);
  }
  EXPECT_THROW(GeometryFor(0, 10, 0.5f), std::invalid_argument);
}

TEST(LandmarkAdapter, RecoversHeadAngles) {
  // A head 60 cm in front of a 640 x 480 camera; each row turns it.
  struct Case {
    int line;
    double pitch, yaw, roll, x, y;
  };
  const Case cases[] = {
      {__LINE__, 0.0, 0.0, 0.0, 0, 0},
      {__LINE__, 0.3, 0.0, 0.0, 0, 0},   // looks down
      {__LINE__, -0.3, 0.0, 0.0, 0, 0},  // looks up
      {__LINE__, 0.0, 0.5, 0.0, 0, 0},   // turns to the image's left
      {__LINE__, 0.0, -0.5, 0.0, 0, 0},
      {__LINE__, 0.0, 0.0, 0.25, 0, 0},  // tilts clockwise
      {__LINE__, -0.2, 0.3, -0.15, 0, 0},
      {__LINE__, 0.1, -0.2, 0.05, 120, -80},  // off the optical axis
  };
  const Camera camera;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Placement placement;
    placement.angles = {c.pitch, c.yaw, c.roll};
    placement.x = c.x;
    placement.y = c.y;
    const Landmarks points = DrawFace(camera, placement);
    const HeadAngles got =
        EstimateHeadAngles(points, camera.width, camera.height, camera.fov);
    // Turns are reported against the ray to the head.
    const double rayYaw = std::atan2(c.x, placement.z);
    const double rayPitch = -std::atan2(c.y, placement.z);
    EXPECT_NEAR(got.pitch, c.pitch - rayPitch, 0.02);
    EXPECT_NEAR(got.yaw, c.yaw - rayYaw, 0.02);
    EXPECT_NEAR(got.roll, c.roll, 0.02);
  }
}

TEST(LandmarkAdapter, AnglesMeanWhatTheImageShows) {
  // The synthetic face's turns as the picture shows them, which is what
  // the documented signs promise.
  const Camera camera;
  Placement placement;
  const Landmarks front = DrawFace(camera, placement);
  placement.angles = {0.0, 0.3, 0.0};
  EXPECT_LT(DrawFace(camera, placement)[30].x,
            front[30].x);  // nose to the left
  placement.angles = {0.3, 0.0, 0.0};
  EXPECT_GT(DrawFace(camera, placement)[30].y, front[30].y);  // nose down
  placement.angles = {0.0, 0.0, 0.2};
  EXPECT_GT(DrawFace(camera, placement)[45].y,
            DrawFace(camera, placement)[36].y);  // the right-hand eye lower
}

TEST(LandmarkAdapter, HeadDepthIsInAnchorSpreads) {
  // Depth in units of the face's anchor spread: the anchors' RMS distance
  // from their centroid in the face's own plane.
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  for (FeaturePointId id : AnchorPoints) {
    for (const LandmarkSource& s : Correspondence) {
      if (s.id != id) continue;
      double x, y, z;
      test::FacePoint(s.landmarks[0], x, y, z);
      sx += x, sy += y, sxx += x * x, syy += y * y;
    }
  }
  const double n = AnchorPointCount;
  const double spread =
      std::sqrt(sxx / n - (sx / n) * (sx / n) + syy / n - (sy / n) * (sy / n));

  for (double distance : {400.0, 600.0, 1200.0}) {
    SCOPED_TRACE(distance);
    const Camera camera;
    Placement placement;
    placement.z = distance;
    const std::vector<uint8_t> record =
        Record(DrawFace(camera, placement), camera);
    toolkit::Mapper mapper;
    const ImageGeometry g =
        GeometryFor(camera.width, camera.height, camera.fov);
    ASSERT_EQ(
        mapper->Start(record.data(), static_cast<uint32_t>(record.size()),
                      g.viewport.width, g.viewport.height, g.viewport.fov),
        KX_RESULT_SUCCESS);
    KX_HeadPose pose;
    mapper->GetHeadPose(&pose);
    // The anchors lie up to 30 mm off the plane z = 0 (perspective).
    EXPECT_NEAR(pose.z, -distance / spread, 0.04 * distance / spread);
    EXPECT_NEAR(pose.x, 0.0f, 0.05f);
    EXPECT_NEAR(pose.roll, 0.0f, 1e-6f);
  }
}

TEST(LandmarkAdapter, SidesReachTheNamedChannels) {
  // Neutral: the synthetic face, frontal. Each row moves some landmarks in
  // the face's plane (mm) and names the channel that must respond more
  // than its mirror image.
  struct Move {
    int landmark;
    double dx, dy;
  };
  struct Case {
    int line;
    std::vector<Move> moves;
    const char* stronger;
    const char* weaker;
  };
  const Case cases[] = {
      // The subject's left eye closes: its lids meet.
      {__LINE__,
       {{43, 0, 4.5}, {44, 0, 4.5}, {46, 0, -4.5}, {47, 0, -4.5}},
       "MTEyeCloseL",
       "MTEyeCloseR"},
      {__LINE__,
       {{37, 0, 4.5}, {38, 0, 4.5}, {40, 0, -4.5}, {41, 0, -4.5}},
       "MTEyeCloseR",
       "MTEyeCloseL"},
      // The subject's left brow rises.
      {__LINE__,
       {{22, 0, -6}, {23, 0, -6}, {24, 0, -6}, {25, 0, -6}},
       "MTBrowRaiseL",
       "MTBrowRaiseR"},
      {__LINE__,
       {{17, 0, -6}, {19, 0, -6}, {20, 0, -6}, {21, 0, -6}},
       "MTBrowRaiseR",
       "MTBrowRaiseL"},
      // The mouth pulled towards the subject's left, that corner rising.
      {__LINE__,
       {{48, 8, 0},
        {54, 8, -3},
        {60, 8, 0},
        {61, 8, 0},
        {62, 8, 0},
        {63, 8, 0},
        {64, 8, 0},
        {65, 8, 0},
        {66, 8, 0},
        {67, 8, 0}},
       "MTMouthPullL",
       "MTMouthPullR"},
      {__LINE__,
       {{48, -8, -3},
        {54, -8, 0},
        {60, -8, 0},
        {61, -8, 0},
        {62, -8, 0},
        {63, -8, 0},
        {64, -8, 0},
        {65, -8, 0},
        {66, -8, 0},
        {67, -8, 0}},
       "MTMouthPullR",
       "MTMouthPullL"},
  };
  const Camera camera;
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  const std::vector<uint8_t> neutral = Record(DrawFace(camera, {}), camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Point2 offsets[LandmarkCount] = {};
    for (const Move& m : c.moves) offsets[m.landmark] = {m.dx, m.dy};
    const std::vector<uint8_t> moved =
        Record(DrawFace(camera, {}, offsets), camera);
    toolkit::Mapper mapper;
    ASSERT_TRUE(StartAndUpdate(mapper, neutral, moved, g.viewport));
    const float* w = mapper->GetChannelWeights();
    const float stronger = w[ChannelIndex(mapper, c.stronger)];
    const float weaker = w[ChannelIndex(mapper, c.weaker)];
    EXPECT_GT(stronger, 0.1f);
    EXPECT_GT(stronger, weaker + 0.1f);
  }
}

TEST(LandmarkAdapter, HeadMovementLeavesTheChannelsAlone) {
  // The neutral face at the image centre, seen from 7 m through a long
  // lens; each row moves the whole head, turned to keep facing the camera
  // so that it shows the same shape (up to the small stretch of an object
  // off the axis), and leaves its expression as it was. The points are in
  // the face's own frame, so no channel responds, while the pose follows.
  struct Case {
    int line;
    double x, y, z, roll;
  };
  const Case cases[] = {
      {__LINE__, 200, 0, 7000, 0},   // to the image's right
      {__LINE__, 0, -150, 7000, 0},  // up
      {__LINE__, 0, 0, 5000, 0},     // closer
      {__LINE__, 0, 0, 7000, 0.3},   // tilted
      {__LINE__, -150, 100, 8000, -0.2},
  };
  Camera camera;
  camera.fov = 0.1f;
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  Placement centred;
  centred.z = 7000;
  const std::vector<uint8_t> neutral =
      Record(DrawFace(camera, centred), camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Placement placement;
    placement.x = c.x, placement.y = c.y, placement.z = c.z;
    placement.angles = {-std::atan2(c.y, c.z), std::atan2(c.x, c.z), c.roll};
    const std::vector<uint8_t> moved =
        Record(DrawFace(camera, placement), camera);
    toolkit::Mapper mapper;
    ASSERT_TRUE(StartAndUpdate(mapper, neutral, moved, g.viewport));
    const float* w = mapper->GetChannelWeights();
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      EXPECT_NEAR(w[i], 0.0f, 0.05f) << mapper->GetChannelNames()[i];
    }
    KX_HeadPose pose;
    mapper->GetHeadPose(&pose);
    EXPECT_NEAR(pose.roll, c.roll, 0.02);
    EXPECT_EQ(pose.x > 0.01f, c.x > 0);
  }
}

TEST(LandmarkAdapter, MouthOpeningDrivesMouthAh) {
  // The jaw drops: lower lips move down by the amount in each row (mm).
  const Camera camera;
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  const std::vector<uint8_t> neutral = Record(DrawFace(camera, {}), camera);
  float last = 0.0f;
  for (double drop : {2.0, 5.0, 10.0}) {
    SCOPED_TRACE(drop);
    Point2 offsets[LandmarkCount] = {};
    for (int i : {55, 56, 57, 58, 59, 65, 66, 67}) offsets[i] = {0.0, drop};
    const std::vector<uint8_t> open =
        Record(DrawFace(camera, {}, offsets), camera);
    toolkit::Mapper mapper;
    ASSERT_TRUE(StartAndUpdate(mapper, neutral, open, g.viewport));
    const float ah =
        mapper->GetChannelWeights()[ChannelIndex(mapper, "MTMouthAh")];
    EXPECT_GT(ah, last);
    last = ah;
  }
}

constexpr double DegreesPerRadian = 180.0 / M_PI;

// Landmarks as a real detector gives them: each moved at random by about a
// hundredth of the outer eye-corner distance (what the landmarks of the
// clip's small face jitter by).
Landmarks Jittered(const Camera& camera, const Placement& placement,
                   std::mt19937& random) {
  Landmarks points = DrawFace(camera, placement);
  const double sigma = 0.01 * std::hypot(points[45].x - points[36].x,
                                         points[45].y - points[36].y);
  std::normal_distribution<double> noise(0.0, sigma);
  for (Point2& p : points) p = {p.x + noise(random), p.y + noise(random)};
  return points;
}

TEST(LandmarkAdapter, JitteredLandmarksKeepPitchNearlyAsSteadyAsRoll) {
  // A nod and a tilt of the same size, +-15 degrees in steps of 1, each
  // seen 20 times with fresh jitter: the angle's RMS error. The nose and
  // eye corners alone gave 1.07 degrees for the nod, 0.56 for the tilt.
  const Camera camera;
  std::mt19937 random(15);
  double pitchSquares = 0.0, rollSquares = 0.0;
  int count = 0;
  for (int repeat = 0; repeat < 20; ++repeat) {
    for (int degrees = -15; degrees <= 15; ++degrees) {
      const double angle = degrees / DegreesPerRadian;
      Placement nod, tilt;
      nod.angles = {angle, 0.0, 0.0};
      tilt.angles = {0.0, 0.0, angle};
      const HeadAngles nodded =
          EstimateHeadAngles(Jittered(camera, nod, random), camera.width,
                             camera.height, camera.fov);
      const HeadAngles tilted =
          EstimateHeadAngles(Jittered(camera, tilt, random), camera.width,
                             camera.height, camera.fov);
      pitchSquares += std::pow(nodded.pitch - angle, 2);
      rollSquares += std::pow(tilted.roll - angle, 2);
      ++count;
    }
  }
  const double pitchError = std::sqrt(pitchSquares / count) * DegreesPerRadian;
  const double rollError = std::sqrt(rollSquares / count) * DegreesPerRadian;
  std::printf(
      "jittered landmarks: pitch RMS error %.2f degrees, roll %.2f degrees\n",
      pitchError, rollError);
  EXPECT_LT(pitchError, 0.75);
  EXPECT_LT(pitchError, 2.0 * rollError);
}

// The sweep of head turns the frontal landmarks must hold: yaw -30 to 30
// degrees and pitch -20 to 20 degrees in steps of 10, the head 60 cm in
// front of a 640 x 480 camera.
constexpr int SweepYawDegrees[] = {-30, -20, -10, 0, 10, 20, 30};
constexpr int SweepPitchDegrees[] = {-20, -10, 0, 10, 20};

// Starts a mapper on the face placed `front`, updates it with the same
// face turned by `yaw` and `pitch` degrees, expects every channel within
// `tolerance` of 0 and returns the largest; the head pose goes to `pose`.
double LargestChannelTurned(const Camera& camera, const Placement& front,
                            int yaw, int pitch, float tolerance,
                            KX_HeadPose& pose) {
  SCOPED_TRACE(testing::Message() << "yaw " << yaw << ", pitch " << pitch);
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  Placement placement = front;
  placement.angles = {pitch / DegreesPerRadian, yaw / DegreesPerRadian, 0.0};
  toolkit::Mapper mapper;
  EXPECT_TRUE(StartAndUpdate(mapper, Record(DrawFace(camera, front), camera),
                             Record(DrawFace(camera, placement), camera),
                             g.viewport));
  const float* w = mapper->GetChannelWeights();
  double largest = 0.0;
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    EXPECT_NEAR(w[i], 0.0f, tolerance) << mapper->GetChannelNames()[i];
    largest = std::max(largest, std::abs(double{w[i]}));
  }
  mapper->GetHeadPose(&pose);
  return largest;
}

TEST(LandmarkAdapter, TurningANeutralFaceMovesNoChannel) {
  const Camera camera;
  double worst = 0.0, worstAngle = 0.0;
  for (int yaw : SweepYawDegrees) {
    for (int pitch : SweepPitchDegrees) {
      SCOPED_TRACE(testing::Message() << "yaw " << yaw << ", pitch " << pitch);
      KX_HeadPose pose;
      worst = std::max(
          worst, LargestChannelTurned(camera, {}, yaw, pitch, 0.05f, pose));
      EXPECT_NEAR(pose.yaw * DegreesPerRadian, yaw, 2.0);
      EXPECT_NEAR(pose.pitch * DegreesPerRadian, pitch, 2.0);
      worstAngle =
          std::max({worstAngle, std::abs(pose.yaw * DegreesPerRadian - yaw),
                    std::abs(pose.pitch * DegreesPerRadian - pitch)});
    }
  }
  std::printf(
      "turned neutral face: largest channel %.3f, largest angle error %.2f "
      "degrees\n",
      worst, worstAngle);
}

TEST(LandmarkAdapter, FaceOfAnotherDepthTurnsALittleWithSmallErrors) {
  // A subject whose face is 20 % shallower or deeper than the generic one
  // (nose, ears and lips nearer or farther from the eye corners) turned
  // by up to 10 degrees: the frontal landmarks place its points at the
  // generic depths, so the channels move, but little. Beyond that the
  // error grows with the turn (docs/tracker.md).
  const Camera camera;
  for (double depth : {0.8, 1.2}) {
    SCOPED_TRACE(depth);
    Placement front;
    front.depthScale = depth;
    double worst = 0.0;
    for (int yaw : {-10, 0, 10}) {
      for (int pitch : {-10, 0, 10}) {
        KX_HeadPose pose;
        worst = std::max(
            worst, LargestChannelTurned(camera, front, yaw, pitch, 0.1f, pose));
      }
    }
    std::printf(
        "face %.0f %% of the generic depth, turned 10 degrees: largest channel "
        "%.3f\n",
        100.0 * depth, worst);
  }
}

// The largest channel of a face of `depthScale` times the generic depth,
// calibrated at the image centre and then carried, facing the way it did,
// to each corner of a box 15 % of the frame from the centre and 25 % nearer
// or farther: how much the camera's perspective, which shows a head off the
// axis a little from the side, is read as expression.
double LargestChannelCarried(double depthScale) {
  const Camera camera;  // the default field of view, not a long lens
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  const double focal = FocalFor(camera.height, camera.fov);
  Placement centred;
  centred.depthScale = depthScale;
  toolkit::Mapper mapper;
  const std::vector<uint8_t> neutral =
      Record(DrawFace(camera, centred), camera);
  EXPECT_EQ(mapper->Start(neutral.data(), static_cast<uint32_t>(neutral.size()),
                          g.viewport.width, g.viewport.height, g.viewport.fov),
            KX_RESULT_SUCCESS);
  double largest = 0.0;
  for (double across : {-0.15, 0.15}) {
    for (double down : {-0.15, 0.15}) {
      for (double nearer : {0.75, 1.25}) {
        Placement carried = centred;
        carried.z = centred.z / nearer;
        carried.x = across * camera.width * carried.z / focal;
        carried.y = down * camera.height * carried.z / focal;
        const std::vector<uint8_t> moved =
            Record(DrawFace(camera, carried), camera);
        EXPECT_EQ(
            mapper->Update(moved.data(), static_cast<uint32_t>(moved.size())),
            KX_RESULT_SUCCESS);
        const float* w = mapper->GetChannelWeights();
        for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
          largest = std::max(largest, std::abs(double{w[i]}));
        }
      }
    }
  }
  return largest;
}

TEST(LandmarkAdapter, HeadCarriedAcrossTheFrameReadsNoExpression) {
  // The frontal points are the face seen from the front by the pose fit's
  // own perspective camera, so the generic face reads nothing anywhere in
  // the frame, and a face 20 % shallower or deeper than it little. A flat
  // face (a photograph) is the far end of that scale: it shows none of the
  // side view a head off the axis shows, so the fit finds a small turn that
  // is not there, and the channels read it (docs/tracker.md, "Rigid
  // motion").
  EXPECT_LT(LargestChannelCarried(1.0), 0.005);
  const double shallower = LargestChannelCarried(0.8);
  const double deeper = LargestChannelCarried(1.2);
  EXPECT_LT(shallower, 0.08);
  EXPECT_LT(deeper, 0.08);
  const double flat = LargestChannelCarried(0.0);
  EXPECT_GT(flat, 0.15);
  std::printf(
      "head carried 15 %% across and 25 %% in depth: largest channel %.3f at "
      "0.8 of the generic depth, %.3f at 1.2, %.3f for a flat face\n",
      shallower, deeper, flat);
}

TEST(LandmarkAdapter, HeldExpressionReadsTheSameAtEveryAngle) {
  // The jaw dropped by 6 mm and held while the head turns.
  const Camera camera;
  const ImageGeometry g = GeometryFor(camera.width, camera.height, camera.fov);
  const std::vector<uint8_t> neutral = Record(DrawFace(camera, {}), camera);
  Point2 offsets[LandmarkCount] = {};
  for (int i : {55, 56, 57, 58, 59, 65, 66, 67}) offsets[i] = {0.0, 6.0};
  auto ahAt = [&](int yaw, int pitch) {
    Placement placement;
    placement.angles = {pitch / DegreesPerRadian, yaw / DegreesPerRadian, 0.0};
    const std::vector<uint8_t> open =
        Record(DrawFace(camera, placement, offsets), camera);
    toolkit::Mapper mapper;
    EXPECT_TRUE(StartAndUpdate(mapper, neutral, open, g.viewport));
    return mapper->GetChannelWeights()[ChannelIndex(mapper, "MTMouthAh")];
  };
  const float frontal = ahAt(0, 0);
  ASSERT_GT(frontal, 0.2f);
  double worst = 0.0;
  for (int yaw : SweepYawDegrees) {
    for (int pitch : SweepPitchDegrees) {
      SCOPED_TRACE(testing::Message() << "yaw " << yaw << ", pitch " << pitch);
      const float ah = ahAt(yaw, pitch);
      EXPECT_NEAR(ah, frontal, 0.1f * frontal);
      worst = std::max(worst, double{std::abs(ah - frontal) / frontal});
    }
  }
  std::printf(
      "held open mouth: MTMouthAh %.3f frontal, largest change %.1f %%\n",
      frontal, 100.0 * worst);
}

}  // namespace
}  // namespace kx::tracker
