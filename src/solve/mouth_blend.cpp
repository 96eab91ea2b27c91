#include "solve/mouth_blend.h"

#include <cmath>

#include "solve/mouth_prototype_tables.h"
#include "solve/mouth_tables.h"

namespace kx {
namespace {

// MouthBlendMatrix by columns: column[j][k] is row k, column j.
struct BlendColumns {
  float column[MouthShapeCount][MouthShapeCount];
};

constexpr BlendColumns TransposeBlendMatrix() {
  BlendColumns t{};
  for (uint32_t k = 0; k < MouthShapeCount; ++k) {
    for (uint32_t j = 0; j < MouthShapeCount; ++j) {
      t.column[j][k] = MouthBlendMatrix[k][j];
    }
  }
  return t;
}
constexpr BlendColumns MouthBlendColumns = TransposeBlendMatrix();

}  // namespace

void BlendMouthShapes(const MouthFeatures& features,
                      float weights[ChannelCount]) {
  const float f[MouthFeatureCount] = {
      features.mouthOpening, features.mouthWidth, features.cornerLift,
      features.mouthHeight,  features.mouthShift, features.cornerBalance};

  float s = 0.0f;
  for (float value : f) s += value * value;
  const float n = std::sqrt(s);
  // A zero feature vector stays zero, so every distance is 0.
  const float a = n > 0.0f ? 1.0f / n : 0.0f;

  // Distance between the unit directions, scaled by |f| / |p|: zero along a
  // prototype's direction and proportional to |f| along any fixed one. The
  // prototypes' 1 / |p| and unit rows are constants generated ahead, with
  // the bits the same float steps give. Feature by feature over all ten
  // prototypes: each prototype's sum still runs in feature order, and the
  // compiler may keep the ten sums side by side in vector registers.
  float sums[MouthShapeCount] = {};
  for (uint32_t j = 0; j < MouthFeatureCount; ++j) {
    const float direction = a * f[j];
    for (uint32_t i = 0; i < MouthShapeCount; ++i) {
      const float diff = direction - MouthPrototypeDirections[i][j];
      sums[i] += diff * diff;
    }
  }
  float distances[MouthShapeCount];
  for (uint32_t i = 0; i < MouthShapeCount; ++i) {
    distances[i] = std::sqrt(sums[i]) * n * MouthPrototypeNorms[i];
  }

  // Rows are outputs: channel 8 + K takes row K of the matrix. Column by
  // column over the ten weights at once; each weight still sums in column
  // order.
  float blended[MouthShapeCount] = {};
  for (uint32_t j = 0; j < MouthShapeCount; ++j) {
    for (uint32_t k = 0; k < MouthShapeCount; ++k) {
      blended[k] += MouthBlendColumns.column[j][k] * distances[j];
    }
  }
  for (uint32_t k = 0; k < MouthShapeCount; ++k) {
    weights[FirstMouthChannel + k] = blended[k] * MouthGains[k];
  }
}

}  // namespace kx
