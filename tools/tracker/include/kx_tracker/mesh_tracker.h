// The face mesh front end: finds one face per frame and follows it as the
// page's camera path does. The short-range detector finds the face when
// there is none, after it was lost and every DetectEvery frames; otherwise
// the region that the last frame's landmarks imply carries it on, and the
// face-presence score of every fit tells whether it is still there
// (docs/tracker.md, "The face mesh front end").
#ifndef KX_TRACKER_MESH_TRACKER_H_
#define KX_TRACKER_MESH_TRACKER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kx_tracker/face_tracker.h"
#include "kx_tracker/mesh_models.h"

namespace kx::tracker {

struct MeshSettings {
  // The detector looks again on every this many frames of a followed face
  // so that a cut to another face is seen even while the old region still
  // shows a face; 1: every frame is read in the detector's region, none
  // followed (pictures of a folder, which need not show one face).
  int detectEvery = DefaultDetectEvery;
};

// The box around a mesh: its landmarks' bounding box.
FaceBox BoxAround(const MeshLandmarks& mesh);

class MeshTracker : public FaceFinder {
 public:
  // Throws std::invalid_argument for settings out of range.
  MeshTracker(std::shared_ptr<MeshModels> models, const MeshSettings& settings);

  std::optional<FoundFace> Find(const cv::Mat& frame) override;
  void Search() override { last_.reset(); }

  // Detector runs and landmark fits so far, and fits whose presence score
  // lost the face.
  uint64_t detections() const { return detections_; }
  uint64_t fits() const { return fits_; }
  uint64_t presenceLosses() const { return presenceLosses_; }
  // The presence score of the last fit.
  double lastPresence() const { return lastPresence_; }

 private:
  std::optional<FoundFace> FitIn(const cv::Mat& frame, const MeshRegion& region,
                                 FoundBy by);
  std::vector<MeshDetection> Detect(const cv::Mat& frame);
  // The detection that covers the last frame's face, if any.
  const MeshDetection* Covering(const std::vector<MeshDetection>& found) const;
  // The face of a frame from its detections.
  std::optional<FoundFace> Start(const cv::Mat& frame,
                                 const std::vector<MeshDetection>& found);

  std::shared_ptr<MeshModels> models_;
  MeshSettings settings_;
  std::optional<FoundFace> last_;  // the last frame's face; none once lost
  int sinceDetection_ = 0;
  uint64_t detections_ = 0;
  uint64_t fits_ = 0;
  uint64_t presenceLosses_ = 0;
  double lastPresence_ = 0;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_MESH_TRACKER_H_
