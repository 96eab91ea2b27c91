// A real face tilted in the image plane, as dlib's front end must find and
// fit it (tilted_faces.h; the face mesh's case is in
// turned_face_mesh_test.cpp), and the same face turned, scaled and moved
// read as no expression (docs/tracker.md, "Tilted faces", "Rigid motion").
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "footage.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/track_run.h"
#include "report_support.h"
#include "test_data.h"
#include "tilted_faces.h"

namespace kx::tracker {
namespace {

constexpr double Degree = 3.14159265358979323846 / 180.0;
// The eye line's roll may differ from the portrait's turn by this much.
constexpr double MaxRollError = 3.0 * Degree;
// The fitted outer eye corners may sit this far (in the portrait's eye
// distance) from where the turn puts them: dlib fitting the face tilted 30
// degrees as the frame holds it misses by more.
constexpr double MaxEyeError = 0.08;

// The outer eye corners of a found face, the subject's right first.
std::pair<faces::Point2, faces::Point2> EyeCorners(const FoundFace& face) {
  if (face.mesh) {
    const auto& m = *face.mesh;
    return {{m[33].x, m[33].y}, {m[263].x, m[263].y}};
  }
  return {face.landmarks[36], face.landmarks[45]};
}

double RollOf(const FoundFace& face) {
  const auto [right, left] = EyeCorners(face);
  return std::atan2(left.y - right.y, left.x - right.x);
}

// Where a point of the untilted frame goes when the portrait turns by
// `roll` about the face's centre (the frame's centre).
faces::Point2 Turned(const faces::Point2& p, double roll) {
  const double cx = 0.5 * (test::RigidFrameWidth - 1);
  const double cy = 0.5 * (test::RigidFrameHeight - 1);
  const double c = std::cos(roll), s = std::sin(roll);
  return {cx + c * (p.x - cx) - s * (p.y - cy),
          cy + s * (p.x - cx) + c * (p.y - cy)};
}

// From upright to 30 degrees each way and back, 2 degrees a frame: the
// face followed through the tilts; then faces that come tilted, with no
// face before them to follow.
std::vector<double> Sweep() {
  std::vector<double> rolls;
  for (int r = 0; r <= 30; r += 2) rolls.push_back(r);
  for (int r = 30; r >= -30; r -= 2) rolls.push_back(r);
  for (int r = -30; r <= 0; r += 2) rolls.push_back(r);
  return rolls;
}
const TiltSequence Sequences[] = {
    {"followed through the sweep", Sweep(), DefaultDetectEvery},
    {"detected on every frame of the sweep", Sweep(), 1},
    {"first seen at +30", {30, 30, 30}, DefaultDetectEvery},
    {"first seen at -30", {-30, -30, -30}, DefaultDetectEvery},
    {"first seen at +20, detected every frame", {20, 24, 28}, 1},
    {"first seen at -20, detected every frame", {-20, -24, -28}, 1},
};

}  // namespace

void ExpectEveryTiltFitted(
    const std::function<std::unique_ptr<FaceFinder>(int)>& make,
    const std::function<void(const FaceFinder&, const TiltSequence&)>& after) {
  KX_REQUIRE_FILE(test::AstronautPath());
  const cv::Mat portrait = cv::imread(test::AstronautPath(), cv::IMREAD_COLOR);
  ASSERT_FALSE(portrait.empty());
  // The untilted face, fitted alone: the reference the turns move.
  const std::optional<FoundFace> upright =
      make(1)->Find(test::RigidMotionFrame(portrait, {}));
  ASSERT_TRUE(upright.has_value());
  const double uprightRoll = RollOf(*upright);
  const auto [uprightRight, uprightLeft] = EyeCorners(*upright);
  const double eyeDistance = faces::Distance(uprightRight, uprightLeft);
  for (const TiltSequence& sequence : Sequences) {
    SCOPED_TRACE(sequence.name);
    const std::unique_ptr<FaceFinder> finder = make(sequence.detectEvery);
    for (size_t i = 0; i < sequence.rolls.size(); ++i) {
      const double roll = sequence.rolls[i] * Degree;
      SCOPED_TRACE("frame " + std::to_string(i) + ", roll " +
                   std::to_string(sequence.rolls[i]));
      test::RigidMotion motion;
      motion.roll = roll;
      const std::optional<FoundFace> face =
          finder->Find(test::RigidMotionFrame(portrait, motion));
      ASSERT_TRUE(face.has_value());
      EXPECT_NEAR(RollOf(*face) - uprightRoll, roll, MaxRollError);
      const auto [right, left] = EyeCorners(*face);
      EXPECT_LT(faces::Distance(right, Turned(uprightRight, roll)),
                MaxEyeError * eyeDistance);
      EXPECT_LT(faces::Distance(left, Turned(uprightLeft, roll)),
                MaxEyeError * eyeDistance);
    }
    if (after) after(*finder, sequence);
  }
}

namespace {

TEST(TiltedFaces, DlibFindsAndFitsEveryTiltToThirtyDegrees) {
  KX_REQUIRE_FILE(test::ModelPath());
  const auto models = std::make_shared<const FaceModels>(test::ModelPath());
  ExpectEveryTiltFitted(
      [&](int detectEvery) {
        TrackerSettings settings;
        settings.detectEvery = detectEvery;
        return std::make_unique<FaceTracker>(models, settings);
      },
      // A followed face is confirmed near where it is, in a copy turned
      // upright, however it tilts: the whole frame is searched only for the
      // first face.
      [](const FaceFinder& finder, const TiltSequence& sequence) {
        if (sequence.detectEvery == 1) return;
        const auto& tracker = static_cast<const FaceTracker&>(finder);
        EXPECT_EQ(tracker.fullDetections(), 1u);
        EXPECT_EQ(tracker.regionDetections(),
                  (sequence.rolls.size() - 1) / DefaultDetectEvery);
      });
}

// The rigid-motion video held in memory: the portrait turned, scaled and
// moved, its face unchanged.
class RigidMotionSource : public FrameSource {
 public:
  RigidMotionSource(const cv::Mat& portrait, size_t frames)
      : FrameSource("rigid motion"), portrait_(portrait), frames_(frames) {}
  bool Next(cv::Mat& frame) override {
    if (next_ == frames_) return false;
    frame = test::RigidMotionFrame(portrait_,
                                   test::RigidMotionAt(next_++, frames_));
    MarkGrabbed();
    return true;
  }
  uint64_t frameCount() const override { return frames_; }
  double framesPerSecond() const override { return 30.0; }

