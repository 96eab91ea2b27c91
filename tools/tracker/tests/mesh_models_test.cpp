// The face mesh front end on its models (built by the tools in
// tools/models, which this test is compiled only with): the crop of a
// region, and MeshTracker's choices on real frames when a face is followed,
// lost, replaced by another, or fitted again where the detector covers it
// after its fit slipped, through RunTracking into records and the overlay.
#include "kx_tracker/mesh_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kx_tracker/frame_source.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/overlay.h"
#include "kx_tracker/track_run.h"
#include "report_support.h"
#include "test_data.h"

namespace kx::tracker {
namespace {

using test::ClipPath;

std::string MeshModelsDir() { return KX_MESH_MODELS_DIR; }

// A frame whose blue channel is x and green channel is y, so that a crop
// shows where each of its pixels came from.
cv::Mat CoordinateFrame(int width, int height) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.at<cv::Vec3b>(y, x) = {static_cast<uint8_t>(x),
                                   static_cast<uint8_t>(y), 0};
    }
  }
  return frame;
}

TEST(MeshRegion, CropShowsTheRegionWithTheBorderRepeated) {
  MeshModels models(MeshModelsDir());
  const cv::Mat frame = CoordinateFrame(250, 200);
  // Turned by 0.3 rad and running off the frame's top-left corner.
  MeshRegion region;
  region.centre = {60, 50};
  region.side = 180;
  region.rotation = 0.3;
  cv::Mat crop;
  models.Crop(frame, region, crop);
  ASSERT_EQ(crop.rows, MeshCropSide);
  ASSERT_EQ(crop.cols, MeshCropSide);
  int inside = 0, outside = 0;
  for (int v = 0; v < MeshCropSide; v += 7) {
    for (int u = 0; u < MeshCropSide; u += 7) {
      // Pixel (u, v) shows the frame at the region point of its centre,
      // and past the frame's edge the edge's own pixel.
      const faces::Point2 p = FromCrop(region, u + 0.5, v + 0.5);
      const double x = std::clamp(p.x, 0.0, frame.cols - 1.0);
      const double y = std::clamp(p.y, 0.0, frame.rows - 1.0);
      (x == p.x && y == p.y ? inside : outside)++;
      const cv::Vec3b got = crop.at<cv::Vec3b>(v, u);
      EXPECT_NEAR(got[0], x, 1.0) << u << ", " << v;
      EXPECT_NEAR(got[1], y, 1.0) << u << ", " << v;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 100);
}

std::vector<cv::Mat> ClipFrames() {
  return report::ReadAll(*FrameSource::Open(ClipPath()));
}

class MeshTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_REQUIRE_FILE(ClipPath());
    models_ = std::make_shared<MeshModels>(MeshModelsDir());
  }
  std::shared_ptr<MeshModels> models_;
};

TEST_F(MeshTracking, FollowsTheClipDetectingAtTheIntervalOnly) {
  const std::vector<cv::Mat> frames = ClipFrames();
  ASSERT_EQ(frames.size(), 68u);
  MeshTracker tracker(models_, MeshSettings{});
  int followed = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<FoundFace> face = tracker.Find(frames[i]);
    ASSERT_TRUE(face.has_value());
    ASSERT_TRUE(face->mesh.has_value());
    EXPECT_EQ(face->by, i == 0 ? FoundBy::Detected : FoundBy::Followed);
    followed += face->by == FoundBy::Followed;
    EXPECT_GE(tracker.lastPresence(), MinFacePresence);
    // The box is the mesh's own, about the face (80 px high on the clip).
    EXPECT_GT(face->box.bottom - face->box.top, 40);
    EXPECT_LT(face->box.bottom - face->box.top, 120);
  }
  // The first frame, then every DetectEvery frames.
  EXPECT_EQ(tracker.detections(), 1 + (frames.size() - 1) / DefaultDetectEvery);
  EXPECT_EQ(tracker.fits(), frames.size());
  EXPECT_EQ(tracker.presenceLosses(), 0u);
}

