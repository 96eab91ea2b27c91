// Calibration on the neutral record: the anchors' spread and the scale.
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

// Runs after DecodePacket succeeded on the reference slot: measures the
// anchors' spread and sets the scale, then scales the reference coordinates.
// A degenerate spread returns KX_RESULT_UNSUPPORTED and keeps the old scale;
// a `width` (the stored viewport width) of 0 returns KX_RESULT_NOT_CALIBRATED
// with the scale stored and the coordinates as decoded.
int32_t CalibrateFrame(FrameStore& store, float width);

}  // namespace kx

#endif  // KX_TRACKING_CALIBRATION_H_
