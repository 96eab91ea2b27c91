#include "kx_tracker/face_change.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "kx_faces/face_frame.h"

namespace kx::tracker {
namespace {

// The inner lips' points and the mouth corners.
constexpr FeaturePointId LipPoints[] = {110, 111, 112, 113, 118, 119, 120, 121};
constexpr size_t ShapePointCount = MaxPointCount - std::size(LipPoints);

constexpr bool IsLip(FeaturePointId id) {
  for (FeaturePointId lip : LipPoints) {
    if (lip == id) return true;
  }
  return false;
}

// The positions in PointLayout22, the record's order, of all but the lips'
// points.
constexpr std::array<size_t, ShapePointCount> ShapeSlots = [] {
  std::array<size_t, ShapePointCount> slots{};
  size_t n = 0;
  for (size_t i = 0; i < MaxPointCount; ++i) {
    if (!IsLip(PointLayout22[i])) slots[n++] = i;
  }
  // Unreachable while every lip point is in the layout; else no constant.
  if (n != ShapePointCount) throw "a lip point is not in PointLayout22";
  return slots;
}();

}  // namespace

double ShapeJump(const toolkit::TrackerFrame& before,
                 const toolkit::TrackerFrame& now) {
  double sum = 0.0;
  for (const size_t i : ShapeSlots) {
    const double dx = double{now.x[i]} - before.x[i];
    const double dy = double{now.y[i]} - before.y[i];
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / ShapeSlots.size()) / PointUnitsPerSpread;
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
