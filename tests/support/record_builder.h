// Builds tracker records for tests in a line or two: any version, block
// offset, padding, point count and raw field values, well-formed or not.
#ifndef KX_TESTS_SUPPORT_RECORD_BUILDER_H_
#define KX_TESTS_SUPPORT_RECORD_BUILDER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "tracking/record_layout.h"

namespace kx::test {

// Raw coordinate units per unit of the neutral face's anchor spread: the
// anchors of NeutralFace lie 1000 units from their centroid, so a point moved
// by 100 raw units has a normalized displacement of 0.1.
constexpr int FaceUnit = 1000;

// Viewport that NeutralFace's head parameters are centred in.
constexpr uint32_t TestWidth = 640;
constexpr uint32_t TestHeight = 480;

class RecordBuilder {
 public:
  explicit RecordBuilder(uint32_t pointCount = 22);

  // A neutral face: anchors at spread FaceUnit around the origin, every other
  // point at a distinct position, eye measures 1.0, head centred in the test
  // viewport at scale 1, angles 0.
  static RecordBuilder NeutralFace(uint32_t pointCount = 22,
                                   uint32_t version = 1);

  RecordBuilder& Version(uint32_t version);
  // Where the point block starts; by default right after the header.
  RecordBuilder& BlockOffset(uint32_t offset);
  // Overrides the point block size field (the block written stays as is).
  RecordBuilder& BlockSizeField(uint32_t bytes);
  // Overrides the block offset field (the block is written at BlockOffset).
  RecordBuilder& BlockOffsetField(uint32_t offset);
  // Bytes appended after the point block.
  RecordBuilder& Trailing(uint32_t bytes);
  // Fill of reserved bytes, gaps and trailing bytes.
  RecordBuilder& Fill(uint8_t value);
  // Cuts the record to (or pads it up to) exactly this many bytes.
  RecordBuilder& Size(uint32_t bytes);

  // Raw int16 coordinates of the point at a block position, or with an ID.
  RecordBuilder& PointAt(uint32_t position, int16_t x, int16_t y);
  RecordBuilder& Point(FeaturePointId id, int16_t x, int16_t y);
  // Moves a point by (dx, dy) units of the neutral face (see FaceUnit).
  RecordBuilder& Move(FeaturePointId id, double dx, double dy);
  // Raw int16 value of a track parameter.
  RecordBuilder& RawParam(TrackParamId id, int16_t raw);
  // A track parameter in its natural unit, rounded to the fixed-point step.
  RecordBuilder& Param(TrackParamId id, double value);

  std::vector<uint8_t> Build() const;

 private:
  int PositionOf(FeaturePointId id) const;

  uint32_t version_ = 1;
  uint32_t pointCount_;
  std::optional<uint32_t> blockOffset_;
  std::optional<uint32_t> blockSizeField_;
  std::optional<uint32_t> blockOffsetField_;
  std::optional<uint32_t> size_;
  uint32_t trailing_ = 0;
  uint8_t fill_ = 0;
  std::vector<int16_t> coords_;
  int16_t params_[TrackParamCount] = {};
};

}  // namespace kx::test

#endif  // KX_TESTS_SUPPORT_RECORD_BUILDER_H_
