#include "solve/mouth_blend.h"

#include <cmath>

#include "solve/mouth_prototype_tables.h"
#include "solve/mouth_tables.h"

namespace kx {
namespace {

// One mouth channel per shape, from the first mouth channel to the end of the
// catalogue: the blend writes exactly the catalogue's tail.
static_assert(FirstMouthChannel + MouthShapeCount == ChannelCount);

// The loops over the ten prototypes (and the ten mouth weights) run over
// lanes stored by columns and padded to whole vectors of four floats, so the
// compiler can vectorize them without a scalar tail: four lanes per
// instruction, each lane summing in its own order. The two padding lanes are
// computed and dropped.
constexpr uint32_t ShapeLanes = 12;
static_assert(ShapeLanes >= MouthShapeCount && ShapeLanes % 4 == 0);

// The per-frame tables by columns: lane i of a column is prototype (or
// mouth channel) i; the padding lanes hold 0.
struct ShapeColumns {
  // unit[j][i]: feature j of prototype i's unit row.
  float unit[MouthFeatureCount][ShapeLanes];
  // blend[j][k]: row k, column j of MouthBlendMatrix.
  float blend[MouthShapeCount][ShapeLanes];
};

constexpr ShapeColumns MakeShapeColumns() {
  ShapeColumns t{};
  for (uint32_t i = 0; i < MouthShapeCount; ++i) {
    for (uint32_t j = 0; j < MouthFeatureCount; ++j) {
      t.unit[j][i] = MouthPrototypeDirections[i][j];
    }
    for (uint32_t j = 0; j < MouthShapeCount; ++j) {
      t.blend[j][i] = MouthBlendMatrix[i][j];
    }
  }
  return t;
}
constexpr ShapeColumns Columns = MakeShapeColumns();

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
  // the bits the same float steps give. Each prototype's sum runs in feature
  // order, as the distance is defined.
  float direction[MouthFeatureCount];
  for (uint32_t j = 0; j < MouthFeatureCount; ++j) direction[j] = a * f[j];
  float sums[ShapeLanes];
  for (uint32_t i = 0; i < ShapeLanes; ++i) {
    float sum = 0.0f;
    for (uint32_t j = 0; j < MouthFeatureCount; ++j) {
      const float diff = direction[j] - Columns.unit[j][i];
      sum += diff * diff;
    }
    sums[i] = sum;
  }
  float distances[MouthShapeCount];
  for (uint32_t i = 0; i < MouthShapeCount; ++i) {
    distances[i] = std::sqrt(sums[i]) * n * MouthPrototypeNorms[i];
  }

  // Rows are outputs: channel 8 + K takes row K of the matrix, summed in
  // column order.
  float blended[ShapeLanes];
  for (uint32_t k = 0; k < ShapeLanes; ++k) {
    float w = 0.0f;
    for (uint32_t j = 0; j < MouthShapeCount; ++j) {
      w += Columns.blend[j][k] * distances[j];
    }
    blended[k] = w;
  }
  for (uint32_t k = 0; k < MouthShapeCount; ++k) {
    weights[FirstMouthChannel + k] = blended[k] * MouthGains[k];
  }
}

}  // namespace kx
