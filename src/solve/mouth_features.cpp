#include "solve/mouth_features.h"

#include <cmath>

#include "solve/mouth_tables.h"

namespace kx {
namespace {

// The lip points the features read, each once per frame, and where the
// lookup rule finds them in each layout (the 14-point one reads 118 to 121
// from their fallbacks).
enum LipPoint : size_t {
  UpperCentre,
  LowerCentre,
  CornerR,
  CornerL,
  Upper118,
  Upper119,
  Lower120,
  Lower121
};
constexpr FeaturePointId LipPointIds[] = {110, 111, 112, 113,
                                          118, 119, 120, 121};
constexpr auto LipPositions = ResolvePointPositions(LipPointIds);
static_assert(AllPointsFound(LipPositions));

// atan(v * k) / v: slope 1 at k = 0, so a small bracket passes almost
// unchanged, and never beyond pi / (2 v), so a wide-open mouth compresses it.
// The atan in double, rounded once to float, as HalfFovTangent's tan.
float SoftLimit(float v, float r, float bracket) {
  return static_cast<float>(std::atan(static_cast<double>(v * bracket))) * r;
}

}  // namespace

MouthFeatures ComputeMouthFeatures(const FrameStore& store) {
  const int layout = PointLayoutIndex(store.pointCount);
  const auto read = [&](LipPoint k) {
    return ReadResolvedPoint<LipPositions>(store, layout, k, CurrentSlot);
  };
  const PointCoords upper = read(UpperCentre);
  const PointCoords lower = read(LowerCentre);
  const PointCoords cornerR = read(CornerR);
  const PointCoords cornerL = read(CornerL);
  const PointCoords upper118 = read(Upper118);
  const PointCoords upper119 = read(Upper119);
  const PointCoords lower120 = read(Lower120);
  const PointCoords lower121 = read(Lower121);

  const float opening = OpeningFlankWeight * lower120.y -
                        (OpeningFlankWeight * (upper118.y + upper119.y) +
                         OpeningCentreWeight * upper.y) +
                        OpeningFlankWeight * lower121.y +
                        OpeningCentreWeight * lower.y;
  // Taken from the raw opening, before its clamp.
  float v = SaturationPerOpening * opening;
  if (v < MinSaturation) v = MinSaturation;
  const float r = 1.0f / v;

  const float width = 0.5f * cornerL.x - 0.5f * cornerR.x;
  const float lift = SoftLimit(
      v, r,
      0.25f * lower.y - 0.25f * (cornerL.y + cornerR.y) + 0.25f * upper.y);
  const float height = -HeightWeight * upper.y - HeightWeight * upper119.y -
                       HeightWeight * upper118.y - HeightWeight * lower.y -
                       HeightWeight * lower121.y - HeightWeight * lower120.y;
  const float shift = (cornerL.x + cornerR.x) * 0.5f;
  const float balance = SoftLimit(v, r, 0.5f * cornerL.y - 0.5f * cornerR.y);

  const Range* ranges = MouthFeatureRanges;
  return {Clamp(opening, ranges[0]), Clamp(width, ranges[1]),
          Clamp(lift, ranges[2]),    Clamp(height, ranges[3]),
          Clamp(shift, ranges[4]),   Clamp(balance, ranges[5])};
}

}  // namespace kx
