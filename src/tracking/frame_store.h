// The mapper's two frames (neutral reference and current), their shared point
// and parameter layout, the normalization scale, and the one lookup rule by
// which everything reads a point or parameter by ID.
#ifndef KX_TRACKING_FRAME_STORE_H_
#define KX_TRACKING_FRAME_STORE_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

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
// component 2 reads track parameter `id`; anything not found reads 0. Points
// are looked for among the first pointCount IDs, at most MaxPointCount.
float GetFeature(const FrameStore& store, int32_t id, uint32_t component,
                 FrameSlot slot);

// The lookup rule resolved ahead of the frame. A reference pass that records
// a point count of 14 or 22 writes exactly that layout's IDs, and every
// reference pass writes the parameter list TrackParamIds; so where a point or
// parameter is found depends on the point count alone and can be worked out
// at compile time. A solver reads the same few points every frame; with
// these tables it indexes the slot instead of scanning the IDs, and gets
// GetFeature's result bit for bit.

constexpr uint32_t PointLayoutCount = std::size(PointLayouts);

// Index into PointLayouts of the layout a point count selects, or -1 when the
// store has recorded none (then every point reads 0, as in GetFeature with a
// point count of 0; solvers never run in that state).
constexpr int PointLayoutIndex(uint32_t pointCount) {
  for (uint32_t i = 0; i < PointLayoutCount; ++i) {
    if (PointLayouts[i].pointCount == pointCount) return static_cast<int>(i);
  }
  return -1;
}

// Position of each of `Count` points under every layout of PointLayouts:
// entry [layout][k] is ResolvePointPosition of point k, or -1 (reads 0).
template <size_t Count>
struct PointPositions {
  int position[PointLayoutCount][Count];
};

template <size_t Count>
constexpr PointPositions<Count> ResolvePointPositions(
    const FeaturePointId (&ids)[Count]) {
  PointPositions<Count> resolved{};
  for (uint32_t layout = 0; layout < PointLayoutCount; ++layout) {
    for (size_t k = 0; k < Count; ++k) {
      resolved.position[layout][k] = ResolvePointPosition(
          PointLayouts[layout].ids, PointLayouts[layout].pointCount, ids[k]);
    }
  }
  return resolved;
}

// True when every point has a position, directly or by its fallback, in
// every layout: its reads then never take the not-found case.
template <size_t Count>
constexpr bool AllPointsFound(const PointPositions<Count>& resolved) {
  for (const auto& layout : resolved.position) {
    for (int position : layout) {
      if (position < 0) return false;
    }
  }
  return true;
}

struct PointCoords {
  float x;
  float y;
};

// x and y of point k of the resolved list `Resolved` in `slot`, as
// GetFeature reads them; `layout` is PointLayoutIndex of the store's point
// count. A list whose points are all found needs no not-found test.
template <const auto& Resolved>
inline PointCoords ReadResolvedPoint(const FrameStore& store, int layout,
                                     size_t k, FrameSlot slot) {
  if (layout < 0) return {0.0f, 0.0f};
  const int position = Resolved.position[layout][k];
  if constexpr (!AllPointsFound(Resolved)) {
    if (position < 0) return {0.0f, 0.0f};
  }
  const float* coords = store.coords[slot] + 2 * position;
  return {coords[0], coords[1]};
}

// Track parameter `id` in `slot`, as GetFeature reads it: the list holds all
// eight parameters in TrackParamIds order once a reference pass has run, and
// none before.
template <TrackParamId Id>
inline float ReadParam(const FrameStore& store, FrameSlot slot) {
  constexpr int index = TrackParamIndex(Id);
  static_assert(index >= 0, "not a track parameter");
  return store.paramCount == TrackParamCount ? store.params[slot][index] : 0.0f;
}

}  // namespace kx

#endif  // KX_TRACKING_FRAME_STORE_H_
