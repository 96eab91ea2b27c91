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
// last face is taken for the same face, even when another one is larger.
constexpr double SameFaceOverlap = 0.3;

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

  // Back to the frame's pixels: the enlarged image's pixel centres lie
  // (i + 0.5) / factor - 0.5 in the frame.
  const auto toFrame = [factor](double v) { return (v + 0.5) / factor - 0.5; };
  std::vector<dlib::rectangle> boxes = detector_->faces(image);
  if (boxes.empty()) return std::nullopt;
  const auto frameBox = [&](const dlib::rectangle& r) {
    return FaceBox{toFrame(r.left()), toFrame(r.top()), toFrame(r.right()),
                   toFrame(r.bottom())};
  };
  size_t chosen = 0;
  double best = -1.0;
  if (last_) {
    for (size_t i = 0; i < boxes.size(); ++i) {
      const double overlap = Overlap(frameBox(boxes[i]), *last_);
      if (overlap >= SameFaceOverlap && overlap > best) {
        best = overlap;
        chosen = i;
      }
    }
  }
  if (best < 0.0) {
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].area() > boxes[chosen].area()) chosen = i;
    }
  }
  const dlib::full_object_detection shape =
      detector_->landmarks(image, boxes[chosen]);
  FoundFace face;
  face.box = frameBox(boxes[chosen]);
  for (int i = 0; i < LandmarkCount; ++i) {
    face.landmarks[i] = {toFrame(shape.part(i).x()), toFrame(shape.part(i).y())};
  }
  last_ = face.box;
  return face;
}

}  // namespace kx::tracker
