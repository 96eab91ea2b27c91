// Calibration on the neutral record and normalization of the current frame.
#ifndef KX_TRACKING_CALIBRATION_H_
#define KX_TRACKING_CALIBRATION_H_

#include <cstdint>
#include <iterator>

#include "tracking/frame_store.h"

namespace kx {

constexpr uint32_t AnchorPointCount = 8;
// Points whose spread in the neutral record sets the normalization scale, in
// the order their coordinates are summed. Both layouts carry all eight.
constexpr FeaturePointId AnchorPoints[] = {106, 109, 114, 115,
                                           116, 117, 128, 129};
static_assert(std::size(AnchorPoints) == AnchorPointCount);

// Runs after DecodePacket succeeded on `slot`. A reference pass measures the
// anchors' spread and sets the scale; every pass scales its coordinates; a
// current pass turns them into displacements from the reference and the two
// eye measures into closure ratios. `width` is the stored viewport width.
int32_t CalibrateFrame(FrameStore& store, float width, FrameSlot slot);

// The whole of bringing a record into a slot: decode, then calibrate.
int32_t LoadFrame(FrameStore& store, float width, const uint8_t* packet,
                  uint32_t size, FrameSlot slot);

}  // namespace kx

#endif  // KX_TRACKING_CALIBRATION_H_
