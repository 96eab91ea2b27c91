// The tracker record's wire format: the one definition of its offsets, point
// layouts and fixed-point scales. The decoder, the test record builder, the
// toolkit's record writer and the fuzzer all read it from here.
#ifndef KX_TRACKING_RECORD_LAYOUT_H_
#define KX_TRACKING_RECORD_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kx {

using FeaturePointId = int32_t;
using TrackParamId = int32_t;

// Byte offsets shared by both record versions.
constexpr uint32_t VersionOffset = 0;  // uint32: 1 or 2
constexpr uint32_t VersionFieldSize =
    4;  // a record shorter than this is refused
constexpr uint32_t BlockOffsetOffset =
    12;  // uint32: where the point block starts
constexpr uint32_t BlockSizeOffset = 16;  // uint32: point block size in bytes
constexpr uint32_t BytesPerPoint = 4;     // int16 x, then int16 y

constexpr uint32_t TrackParamCount = 8;
constexpr uint32_t MaxPointCount = 22;

// Track parameter IDs in the order every slot stores them.
constexpr TrackParamId TrackParamIds[] = {9, 10, 4, 5, 6, 60, 61, 62};
static_assert(std::size(TrackParamIds) == TrackParamCount);

// Value of one raw unit of each stored parameter (stored = raw * scale):
// eye measures 2^-12, head image x/y 2^-6 pixels, head scale 2^-12,
// head angles 2^-14 radians. Powers of two, so the conversion is exact.
constexpr float TrackParamScales[] = {0x1p-12f, 0x1p-12f, 0x1p-6f,  0x1p-6f,
                                      0x1p-12f, 0x1p-14f, 0x1p-14f, 0x1p-14f};
static_assert(std::size(TrackParamScales) == TrackParamCount);

// One record version: its header size and the header offset of each int16
// track parameter, in storage order (9, 10, 4, 5, 6, 60, 61, 62). Version 2
// inserts two reserved bytes at 24 and appends two at the end.
struct RecordVersion {
  uint32_t version;
  uint32_t headerSize;
  uint32_t paramOffsets[TrackParamCount];
};

// The record versions the decoder accepts.
constexpr RecordVersion RecordVersions[] = {
    {1, 36, {20, 22, 30, 32, 34, 24, 26, 28}},
    {2, 40, {20, 22, 32, 34, 36, 26, 28, 30}},
};

// Feature point IDs by position in a 14-point block.
constexpr FeaturePointId PointLayout14[] = {106, 109, 110, 111, 112, 113, 114,
                                            115, 116, 117, 126, 127, 128, 129};
// Feature point IDs by position in a 22-point block.
constexpr FeaturePointId PointLayout22[] = {
    100, 101, 106, 109, 110, 111, 112, 113, 114, 115, 116,
    117, 118, 119, 120, 121, 126, 127, 128, 129, 103, 104};
static_assert(std::size(PointLayout22) == MaxPointCount);

// Position of the first entry of `ids[0..count)` equal to `id`, or -1.
constexpr int FindPosition(const FeaturePointId* ids, uint32_t count,
                           FeaturePointId id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (ids[i] == id) return static_cast<int>(i);
  }
  return -1;
}

struct PointLayout {
  uint32_t pointCount;
  const FeaturePointId* ids;
};

// The point counts a record may carry, with the IDs each places.
constexpr PointLayout PointLayouts[] = {
    {static_cast<uint32_t>(std::size(PointLayout14)), PointLayout14},
    {static_cast<uint32_t>(std::size(PointLayout22)), PointLayout22},
};

// True when every version's int16 parameter fields, offset + 2 bytes, lie
// inside that version's header: a record long enough for its header then
// holds every parameter the decoder reads.
constexpr bool ParamsInsideHeaders() {
  for (const RecordVersion& v : RecordVersions) {
    for (uint32_t offset : v.paramOffsets) {
      if (offset > v.headerSize || v.headerSize - offset < 2) return false;
    }
  }
  return true;
}
static_assert(ParamsInsideHeaders());

// The version's layout, or null for a version the decoder refuses.
constexpr const RecordVersion* FindRecordVersion(uint32_t version) {
  for (const RecordVersion& v : RecordVersions) {
    if (v.version == version) return &v;
  }
  return nullptr;
}

// The point layout for a point count, or null for an unsupported count.
constexpr const PointLayout* FindPointLayout(uint32_t pointCount) {
  for (const PointLayout& layout : PointLayouts) {
    if (layout.pointCount == pointCount) return &layout;
  }
  return nullptr;
}

// Storage index of a track parameter, or -1.
constexpr int TrackParamIndex(TrackParamId id) {
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    if (TrackParamIds[i] == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kx

#endif  // KX_TRACKING_RECORD_LAYOUT_H_
