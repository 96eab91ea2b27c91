#include "kx_tracker/face_change.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {
namespace {

// The inner lips' points and the mouth corners.
constexpr FeaturePointId LipPoints[] = {110, 111, 112, 113, 118, 119, 120, 121};

// The places among the record's points of all but the lips'.
std::vector<size_t> ShapeSlots() {
  std::vector<size_t> slots;
  for (size_t i = 0; i < std::size(Correspondence); ++i) {
    if (std::find(std::begin(LipPoints), std::end(LipPoints),
                  Correspondence[i].id) == std::end(LipPoints)) {
      slots.push_back(i);
    }
  }
  return slots;
}

}  // namespace

double ShapeJump(const toolkit::TrackerFrame& before,
                 const toolkit::TrackerFrame& now) {
  static const std::vector<size_t> slots = ShapeSlots();
  double sum = 0.0;
  for (const size_t i : slots) {
    const double dx = double{now.x[i]} - before.x[i];
    const double dy = double{now.y[i]} - before.y[i];
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / slots.size()) / PointUnitsPerSpread;
}

FaceChange FaceChangeDetector::Offer(const FoundFace& face,
                                     const toolkit::TrackerFrame& frame) {
  const bool first = !last_;
  lastJump_ = first ? 0.0 : ShapeJump(*last_, frame);
  last_ = frame;
  if (first) return FaceChange::Same;
  if (face.by == FoundBy::Detected) return FaceChange::Elsewhere;
  if (lastJump_ > MaxShapeJump) return FaceChange::Shape;
  return FaceChange::Same;
}

}  // namespace kx::tracker
