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
  const int position =
      ResolvePointPosition(store.pointIds, store.pointCount, id);
  if (position < 0) return 0.0f;
  return store.coords[slot][2 * position + component];
}

}  // namespace kx