TEST_F(MeshTracking, LowPresenceLosesTheFaceAndAnotherFaceStartsAnew) {
  const std::vector<cv::Mat> frames = ClipFrames();
  KX_REQUIRE_FILE(test::AstronautPath());
  const cv::Mat astronaut = cv::imread(test::AstronautPath());
  cv::Mat elsewhere;
  cv::resize(astronaut, elsewhere, frames[0].size(), 0, 0, cv::INTER_AREA);
  const cv::Mat blank(frames[0].size(), CV_8UC3, cv::Scalar::all(30));
  MeshTracker tracker(models_, MeshSettings{});
  ASSERT_TRUE(tracker.Find(frames[0]));
  ASSERT_TRUE(tracker.Find(frames[1]));
  // No face where the last one was, nor anywhere: lost by its presence
  // score, and the detector finds none.
  EXPECT_FALSE(tracker.Find(blank));
  EXPECT_LT(tracker.lastPresence(), MinFacePresence);
  EXPECT_EQ(tracker.presenceLosses(), 1u);
  // Back: found by the detector, a face found anew.
  std::optional<FoundFace> face = tracker.Find(frames[2]);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->by, FoundBy::Detected);
  // A cut to another face, not where the followed one was (the
  // astronaut's face is to the left of and above the clip's): the old
  // region shows no face, and the detector starts on the new one.
  face = tracker.Find(elsewhere);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->by, FoundBy::Detected);
  EXPECT_LT(face->box.right, 0.6 * elsewhere.cols);
  face = tracker.Find(elsewhere);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->by, FoundBy::Followed);
}

// The followed face rolled by this much between two frames: the region from
// its last landmarks shows it too far turned for a fit, where the
// detector's eye line turns a region upright again.
constexpr double SlipRollDegrees = 70;
// The other face of the slipped frame is the clip's face enlarged by this:
// the largest detection, and the best scored.
constexpr double NearerFaceScale = 1.3;
// The mean distance in pixels allowed between the re-fitted landmarks and
// the last frame's turned with the picture (the face is about 55 pixels
// wide; a fit that slipped but passed the presence score is 10 off).
constexpr double RefitTolerance = 4.0;

// The slipped face's detection overlaps its last box by more than this:
// well past the 0.3 at which the tracker takes it for the followed face.
constexpr double CoveringOverlap = 0.5;

FaceBox BoxOf(const MeshDetection& d) {
  return {d.left, d.top, d.right, d.bottom};
}

TEST_F(MeshTracking, AFaceWhoseFitSlipsIsFittedAgainAtTheDetectionCoveringIt) {
  // The clip's face on a grey frame, then the same frame rolled about the
  // face, with a nearer face beside it: the detection to take is the one
  // over the followed face, not the largest or the best scored.
  // The head and some background of the clip's first frame, small enough
  // for two side by side.
  const std::vector<cv::Mat> frames = ClipFrames();
  const cv::Mat head = frames[0](cv::Rect(30, 0, 120, 120));
  cv::Mat steady(240, 320, CV_8UC3, cv::Scalar::all(90));
  head.copyTo(steady(cv::Rect(20, 60, head.cols, head.rows)));
  cv::Mat nearer;
  cv::resize(head, nearer, cv::Size(), NearerFaceScale, NearerFaceScale,
             cv::INTER_CUBIC);
  struct Case {
    int line;
    const char* path;
    int detectEvery;
    int steadyFrames;  // followed before the slip
    uint64_t detections, fits, presenceLosses;
  };
  const Case cases[] = {
      // The follow fails its presence score, and the detector looks at once.
      {__LINE__, "followed", DefaultDetectEvery, 1, 2, 3, 1},
      // The detector's scheduled look comes first; then the follow fails.
      {__LINE__, "at the detector's interval", DefaultDetectEvery,
       DefaultDetectEvery, 2, DefaultDetectEvery + 2, 1},
      // No follow at all: every frame from the detections.
      {__LINE__, "detect every frame", 1, 1, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.path);
    MeshTracker tracker(models_, MeshSettings{c.detectEvery});
    std::optional<FoundFace> before;
    for (int i = 0; i < c.steadyFrames; ++i) before = tracker.Find(steady);
    ASSERT_TRUE(before && before->mesh);
    const cv::Point2f centre(
        static_cast<float>(0.5 * (before->box.left + before->box.right)),
        static_cast<float>(0.5 * (before->box.top + before->box.bottom)));
    const cv::Mat turn = cv::getRotationMatrix2D(centre, SlipRollDegrees, 1);
    cv::Mat slipped;
    cv::warpAffine(steady, slipped, turn, steady.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(90));
    nearer.copyTo(slipped(cv::Rect(slipped.cols - nearer.cols,
                                   (slipped.rows - nearer.rows) / 2,
                                   nearer.cols, nearer.rows)));
    // The fixture as it must be to tell the detections apart: the followed
    // face's region fails, and the detection over it is neither first nor
    // largest.
    EXPECT_LT(
        models_->Fit(slipped, RegionFromLandmarks(*before->mesh)).presence,
        MinFacePresence);
    {
      const std::vector<MeshDetection> found = models_->Detect(slipped);
      ASSERT_EQ(found.size(), 2u);
      EXPECT_EQ(Overlap(BoxOf(found[0]), before->box), 0.0);
      EXPECT_GT(Overlap(BoxOf(found[1]), before->box), CoveringOverlap);
      EXPECT_GT(Area(BoxOf(found[0])), Area(BoxOf(found[1])));
    }
    const std::optional<FoundFace> face = tracker.Find(slipped);
    ASSERT_TRUE(face && face->mesh);
    EXPECT_EQ(face->by, FoundBy::Followed) << "started anew, not kept";
    EXPECT_GE(tracker.lastPresence(), MinFacePresence);
    // The landmarks are the last frame's, turned with the face.
    double distance = 0;
    for (int i = 0; i < faces::MeshLandmarkCount; ++i) {
      const Point3& p = (*before->mesh)[i];
      const double x = turn.at<double>(0, 0) * p.x +
                       turn.at<double>(0, 1) * p.y + turn.at<double>(0, 2);
      const double y = turn.at<double>(1, 0) * p.x +
                       turn.at<double>(1, 1) * p.y + turn.at<double>(1, 2);
      distance += std::hypot(x - (*face->mesh)[i].x, y - (*face->mesh)[i].y);
    }
    EXPECT_LT(distance / faces::MeshLandmarkCount, RefitTolerance);
    EXPECT_LT(face->box.right, slipped.cols - nearer.cols);
    // The way there: the detector's looks, and the fits with the one that
    // failed where the followed face was.
    EXPECT_EQ(tracker.detections(), c.detections);
    EXPECT_EQ(tracker.fits(), c.fits);
    EXPECT_EQ(tracker.presenceLosses(), c.presenceLosses);
  }
}

