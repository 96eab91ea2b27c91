// The 18 output channels: catalogue index, name and channel ID.
#ifndef KX_SOLVE_CHANNEL_CATALOGUE_H_
#define KX_SOLVE_CHANNEL_CATALOGUE_H_

#include <cstdint>
#include <iterator>

#include "KX_IExpressionMapper.h"

namespace kx {

using ChannelId = int32_t;
constexpr uint32_t ChannelCount = KX_CHANNEL_COUNT;

// Channel names by catalogue index; the index is also the weight's index.
extern const char* const ChannelNames[ChannelCount];

// Channel IDs by catalogue index: index + 1, except the two mouth pulls,
// whose IDs are swapped (index 16 "MTMouthPullL" carries 18).
constexpr ChannelId ChannelIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                    10, 11, 12, 13, 14, 15, 16, 18, 17};
static_assert(std::size(ChannelIds) == ChannelCount);

// Index of the first catalogue entry carrying `id`, or -1 (value dropped).
// Solvers resolve their targets with it at compile time, so a frame scans
// nothing.
constexpr int ChannelIndex(ChannelId id) {
  for (uint32_t i = 0; i < ChannelCount; ++i) {
    if (ChannelIds[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// Index of the first mouth channel; the ten mouth weights follow it.
constexpr uint32_t FirstMouthChannel = 8;

}  // namespace kx

#endif  // KX_SOLVE_CHANNEL_CATALOGUE_H_
