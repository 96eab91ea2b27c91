// Finds one face per frame and follows it: the face detector finds it, then
// the box that its own landmarks imply carries it from frame to frame, and
// the detector only confirms it now and then near where it is
// (docs/tracker.md, "Finding and following the face").
#ifndef KX_TRACKER_FACE_TRACKER_H_
#define KX_TRACKER_FACE_TRACKER_H_

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "kx_faces/mesh_adapter.h"
#include "kx_tracker/face_models.h"
#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {

using faces::MeshLandmarks;

// Where the landmark model is looked for when the user names none.
std::string DefaultModelPath();

// The detector misses faces smaller than about 80 pixels; frames are
// enlarged by a whole factor until their height reaches this before
// detection, so a 160 x 120 clip is searched at 480 x 360.
constexpr int MinDetectionHeight = 360;

// The whole factor by which frames of this height are enlarged for
// detection when the user asks for none (upscale 0).
int AutoUpscale(int imageHeight);

// The detector confirms a followed face on every this many frames.
constexpr int DefaultDetectEvery = 10;
// The longest side of the copy the detector searches, in pixels: a 640 x
// 480 frame is searched at 320 x 240. Frames enlarged for detection (lower
// than MinDetectionHeight) are searched as enlarged.
constexpr int DefaultDetectSize = 320;
// Fits of a followed face after the first, each in the box of the previous
// fit's landmarks (a face found by the detector always gets two).
constexpr int DefaultTrackedRefits = 0;

// Where the detector looks for a followed face whose box (in the pixels
// the detector searches) is `box`: around it, on a copy scaled by `scale`.
struct NearSearch {
  cv::Rect region;
  double scale = 1.0;
};
// `detectScale` is the scale of a whole-frame search, never exceeded.
NearSearch SearchNear(const FaceBox& box, double detectScale);

struct TrackerSettings {
  int upscale = 0;  // 0: AutoUpscale for each frame
  // 1: the detector runs on every frame, as the first version did.
  int detectEvery = DefaultDetectEvery;
  int detectSize = DefaultDetectSize;  // 0: the frame as it is
  int trackedRefits = DefaultTrackedRefits;
};

// How the face of a frame was found.
enum class FoundBy : uint8_t {
  Followed,  // the last frame's face, followed by its landmarks
  Detected,  // a detection that is not the last frame's face: the first
             // face, a face found again after a loss, or another face
};

// A face as one of the front ends found it: dlib's 68 landmarks, or the
// face mesh's 468 (FaceTracker and MeshTracker), all in the pixels of the
// frame as given.
struct FoundFace {
  FaceBox box;
  Landmarks landmarks;  // dlib's; unset when `mesh` holds the face
  std::optional<MeshLandmarks> mesh;
  FoundBy by = FoundBy::Detected;
};

// A front end: the face of each frame, in order. RunTracking takes any.
class FaceFinder {
 public:
  virtual ~FaceFinder() = default;
  // The face in a BGR frame; nothing when there is none.
  virtual std::optional<FoundFace> Find(const cv::Mat& frame) = 0;
  // A cut: the face followed so far is gone, so the next frame is searched
  // whole before anything is fitted, rather than fitted where that face
  // was (which after a cut is background).
  virtual void Search() = 0;
};

// The dlib front end.
class FaceTracker : public FaceFinder {
 public:
  // Loads the shape predictor (see FaceModels); throws
  // std::invalid_argument for settings out of range.
  FaceTracker(const std::string& modelPath, const TrackerSettings& settings);
  // Shares models already loaded, as the benchmark and tests do.
  FaceTracker(std::shared_ptr<const FaceModels> models,
              const TrackerSettings& settings);
  ~FaceTracker() override;
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  // The face in a BGR or grey frame. Nothing when the face is lost and the
  // detector finds none in the whole frame.
  std::optional<FoundFace> Find(const cv::Mat& frame) override;
  void Search() override;

  // Detector runs so far, by kind: around a followed face, on the whole
  // frame.
  uint64_t regionDetections() const { return regionDetections_; }
  uint64_t fullDetections() const { return fullDetections_; }
  // Landmark fits so far.
  uint64_t fits() const { return fits_; }

 private:
  struct Frame;
  std::optional<FoundFace> Detected(const Frame& frame);
  std::optional<FoundFace> Followed(const Frame& frame);
  // Fits in `start`, then `refits` times in the box of the last fit's
  // landmarks; each fit of a face tilted by UprightFromRoll or more (the
  // first by `roll`, the start's) reads a copy turned upright.
  FoundFace FitFrom(const Frame& frame, const FaceBox& start, int refits,
                    double roll);

  std::shared_ptr<const FaceModels> models_;
  TrackerSettings settings_;
  std::optional<FoundFace> last_;  // the last face found, kept through losses
  bool following_ = false;         // the last frame had a face
  int sinceDetection_ = 0;         // frames followed since the detector ran
  uint64_t regionDetections_ = 0;
  uint64_t fullDetections_ = 0;
  uint64_t fits_ = 0;
  // The last frame's grey and enlarged copies, whose pixels the next frame
  // of the same size reuses.
  cv::Mat grey_;
  cv::Mat enlarged_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_FACE_TRACKER_H_
