/*
 * Checks one record against the wire format and converts its int16 fields to floats in a frame
 * slot. CheckPacket makes every refusal and fills a CheckedPacket that points into the caller's
 * bytes; DecodePacket and DecodeParams then read through it without further bounds tests, so those
 * bytes must outlive it. A reference pass also writes the point and parameter lists into the
 * store. Current passes are held to that point count, so they are refused until a reference pass
 * has recorded one.
 */
#include "tracking/packet_decoder.h"

#include "KX_IExpressionMapper.h"

namespace kx {
namespace {

// Every refusal of a record passes through here: the one place to break on.
constexpr int32_t Refuse(int32_t code) { return code; }

}  // namespace

int32_t CheckPacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                    FrameSlot slot, CheckedPacket& checked) {
  if (packet == nullptr || size < VersionFieldSize) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }
  const RecordVersion* version =
      FindRecordVersion(ReadU32Le(packet + VersionOffset));
  if (version == nullptr) return Refuse(KX_RESULT_UNSUPPORTED);
  // Covers the block fields read next and, as the parameter offsets lie inside the header, the
  // reads in DecodeParams.
  if (size < version->headerSize) return Refuse(KX_RESULT_INVALID_ARGUMENT);

  const uint32_t blockSize = ReadU32Le(packet + BlockSizeOffset);
  if (blockSize == 0 || blockSize % BytesPerPoint != 0) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }
  const uint32_t blockOffset = ReadU32Le(packet + BlockOffsetOffset);
  // The block may not overlap the header. In version 1 with a 56-byte block and size 92, offset 36
  // passes and 37 fails the range test below.
  if (blockOffset < version->headerSize) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }
  // Subtract from the known size: offset + size could wrap around 32 bits.
  if (blockSize > size || blockOffset > size - blockSize) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }

  const uint32_t pointCount = blockSize / BytesPerPoint;
  const PointLayout* layout = FindPointLayout(pointCount);
  if (slot == ReferenceSlot) {
    store.pointCount = pointCount;
    if (layout == nullptr) return Refuse(KX_RESULT_UNSUPPORTED);
    for (uint32_t i = 0; i < pointCount; ++i)
      store.pointIds[i] = layout->ids[i];
    store.paramCount = TrackParamCount;
    for (uint32_t i = 0; i < TrackParamCount; ++i) {
      store.paramIds[i] = TrackParamIds[i];
    }
  } else if (layout == nullptr || pointCount != store.pointCount) {
    // Current coordinates are paired by index with the reference ones, so the counts must agree.
    return Refuse(KX_RESULT_UNSUPPORTED);
  }

  checked = {packet, version, packet + blockOffset, pointCount};
  return KX_RESULT_SUCCESS;
}

void DecodeParams(FrameStore& store, const CheckedPacket& checked,
                  FrameSlot slot) {
  float* params = store.params[slot];
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    const uint8_t* field = checked.packet + checked.version->paramOffsets[i];
    // A raw 4096 in an eye measure becomes 4096 * 2^-12 = 1.0.
    params[i] = static_cast<float>(ReadI16Le(field)) * TrackParamScales[i];
  }
}

int32_t DecodePacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                     FrameSlot slot) {
  CheckedPacket checked;
  const int32_t result = CheckPacket(store, packet, size, slot, checked);
  if (result != KX_RESULT_SUCCESS) return result;
  float* coords = store.coords[slot];
  const size_t coordCount = 2 * size_t{checked.pointCount};
  for (size_t j = 0; j < coordCount; ++j) {
    coords[j] = DecodeCoordinate(checked, j);
  }
  DecodeParams(store, checked, slot);
  return KX_RESULT_SUCCESS;
}

}  // namespace kx
