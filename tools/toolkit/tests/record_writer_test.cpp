/*
 * Checks the fixed-point encoding of tracker frames against the decoder that reads it. ToFixed is
 * tested alone for rounding and clamping. Two tests then build a frame with OddFrame, encode it
 * with EncodeRecord, pass the bytes to DecodePacket and compare what lands in a fresh FrameStore,
 * first with values that fit and then with some that are clamped. The last test covers input
 * refused by exception.
 */
#include "kx_toolkit/record_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "tracking/frame_store.h"
#include "tracking/packet_decoder.h"

namespace kx::toolkit {
namespace {

struct FixedCase {
  int line;
  double value;
  double step;
  int16_t raw;
  FieldProblem problem;
};

// The range is judged after rounding: 32767.5 goes to the even 32768, which no longer fits, while
// -32768.5 goes to -32768 and still does. The value is divided by the step first, so 320 at 2^-6
// gives 320 * 64 = 20480 and 512 gives 32768, one too many. Exact means in range, not free of
// rounding: 2.4 becomes 2.
TEST(RecordWriter, RoundsToNearestTiesToEvenAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const FixedCase cases[] = {
      {__LINE__, 0.0, 1.0, 0, FieldProblem::Exact},
      {__LINE__, 2.4, 1.0, 2, FieldProblem::Exact},
      {__LINE__, 2.5, 1.0, 2, FieldProblem::Exact},  // tie: to even
      {__LINE__, 3.5, 1.0, 4, FieldProblem::Exact},  // tie: to even
      {__LINE__, -2.5, 1.0, -2, FieldProblem::Exact},
      {__LINE__, -2.6, 1.0, -3, FieldProblem::Exact},
      {__LINE__, 320.0, 0x1p-6, 20480, FieldProblem::Exact},
      {__LINE__, -0x1p-14, 0x1p-14, -1, FieldProblem::Exact},
      {__LINE__, 32767.0, 1.0, 32767, FieldProblem::Exact},
      {__LINE__, 32767.5, 1.0, 32767, FieldProblem::AboveRange},  // 32768
      {__LINE__, -32768.5, 1.0, -32768, FieldProblem::Exact},     // tie
      {__LINE__, -32769.0, 1.0, -32768, FieldProblem::BelowRange},
      {__LINE__, 512.0, 0x1p-6, 32767, FieldProblem::AboveRange},
      {__LINE__, 1e30, 1.0, 32767, FieldProblem::AboveRange},
      {__LINE__, inf, 0x1p-12, 32767, FieldProblem::AboveRange},
      {__LINE__, -inf, 0x1p-12, -32768, FieldProblem::BelowRange},
      {__LINE__, std::nan(""), 1.0, 0, FieldProblem::NotANumber},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.line);
    const FixedValue fixed = ToFixed(c.value, c.step);
    EXPECT_EQ(fixed.raw, c.raw);
    EXPECT_EQ(fixed.problem, c.problem);
  }
}

// A frame whose every field is distinct and off the fixed-point grid.
TrackerFrame OddFrame(uint32_t version, uint32_t pointCount) {
  TrackerFrame frame;
  frame.version = version;
  frame.pointCount = pointCount;
  // Points beyond pointCount are filled too, so one wrongly taken from outside a smaller layout
  // brings a value of its own, not a default.
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    frame.x[i] = -200.3f + 31.7f * static_cast<float>(i);
    frame.y[i] = 150.6f - 17.2f * static_cast<float>(i);
  }
  const float natural[] = {0.83f, 1.17f, 301.3f, 222.2f,
                           1.3f,  0.11f, -0.27f, 0.051f};
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    frame.params[i] = natural[i];
  }
  return frame;
}

