// The face mesh front end's rules that need no model: the detector's anchors
// and decoding, the letterbox, the region that follows a face, and the
// refusal of models that are missing or broken. What needs the models (the
// crop, MeshTracker on real frames) is mesh_models_test.cpp's; the models'
// agreement with the page's is web/tests/mesh.test.mjs's; the figures on the
// clip are the report's (kx_tracker_figures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kx_tracker/mesh_models.h"

namespace kx::tracker {
namespace {

// A mesh whose landmarks lie on a grid over the box from (left, top) to
// (right, bottom), with the eye line's ends placed apart.
MeshLandmarks BoxMesh(double left, double top, double right, double bottom,
                      faces::Point2 from, faces::Point2 to) {
  MeshLandmarks mesh{};
  for (int i = 0; i < faces::MeshLandmarkCount; ++i) {
    const double fx = (i % 22) / 21.0, fy = (i / 22) / 21.0;
    mesh[i] = {left + fx * (right - left), top + fy * (bottom - top), 0.0};
  }
  mesh[RegionLineFrom] = {from.x, from.y, 0.0};
  mesh[RegionLineTo] = {to.x, to.y, 0.0};
  return mesh;
}

TEST(MeshRegion, BoxGrownSquareAndTurnedByTheEyeLine) {
  struct Case {
    int line;
    double left, top, right, bottom;
    faces::Point2 from, to;
    double rotation;
  };
  const Case cases[] = {
      // Taller than wide: the height sets the side; a level eye line.
      {__LINE__, 100, 50, 200, 250, {120, 100}, {180, 100}, 0.0},
      // Wider than tall; the subject's left eye lower: turned clockwise.
      {__LINE__,
       10,
       20,
       310,
       220,
       {50, 60},
       {250, 60 + 200 * std::tan(0.4)},
       0.4},
      // Upside down: half a turn.
      {__LINE__, 0, 0, 100, 100, {80, 50}, {20, 50}, M_PI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const MeshRegion r = RegionFromLandmarks(
        BoxMesh(c.left, c.top, c.right, c.bottom, c.from, c.to));
    EXPECT_NEAR(r.centre.x, 0.5 * (c.left + c.right), 1e-9);
    EXPECT_NEAR(r.centre.y, 0.5 * (c.top + c.bottom), 1e-9);
    EXPECT_NEAR(r.side,
                RegionScale * std::max(c.right - c.left, c.bottom - c.top),
                1e-9);
    EXPECT_NEAR(std::remainder(r.rotation - c.rotation, 2 * M_PI), 0.0, 1e-9);
    // The crop's middle is the region's centre, and its x axis runs along
    // the eye line from the subject's right eye to the left: the face
    // stands upright in the crop.
    const faces::Point2 middle =
        FromCrop(r, MeshCropSide / 2.0, MeshCropSide / 2.0);
    EXPECT_NEAR(middle.x, r.centre.x, 1e-9);
    EXPECT_NEAR(middle.y, r.centre.y, 1e-9);
    const faces::Point2 a = FromCrop(r, 0, MeshCropSide / 2.0);
    const faces::Point2 b = FromCrop(r, MeshCropSide, MeshCropSide / 2.0);
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), r.side, 1e-9);
    const double along = std::atan2(b.y - a.y, b.x - a.x);
    const double eyes = std::atan2(c.to.y - c.from.y, c.to.x - c.from.x);
    EXPECT_NEAR(std::remainder(along - eyes, 2 * M_PI), 0.0, 1e-9);
  }
}

TEST(MeshRegion, DetectionRegionFromItsBoxAndEyes) {
  MeshDetection d;
  d.left = 40, d.top = 30, d.right = 140, d.bottom = 150;
  d.keyPoints[DetectorRightEye] = {70, 80};
  d.keyPoints[DetectorLeftEye] = {110, 70};
  const MeshRegion r = RegionFromDetection(d);
  EXPECT_NEAR(r.centre.x, 90, 1e-9);
  EXPECT_NEAR(r.centre.y, 90, 1e-9);
  EXPECT_NEAR(r.side, 1.5 * 120, 1e-9);
  EXPECT_NEAR(r.rotation, std::atan2(-10.0, 40.0), 1e-9);
}

// The detector's raw outputs with every score at "no face".
struct RawDetections {
  std::vector<float> boxes =
      std::vector<float>(DetectorAnchorCount * DetectorValuesPerAnchor, 0.0f);
  std::vector<float> scores = std::vector<float>(DetectorAnchorCount, -10.0f);

