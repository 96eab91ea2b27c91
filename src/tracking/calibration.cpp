#include "tracking/calibration.h"

#include <cmath>

#include "KX_IExpressionMapper.h"

namespace kx {
namespace {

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
        ReadResolvedPoint<AnchorPositions>(store, layout, k, ReferenceSlot);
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

int32_t CalibrateFrame(FrameStore& store, float width) {
  const double spread = AnchorSpread(store);
  if (!(spread > 0.0)) return KX_RESULT_UNSUPPORTED;
  store.scale = static_cast<float>(1.0 / std::sqrt(spread));
  if (width == 0.0f || store.scale == 0.0f) return KX_RESULT_NOT_CALIBRATED;

  // The scale in a local: the coordinates cannot overwrite it, so the loop
  // need not read it again after every store.
  const float scale = store.scale;
  const size_t coordCount = 2 * size_t{store.pointCount};
  float* coords = store.coords[ReferenceSlot];
  for (size_t j = 0; j < coordCount; ++j) coords[j] *= scale;
  return KX_RESULT_SUCCESS;
}

}  // namespace kx
