// The two models of the face-landmark detector, one call per stage: the face
// detector proposes boxes in a grey image, the 68-point shape predictor
// places the landmarks in a box. FaceTracker decides when each runs; the
// benchmark times them one by one. The detector library stays inside
// face_models.cpp.
#ifndef KX_TRACKER_FACE_MODELS_H_
#define KX_TRACKER_FACE_MODELS_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {

// A face's box as the shape predictor takes it.
struct FaceBox {
  double left = 0, top = 0, right = 0, bottom = 0;  // image pixels
};

// A detection and the detector's score for it (above 0: a face by the
// detector's own threshold).
struct ScoredBox {
  FaceBox box;
  double score = 0.0;
};

double Area(const FaceBox& box);
// Shared area over the union's: 1 for the same box, 0 for disjoint ones.
double Overlap(const FaceBox& a, const FaceBox& b);

// The box that the face detector draws around a face, from the face's own
// landmarks (docs/tracker.md).
FaceBox BoxAround(const Landmarks& points);

// An 8-bit grey copy (or view) of a BGR, BGRA or grey frame of any depth.
cv::Mat ToGrey(const cv::Mat& frame);
// The same, a copy made in `buffer`, whose pixels are reused while the
// frames keep their size: the tracker's grey frame of each frame.
cv::Mat ToGrey(const cv::Mat& frame, cv::Mat& buffer);

class FaceModels {
 public:
  // Loads the shape predictor; throws std::runtime_error with a message
  // naming the file when it is missing or not a landmark model.
  explicit FaceModels(const std::string& modelPath);
  ~FaceModels();
  FaceModels(const FaceModels&) = delete;
  FaceModels& operator=(const FaceModels&) = delete;

  // The faces inside `region` of the grey image, searched on a copy scaled
  // by `scale` (1: the image as it is), in the grey image's pixels. A
  // region outside the image finds nothing.
  std::vector<FaceBox> Detect(const cv::Mat& grey, const cv::Rect& region,
                              double scale) const;
  std::vector<FaceBox> Detect(const cv::Mat& grey, double scale) const {
    return Detect(grey, cv::Rect(0, 0, grey.cols, grey.rows), scale);
  }
  // The same, with each box's detector score, down to `adjustThreshold`
  // below the detector's own threshold (0 gives Detect's boxes).
  std::vector<ScoredBox> DetectScored(const cv::Mat& grey,
                                      const cv::Rect& region, double scale,
                                      double adjustThreshold) const;
  // The 68 landmarks in `box`, in the grey image's pixels.
  Landmarks Fit(const cv::Mat& grey, const FaceBox& box) const;

 private:
  struct Models;
  std::unique_ptr<Models> models_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_FACE_MODELS_H_
