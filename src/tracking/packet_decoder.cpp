#include "tracking/packet_decoder.h"

#include "KX_IExpressionMapper.h"
#include "tracking/byte_reader.h"

namespace kx {
namespace {

// Every refusal of a record passes through here: the one place to break on.
constexpr int32_t Refuse(int32_t code) { return code; }

}  // namespace

int32_t DecodePacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                     FrameSlot slot) {
  if (packet == nullptr || size < VersionFieldSize) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }
  const RecordVersion* version =
      FindRecordVersion(ReadU32Le(packet + VersionOffset));
  if (version == nullptr) return Refuse(KX_RESULT_UNSUPPORTED);
  if (size < version->headerSize) return Refuse(KX_RESULT_INVALID_ARGUMENT);

  const uint32_t blockSize = ReadU32Le(packet + BlockSizeOffset);
  if (blockSize == 0 || blockSize % BytesPerPoint != 0) {
    return Refuse(KX_RESULT_INVALID_ARGUMENT);
  }
  const uint32_t blockOffset = ReadU32Le(packet + BlockOffsetOffset);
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
    for (uint32_t i = 0; i < pointCount; ++i) store.pointIds[i] = layout->ids[i];
    store.paramCount = TrackParamCount;
    for (uint32_t i = 0; i < TrackParamCount; ++i) {
      store.paramIds[i] = TrackParamIds[i];
    }
  } else if (layout == nullptr || pointCount != store.pointCount) {
    return Refuse(KX_RESULT_UNSUPPORTED);
  }

  const uint8_t* block = packet + blockOffset;
  float* coords = store.coords[slot];
  for (uint32_t j = 0; j < 2 * pointCount; ++j) {
    coords[j] = static_cast<float>(ReadI16Le(block + 2 * j));
  }
  float* params = store.params[slot];
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    params[i] = static_cast<float>(ReadI16Le(packet + version->paramOffsets[i])) *
                TrackParamScales[i];
  }
  return KX_RESULT_SUCCESS;
}

}  // namespace kx
