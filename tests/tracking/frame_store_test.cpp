#include "tracking/frame_store.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "KX_IExpressionMapper.h"
#include "support/record_builder.h"
#include "tracking/packet_decoder.h"

namespace kx {
namespace {

// A store decoded from a record whose point at block position i sits at
// x = 10 i + 1, y = 10 i + 2 in the reference and x = 10 i + 5, y = 10 i + 6
// in the current slot, with parameters raw 1..8 in storage order.
FrameStore DecodedStore(uint32_t pointCount) {
  FrameStore store{};
  for (FrameSlot slot : {ReferenceSlot, CurrentSlot}) {
    test::RecordBuilder builder(pointCount);
    const int16_t shift = slot == ReferenceSlot ? 0 : 4;
    for (uint32_t i = 0; i < pointCount; ++i) {
      builder.PointAt(i, static_cast<int16_t>(10 * i + 1 + shift),
                      static_cast<int16_t>(10 * i + 2 + shift));
    }
    for (uint32_t i = 0; i < TrackParamCount; ++i) {
      builder.RawParam(TrackParamIds[i], static_cast<int16_t>(i + 1 + shift));
    }
    const auto record = builder.Build();
    EXPECT_EQ(DecodePacket(store, record.data(), record.size(), slot),
              KX_RESULT_SUCCESS);
  }
  return store;
}

// Coordinate value the store above holds at a block position.
float At(uint32_t position, uint32_t component, FrameSlot slot) {
  return 10.0f * position + 1.0f + component + (slot == CurrentSlot ? 4 : 0);
}

float ParamAt(uint32_t index, FrameSlot slot) {
  return (index + 1 + (slot == CurrentSlot ? 4 : 0)) * TrackParamScales[index];
}

// What a lookup finds: nothing (it reads 0), the point at a block position
// or the parameter at a storage index; the value then depends on the slot.
struct Found {
  enum Kind { Nothing, Point, Param } kind;
  uint32_t at;
};
constexpr Found None{Found::Nothing, 0};
constexpr Found Point(uint32_t position) { return {Found::Point, position}; }
constexpr Found Param(uint32_t index) { return {Found::Param, index}; }

struct LookupCase {
  int line;
  uint32_t pointCount;
  int32_t id;
  uint32_t component;
  Found found;
};

float Expected(const LookupCase& c, FrameSlot slot) {
  switch (c.found.kind) {
    case Found::Point:
      return At(c.found.at, c.component, slot);
    case Found::Param:
      return ParamAt(c.found.at, slot);
    case Found::Nothing:
      break;
  }
  return 0.0f;
}

TEST(FrameStore, LookupRuleWithFallbacks) {
  const LookupCase cases[] = {
      // 14 points: 118 reads 110 (position 2), 103 reads 126 (position 10).
      {__LINE__, 14, 118, 1, Point(2)},
      {__LINE__, 14, 121, 0, Point(3)},
      {__LINE__, 14, 103, 0, Point(10)},
      {__LINE__, 14, 104, 1, Point(11)},
      // 100 and 101 have no substitute; unknown IDs read 0.
      {__LINE__, 14, 100, 0, None},
      {__LINE__, 14, 101, 1, None},
      {__LINE__, 14, 999, 0, None},
      // 22 points: 118 and 103 are found themselves, not their substitutes.
      {__LINE__, 22, 118, 1, Point(12)},
      {__LINE__, 22, 103, 0, Point(20)},
      {__LINE__, 22, 100, 0, Point(0)},
      {__LINE__, 22, 129, 1, Point(19)},
      // Parameters by storage index; no fallback; component 3 reads nothing.
      {__LINE__, 22, 9, 2, Param(0)},
      {__LINE__, 22, 62, 2, Param(7)},
      {__LINE__, 22, 7, 2, None},
      {__LINE__, 14, 118, 2, None},
      {__LINE__, 22, 110, 3, None},
      {__LINE__, 22, 9, 3, None},
  };
  const FrameStore stores[] = {DecodedStore(14), DecodedStore(22)};
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.line);
    const FrameStore& store = stores[c.pointCount == 14 ? 0 : 1];
    for (FrameSlot slot : {ReferenceSlot, CurrentSlot}) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(GetFeature(store, c.id, c.component, slot), Expected(c, slot));
    }
  }
}

