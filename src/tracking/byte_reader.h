// Little-endian readers for record fields. Records carry no alignment, so the
// integers are assembled from bytes rather than read through a cast pointer.
#ifndef KX_TRACKING_BYTE_READER_H_
#define KX_TRACKING_BYTE_READER_H_

#include <cstdint>

namespace kx {

inline uint32_t ReadU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t ReadI16Le(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0]) |
                              (static_cast<uint16_t>(p[1]) << 8));
}

}  // namespace kx

#endif  // KX_TRACKING_BYTE_READER_H_