  // Anchor `i` sees a face of `side` input pixels, `dx` right of the
  // anchor, with raw score `score`.
  void Face(int i, float dx, float side, float score) {
    float* v = &boxes[i * DetectorValuesPerAnchor];
    v[0] = dx;
    v[2] = v[3] = side;
    for (int k = 0; k < DetectorKeyPoints; ++k) v[4 + 2 * k] = dx;
    scores[i] = score;
  }
};

TEST(MeshDetector, AnchorsAreTheTwoLayersCellByCell) {
  const std::vector<Anchor> anchors = DetectorAnchors();
  ASSERT_EQ(anchors.size(), static_cast<size_t>(DetectorAnchorCount));
  // (index, x, y): the first layer's 16 x 16 cells two anchors each, then
  // the second's 8 x 8 six each, row by row.
  struct Case {
    int index;
    double x, y;
  };
  for (const Case& c :
       {Case{0, 0.5 / 16, 0.5 / 16}, Case{1, 0.5 / 16, 0.5 / 16},
        Case{2, 1.5 / 16, 0.5 / 16}, Case{32, 0.5 / 16, 1.5 / 16},
        Case{511, 15.5 / 16, 15.5 / 16}, Case{512, 0.5 / 8, 0.5 / 8},
        Case{517, 0.5 / 8, 0.5 / 8}, Case{518, 1.5 / 8, 0.5 / 8},
        Case{895, 7.5 / 8, 7.5 / 8}}) {
    SCOPED_TRACE(c.index);
    EXPECT_DOUBLE_EQ(anchors[c.index].x, c.x);
    EXPECT_DOUBLE_EQ(anchors[c.index].y, c.y);
  }
}

TEST(MeshDetector, DecodesOnTheAnchorsAndMergesOverlapsByScore) {
  const std::vector<Anchor> anchors = DetectorAnchors();
  RawDetections raw;
  // Two anchors of one cell see the same face, 4 input pixels apart; a
  // third face elsewhere; one below the score threshold.
  raw.Face(100, 0.0f, 32.0f, 2.0f);   // sigmoid 0.881
  raw.Face(101, 4.0f, 32.0f, 1.0f);   // 0.731: merged into the first
  raw.Face(700, 0.0f, 20.0f, 3.0f);   // 0.953: the best, alone
  raw.Face(300, 0.0f, 20.0f, -0.5f);  // 0.378: no face
  const std::vector<MeshDetection> found =
      DecodeDetections(raw.boxes.data(), raw.scores.data(), anchors);
  ASSERT_EQ(found.size(), 2u);
  // Best first.
  EXPECT_NEAR(found[0].score, 1 / (1 + std::exp(-3.0)), 1e-9);
  EXPECT_NEAR(0.5 * (found[0].left + found[0].right), anchors[700].x, 1e-6);
  EXPECT_NEAR(found[0].right - found[0].left, 20.0 / 128, 1e-6);
  // The merged face: the score of its best, the box the mean of both
  // weighted by their scores.
  const double w1 = 1 / (1 + std::exp(-2.0)), w2 = 1 / (1 + std::exp(-1.0));
  EXPECT_NEAR(found[1].score, w1, 1e-9);
  const double shift = w2 * 4.0 / 128 / (w1 + w2);
  EXPECT_NEAR(0.5 * (found[1].left + found[1].right), anchors[100].x + shift,
              1e-6);
  EXPECT_NEAR(found[1].keyPoints[DetectorLeftEye].x, anchors[100].x + shift,
              1e-6);
  EXPECT_NEAR(0.5 * (found[1].top + found[1].bottom), anchors[100].y, 1e-6);
}

TEST(MeshDetector, LetterboxCentresTheFrame) {
  struct Case {
    int width, height;
    double scale, padX, padY;
  };
  for (const Case& c : {Case{640, 480, 0.2, 0, 16}, Case{160, 120, 0.8, 0, 16},
                        Case{480, 640, 0.2, 16, 0}, Case{128, 128, 1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const Letterbox box = LetterboxFor(c.width, c.height);
    EXPECT_DOUBLE_EQ(box.scale, c.scale);
    EXPECT_DOUBLE_EQ(box.padX, c.padX);
    EXPECT_DOUBLE_EQ(box.padY, c.padY);
  }
}

TEST(MeshModelsFiles, AMissingOrBrokenModelIsNamed) {
  // A folder of this process's own, so that parallel runs do not meet.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("kx_mesh_models_test." + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  try {
    MeshModels models(scratch.string());
    ADD_FAILURE() << "no models, yet loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(MeshLandmarkModelFile),
              std::string::npos)
        << e.what();
  }
  {
    std::ofstream(scratch / MeshLandmarkModelFile) << "not a model";
    std::ofstream(scratch / MeshDetectorModelFile) << "not a model";
  }
  try {
    MeshModels models(scratch.string());
    ADD_FAILURE() << "a broken model, yet loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a model OpenCV reads"),
              std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace kx::tracker
