#include "kx_tracker/face_tracker.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/imgproc.hpp>

#ifndef KX_TRACKER_DEFAULT_MODEL
#define KX_TRACKER_DEFAULT_MODEL \
  "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#endif

namespace kx::tracker {
namespace {

// A detection that shares at least this fraction of its union with the
// last face's box shows that face still, even when another one is larger.
constexpr double SameFaceOverlap = 0.3;

// The box that the face detector draws around a face, measured in the
// anchors' spread (docs/tracker.md): its centre lies this far below the
// anchors' centroid, and its sides are this long. Means over the detector's
// boxes for the 63 faces of the test pictures.
constexpr double BoxCentreBelowAnchors = 0.5;
constexpr double BoxSidePerSpread = 5.1;
// Fits in the box of the previous fit's landmarks after the first.
constexpr int RefitCount = 2;

FaceBox BoxAround(const Landmarks& points) {
  const FaceExtent extent = MeasureFace(points);
  const double half = 0.5 * BoxSidePerSpread * extent.spread;
  const double cx = extent.centre.x;
  const double cy = extent.centre.y + BoxCentreBelowAnchors * extent.spread;
  return {cx - half, cy - half, cx + half, cy + half};
}

double Area(const FaceBox& b) {
  return std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top);
}

double Overlap(const FaceBox& a, const FaceBox& b) {
  const FaceBox both{std::max(a.left, b.left), std::max(a.top, b.top),
                     std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  const double common = Area(both);
  const double all = Area(a) + Area(b) - common;
  return all > 0.0 ? common / all : 0.0;
}

}  // namespace

std::string DefaultModelPath() { return KX_TRACKER_DEFAULT_MODEL; }

int AutoUpscale(int imageHeight) {
  if (imageHeight <= 0) return 1;
  return std::max(1, (MinDetectionHeight + imageHeight - 1) / imageHeight);
}

struct FaceTracker::Detector {
  dlib::frontal_face_detector faces = dlib::get_frontal_face_detector();
  dlib::shape_predictor landmarks;
};

FaceTracker::FaceTracker(const std::string& modelPath, int upscale)
    : detector_(std::make_unique<Detector>()), upscale_(upscale) {
  if (upscale < 0) throw std::invalid_argument("negative upscale");
  std::ifstream in(modelPath, std::ios::binary);
  if (!in) {
    throw std::runtime_error(
        modelPath +
        ": cannot open the landmark model (Debian's libdlib-data installs "
        "it; or give its path with --model)");
  }
  try {
    dlib::deserialize(detector_->landmarks, in);
  } catch (const std::exception&) {
    throw std::runtime_error(modelPath +
                             ": not a 68-point landmark model");
  }
  if (detector_->landmarks.num_parts() != LandmarkCount) {
    throw std::runtime_error(
        modelPath + ": the model places " +
        std::to_string(detector_->landmarks.num_parts()) +
        " landmarks, not 68");
  }
}

FaceTracker::~FaceTracker() = default;

std::optional<FoundFace> FaceTracker::Find(const cv::Mat& frame) {
  if (frame.empty()) return std::nullopt;
  cv::Mat grey;
  if (frame.channels() == 1) {
    grey = frame;
  } else if (frame.channels() == 4) {
    cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
  } else {
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  }
  if (grey.depth() != CV_8U) {
    grey.convertTo(grey, CV_8U, grey.depth() == CV_16U ? 1.0 / 256 : 1.0);
  }
  const int factor = upscale_ > 0 ? upscale_ : AutoUpscale(grey.rows);
  cv::Mat searched = grey;
  if (factor > 1) {
    cv::resize(grey, searched, cv::Size(), factor, factor, cv::INTER_LINEAR);
  }
  if (!searched.isContinuous()) searched = searched.clone();
  const dlib::cv_image<unsigned char> image(searched);

  // Between the frame's pixels and the enlarged image's: pixel centres of
  // the enlarged image lie at (i + 0.5) / factor - 0.5 in the frame.
  const auto toFrame = [factor](double v) { return (v + 0.5) / factor - 0.5; };
  const auto toSearched = [factor](double v) { return (v + 0.5) * factor - 0.5; };
  const auto frameBox = [&](const dlib::rectangle& r) {
    return FaceBox{toFrame(r.left()), toFrame(r.top()), toFrame(r.right()),
                   toFrame(r.bottom())};
  };
  const auto searchedBox = [&](const FaceBox& b) {
    return dlib::rectangle(std::lround(toSearched(b.left)),
                           std::lround(toSearched(b.top)),
                           std::lround(toSearched(b.right)),
                           std::lround(toSearched(b.bottom)));
  };
  const auto fit = [&](const FaceBox& box) {
    const dlib::full_object_detection shape =
        detector_->landmarks(image, searchedBox(box));
    Landmarks points;
    for (int i = 0; i < LandmarkCount; ++i) {
      points[i] = {toFrame(shape.part(i).x()), toFrame(shape.part(i).y())};
    }
    return points;
  };

  const std::vector<dlib::rectangle> boxes = detector_->faces(image);
  if (boxes.empty()) return std::nullopt;
  // While a detection still covers the last face, that face is followed
  // from its own landmarks; otherwise the largest detection starts anew.
  std::optional<FaceBox> start;
  if (last_) {
    const FaceBox followed = BoxAround(last_->landmarks);
    for (const dlib::rectangle& r : boxes) {
      if (Overlap(frameBox(r), followed) >= SameFaceOverlap) start = followed;
    }
  }
  if (!start) {
    size_t largest = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].area() > boxes[largest].area()) largest = i;
    }
    start = frameBox(boxes[largest]);
  }
  // The detector's boxes snap to a coarse grid of positions and sizes, and
  // on a small face the landmarks jump with them. Fitting again in the box
  // that the first fit's landmarks imply ties the box to the face itself.
  FoundFace face;
  face.landmarks = fit(*start);
  for (int i = 0; i < RefitCount; ++i) {
    face.box = BoxAround(face.landmarks);
    face.landmarks = fit(face.box);
  }
  last_ = face;
  return face;
}

}  // namespace kx::tracker