TEST_F(MeshTracking, RunTrackingReadsTheMeshIntoRecordsAndTheOverlayDrawsIt) {
  MeshTracker tracker(models_, MeshSettings{});
  std::unique_ptr<FrameSource> source = FrameSource::Open(ClipPath());
  struct Collector : outputs::FrameSink {
    int faces = 0, moved = 0;
    cv::Mat drawn, bare;
    bool wantsPictures() const override { return true; }
    void Take(const outputs::FrameResult& frame,
              const outputs::FramePicture* picture) override {
      if (picture == nullptr || picture->face == nullptr) return;
      ++faces;
      for (int i = 0; i < KX_CHANNEL_COUNT; ++i)
        moved += frame.weights[i] != 0.0f;
      drawn =
          DrawOverlay(*picture->image, picture->face, frame.weights, Names());
      bare = DrawOverlay(*picture->image, nullptr, frame.weights, Names());
      mesh = *picture->face->mesh;
    }
    static const char* const* Names() {
      static const char* names[KX_CHANNEL_COUNT];
      for (const char*& n : names) n = "";
      return names;
    }
    MeshLandmarks mesh{};
  } collector;
  const TrackSummary summary =
      RunTracking(*source, tracker, TrackOptions{}, collector);
  EXPECT_EQ(summary.frames, 68u);
  EXPECT_EQ(summary.lost, 0u);
  EXPECT_EQ(collector.faces, 68);
  EXPECT_GT(collector.moved, 68);  // the face talks: weights move
  // The overlay marks the mesh's points: at the last frame's landmarks,
  // the drawn picture differs from the bare frame (enlarged 4 times).
  int marked = 0;
  for (int i = 0; i < faces::MeshLandmarkCount; i += 13) {
    const cv::Point at(
        static_cast<int>(std::lround((collector.mesh[i].x + 0.5) * 4 - 0.5)),
        static_cast<int>(std::lround((collector.mesh[i].y + 0.5) * 4 - 0.5)));
    marked +=
        collector.drawn.at<cv::Vec3b>(at) != collector.bare.at<cv::Vec3b>(at);
  }
  EXPECT_GE(marked, 30);
}

}  // namespace
}  // namespace kx::tracker
