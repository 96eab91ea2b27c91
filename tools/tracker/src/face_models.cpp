/*
 * Finds faces with dlib's frontal detector and places 68 landmarks on them, with the box
 * arithmetic that ties the two stages together. ToGrey makes the 8-bit single-channel image both
 * stages read; DetectScored returns boxes in that image's pixels, and Fit places landmarks within
 * such a box. BoxAround goes the other way, from landmarks to a box, so that a face can be fitted
 * again without a new detection. The constructor loads the landmark model that each later Fit
 * uses.
 */
#include "kx_tracker/face_models.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace kx::tracker {
namespace {

// The box that the face detector draws around a face, measured in the
// anchors' spread (docs/tracker.md): its centre lies this far below the
// anchors' centroid, and its sides are this long. Means over the detector's
// boxes for the 63 faces of the test pictures.
constexpr double BoxCentreBelowAnchors = 0.5;
constexpr double BoxSidePerSpread = 5.1;

}  // namespace

// Each side is clamped on its own: an inverted box has no area, whereas two negative sides would
// multiply to a positive one.
double Area(const FaceBox& b) {
  return std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top);
}

double Overlap(const FaceBox& a, const FaceBox& b) {
  // For boxes that lie apart this comes out inverted, which Area counts as 0. Two 10 by 10 boxes
  // shifted by 5 along x share 50 of 150, so 1/3.
  const FaceBox both{std::max(a.left, b.left), std::max(a.top, b.top),
                     std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  const double common = Area(both);
  const double all = Area(a) + Area(b) - common;
  // Two boxes without area have no union; 0 avoids dividing by it.
  return all > 0.0 ? common / all : 0.0;
}

FaceBox BoxAround(const Landmarks& points) {
  const FaceExtent extent = MeasureFace(points);
  // With a spread of 20 the half side is 51 and the centre lies 10 below the anchors' centroid.
  const double half = 0.5 * BoxSidePerSpread * extent.spread;
  const double cx = extent.centre.x;
  const double cy = extent.centre.y + BoxCentreBelowAnchors * extent.spread;
  return {cx - half, cy - half, cx + half, cy + half};
}

cv::Mat ToGrey(const cv::Mat& frame) {
  cv::Mat buffer;
  return ToGrey(frame, buffer);
}

// An 8-bit grey frame comes back sharing its own pixels, uncopied; otherwise the result shares
// `buffer`, so a later call with the same buffer can overwrite it.
cv::Mat ToGrey(const cv::Mat& frame, cv::Mat& buffer) {
  cv::Mat grey = frame;
  if (frame.channels() == 4) {
    cv::cvtColor(frame, buffer, cv::COLOR_BGRA2GRAY);
    grey = buffer;
  } else if (frame.channels() != 1) {
    cv::cvtColor(frame, buffer, cv::COLOR_BGR2GRAY);
    grey = buffer;
  }
  if (grey.depth() != CV_8U) {
    // 16-bit values are brought down to 8 bits: 32768 becomes 128, and 65535 saturates at 255.
    grey.convertTo(buffer, CV_8U, grey.depth() == CV_16U ? 1.0 / 256 : 1.0);
    grey = buffer;
  }
  return grey;
}

struct FaceModels::Models {
  // The detector keeps no state between calls, but dlib's scanner is not
  // declared const.
  mutable dlib::frontal_face_detector faces = dlib::get_frontal_face_detector();
  dlib::shape_predictor landmarks;
};

FaceModels::FaceModels(const std::string& modelPath)
    : models_(std::make_unique<Models>()) {
  std::ifstream in(modelPath, std::ios::binary);
  if (!in) {
    throw std::runtime_error(
        modelPath +
        ": cannot open the landmark model (Debian's libdlib-data installs "
        "it; or give its path with --model)");
  }
  try {
    dlib::deserialize(models_->landmarks, in);
  } catch (const std::exception&) {
    throw std::runtime_error(modelPath + ": not a 68-point landmark model");
  }
  // Fit reads LandmarkCount parts by index, so a model with another number of them is refused
  // here.
  if (models_->landmarks.num_parts() != LandmarkCount) {
    throw std::runtime_error(modelPath + ": the model places " +
                             std::to_string(models_->landmarks.num_parts()) +
                             " landmarks, not 68");
  }
}

// Defined here because a unique_ptr can destroy Models only where that type is complete.
FaceModels::~FaceModels() = default;

std::vector<FaceBox> FaceModels::Detect(const cv::Mat& grey,
                                        const cv::Rect& region,
                                        double scale) const {
  std::vector<FaceBox> found;
  for (const ScoredBox& b : DetectScored(grey, region, scale, 0.0))
    found.push_back(b.box);
  return found;
}

// Boxes are returned in the pixels of `grey`, whatever the region and scale. Scores are relative
// to the detector's own threshold, so a negative adjustThreshold also lets through weaker finds
// with scores below 0.
std::vector<ScoredBox> FaceModels::DetectScored(const cv::Mat& grey,
                                                const cv::Rect& region,
                                                double scale,
                                                double adjustThreshold) const {
  // A region may hang over the image's edge, as one grown around a face near the border does;
  // cutting it out unclipped would throw.
  const cv::Rect inside = region & cv::Rect(0, 0, grey.cols, grey.rows);
  std::vector<ScoredBox> found;
  if (inside.empty()) return found;
  const bool whole = inside.width == grey.cols && inside.height == grey.rows;
  cv::Mat searched = whole ? grey : grey(inside);
  // The scale actually applied, per axis, after rounding to whole pixels.
  double sx = 1.0, sy = 1.0;
  if (scale != 1.0) {
    const cv::Size size(
        std::max(1, static_cast<int>(std::lround(inside.width * scale))),
        std::max(1, static_cast<int>(std::lround(inside.height * scale))));
    cv::Mat scaled;
    cv::resize(searched, scaled, size, 0, 0,
               scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // A width of 333 at scale 0.5 rounds to 167, so sx is about 0.5015; mapping back by 0.5 would
    // shift boxes towards the far edge.
    sx = static_cast<double>(size.width) / inside.width;
    sy = static_cast<double>(size.height) / inside.height;
    searched = scaled;
  }
  if (!searched.isContinuous()) searched = searched.clone();
  // Wraps the pixels without copying them, so `searched` must outlive it.
  const dlib::cv_image<unsigned char> image(searched);
  std::vector<dlib::rect_detection> detections;
  models_->faces(image, detections, adjustThreshold);
  for (const dlib::rect_detection& d : detections) {
    const dlib::rectangle& r = d.rect;
    // Unscaled boxes only need the region's offset. In a copy at 0.5 of a region starting at x =
    // 100, an edge at 10 maps to 10.5 / 0.5 - 0.5 + 100 = 120.5.
    if (sx == 1.0 && sy == 1.0) {
      found.push_back({{static_cast<double>(r.left()) + inside.x,
                        static_cast<double>(r.top()) + inside.y,
                        static_cast<double>(r.right()) + inside.x,
                        static_cast<double>(r.bottom()) + inside.y},
                       d.detection_confidence});
    } else {
      // Pixel centres of the scaled copy lie at (i + 0.5) / s - 0.5.
      found.push_back({{(r.left() + 0.5) / sx - 0.5 + inside.x,
                        (r.top() + 0.5) / sy - 0.5 + inside.y,
                        (r.right() + 0.5) / sx - 0.5 + inside.x,
                        (r.bottom() + 0.5) / sy - 0.5 + inside.y},
                       d.detection_confidence});
    }
  }
  return found;
}

// Landmarks come back for any box, whether or not it holds a face, so the caller has to judge the
// result. They are whole pixels of `grey`, and the box is rounded to whole pixels too.
Landmarks FaceModels::Fit(const cv::Mat& grey, const FaceBox& box) const {
  cv::Mat continuous = grey.isContinuous() ? grey : grey.clone();
  const dlib::cv_image<unsigned char> image(continuous);
  const dlib::rectangle r(std::lround(box.left), std::lround(box.top),
                          std::lround(box.right), std::lround(box.bottom));
  const dlib::full_object_detection shape = models_->landmarks(image, r);
  Landmarks points;
  for (int i = 0; i < LandmarkCount; ++i) {
    points[i] = {static_cast<double>(shape.part(i).x()),
                 static_cast<double>(shape.part(i).y())};
  }
  return points;
}

}  // namespace kx::tracker
