#include "solve/mouth_features.h"

#include <cmath>

#include "solve/mouth_tables.h"

namespace kx {
namespace {

// A lip point's displacement, read once and used by several features.
struct Point {
  float x;
  float y;
};

Point Read(const FrameStore& store, FeaturePointId id) {
  return {GetFeature(store, id, ComponentX, CurrentSlot),
          GetFeature(store, id, ComponentY, CurrentSlot)};
}

// atan(v * k) / v: slope 1 at k = 0, so a small bracket passes almost
// unchanged, and never beyond pi / (2 v), so a wide-open mouth compresses it.
float SoftLimit(float v, float r, float bracket) {
  return std::atan(v * bracket) * r;
}

}  // namespace

MouthFeatures ComputeMouthFeatures(const FrameStore& store) {
  const Point upper = Read(store, 110);
  const Point lower = Read(store, 111);
  const Point cornerR = Read(store, 112);
  const Point cornerL = Read(store, 113);
  const Point upper118 = Read(store, 118);
  const Point upper119 = Read(store, 119);
  const Point lower120 = Read(store, 120);
  const Point lower121 = Read(store, 121);

  const float opening = 0.154f * lower120.y -
                        (0.154f * (upper118.y + upper119.y) + 0.193f * upper.y) +
                        0.154f * lower121.y + 0.193f * lower.y;
  // Taken from the raw opening, before its clamp.
  float v = SaturationPerOpening * opening;
  if (v < MinSaturation) v = MinSaturation;
  const float r = 1.0f / v;

  const float width = 0.5f * cornerL.x - 0.5f * cornerR.x;
  const float lift = SoftLimit(
      v, r, 0.25f * lower.y - 0.25f * (cornerL.y + cornerR.y) + 0.25f * upper.y);
  const float height = -0.167f * upper.y - 0.167f * upper119.y -
                       0.167f * upper118.y - 0.167f * lower.y -
                       0.167f * lower121.y - 0.167f * lower120.y;
  const float shift = (cornerL.x + cornerR.x) * 0.5f;
  const float balance = SoftLimit(v, r, 0.5f * cornerL.y - 0.5f * cornerR.y);

  const Range* ranges = MouthFeatureRanges;
  return {ClampLowerFirst(opening, ranges[0]), ClampLowerFirst(width, ranges[1]),
          ClampLowerFirst(lift, ranges[2]),    ClampLowerFirst(height, ranges[3]),
          ClampLowerFirst(shift, ranges[4]),   ClampLowerFirst(balance, ranges[5])};
}

}  // namespace kx
