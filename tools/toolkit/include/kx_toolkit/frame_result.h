// One frame as the mapper leaves it: what every output of the tools is
// handed, whichever front end or session the records came from.
#ifndef KX_TOOLKIT_FRAME_RESULT_H_
#define KX_TOOLKIT_FRAME_RESULT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "KX_IExpressionMapper.h"

namespace kx::toolkit {

// x, y, z, pitch, yaw, roll, as KX_HeadPose holds them.
constexpr size_t PoseValueCount = 6;

// Names of the six pose values, in PoseValues' order.
constexpr const char* PoseColumns[] = {"x", "y", "z", "pitch", "yaw", "roll"};
static_assert(std::size(PoseColumns) == PoseValueCount);

// The pose as its values in that order, and back.
inline std::array<float, PoseValueCount> PoseValues(const KX_HeadPose& p) {
  return {p.x, p.y, p.z, p.pitch, p.yaw, p.roll};
}
inline KX_HeadPose PoseFromValues(const float* values) {
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Result of a frame in which no face was found. The mapper was not fed:
// the weights and the pose are those of the last frame it was fed. Result
// codes of the library are 0 or positive.
constexpr int32_t NoFaceResult = -1;

// What the mapper holds after one record. After a refused record (code not
// 0) the weights and the pose are those of the last good frame, as the
// library keeps them.
struct FrameResult {
  uint64_t frame = 0;
  uint64_t timestampUs = 0;
  int32_t code = 0;
  const float* weights = nullptr;  // KX_CHANNEL_COUNT values, the mapper's own
  KX_HeadPose pose{};
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_FRAME_RESULT_H_
