/*
 * Collects the fields of a tracker record through chained setters and turns them into bytes in
 * Build. The setters only store values, so their order matters just where they touch the same
 * point or parameter. Size and offset overrides stay unset until asked for, and Build then derives
 * them from the header and the point count. Mistakes in a test, such as an unknown ID or a value
 * that does not fit, throw instead of yielding a different record.
 */
#include "support/record_builder.h"

#include <algorithm>
#include <stdexcept>

#include "kx_toolkit/record_writer.h"

namespace kx::test {
namespace {

// Test records state their values exactly; one that does not fit is a
// mistake in the test, not a case to saturate.
int16_t ToRaw(double value, double step = 1.0) {
  const toolkit::FixedValue fixed = toolkit::ToFixed(value, step);
  if (fixed.problem != toolkit::FieldProblem::Exact) {
    throw std::out_of_range("test record value outside int16");
  }
  return fixed.raw;
}

// Where the neutral face puts each anchor: spread FaceUnit about the origin.
struct AnchorSpot {
  FeaturePointId id;
  int16_t x;
  int16_t y;
};
constexpr AnchorSpot NeutralAnchors[] = {
    {106, -FaceUnit, 0}, {109, FaceUnit, 0},  {114, 0, -FaceUnit},
    {115, 0, FaceUnit},  {116, -FaceUnit, 0}, {117, FaceUnit, 0},
    {128, 0, -FaceUnit}, {129, 0, FaceUnit},
};

}  // namespace

RecordBuilder::RecordBuilder(uint32_t pointCount)
    : pointCount_(pointCount), coords_(2 * pointCount, 0) {}

RecordBuilder RecordBuilder::NeutralFace(uint32_t pointCount,
                                         uint32_t version) {
  RecordBuilder b(pointCount);
  b.Version(version);
  // Placeholder positions come first because the anchors below overwrite theirs. Position 0 gets
  // (-300, 500) and position 21 gets (477, 17).
  for (uint32_t i = 0; i < pointCount; ++i) {
    b.PointAt(i, static_cast<int16_t>(37 * i - 300),
              static_cast<int16_t>(500 - 23 * i));
  }
  // Point needs a known layout, so a count such as 15 throws here; tests of such counts use the
  // plain constructor.
  for (const AnchorSpot& a : NeutralAnchors) b.Point(a.id, a.x, a.y);
  b.Param(9, 1.0).Param(10, 1.0);
  b.Param(4, TestWidth / 2.0).Param(5, TestHeight / 2.0).Param(6, 1.0);
  return b;
}

RecordBuilder& RecordBuilder::Version(uint32_t version) {
  version_ = version;
  return *this;
}
RecordBuilder& RecordBuilder::BlockOffset(uint32_t offset) {
  blockOffset_ = offset;
  return *this;
}
RecordBuilder& RecordBuilder::BlockSizeField(uint32_t bytes) {
  blockSizeField_ = bytes;
  return *this;
}
RecordBuilder& RecordBuilder::BlockOffsetField(uint32_t offset) {
  blockOffsetField_ = offset;
  return *this;
}
RecordBuilder& RecordBuilder::Trailing(uint32_t bytes) {
  trailing_ = bytes;
  return *this;
}
RecordBuilder& RecordBuilder::Fill(uint8_t value) {
  fill_ = value;
  return *this;
}
RecordBuilder& RecordBuilder::Size(uint32_t bytes) {
  size_ = bytes;
  return *this;
}

// The checked access throws for a position at or past the point count.
RecordBuilder& RecordBuilder::PointAt(uint32_t position, int16_t x, int16_t y) {
  coords_.at(2 * position) = x;
  coords_.at(2 * position + 1) = y;
  return *this;
}

int RecordBuilder::PositionOf(FeaturePointId id) const {
  const PointLayout* layout = FindPointLayout(pointCount_);
  if (layout == nullptr) throw std::logic_error("no layout for point count");
  for (uint32_t i = 0; i < layout->pointCount; ++i) {
    if (layout->ids[i] == id) return static_cast<int>(i);
  }
  throw std::logic_error("point not in layout");
}

RecordBuilder& RecordBuilder::Point(FeaturePointId id, int16_t x, int16_t y) {
  return PointAt(static_cast<uint32_t>(PositionOf(id)), x, y);
}

// The offset adds to the point's present position, so repeated moves accumulate: 0.1 twice shifts
// a point by 200 raw units.
RecordBuilder& RecordBuilder::Move(FeaturePointId id, double dx, double dy) {
  const auto position = static_cast<uint32_t>(PositionOf(id));
  coords_[2 * position] = ToRaw(coords_[2 * position] + dx * FaceUnit);
  coords_[2 * position + 1] = ToRaw(coords_[2 * position + 1] + dy * FaceUnit);
  return *this;
}

RecordBuilder& RecordBuilder::RawParam(TrackParamId id, int16_t raw) {
  const int index = TrackParamIndex(id);
  if (index < 0) throw std::logic_error("unknown track parameter");
  params_[index] = raw;
  return *this;
}

RecordBuilder& RecordBuilder::Param(TrackParamId id, double value) {
  const int index = TrackParamIndex(id);
  if (index < 0) throw std::logic_error("unknown track parameter");
  // Each parameter has its own fixed-point step; parameter 4 at 320, for example, is stored as raw
  // 20480.
  return RawParam(id, ToRaw(value, TrackParamScales[index]));
}

std::vector<uint8_t> RecordBuilder::Build() const {
  const RecordVersion* layout = FindRecordVersion(version_);
  // An unknown version still gets a version-1 header, to be refused.
  const RecordVersion& header = layout ? *layout : RecordVersions[0];
  const uint32_t offset = blockOffset_.value_or(header.headerSize);
  const uint32_t blockBytes = pointCount_ * BytesPerPoint;
  // A 14-point version-1 record takes 36 + 56 = 92 bytes. The maximum keeps room for the whole
  // header when the block is placed before its end.
  const uint32_t natural =
      std::max(offset + blockBytes, header.headerSize) + trailing_;
  // The buffer starts at the larger of the two sizes so that every field can be written in full; a
  // shorter requested size is cut only afterwards.
  std::vector<uint8_t> out(std::max(natural, size_.value_or(0)), fill_);

  toolkit::RawRecordFields fields;
  fields.version = version_;
  fields.blockOffset = offset;
  // Without an override the field follows the real offset, so BlockOffset alone gives a consistent
  // record.
  fields.blockOffsetField = blockOffsetField_.value_or(offset);
  fields.blockSizeField = blockSizeField_.value_or(blockBytes);
  std::copy(std::begin(params_), std::end(params_), fields.params);
  fields.coords = coords_;
  toolkit::PlaceRecordFields(fields, header, out);
  if (size_) out.resize(*size_);
  return out;
}

}  // namespace kx::test
