// How mapper_fuzzer.cpp reads its input as a session of calls; the seed
// corpus generator writes the same format. All integers little-endian.
//
//   viewport            width u16, height u16, fov selector u8
//   record              length u16, then that many bytes
//   session             viewport, record (the Start), then operations
//   operation           op u8, then its arguments:
//     OpUpdate          record
//     OpUpdateByte      position u16, value u8: the last record with one
//                       byte replaced
//     OpUpdateResized   size u16: the last record cut or zero-padded
//     OpUpdateField     field u8, value u32: the last record with one of
//                       its u32 header fields (version, block offset, block
//                       size) replaced
//     OpReset
//     OpGetHeadPose     null u8: odd asks with a null pose
//     OpStart           viewport, record
//     OpUpdateNull      size u16: Update with a null packet
// A read past the end of the input yields zeros, so every input is a
// session.
#ifndef KX_FUZZ_FUZZ_INPUT_H_
#define KX_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#include "tracking/record_layout.h"

namespace kx::fuzz {

enum Op : uint8_t {
  OpUpdate,
  OpUpdateByte,
  OpUpdateResized,
  OpUpdateField,
  OpReset,
  OpGetHeadPose,
  OpStart,
  OpUpdateNull,
  OpCount
};

// Header fields an OpUpdateField may overwrite, by field selector.
constexpr uint32_t MutableFieldOffsets[] = {VersionOffset, BlockOffsetOffset,
                                            BlockSizeOffset};

// Selectors below this draw a field of view in [0, pi): selector * pi / 250.
constexpr uint8_t FovSteps = 250;
// Selectors from FovSteps on: values Start must refuse (negative, NaN,
// infinite) and the edges it must accept (exactly 0, the float above pi).
constexpr float EdgeFovs[] = {-0.1f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -0.0f,
                              0.0f,
                              3.14159274f};
static_assert(FovSteps + std::size(EdgeFovs) == 256);

inline float FovOf(uint8_t selector) {
  if (selector < FovSteps) {
    return static_cast<float>(selector) * (3.14159265358979f / FovSteps);
  }
  return EdgeFovs[selector - FovSteps];
}

// Consumes the input front to back.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return used_ >= size_; }

  uint8_t U8() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() {
    return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16);
  }

  // Up to `length` bytes, fewer at the end of the input.
  const uint8_t* Bytes(size_t length, size_t* got) {
    const size_t left = size_ - (used_ < size_ ? used_ : size_);
    *got = length < left ? length : left;
    const uint8_t* start = data_ + (used_ < size_ ? used_ : size_);
    used_ += *got;
    return start;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace kx::fuzz

#endif  // KX_FUZZ_FUZZ_INPUT_H_
