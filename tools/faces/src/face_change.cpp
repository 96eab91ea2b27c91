#include "kx_faces/face_change.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "kx_faces/face_frame.h"

namespace kx::faces {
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

constexpr TrackParamId HeadX = 4;
constexpr TrackParamId HeadY = 5;
constexpr TrackParamId HeadScale = 6;

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  if (values.size() % 2 == 1) return values[mid];
  const double upper = values[mid];
  return 0.5 *
         (upper + *std::max_element(values.begin(), values.begin() + mid));
}

}  // namespace

double ShapeJump(const toolkit::TrackerFrame& before,
                 const toolkit::TrackerFrame& now) {
  double sum = 0.0;
  for (const size_t i : ShapeSlots) {
    const double dx = static_cast<double>(now.x[i]) - before.x[i];
    const double dy = static_cast<double>(now.y[i]) - before.y[i];
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / ShapeSlots.size()) / PointUnitsPerSpread;
}

SameFaceJudge::SameFaceJudge(const toolkit::TrackerFrame& neutral,
                             const toolkit::Viewport& viewport)
    : neutral_(neutral) {
  // The head scale is 2 tan(fov / 2) x spread / height (face_frame.h).
  const double perSpread =
      viewport.height / (2.0 * std::tan(viewport.fov / 2.0));
  spreadPixels_ = std::max(1.0, neutral.Param(HeadScale) * perSpread);
}

void SameFaceJudge::Offer(const toolkit::TrackerFrame& frame) {
  const double dx =
      static_cast<double>(frame.Param(HeadX)) - neutral_.Param(HeadX);
  const double dy =
      static_cast<double>(frame.Param(HeadY)) - neutral_.Param(HeadY);
  place_.push_back(std::hypot(dx, dy) / spreadPixels_);
  const double ratio =
      static_cast<double>(frame.Param(HeadScale)) / neutral_.Param(HeadScale);
  // A scale of 0 or less is no head: as far from the neutral as can be.
  size_.push_back(ratio > 0 && std::isfinite(ratio) ? std::abs(std::log(ratio))
                                                    : HUGE_VAL);
  shape_.push_back(ShapeJump(neutral_, frame));
}

FaceLikeness SameFaceJudge::likeness() const {
  return {Median(place_), Median(size_), Median(shape_), place_.size()};
}

double Unlikeness(const FaceLikeness& l) {
  const double place = l.place / MaxSamePlace;
  const double size = l.size / MaxSameSize;
  const double shape = l.shape / MaxSameShape;
  return std::sqrt(place * place + size * size + shape * shape);
}

bool SameFaceJudge::Same() const { return Unlikeness(likeness()) <= 1.0; }

}  // namespace kx::faces
