/*
 * Checks which records the decoder accepts, which result code a refused one gets, and what an
 * accepted one leaves in the store. Result codes are mostly read through a mapper's Start and
 * Update, while stored values are checked by calling DecodePacket on a zeroed FrameStore. The two
 * slots are linked by the point count: a reference pass records it, even when it is refused for
 * its layout, and a current pass has to match it. Tests that update therefore depend on the Start
 * calls before them.
 */
#include "tracking/packet_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/mapper_handle.h"
#include "support/record_builder.h"

namespace kx {
namespace {

using test::MapperHandle;
using test::RecordBuilder;

// Spells out records too short to hold a header. Four bytes are enough for the version to be
// judged, low byte first, so {7, 0, 0, 0} is refused as version 7.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
  return std::vector<uint8_t>(bytes);
}

// The line number and the text only label a failing row.
struct StartCase {
  int line;
  const char* what;
  std::vector<uint8_t> record;
  int32_t expected;
};

// Every record goes to Start on a fresh mapper; the face records have
// well-spread anchors, so only the checked field decides the result.
TEST(PacketDecoder, ResultCodeOfEachMalformedRecord) {
  // The version is judged before the header length, so four bytes give a different code for
  // version 7 than for version 1. A version-1 header has 36 bytes, a version-2 header 40, and 14
  // points take 56. A block at 37 thus ends at 93, one past a 92-byte record. In the wrapping row,
  // 0xFFFFFFF0 + 56 is 40 in 32 bits, which would seem to fit. The 15-point record is well formed
  // and fails only for want of a layout; it uses the plain constructor because NeutralFace would
  // throw.
  const StartCase cases[] = {
      {__LINE__, "3 bytes", Bytes({1, 0, 0}), KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "4 bytes, version 7", Bytes({7, 0, 0, 0}),
       KX_RESULT_UNSUPPORTED},
      {__LINE__, "4 bytes, version 1", Bytes({1, 0, 0, 0}),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "4 bytes, version 2", Bytes({2, 0, 0, 0}),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "version 0", RecordBuilder::NeutralFace(14).Version(0).Build(),
       KX_RESULT_UNSUPPORTED},
      {__LINE__, "version 3", RecordBuilder::NeutralFace(22).Version(3).Build(),
       KX_RESULT_UNSUPPORTED},
      {__LINE__, "version 1 header cut at 35",
       RecordBuilder::NeutralFace(14).Size(35).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "version 2 header cut at 39",
       RecordBuilder::NeutralFace(14, 2).Size(39).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "v1, 92 bytes, block at 36 of 56",
       RecordBuilder::NeutralFace(14).Build(), KX_RESULT_SUCCESS},
      {__LINE__, "v1, 92 bytes, block at 37 ends past the record",
       RecordBuilder::NeutralFace(14).BlockOffset(37).Size(92).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "v1, 93 bytes, block at 37",
       RecordBuilder::NeutralFace(14).BlockOffset(37).Build(),
       KX_RESULT_SUCCESS},
      {__LINE__, "v2, block at 36 inside the header",
       RecordBuilder::NeutralFace(14, 2)
           .BlockOffset(40)
           .BlockOffsetField(36)
           .Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "v1, block at 35 inside the header",
       RecordBuilder::NeutralFace(14).BlockOffsetField(35).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "v2, block at 40", RecordBuilder::NeutralFace(22, 2).Build(),
       KX_RESULT_SUCCESS},
      {__LINE__, "block size 0",
       RecordBuilder::NeutralFace(14).BlockSizeField(0).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "block size 2",
       RecordBuilder::NeutralFace(14).BlockSizeField(2).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "block size 58",
       RecordBuilder::NeutralFace(14).BlockSizeField(58).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "block size past the record",
       RecordBuilder::NeutralFace(14).BlockSizeField(60).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "offset + size wraps around 32 bits",
       RecordBuilder::NeutralFace(14).BlockOffsetField(0xFFFFFFF0u).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "block size larger than the record, offset 36",
       RecordBuilder::NeutralFace(14).BlockSizeField(0xFFFFFFFCu).Build(),
       KX_RESULT_INVALID_ARGUMENT},
      {__LINE__, "15 points", RecordBuilder(15).Build(), KX_RESULT_UNSUPPORTED},
      {__LINE__, "1 point", RecordBuilder(1).Build(), KX_RESULT_UNSUPPORTED},
      {__LINE__, "trailing bytes after the block",
       RecordBuilder::NeutralFace(22).Trailing(9).Fill(0xAB).Build(),
       KX_RESULT_SUCCESS},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
    // A refused Start can leave its point count behind, so a shared mapper would carry state from
    // row to row.
    MapperHandle mapper;
    EXPECT_EQ(mapper.Start(c.record), c.expected);
  }
}

TEST(PacketDecoder, RefusesNullRecord) {
  MapperHandle mapper;
  // The size is that of a valid 14-point record, so only the null pointer can cause the refusal.
  // The call goes to the interface directly because the helper takes a vector.
  EXPECT_EQ(mapper->Start(nullptr, 92, 640, 480, 1.0f),
            KX_RESULT_INVALID_ARGUMENT);
  // Without this Start the Update below would be refused for lack of a reference, whatever its
  // pointer.
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(mapper->Update(nullptr, 92), KX_RESULT_INVALID_ARGUMENT);
}

TEST(PacketDecoder, StoresRawCoordinatesAndScaledParameters) {
  FrameStore store{};
  // Both int16 limits appear as coordinates and as parameters. The anchors coincide here, which
  // decoding alone does not mind, as the spread is only measured later, in calibration.
  const auto record = RecordBuilder(14)
                          .PointAt(0, -32768, 32767)
                          .PointAt(13, 5, -7)
                          .RawParam(4, 20480)
                          .RawParam(60, -1)
                          .RawParam(9, 4096)
                          .RawParam(6, -32768)
                          .RawParam(62, 32767)
                          .Build();
  ASSERT_EQ(DecodePacket(store, record.data(), record.size(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(store.pointCount, 14u);
  EXPECT_EQ(store.coords[0][0], -32768.0f);
  EXPECT_EQ(store.coords[0][1], 32767.0f);
  // Position 13 is the last of 14 and fills entries 26 and 27.
  EXPECT_EQ(store.coords[0][26], 5.0f);
  EXPECT_EQ(store.coords[0][27], -7.0f);
  // The steps are powers of two, so the floats are exact: 20480 / 64 = 320 for parameter 4, 4096 /
  // 4096 = 1 for parameter 9 and -1 / 16384 for parameter 60.
  EXPECT_EQ(GetFeature(store, 4, ComponentParam, ReferenceSlot), 320.0f);
  EXPECT_EQ(GetFeature(store, 60, ComponentParam, ReferenceSlot),
            -0.00006103515625f);
  EXPECT_EQ(GetFeature(store, 9, ComponentParam, ReferenceSlot), 1.0f);
  EXPECT_EQ(GetFeature(store, 6, ComponentParam, ReferenceSlot), -8.0f);
  EXPECT_EQ(GetFeature(store, 62, ComponentParam, ReferenceSlot),
            32767.0f / 16384.0f);
  // Parameters are stored in this fixed order, not sorted by ID, and readers index the slot by it.
  const TrackParamId expectedIds[] = {9, 10, 4, 5, 6, 60, 61, 62};
  ASSERT_EQ(store.paramCount, 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(store.paramIds[i], expectedIds[i]);
  for (uint32_t i = 0; i < 14; ++i)
    EXPECT_EQ(store.pointIds[i], PointLayout14[i]);
}

// Version 2 moves every parameter from offset 24 on by two bytes: a version-1
// and a version-2 record of the same values decode alike, whatever the
// reserved bytes, the gap before the block and the bytes after it hold.
TEST(PacketDecoder, VersionsAndFillerBytesDecodeAlike) {
  // Parameters 60 to 62 get distinct values, so reading one at the other version's offset would
  // change the result.
  auto face = [](uint32_t version) {
    return RecordBuilder::NeutralFace(22, version)
        .Param(60, 0.25)
        .Param(61, -0.5)
        .Param(62, 1.0)
        .Param(5, 100.0);
  };
  const auto plain = face(1).Build();
  const auto v2 = face(2).Build();
  // Offset 41 leaves one gap byte after the 40-byte header and puts the 16-bit coordinates at odd
  // offsets, so the decoder cannot rely on alignment.
  const auto padded = face(2).BlockOffset(41).Trailing(5).Fill(0xEE).Build();
  ASSERT_EQ(padded[24], 0xEE);  // the reserved pair before parameter 60
  // All three stores start zeroed, so comparing whole slots is also valid for entries that
  // decoding does not write.
  FrameStore a{}, b{}, c{};
  ASSERT_EQ(DecodePacket(a, plain.data(), plain.size(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(DecodePacket(b, v2.data(), v2.size(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  ASSERT_EQ(DecodePacket(c, padded.data(), padded.size(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(std::memcmp(a.params[0], b.params[0], sizeof a.params[0]), 0);
  EXPECT_EQ(std::memcmp(a.params[0], c.params[0], sizeof a.params[0]), 0);
  EXPECT_EQ(std::memcmp(a.coords[0], c.coords[0], sizeof a.coords[0]), 0);
  EXPECT_EQ(GetFeature(b, 60, ComponentParam, ReferenceSlot), 0.25f);
}

TEST(PacketDecoder, RefusedReferenceKeepsItsPointCount) {
  MapperHandle mapper;
  ASSERT_EQ(mapper.Start(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(mapper.Start(RecordBuilder(15).Build()), KX_RESULT_UNSUPPORTED);
  // The count 15 stays recorded, so even the layout that worked is refused.
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_UNSUPPORTED);
  // A good Start records 14 again in place of 15, and updates work once more.
  EXPECT_EQ(mapper.Start(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_SUCCESS);
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_SUCCESS);
}

TEST(PacketDecoder, CurrentPassOfOtherLayoutChangesNothing) {
  FrameStore store{};
  const auto neutral = RecordBuilder::NeutralFace(22).Build();
  ASSERT_EQ(DecodePacket(store, neutral.data(), neutral.size(), ReferenceSlot),
            KX_RESULT_SUCCESS);
  // The current slot is filled too, so that a partial overwrite by the refused pass would show.
  ASSERT_EQ(DecodePacket(store, neutral.data(), neutral.size(), CurrentSlot),
            KX_RESULT_SUCCESS);
  FrameStore before{};
  // Copying the bytes, rather than assigning, makes any padding equal as well, which the
  // comparison of the whole store needs.
  std::memcpy(&before, &store, sizeof store);
  const auto other = RecordBuilder::NeutralFace(14).Build();
  EXPECT_EQ(DecodePacket(store, other.data(), other.size(), CurrentSlot),
            KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(&before, &store, sizeof store), 0);
}

// A fresh mapper has no recorded point count for the record to match. The code is therefore
// UNSUPPORTED, not the NOT_CALIBRATED given when the layout matches but no scale exists.
TEST(PacketDecoder, UpdateBeforeAnyStartIsUnsupported) {
  MapperHandle mapper;
  EXPECT_EQ(mapper.Update(RecordBuilder::NeutralFace(14).Build()),
            KX_RESULT_UNSUPPORTED);
}

}  // namespace
}  // namespace kx
