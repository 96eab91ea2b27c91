// Constants of the mouth solver: feature clamps, prototypes, blend matrix.
#ifndef KX_SOLVE_MOUTH_TABLES_H_
#define KX_SOLVE_MOUTH_TABLES_H_

#include <cstdint>
#include <iterator>

#include "solve/clamp.h"

namespace kx {

constexpr uint32_t MouthFeatureCount = 6;
constexpr uint32_t MouthShapeCount = 10;

// Closed range of each mouth feature, in field order: opening, width,
// corner lift, height, shift, corner balance (normalized face units).
constexpr Range MouthFeatureRanges[] = {
    {-0.05f, 0.4f}, {-0.4f, 0.4f}, {-0.2f, 0.4f},
    {-0.4f, 0.2f},  {-0.2f, 0.2f}, {-0.2f, 0.2f},
};
static_assert(std::size(MouthFeatureRanges) == MouthFeatureCount);
constexpr bool MouthFeatureRangesOrdered() {
  for (const Range& range : MouthFeatureRanges) {
    if (!Ordered(range)) return false;
  }
  return true;
}
static_assert(MouthFeatureRangesOrdered());

// Weights of the lip points' y displacements in the raw opening: the two
// flanking points of each lip, and the lip's centre.
constexpr float OpeningFlankWeight = 0.154f;
constexpr float OpeningCentreWeight = 0.193f;
// Weight of each of the six lip points' y in the mouth height, about a sixth
// (the height is minus their mean).
constexpr float HeightWeight = 0.167f;

// The soft limit's strength is 10 per unit of raw opening, never below 0.1.
constexpr float SaturationPerOpening = 10.0f;
constexpr float MinSaturation = 0.1f;

// The two tables below keep one row per line, each row's mouth shape in a
// trailing comment, wider than the formatter's limit.
// clang-format off

// Feature vector of each mouth shape, row k for channel index 8 + k, columns
// in feature order. Every row lies inside the feature ranges.
constexpr float MouthPrototypes[][MouthFeatureCount] = {
    {0.296f, -0.0118f, 0.0256f, -0.3519f, 0.0f, 0.0004f},     // MTMouthAh
    {0.151f, 0.0074f, -0.0063f, 0.1156f, 0.0f, 0.0004f},      // MTMouthDisgust
    {0.0022f, -0.0015f, -0.0367f, -0.0804f, 0.0f, 0.0f},      // MTMouthDown
    {0.1f, -0.2207f, 0.0119f, -0.0864f, 0.0004f, 0.0f},       // MTMouthOh
    {0.1328f, 0.1484f, 0.0077f, -0.0379f, -0.0004f, 0.0004f}, // MTMouthEh
    {0.0232f, 0.2755f, 0.1049f, 0.0845f, 0.0f, 0.0f},         // MTMouthSmile
    {0.1945f, 0.2796f, 0.1701f, -0.0556f, -0.0004f, 0.0f},    // MTMouthSmileOpen
    {0.0003f, 0.0258f, -0.1014f, 0.0191f, 0.0f, 0.0f},        // MTMouthFrown
    {0.0041f, 0.0018f, 0.0372f, 0.0528f, 0.2f, -0.1031f},     // MTMouthPullL
    {0.0043f, 0.0015f, 0.0374f, 0.0523f, -0.2f, 0.1034f},     // MTMouthPullR
};
static_assert(std::size(MouthPrototypes) == MouthShapeCount);

// Row K gives mouth channel 8 + K from the ten distances to the prototypes
// (column j: distance to prototype j); close to the inverse of the
// prototypes' own distance matrix, so each prototype yields its channel.
constexpr float MouthBlendMatrix[][MouthShapeCount] = {
    {-1.1684f, 0.0222f, 0.089f, 0.188f, 0.1359f, -0.0873f, 0.1883f, -0.02f, 0.006f, 0.0055f},      // MTMouthAh
    {0.1312f, -0.8176f, -0.086f, 0.2512f, 0.2282f, 0.1075f, 0.0695f, 0.0994f, 0.1942f, 0.1953f},   // MTMouthDisgust
    {2.4398f, -0.3988f, -0.9062f, 0.5175f, 0.1702f, 0.1051f, -0.0714f, 0.3561f, 0.2119f, 0.2132f}, // MTMouthDown
    {0.6016f, 0.1374f, 0.0612f, -0.7746f, -0.1055f, -0.1139f, 0.0103f, 0.0081f, 0.1761f, 0.1763f}, // MTMouthOh
    {0.6962f, 0.2005f, 0.0334f, -0.1687f, -1.6033f, 0.2067f, 1.7453f, 0.0957f, -0.0644f, -0.0603f}, // MTMouthEh
    {-0.1933f, 0.0414f, 0.008f, -0.0795f, 0.0899f, -1.0767f, 0.7559f, 0.0415f, 0.1678f, 0.1669f},  // MTMouthSmile
    {0.2686f, 0.0175f, -0.0034f, 0.0045f, 0.4855f, 0.4833f, -1.7317f, -0.0513f, 0.0553f, 0.0544f}, // MTMouthSmileOpen
    {-0.382f, 0.3168f, 0.246f, 0.0481f, 0.3467f, 0.3478f, -0.6631f, -0.6798f, 0.2838f, 0.2815f},  // MTMouthFrown
    {0.0214f, 0.1287f, 0.0303f, 0.2133f, -0.0464f, 0.2894f, 0.1479f, 0.0583f, -0.6056f, -0.0855f}, // MTMouthPullL
    {0.0226f, 0.1292f, 0.0302f, 0.2124f, -0.0456f, 0.2873f, 0.1481f, 0.0582f, -0.0851f, -0.6055f}, // MTMouthPullR
};
static_assert(std::size(MouthBlendMatrix) == MouthShapeCount);
// clang-format on

// Multiplier of each mouth channel's blended weight, in channel order. All 1
// for the built-in shapes, and applied all the same: a rig retunes a mouth
// channel's strength here alone, and a factor of 1 leaves every bit as is.
constexpr float MouthGains[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
static_assert(std::size(MouthGains) == MouthShapeCount);

}  // namespace kx

#endif  // KX_SOLVE_MOUTH_TABLES_H_
