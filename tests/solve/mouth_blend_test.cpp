#include "solve/mouth_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solve/mouth_tables.h"
#include "support/mapper_handle.h"
#include "support/record_builder.h"

namespace kx {
namespace {

std::vector<float> Blend(const MouthFeatures& f) {
  float weights[ChannelCount];
  for (float& w : weights) w = 42.0f;  // marks the weights the blend leaves
  BlendMouthShapes(f, weights);
  for (uint32_t i = 0; i < FirstMouthChannel; ++i) EXPECT_EQ(weights[i], 42.0f);
  return std::vector<float>(weights + FirstMouthChannel,
                            weights + ChannelCount);
}

MouthFeatures Row(uint32_t k, float factor = 1.0f) {
  const float* p = MouthPrototypes[k];
  return {p[0] * factor, p[1] * factor, p[2] * factor,
          p[3] * factor, p[4] * factor, p[5] * factor};
}

TEST(MouthBlend, ZeroFeaturesGiveExactlyZero) {
  for (float w : Blend({0, 0, 0, 0, 0, 0})) EXPECT_EQ(test::Bits(w), 0u);
}

// The matrix inverts the prototypes' own distance matrix, so each prototype
// reproduces its channel and nearly nothing else: checks that both tables
// were carried over consistently.
TEST(MouthBlend, EachPrototypeReproducesItsChannel) {
  for (uint32_t k = 0; k < MouthShapeCount; ++k) {
    SCOPED_TRACE(SessionChannelNames[FirstMouthChannel + k]);
    const auto w = Blend(Row(k));  // column k of M times R
    for (uint32_t j = 0; j < MouthShapeCount; ++j) {
      if (j == k) {
        EXPECT_GE(w[j], 0.9996f);
        EXPECT_LE(w[j], 1.0030f);
      } else {
        EXPECT_LE(std::fabs(w[j]), 0.0112f) << j;
      }
    }
  }
}

// The distance scales with the feature vector's length, so half an
// expression gives half of every weight.
TEST(MouthBlend, WeightsScaleWithTheFeatureVector) {
  const auto full = Blend(Row(0));
  const auto half = Blend(Row(0, 0.5f));
  EXPECT_NEAR(half[0], 0.4998f, 5e-4f);
  for (uint32_t j = 0; j < MouthShapeCount; ++j) {
    EXPECT_NEAR(half[j], full[j] * 0.5f, 1e-6f) << j;
  }
}

TEST(MouthBlend, QuotedFeatureVectors) {
  struct Case {
    int line;
    MouthFeatures features;
    const char* channel;
    float expected;
  };
  const Case cases[] = {
      // The mouth narrowed as far as the clamp allows: above 1.
      {__LINE__, {0, -0.4f, 0, 0, 0, 0}, "MTMouthOh", 1.1367f},
      {__LINE__, {0, -0.4f, 0, 0, 0, 0}, "MTMouthEh", -0.1998f},
      {__LINE__, {0.4f, 0, 0, 0, 0, 0}, "MTMouthDisgust", 0.9758f},
      {__LINE__, {0.4f, 0, 0, 0, 0, 0}, "MTMouthAh", 0.2418f},
      {__LINE__, {0.4f, 0, 0, 0, 0, 0}, "MTMouthDown", -0.2838f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t channel = test::ChannelNamed(c.channel);
    EXPECT_NEAR(Blend(c.features)[channel - FirstMouthChannel], c.expected,
                5e-4f);
  }
}

// The same figures through the public interface: points moved so that the
// features are exactly the quoted vectors.
TEST(MouthBlend, FiguresThroughTheMapper) {
  using test::RecordBuilder;
  test::MapperHandle mapper;
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(22).Build()),
            KX_RESULT_SUCCESS);
  // Corners 0.4 towards each other: width -0.4, nothing else.
  ASSERT_EQ(mapper.Update(RecordBuilder::NeutralFace(22)
                              .Move(113, -0.4, 0)
                              .Move(112, 0.4, 0)
                              .Build()),
            KX_RESULT_SUCCESS);
  EXPECT_NEAR(mapper.Weight("MTMouthOh"), 1.1367f, 5e-4f);
  EXPECT_NEAR(mapper.Weight("MTMouthEh"), -0.1998f, 5e-4f);
  // Upper lip up and lower lip down by 0.45: opening clamps to 0.4.
  RecordBuilder open = RecordBuilder::NeutralFace(22);
  for (FeaturePointId id : {110, 118, 119}) open.Move(id, 0, -0.45);
  for (FeaturePointId id : {111, 120, 121}) open.Move(id, 0, 0.45);
  ASSERT_EQ(mapper.Update(open.Build()), KX_RESULT_SUCCESS);
  EXPECT_NEAR(mapper.Weight("MTMouthDisgust"), 0.9758f, 5e-4f);
  EXPECT_NEAR(mapper.Weight("MTMouthAh"), 0.2418f, 5e-4f);
  EXPECT_NEAR(mapper.Weight("MTMouthDown"), -0.2838f, 5e-4f);
  // A frame equal to the reference: every weight exactly 0.
  ASSERT_EQ(mapper.Update(RecordBuilder::NeutralFace(22).Build()),
            KX_RESULT_SUCCESS);
  for (float w : mapper.Weights()) EXPECT_EQ(test::Bits(w), 0u);
}

}  // namespace
}  // namespace kx
