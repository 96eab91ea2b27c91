// Validation and decoding of one tracker record into a frame slot.
#ifndef KX_TRACKING_PACKET_DECODER_H_
#define KX_TRACKING_PACKET_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "tracking/byte_reader.h"
#include "tracking/frame_store.h"

namespace kx {

// Checks the record and stores its points and parameters, as decoded, in
// `slot`. A reference pass also records the layout. Returns 0 or the
// refusal's result code; a refused record writes nothing, except that a
// reference record with an unsupported point count leaves that count
// recorded (so later current passes are refused until a good Start).
int32_t DecodePacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                     FrameSlot slot);

// The two halves of DecodePacket, for a caller that turns the coordinates
// into something else on their way into the slot.

// Where the checks found the parts of an accepted record.
struct CheckedPacket {
  const uint8_t* packet;
  const RecordVersion* version;
  const uint8_t* block;
  uint32_t pointCount;
};

// DecodePacket's checks, with its layout writes on a reference pass: 0 and
// `checked` filled in, or the refusal's code.
int32_t CheckPacket(FrameStore& store, const uint8_t* packet, uint32_t size,
                    FrameSlot slot, CheckedPacket& checked);

// Coordinate j of a checked record's block as decoded: x of the point at
// position j / 2 for even j, y for odd j.
inline float DecodeCoordinate(const CheckedPacket& checked, size_t j) {
  return static_cast<float>(ReadI16Le(checked.block + 2 * j));
}

// Stores the record's eight parameters, converted, in `slot`.
void DecodeParams(FrameStore& store, const CheckedPacket& checked,
                  FrameSlot slot);

}  // namespace kx

#endif  // KX_TRACKING_PACKET_DECODER_H_
