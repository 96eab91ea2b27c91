// The face mesh front end on its models (built by the tools in
// tools/models, which this test is compiled only with): the crop of a
// region, and MeshTracker's choices on real frames when a face is followed,
// lost, or replaced by another, through RunTracking into records and the
// overlay.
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
  std::unique_ptr<FrameSource> source = FrameSource::Open(ClipPath());
  std::vector<cv::Mat> frames;
  cv::Mat frame;
  while (source->Next(frame)) frames.push_back(frame.clone());
  return frames;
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