 private:
  cv::Mat portrait_;
  size_t frames_;
  size_t next_ = 0;
};

// The frames of the rigid-motion video the test tracks: 4 seconds, every
// motion through its range at least once.
constexpr size_t RigidFrames = 120;
// dlib's largest expression weight on the unchanging face may reach this:
// these frames, uncompressed, read at most 0.38 ("MTBrowFurrow") with its fit
// in an upright copy, and up to 2.96 ("MTMouthDown", seven channels above
// 0.5) fitting the tilted face as the frame holds it (docs/tracker.md,
// "Rigid motion").
constexpr double MaxDlibRigidWeight = 0.5;

TEST(RigidMotion, DlibReadsLittleExpressionOnAnUnchangingFaceThatMoves) {
  KX_REQUIRE_FILE(test::ModelPath());
  KX_REQUIRE_FILE(test::AstronautPath());
  const cv::Mat portrait = cv::imread(test::AstronautPath(), cv::IMREAD_COLOR);
  RigidMotionSource source(portrait, RigidFrames);
  FaceTracker dlib(test::ModelPath(), TrackerSettings{});
  TrackOptions options;
  options.recalibrate = Recalibration::Never;
  const report::RunLog run = report::LogRun(source, dlib, options);
  EXPECT_EQ(run.summary.lost, 0u);
  EXPECT_EQ(report::Taken(run), RigidFrames);
  const std::array<double, KX_CHANNEL_COUNT> largest =
      report::LargestWeights(run);
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    EXPECT_LE(largest[i], MaxDlibRigidWeight) << run.summary.channelNames[i];
  }
}

}  // namespace
}  // namespace kx::tracker
