#include "tracking/frame_store.h"

namespace kx {

float GetFeature(const FrameStore& store, int32_t id, uint32_t component,
                 FrameSlot slot) {
  if (component > ComponentParam) return 0.0f;
  if (component == ComponentParam) {
    for (uint32_t i = 0; i < store.paramCount; ++i) {
      if (store.paramIds[i] == id) return store.params[slot][i];
    }
    return 0.0f;
  }
  // A refused reference pass records its point count, which may exceed the
  // slot's capacity: the scan stops at the capacity.
  const uint32_t count =
      store.pointCount < MaxPointCount ? store.pointCount : MaxPointCount;
  const int position = ResolvePointPosition(store.pointIds, count, id);
  if (position < 0) return 0.0f;
  return store.coords[slot][2 * static_cast<uint32_t>(position) + component];
}

}  // namespace kx
