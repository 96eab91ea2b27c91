// Bringing one record into a frame slot: decode, then calibrate or normalize.
#ifndef KX_TRACKING_FRAME_LOADER_H_
#define KX_TRACKING_FRAME_LOADER_H_

#include <cstdint>

#include "tracking/frame_store.h"

namespace kx {

// A reference pass decodes the record and calibrates on it (CalibrateFrame);
// a current pass decodes it and leaves each coordinate's displacement from
// the reference and the eye measures' closure ratios in the slot. Without a
// viewport width or a scale a current pass keeps the decoded values and
// returns KX_RESULT_NOT_CALIBRATED. `width` is the stored viewport width.
int32_t LoadFrame(FrameStore& store, float width, const uint8_t* packet,
                  uint32_t size, FrameSlot slot);

}  // namespace kx

#endif  // KX_TRACKING_FRAME_LOADER_H_
