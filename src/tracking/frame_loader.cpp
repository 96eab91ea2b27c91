#include "tracking/frame_loader.h"

#include "KX_IExpressionMapper.h"
#include "tracking/calibration.h"
#include "tracking/packet_decoder.h"

namespace kx {
namespace {

// Eye measures become closure ratios; the other parameters stay as decoded.
constexpr TrackParamId EyeMeasureIds[] = {9, 10};
// Their storage indices: every reference pass records the list TrackParamIds.
constexpr int EyeMeasureIndices[] = {TrackParamIndex(EyeMeasureIds[0]),
                                     TrackParamIndex(EyeMeasureIds[1])};
static_assert(EyeMeasureIndices[0] >= 0 && EyeMeasureIndices[1] >= 0);

// A current coordinate's displacement from the reference, in reference
// units. The product is rounded to float before the difference, so decoding
// in one pass gives the bits of scaling and subtracting in two.
inline float Displacement(float decoded, float scale, float reference) {
  const float scaled = decoded * scale;
  return scaled - reference;
}

void ToClosureRatios(FrameStore& store) {
  // Without a recorded parameter list no entry is an eye measure.
  if (store.paramCount != TrackParamCount) return;
  for (int i : EyeMeasureIndices) {
    const float r = store.params[ReferenceSlot][i];
    float& p = store.params[CurrentSlot][i];
    p = r > 0.0f ? 1.0f - p / r : 0.0f;
  }
}

}  // namespace

int32_t LoadFrame(FrameStore& store, float width, const uint8_t* packet,
                  uint32_t size, FrameSlot slot) {
  if (slot == ReferenceSlot || width == 0.0f || store.scale == 0.0f) {
    // Calibration, or a refusal that leaves the decoded values in the slot.
    const int32_t decoded = DecodePacket(store, packet, size, slot);
    if (decoded != KX_RESULT_SUCCESS) return decoded;
    if (slot != ReferenceSlot) return KX_RESULT_NOT_CALIBRATED;
    return CalibrateFrame(store, width);
  }
  // A calibrated current pass, the per-frame path: each coordinate goes
  // from the record straight to its displacement in one pass over the block.
  CheckedPacket checked;
  const int32_t result = CheckPacket(store, packet, size, slot, checked);
  if (result != KX_RESULT_SUCCESS) return result;
  float* coords = store.coords[CurrentSlot];
  const float* reference = store.coords[ReferenceSlot];
  const float scale = store.scale;
  // A size_t index lets the compiler vectorize the loop.
  const size_t coordCount = 2 * size_t{checked.pointCount};
  for (size_t j = 0; j < coordCount; ++j) {
    coords[j] = Displacement(DecodeCoordinate(checked, j), scale, reference[j]);
  }
  DecodeParams(store, checked, CurrentSlot);
  ToClosureRatios(store);
  return KX_RESULT_SUCCESS;
}

}  // namespace kx
