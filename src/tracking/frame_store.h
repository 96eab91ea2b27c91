// The mapper's two frames (neutral reference and current), their shared point
// and parameter layout, the normalization scale, and the one lookup rule by
// which everything reads a point or parameter by ID.
#ifndef KX_TRACKING_FRAME_STORE_H_
#define KX_TRACKING_FRAME_STORE_H_

#include <cstdint>

#include "tracking/record_layout.h"

namespace kx {

enum FrameSlot : uint32_t { ReferenceSlot = 0, CurrentSlot = 1 };
constexpr uint32_t FrameSlotCount = 2;

// Component selectors of GetFeature.
enum FeatureComponent : uint32_t {
  ComponentX = 0,
  ComponentY = 1,
  ComponentParam = 2
};

// Layout fields change only in reference passes. Slots and ID lists are left
// unset until a reference pass writes them; nothing reads them before.
struct FrameStore {
  uint32_t pointCount = 0;
  float coords[FrameSlotCount][2 * MaxPointCount];
  FeaturePointId pointIds[MaxPointCount];
  float scale = 0.0f;
  uint32_t paramCount = 0;
  float params[FrameSlotCount][TrackParamCount];
  TrackParamId paramIds[TrackParamCount];
};

struct FallbackPair {
  FeaturePointId missing;
  FeaturePointId substitute;
};

// Neighbour read in place of a point the 14-point layout lacks:
// {missing, substitute}. No substitute is itself a missing point.
constexpr FallbackPair FallbackTable[] = {
    {118, 110}, {119, 110}, {120, 111}, {121, 111}, {103, 126}, {104, 127},
};

// Position of the first entry of `ids[0..count)` equal to `id`, or -1.
constexpr int FindPosition(const FeaturePointId* ids, uint32_t count,
                           FeaturePointId id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (ids[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// Position whose coordinates a lookup of point `id` returns under the layout
// `ids[0..count)`: the point itself, else the substitute of the first
// fallback pair naming it (one substitution at most), else -1 (reads 0).
constexpr int ResolvePointPosition(const FeaturePointId* ids, uint32_t count,
                                   FeaturePointId id) {
  const int direct = FindPosition(ids, count, id);
  if (direct >= 0) return direct;
  for (const FallbackPair& pair : FallbackTable) {
    if (pair.missing == id) return FindPosition(ids, count, pair.substitute);
  }
  return -1;
}

// The lookup rule: component 0/1 reads x/y of point `id` (with its fallback),
// component 2 reads track parameter `id`; anything not found reads 0.
float GetFeature(const FrameStore& store, int32_t id, uint32_t component,
                 FrameSlot slot);

}  // namespace kx

#endif  // KX_TRACKING_FRAME_STORE_H_
