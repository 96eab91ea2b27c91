/*
 * Turns one tracker frame into the bytes of one binary record. EncodeRecord picks the header
 * layout by version and the point layout by point count, scales the frame's floats to 16-bit
 * integers, and hands the raw fields to PlaceRecordFields, which writes them into a buffer that
 * must already have its final size. A value that does not fit is clamped and listed beside the
 * bytes, while an unknown version, point count or id throws.
 */
#include "kx_toolkit/record_writer.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kx::toolkit {
namespace {

// The slot of a point in a frame's x and y arrays is its index in the 22-point layout, even when
// the frame is written as a 14-point record.
int PointPosition(FeaturePointId id) {
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    if (PointLayout22[i] == id) return static_cast<int>(i);
  }
  throw std::invalid_argument("feature point " + std::to_string(id) +
                              " is in no point layout");
}

int ParamIndex(TrackParamId id) {
  const int index = TrackParamIndex(id);
  // Stopped here, a negative index never reaches the params array.
  if (index < 0) {
    throw std::invalid_argument("unknown track parameter " +
                                std::to_string(id));
  }
  return index;
}

// Converts one field and notes it in `saturated` when it did not fit.
int16_t Store(double value, double step, FieldKind kind, int32_t id,
              std::vector<SaturatedField>& saturated) {
  const FixedValue fixed = ToFixed(value, step);
  if (fixed.problem != FieldProblem::Exact) {
    saturated.push_back({kind, id, value, fixed.raw, fixed.problem});
  }
  return fixed.raw;
}

}  // namespace

// Divides by the step, rounds, then clamps. With a step of 1, 2.5 gives 2, 32767.4 still gives
// 32767 as Exact, and 32767.5 rounds to 32768 and so comes back as 32767 with AboveRange.
FixedValue ToFixed(double value, double step) {
  if (std::isnan(value)) return {0, FieldProblem::NotANumber};
  // nearbyint rounds ties to even in the default rounding mode, which no
  // code of this project changes.
  const double raw = std::nearbyint(value / step);
  // Both limits are tested on the rounded double, since casting an out-of-range double to int16_t
  // is undefined.
  if (raw > std::numeric_limits<int16_t>::max()) {
    return {std::numeric_limits<int16_t>::max(), FieldProblem::AboveRange};
  }
  if (raw < std::numeric_limits<int16_t>::min()) {
    return {std::numeric_limits<int16_t>::min(), FieldProblem::BelowRange};
  }
  return {static_cast<int16_t>(raw), FieldProblem::Exact};
}

void TrackerFrame::SetPoint(FeaturePointId id, float px, float py) {
  const int position = PointPosition(id);
  x[position] = px;
  y[position] = py;
}

void TrackerFrame::SetParam(TrackParamId id, float value) {
  params[ParamIndex(id)] = value;
}

float TrackerFrame::PointX(FeaturePointId id) const {
  return x[PointPosition(id)];
}

float TrackerFrame::PointY(FeaturePointId id) const {
  return y[PointPosition(id)];
}

float TrackerFrame::Param(TrackParamId id) const {
  return params[ParamIndex(id)];
}

EncodedRecord EncodeRecord(const TrackerFrame& frame) {
  const RecordVersion* header = FindRecordVersion(frame.version);
  if (header == nullptr) {
    throw std::invalid_argument(
        "record version " + std::to_string(frame.version) + " has no layout");
  }
  const PointLayout* layout = FindPointLayout(frame.pointCount);
  if (layout == nullptr) {
    throw std::invalid_argument(std::to_string(frame.pointCount) +
                                "-point records have no layout");
  }

  EncodedRecord result;
  RawRecordFields fields;
  fields.version = frame.version;
  fields.blockOffset = header->headerSize;
  // blockOffset says where the coordinates are placed, blockOffsetField what the header claims;
  // here the two agree.
  fields.blockOffsetField = header->headerSize;
  fields.blockSizeField = layout->pointCount * BytesPerPoint;
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    fields.params[i] =
        Store(frame.params[i], TrackParamScales[i], FieldKind::Param,
              TrackParamIds[i], result.saturated);
  }
  // Coordinates carry no scale: one raw unit is one tracker unit.
  fields.coords.reserve(2 * layout->pointCount);
  // Points go out in the order of the record's own layout and are fetched by id, because the
  // frame's arrays follow the 22-point order.
  for (uint32_t i = 0; i < layout->pointCount; ++i) {
    const FeaturePointId id = layout->ids[i];
    fields.coords.push_back(
        Store(frame.PointX(id), 1.0, FieldKind::PointX, id, result.saturated));
    fields.coords.push_back(
        Store(frame.PointY(id), 1.0, FieldKind::PointY, id, result.saturated));
  }

  // The size has to be set before placing, as the Put functions drop bytes beyond the end. Header
  // bytes that no field covers stay zero.
  result.bytes.assign(header->headerSize + fields.blockSizeField, 0);
  PlaceRecordFields(fields, *header, result.bytes);
  return result;
}

// Writes the low byte first and stops at the end of the buffer: at offset 3 of a 5-byte buffer,
// just the two low bytes are stored.
void PutU32Le(std::vector<uint8_t>& out, uint64_t offset, uint32_t value) {
  for (uint64_t i = 0; i < 4 && offset + i < out.size(); ++i) {
    out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Going through uint16_t keeps the two's complement bits, so -2 is stored as FE FF.
void PutI16Le(std::vector<uint8_t>& out, uint64_t offset, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  for (uint64_t i = 0; i < 2 && offset + i < out.size(); ++i) {
    out[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

void PlaceRecordFields(const RawRecordFields& fields,
                       const RecordVersion& header, std::vector<uint8_t>& out) {
  PutU32Le(out, VersionOffset, fields.version);
  PutU32Le(out, BlockOffsetOffset, fields.blockOffsetField);
  PutU32Le(out, BlockSizeOffset, fields.blockSizeField);
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    PutI16Le(out, header.paramOffsets[i], fields.params[i]);
  }
  // 64-bit offsets: a block placed near the 32-bit limit must not wrap back
  // into the header.
  for (size_t j = 0; j < fields.coords.size(); ++j) {
    PutI16Le(out, uint64_t{fields.blockOffset} + 2 * j, fields.coords[j]);
  }
}

}  // namespace kx::toolkit
