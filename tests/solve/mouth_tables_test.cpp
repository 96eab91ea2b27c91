#include "solve/mouth_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "solve/mouth_prototype_tables.h"
#include "support/mapper_handle.h"

namespace kx {
namespace {

// The generated constants must be exactly what the blend's float steps give
// for each prototype row; the blend reads them instead of recomputing them.
TEST(MouthTables, PrototypeNormsAndDirectionsMatchTheirFormula) {
  for (uint32_t i = 0; i < MouthShapeCount; ++i) {
    SCOPED_TRACE(i);
    const float* p = MouthPrototypes[i];
    float q = 0.0f;
    for (uint32_t j = 0; j < MouthFeatureCount; ++j) q += p[j] * p[j];
    const float b = q > 0.0f ? 1.0f / std::sqrt(q) : 0.0f;
    EXPECT_EQ(test::Bits(MouthPrototypeNorms[i]), test::Bits(b));
    for (uint32_t j = 0; j < MouthFeatureCount; ++j) {
      EXPECT_EQ(test::Bits(MouthPrototypeDirections[i][j]),
                test::Bits(b * p[j]))
          << j;
    }
  }
}

}  // namespace
}  // namespace kx