// Every substitute is present in both layouts and is itself never missing,
// so one substitution always suffices.
TEST(FrameStore, FallbackSubstitutesExistInBothLayouts) {
  for (const FallbackPair& pair : FallbackTable) {
    SCOPED_TRACE(pair.missing);
    EXPECT_GE(FindPosition(PointLayout14, 14, pair.substitute), 0);
    EXPECT_GE(FindPosition(PointLayout22, 22, pair.substitute), 0);
    EXPECT_LT(FindPosition(PointLayout14, 14, pair.missing), 0);
    EXPECT_GE(FindPosition(PointLayout22, 22, pair.missing), 0);
    for (const FallbackPair& other : FallbackTable) {
      EXPECT_NE(other.missing, pair.substitute);
    }
  }
}

// Every point ID of the layouts, one that no layout has, and one unknown.
constexpr FeaturePointId LookupIds[] = {100, 101, 103, 104, 106, 109, 110, 111,
                                        112, 113, 114, 115, 116, 117, 118, 119,
                                        120, 121, 126, 127, 128, 129, 105, 999};
constexpr auto LookupPositions = ResolvePointPositions(LookupIds);

// Readers that resolve their points at compile time must read what the
// lookup rule reads, for every ID (present, substituted or absent), both
// layouts, both slots, and for a store with no layout or parameters yet.
TEST(FrameStore, ResolvedReadsEqualTheLookupRule) {
  const FrameStore stores[] = {DecodedStore(14), DecodedStore(22),
                               FrameStore{}};
  for (const FrameStore& store : stores) {
    SCOPED_TRACE(store.pointCount);
    const int layout = PointLayoutIndex(store.pointCount);
    for (FrameSlot slot : {ReferenceSlot, CurrentSlot}) {
      for (size_t k = 0; k < std::size(LookupIds); ++k) {
        SCOPED_TRACE(LookupIds[k]);
        const PointCoords p =
            ReadResolvedPoint<LookupPositions>(store, layout, k, slot);
        EXPECT_EQ(p.x, GetFeature(store, LookupIds[k], ComponentX, slot));
        EXPECT_EQ(p.y, GetFeature(store, LookupIds[k], ComponentY, slot));
      }
      const float params[] = {
          ReadParam<9>(store, slot),  ReadParam<10>(store, slot),
          ReadParam<4>(store, slot),  ReadParam<5>(store, slot),
          ReadParam<6>(store, slot),  ReadParam<60>(store, slot),
          ReadParam<61>(store, slot), ReadParam<62>(store, slot)};
      for (uint32_t i = 0; i < TrackParamCount; ++i) {
        EXPECT_EQ(params[i],
                  GetFeature(store, TrackParamIds[i], ComponentParam, slot))
            << TrackParamIds[i];
      }
    }
  }
}

// A refused reference pass records its point count, which can exceed the
// slot's MaxPointCount IDs; a lookup then scans the slot's IDs and no
// further. Parameter ID 62 is stored past the point IDs, so a scan beyond
// them would find "point" 62 there and read a coordinate past the slot.
TEST(FrameStore, LookupAfterAnOversizedReferenceStaysInsideTheSlot) {
  // On the heap, so that a read past the store is a read past its block.
  const auto store = std::make_unique<FrameStore>(DecodedStore(22));
  constexpr uint32_t Oversized = 1000;
  const auto record = test::RecordBuilder(Oversized).Build();
  ASSERT_EQ(DecodePacket(*store, record.data(), record.size(), ReferenceSlot),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(store->pointCount, Oversized);
  for (FrameSlot slot : {ReferenceSlot, CurrentSlot}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(GetFeature(*store, 62, ComponentX, slot), 0.0f);
    EXPECT_EQ(GetFeature(*store, 999, ComponentY, slot), 0.0f);
    EXPECT_EQ(GetFeature(*store, 129, ComponentY, slot), At(19, 1, slot));
  }
}

}  // namespace
}  // namespace kx
