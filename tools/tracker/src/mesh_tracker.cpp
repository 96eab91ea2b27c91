#include "kx_tracker/mesh_tracker.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kx::tracker {
namespace {

// A detection that shares at least this with the followed face's box shows
// that face still (as FaceTracker's SameFaceOverlap).
constexpr double SameFaceOverlap = 0.3;

FaceBox BoxOf(const MeshDetection& d) {
  return {d.left, d.top, d.right, d.bottom};
}

}  // namespace

FaceBox BoxAround(const MeshLandmarks& mesh) {
  FaceBox box{mesh[0].x, mesh[0].y, mesh[0].x, mesh[0].y};
  for (const Point3& p : mesh) {
    box.left = std::min(box.left, p.x);
    box.right = std::max(box.right, p.x);
    box.top = std::min(box.top, p.y);
    box.bottom = std::max(box.bottom, p.y);
  }
  return box;
}

MeshTracker::MeshTracker(std::shared_ptr<MeshModels> models,
                         const MeshSettings& settings)
    : models_(std::move(models)), settings_(settings) {
  if (!models_) throw std::invalid_argument("no face mesh models");
  if (settings.detectEvery < 1)
    throw std::invalid_argument("detect-every below 1");
}

std::optional<FoundFace> MeshTracker::FitIn(const cv::Mat& frame,
                                            const MeshRegion& region,
                                            FoundBy by) {
  ++fits_;
  MeshFit fit = models_->Fit(frame, region);
  lastPresence_ = fit.presence;
  if (fit.presence < MinFacePresence) {
    ++presenceLosses_;
    return std::nullopt;
  }
  FoundFace face;
  face.box = BoxAround(fit.mesh);
  face.mesh = fit.mesh;
  face.by = by;
  return face;
}

std::vector<MeshDetection> MeshTracker::Detect(const cv::Mat& frame) {
  ++detections_;
  sinceDetection_ = 0;
  return models_->Detect(frame);
}

const MeshDetection* MeshTracker::Covering(
    const std::vector<MeshDetection>& found) const {
  if (!last_) return nullptr;
  for (const MeshDetection& d : found) {
    if (Overlap(BoxOf(d), last_->box) >= SameFaceOverlap) return &d;
  }
  return nullptr;
}

std::optional<FoundFace> MeshTracker::Start(
    const cv::Mat& frame, const std::vector<MeshDetection>& found) {
  // The last face where a detection still covers it: a fit that slipped,
  // not another face. Otherwise the largest detection starts anew, as
  // FaceTracker chooses.
  if (const MeshDetection* same = Covering(found)) {
    return FitIn(frame, RegionFromDetection(*same), FoundBy::Followed);
  }
  if (found.empty()) return std::nullopt;
  const auto largest =
      std::max_element(found.begin(), found.end(),
                       [](const MeshDetection& a, const MeshDetection& b) {
                         return Area(BoxOf(a)) < Area(BoxOf(b));
                       });
  return FitIn(frame, RegionFromDetection(*largest), FoundBy::Detected);
}

std::optional<FoundFace> MeshTracker::Find(const cv::Mat& frame) {
  if (frame.empty()) return std::nullopt;
  std::optional<FoundFace> face;
  const auto follow = [&] {
    return FitIn(frame, RegionFromLandmarks(*last_->mesh), FoundBy::Followed);
  };
  if (!last_ || settings_.detectEvery == 1) {
    // Every frame from the detector's region: pictures that need not show
    // the same face one after the other.
    face = Start(frame, Detect(frame));
  } else if (++sinceDetection_ < settings_.detectEvery) {
    face = follow();
    // A face lost by its presence score is looked for in the whole frame
    // at once.
    if (!face) face = Start(frame, Detect(frame));
  } else {
    // The detector confirms the followed face, which goes on from its own
    // landmarks as the page follows it. A miss (a face turned further than
    // the detector finds) or a detection elsewhere drops no face whose fit
    // passes the presence score: cuts are told from the picture
    // (FaceFinder::Search), not from where the detector looks.
    const std::vector<MeshDetection> found = Detect(frame);
    face = follow();
    if (!face) face = Start(frame, found);
  }
  last_ = face;
  return face;
}

}  // namespace kx::tracker
