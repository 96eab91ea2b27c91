// Finds one face per image with the face-landmark detector: the face
// detector proposes boxes, the 68-point shape predictor places the
// landmarks in the chosen one. The detector library stays inside
// face_tracker.cpp.
#ifndef KX_TRACKER_FACE_TRACKER_H_
#define KX_TRACKER_FACE_TRACKER_H_

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {

// Where the landmark model is looked for when the user names none.
std::string DefaultModelPath();

// The detector misses faces smaller than about 80 pixels; frames are
// enlarged by a whole factor until their height reaches this before
// detection, so a 160 x 120 clip is searched at 480 x 360.
constexpr int MinDetectionHeight = 360;

// The whole factor by which frames of this height are enlarged for
// detection when the user asks for none (upscale 0).
int AutoUpscale(int imageHeight);

// A face's box as the shape predictor takes it.
struct FaceBox {
  double left = 0, top = 0, right = 0, bottom = 0;  // image pixels
};

struct FoundFace {
  FaceBox box;
  Landmarks landmarks;  // in the pixels of the frame as given
};

class FaceTracker {
 public:
  // Loads the shape predictor; throws std::runtime_error with a message
  // naming the file when it is missing or not a landmark model.
  // `upscale` 0 picks AutoUpscale for each frame.
  FaceTracker(const std::string& modelPath, int upscale);
  ~FaceTracker();
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  // The face in a BGR or grey frame: the last found face while a detection
  // still covers it, else the largest detection. Nothing when the detector
  // finds no face in the frame.
  std::optional<FoundFace> Find(const cv::Mat& frame);

 private:
  struct Detector;
  std::unique_ptr<Detector> detector_;
  int upscale_;
  std::optional<FoundFace> last_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_FACE_TRACKER_H_
