#include "tracking/calibration.h"

#include <cmath>

#include "KX_IExpressionMapper.h"
#include "tracking/packet_decoder.h"

namespace kx {
namespace {

// Eye measures become closure ratios; the other parameters stay as decoded.
constexpr TrackParamId EyeMeasureIds[] = {9, 10};

bool IsEyeMeasure(TrackParamId id) {
  for (TrackParamId eye : EyeMeasureIds) {
    if (eye == id) return true;
  }
  return false;
}

// Where each anchor lies in each layout; both layouts carry all eight.
constexpr auto AnchorPositions = ResolvePointPositions(AnchorPoints);
static_assert(AllPointsFound(AnchorPositions));

// Sum of the population variances of the anchors' x and y, from running
// 32-bit sums, as the neutral face's mean squared distance from its centroid.
double AnchorSpread(const FrameStore& store) {
  const int layout = PointLayoutIndex(store.pointCount);
  float sx = 0.0f, sy = 0.0f, qx = 0.0f, qy = 0.0f;
  for (size_t k = 0; k < AnchorPointCount; ++k) {
    const PointCoords p =
        ReadResolvedPoint(store, AnchorPositions, layout, k, ReferenceSlot);
    const float x = p.x;
    sx += x;
    // The square is exact in double; the sum is rounded to 32 bits once.
    qx = static_cast<float>(static_cast<double>(qx) +
                            static_cast<double>(x) * x);
    const float y = p.y;
    sy += y;
    qy = static_cast<float>(static_cast<double>(qy) +
                            static_cast<double>(y) * y);
  }
  constexpr double m = 1.0 / AnchorPointCount;
  const double mx = sx * m, my = sy * m;
  return (qx * m - mx * mx) + (qy * m - my * my);
}

}  // namespace

int32_t CalibrateFrame(FrameStore& store, float width, FrameSlot slot) {
  if (slot == ReferenceSlot) {
    const double spread = AnchorSpread(store);
    if (!(spread > 0.0)) return KX_RESULT_UNSUPPORTED;
    store.scale = static_cast<float>(1.0 / std::sqrt(spread));
  }
  if (width == 0.0f || store.scale == 0.0f) return KX_RESULT_NOT_CALIBRATED;

  const uint32_t coordCount = 2 * store.pointCount;
  float* coords = store.coords[slot];
  for (uint32_t j = 0; j < coordCount; ++j) coords[j] *= store.scale;
  if (slot == ReferenceSlot) return KX_RESULT_SUCCESS;

  const float* reference = store.coords[ReferenceSlot];
  for (uint32_t j = 0; j < coordCount; ++j) coords[j] -= reference[j];

  float* params = store.params[CurrentSlot];
  for (uint32_t i = 0; i < store.paramCount; ++i) {
    if (!IsEyeMeasure(store.paramIds[i])) continue;
    const float r = store.params[ReferenceSlot][i];
    params[i] = r > 0.0f ? 1.0f - params[i] / r : 0.0f;
  }
  return KX_RESULT_SUCCESS;
}

int32_t LoadFrame(FrameStore& store, float width, const uint8_t* packet,
                  uint32_t size, FrameSlot slot) {
  const int32_t decoded = DecodePacket(store, packet, size, slot);
  if (decoded != KX_RESULT_SUCCESS) return decoded;
  return CalibrateFrame(store, width, slot);
}

}  // namespace kx