TEST(RecordWriter, DecoderReadsBackEveryFieldToTheFixedPointStep) {
  for (uint32_t version : {1u, 2u}) {
    for (uint32_t pointCount : {14u, 22u}) {
      SCOPED_TRACE(testing::Message()
                   << "version " << version << ", " << pointCount << " points");
      const TrackerFrame frame = OddFrame(version, pointCount);
      const EncodedRecord record = EncodeRecord(frame);
      EXPECT_TRUE(record.saturated.empty());
      // Each point adds two 16-bit coordinates after the header: 56 bytes for 14 points, 88 for
      // 22.
      EXPECT_EQ(record.bytes.size(),
                FindRecordVersion(version)->headerSize + 4 * pointCount);

      FrameStore store;
      ASSERT_EQ(DecodePacket(store, record.bytes.data(),
                             static_cast<uint32_t>(record.bytes.size()),
                             ReferenceSlot),
                0);
      ASSERT_EQ(store.pointCount, pointCount);
      // The store has its own point order, so the id in each slot finds the frame's point.
      // Coordinates lie as x, y pairs in whole pixels: an x of -200.3 is expected back as -200.
      for (uint32_t i = 0; i < pointCount; ++i) {
        const FeaturePointId id = store.pointIds[i];
        EXPECT_EQ(store.coords[ReferenceSlot][2 * i],
                  std::nearbyint(frame.PointX(id)))
            << "x of " << id;
        EXPECT_EQ(store.coords[ReferenceSlot][2 * i + 1],
                  std::nearbyint(frame.PointY(id)))
            << "y of " << id;
      }
      for (uint32_t i = 0; i < TrackParamCount; ++i) {
        const double step = TrackParamScales[i];
        // Rounding to the nearest multiple of step misses by at most half a step, 1/128 for a step
        // of 1/64.
        EXPECT_LE(std::fabs(store.params[ReferenceSlot][i] - frame.params[i]),
                  step / 2)
            << "parameter " << TrackParamIds[i];
        // The decoded value lies on the grid, so encoding it again is exact.
        EXPECT_EQ(ToFixed(store.params[ReferenceSlot][i], step).raw * step,
                  store.params[ReferenceSlot][i]);
      }
    }
  }
}

TEST(RecordWriter, ReportsEachSaturatedFieldAndStoresItsLimit) {
  TrackerFrame frame = OddFrame(2, 14);
  // In raw units 700 / 2^-6 is 44800 and -2.5 / 2^-14 is -40960, both outside the 16-bit range.
  frame.SetParam(4, 700.0f);  // head x beyond 512 pixels
  frame.SetParam(60, -2.5f);  // angle below -2 radians
  frame.SetPoint(128, 0.0f, 40000.0f);
  frame.SetPoint(118, 1e9f, 0.0f);  // not in the 14-point layout: not written
  const EncodedRecord record = EncodeRecord(frame);

  // Parameters are reported before points. The huge x of point 118 adds no report, because that
  // point is not encoded.
  ASSERT_EQ(record.saturated.size(), 3u);
  EXPECT_EQ(record.saturated[0].kind, FieldKind::Param);
  EXPECT_EQ(record.saturated[0].id, 4);
  EXPECT_EQ(record.saturated[0].raw, 32767);
  EXPECT_EQ(record.saturated[0].problem, FieldProblem::AboveRange);
  EXPECT_EQ(record.saturated[1].id, 60);
  EXPECT_EQ(record.saturated[1].raw, -32768);
  EXPECT_EQ(record.saturated[1].problem, FieldProblem::BelowRange);
  EXPECT_EQ(record.saturated[2].kind, FieldKind::PointY);
  EXPECT_EQ(record.saturated[2].id, 128);
  EXPECT_EQ(record.saturated[2].value, 40000.0);

  FrameStore store;
  ASSERT_EQ(
      DecodePacket(store, record.bytes.data(),
                   static_cast<uint32_t>(record.bytes.size()), ReferenceSlot),
      0);
  // A clamped field decodes to the limit times its step: 32767 / 64 is 511.984375, and -32768 /
  // 16384 is exactly -2.
  EXPECT_EQ(store.params[ReferenceSlot][TrackParamIndex(4)], 32767 * 0x1p-6f);
  EXPECT_EQ(store.params[ReferenceSlot][TrackParamIndex(60)], -2.0f);
  EXPECT_EQ(store.coords[ReferenceSlot][2 * 12 + 1], 32767.0f);  // 128 at 12
}

TEST(RecordWriter, RefusesFramesWithoutALayout) {
  TrackerFrame frame;
  frame.version = 3;
  EXPECT_THROW(EncodeRecord(frame), std::invalid_argument);
  // Back to a version that encodes, so that the point count alone causes the next throw.
  frame.version = 1;
  frame.pointCount = 15;
  EXPECT_THROW(EncodeRecord(frame), std::invalid_argument);
  EXPECT_THROW(frame.SetPoint(105, 0, 0), std::invalid_argument);
  EXPECT_THROW(frame.SetParam(7, 0), std::invalid_argument);
}

}  // namespace
}  // namespace kx::toolkit
