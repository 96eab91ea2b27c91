// A frame store whose current slot holds given displacements directly, for
// tests of the solvers that read it.
#ifndef KX_TESTS_SUPPORT_DISPLACED_STORE_H_
#define KX_TESTS_SUPPORT_DISPLACED_STORE_H_

#include <initializer_list>
#include <stdexcept>

#include "tracking/frame_store.h"

namespace kx::test {

// Fills a FrameStore by hand, taking its point and parameter IDs from the library's tables and
// writing each listed displacement straight into the current slot, with no decoding or
// calibration. Points not listed, the parameters and the reference slot stay zero.
struct Displacement {
  FeaturePointId id;
  float dx;
  float dy;
};

inline FrameStore DisplacedStore(uint32_t pointCount,
                                 std::initializer_list<Displacement> moves) {
  FrameStore store{};
  const PointLayout* layout = FindPointLayout(pointCount);
  if (layout == nullptr) throw std::logic_error("unsupported point count");
  store.pointCount = pointCount;
  for (uint32_t i = 0; i < pointCount; ++i) store.pointIds[i] = layout->ids[i];
  store.paramCount = TrackParamCount;
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    store.paramIds[i] = TrackParamIds[i];
  }
  // A nonzero scale stands in for the one a reference pass computes.
  store.scale = 1.0f;
  for (const Displacement& m : moves) {
    const int position = FindPosition(store.pointIds, pointCount, m.id);
    if (position < 0) throw std::logic_error("point not in layout");
    // This assigns rather than adds, so an ID listed twice keeps its last displacement.
    store.coords[CurrentSlot][2 * position] = m.dx;
    store.coords[CurrentSlot][2 * position + 1] = m.dy;
  }
  return store;
}

}  // namespace kx::test

#endif  // KX_TESTS_SUPPORT_DISPLACED_STORE_H_
