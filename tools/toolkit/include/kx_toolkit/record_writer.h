// Encodes tracker records from float inputs: the writer that hosts, tools and
// tests use to produce the exact bytes the mapper reads. Every offset, layout
// and fixed-point scale comes from tracking/record_layout.h.
#ifndef KX_TOOLKIT_RECORD_WRITER_H_
#define KX_TOOLKIT_RECORD_WRITER_H_

#include <cstdint>
#include <vector>

#include "tracking/record_layout.h"

namespace kx::toolkit {

// Why a value could not be stored as given.
enum class FieldProblem {
  Exact,       // stored exactly, to the fixed-point step
  AboveRange,  // rounded above 32767 raw units: stored as 32767
  BelowRange,  // rounded below -32768 raw units: stored as -32768
  NotANumber,  // NaN: stored as 0
};

// A raw int16 value and whether it had to be saturated to get there.
struct FixedValue {
  int16_t raw;
  FieldProblem problem;
};

// value / step rounded to the nearest integer, ties to even (IEEE 754's
// default rounding: C's nearbyint, Python's round, NumPy's rint), then
// saturated to int16. The steps are powers of two, so the division is exact
// and the only rounding is the final one. Infinities saturate.
FixedValue ToFixed(double value, double step);

// One frame of tracker output as floats.
struct TrackerFrame {
  uint32_t version = 2;      // record version: 1 or 2
  uint32_t pointCount = 22;  // 14 or 22: which point layout the record uses
  // Coordinates by position in PointLayout22 (the 14-point layout is a
  // subset, so a frame keeps its points whatever pointCount says), in the
  // tracker's image units; stored rounded to integers.
  float x[MaxPointCount] = {};
  float y[MaxPointCount] = {};
  // Track parameters by storage index (the order of TrackParamIds), in
  // natural units: pixels (4, 5), scale (6), radians (60, 61, 62), eye
  // openness (9, 10).
  float params[TrackParamCount] = {};

  // Throw std::invalid_argument for an ID outside the 22-point layout or an
  // unknown parameter.
  void SetPoint(FeaturePointId id, float px, float py);
  void SetParam(TrackParamId id, float value);
  float PointX(FeaturePointId id) const;
  float PointY(FeaturePointId id) const;
  float Param(TrackParamId id) const;
};

// Which field a saturation report is about.
enum class FieldKind { PointX, PointY, Param };

// A field the writer could not store as given.
struct SaturatedField {
  FieldKind kind;
  int32_t id;    // FeaturePointId, or TrackParamId for Param
  double value;  // what the frame asked for, in its natural unit
  int16_t raw;   // what the record holds
  FieldProblem problem;
};

struct EncodedRecord {
  std::vector<uint8_t> bytes;
  // Empty when every field was stored to the fixed-point step.
  std::vector<SaturatedField> saturated;
};

// A well-formed record: the version's header, then the point block right
// behind it. Throws std::invalid_argument for a version or point count that
// has no layout. Out-of-range values are saturated, never wrapped, and
// listed in the result.
EncodedRecord EncodeRecord(const TrackerFrame& frame);

// A record's fields as the raw integers that go on the wire, placed exactly
// as given, consistent or not: EncodeRecord fills one from a frame, and the
// unit tests' builder fills one to make malformed records.
struct RawRecordFields {
  uint32_t version = 2;           // the value of the version field
  uint32_t blockOffsetField = 0;  // the value of the point block offset field
  uint32_t blockSizeField = 0;    // the value of the point block size field
  uint32_t blockOffset = 0;       // where the coordinates are written
  int16_t params[TrackParamCount] = {};  // raw, storage order
  std::vector<int16_t> coords;           // x0, y0, x1, y1, ... raw
};

// Writes the fields into `out` at the offsets of `header` (the parameters'
// places depend on the version). Bytes that would land at or past
// out.size() are dropped, so a record cut short keeps what fits; every other
// byte of `out` is left as it was.
void PlaceRecordFields(const RawRecordFields& fields,
                       const RecordVersion& header, std::vector<uint8_t>& out);

// Little-endian writers; bytes at or past out.size() are dropped.
void PutU32Le(std::vector<uint8_t>& out, uint64_t offset, uint32_t value);
void PutI16Le(std::vector<uint8_t>& out, uint64_t offset, int16_t value);

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_RECORD_WRITER_H_
