#include "solve/mouth_blend.h"

#include <cmath>

#include "solve/mouth_prototype_tables.h"
#include "solve/mouth_tables.h"

namespace kx {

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

  // a * f(j) is the same for every prototype: form it once.
  float direction[MouthFeatureCount];
  for (uint32_t j = 0; j < MouthFeatureCount; ++j) direction[j] = a * f[j];

  // Distance between the unit directions, scaled by |f| / |p|: zero along a
  // prototype's direction and proportional to |f| along any fixed one. The
  // prototypes' 1 / |p| and unit rows are constants generated ahead, with
  // the bits the same float steps give.
  float distances[MouthShapeCount];
  for (uint32_t i = 0; i < MouthShapeCount; ++i) {
    const float* unit = MouthPrototypeDirections[i];
    float sum = 0.0f;
    for (uint32_t j = 0; j < MouthFeatureCount; ++j) {
      const float diff = direction[j] - unit[j];
      sum += diff * diff;
    }
    distances[i] = std::sqrt(sum) * n * MouthPrototypeNorms[i];
  }

  // Rows are outputs: channel 8 + K takes row K of the matrix.
  for (uint32_t k = 0; k < MouthShapeCount; ++k) {
    float w = 0.0f;
    for (uint32_t j = 0; j < MouthShapeCount; ++j) {
      w += MouthBlendMatrix[k][j] * distances[j];
    }
    weights[FirstMouthChannel + k] = w * MouthGains[k];
  }
}

}  // namespace kx
