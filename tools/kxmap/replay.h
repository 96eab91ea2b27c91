// Runs a sequence of records through one mapper, as a host would: Start with
// the viewport on the first record, Update on every other, and keeps count
// of the refusals.
#ifndef KX_TOOLS_KXMAP_REPLAY_H_
#define KX_TOOLS_KXMAP_REPLAY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>

#include "KX_IExpressionMapper.h"
#include "kx_toolkit/session_file.h"
#include "mapper.h"

namespace kx::kxmap {

// x, y, z, pitch, yaw, roll, as KX_HeadPose holds them.
constexpr size_t PoseValueCount = 6;

// The pose as its values in that order, and back.
inline std::array<float, PoseValueCount> PoseValues(const KX_HeadPose& p) {
  return {p.x, p.y, p.z, p.pitch, p.yaw, p.roll};
}
inline KX_HeadPose PoseFromValues(const float* values) {
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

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

class Replayer {
 public:
  explicit Replayer(const toolkit::Viewport& viewport);

  const FrameResult& Feed(uint64_t timestampUs, const uint8_t* record,
                          size_t size);

  const char* const* channelNames() const { return names_; }
  uint64_t frameCount() const { return frames_; }
  uint64_t refusedCount() const { return refused_; }
  // Refused frames by result code.
  const std::map<int32_t, uint64_t>& refusals() const { return refusals_; }

 private:
  Mapper mapper_;
  toolkit::Viewport viewport_;
  const char* const* names_;
  FrameResult result_;
  uint64_t frames_ = 0;
  uint64_t refused_ = 0;
  std::map<int32_t, uint64_t> refusals_;
};

class FrameWriter;

// Replays every record of `reader` through `replayer` into `writer`, then
// flushes it. `progress`, if given, is called every few thousand frames with
// the bytes read so far. Throws toolkit::SessionError for a faulty file
// (the rows before the fault are written).
void ReplaySession(
    toolkit::SessionReader& reader, Replayer& replayer, FrameWriter& writer,
    const std::function<void(uint64_t bytesRead)>& progress = {});

// "N frames, none refused" or "N frames, M refused:" followed by one line per
// result code with its count and meaning.
void PrintRefusals(const Replayer& replayer, std::ostream& out);
// One line per result code: how many frames it refused and what it means.
void PrintRefusalCounts(const std::map<int32_t, uint64_t>& refusals,
                        std::ostream& out);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_REPLAY_H_
