// Validation and decoding of one tracker record into a frame slot.
#ifndef KX_TRACKING_PACKET_DECODER_H_
#define KX_TRACKING_PACKET_DECODER_H_

#include <cstdint>

#include "tracking/frame_store.h"

namespace kx {

// Checks the record and stores its points and parameters, as decoded, in
// `slot`. A reference pass also records the layout. Returns 0 or the
// refusal's result code; a refused record writes nothing, except that a
// reference record with an unsupported point count leaves that count
// recorded (so later current passes are refused until a good Start).
int32_t DecodePacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                     FrameSlot slot);

}  // namespace kx

#endif  // KX_TRACKING_PACKET_DECODER_H_
