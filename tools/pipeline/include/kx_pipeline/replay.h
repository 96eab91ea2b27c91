// The one loop that drives a mapper for every front end: Start on a
// neutral record, Update on every frame with a face, a frame without one
// passed on unfed, new starts on another face, and the refusals counted.
// Replay, the tracker and the page's module all run their frames through
// MapperDriver, and every output hears of each frame from it.
#ifndef KX_PIPELINE_REPLAY_H_
#define KX_PIPELINE_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/frame_result.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

using toolkit::FrameResult;
using toolkit::NoFaceResult;

class MapperDriver {
 public:
  // Frames go to `sink`, which must outlive the driver; null: nowhere.
  explicit MapperDriver(outputs::FrameSink* sink = nullptr);

  // Once, before the first frame: the viewport that Start passes on.
  void Begin(const toolkit::Viewport& viewport);
  // Starts the mapper, or starts it again, on a neutral record stamped
  // `timestampUs`; the outputs get the record. Returns the library's code.
  int32_t Start(uint64_t timestampUs, const std::vector<uint8_t>& record);
  // The frame whose own record Start has just been given: its result is
  // Start's, and the record is not fed again.
  const FrameResult& Started(uint64_t frame, uint64_t timestampUs);
  // Updates the mapper with a frame's record.
  const FrameResult& Update(uint64_t frame, uint64_t timestampUs,
                            const std::vector<uint8_t>& record);
  // A frame without a face: the mapper is not fed (code NoFaceResult).
  const FrameResult& Lost(uint64_t frame, uint64_t timestampUs);
  // Hands the frame on to the outputs with `picture` (for those that draw).
  void Emit(const outputs::FramePicture* picture = nullptr);

  const char* const* channelNames() const { return names_; }
  const toolkit::Viewport& viewport() const { return viewport_; }
  const FrameResult& last() const { return result_; }
  bool started() const { return starts_ != 0; }
  uint64_t frameCount() const { return frames_; }
  uint64_t lostCount() const { return lost_; }
  // Frames whose result is a refusal.
  uint64_t refusedCount() const { return refused_; }
  // Refusals by result code, of Start and Update alike.
  const std::map<int32_t, uint64_t>& refusals() const { return refusals_; }

 private:
  const FrameResult& Result(uint64_t frame, uint64_t timestampUs, int32_t code);
  int32_t Count(int32_t code);

  toolkit::Mapper mapper_;
  outputs::FrameSink* sink_;
  toolkit::Viewport viewport_;
  const char* const* names_;
  FrameResult result_;
  int32_t startCode_ = 0;
  uint64_t starts_ = 0;
  uint64_t frames_ = 0;
  uint64_t lost_ = 0;
  uint64_t refused_ = 0;
  std::map<int32_t, uint64_t> refusals_;
};

// A session's records through one mapper, as a host feeds them: Start with
// the viewport on the first record and on every record marked a new
// neutral, Update on every other.
class Replayer {
 public:
  explicit Replayer(const toolkit::Viewport& viewport);
  const FrameResult& Feed(uint64_t timestampUs, const uint8_t* record,
                          size_t size, bool neutral = false);
  const FrameResult& Feed(const toolkit::SessionRecord& record) {
    return Feed(record.timestampUs, record.bytes.data(), record.bytes.size(),
                record.neutral);
  }

  const char* const* channelNames() const { return driver_.channelNames(); }
  uint64_t frameCount() const { return driver_.frameCount(); }
  uint64_t refusedCount() const { return driver_.refusedCount(); }
  const std::map<int32_t, uint64_t>& refusals() const {
    return driver_.refusals();
  }

 private:
  MapperDriver driver_;
  std::vector<uint8_t> record_;  // the record fed, reused
};

// Feeds one entry of a session and hands its frame to `sink`, telling it
// first of a start on a neutral entry (Start, then Started with the pose
// the mapper gave), as a run tells its outputs.
const FrameResult& ReplayEntry(Replayer& replayer,
                               const toolkit::SessionRecord& record,
                               outputs::FrameSink& sink);

// Replays every record of `reader` through `replayer` into `sink`, then
// flushes it. `progress`, if given, is called every few thousand frames
// with the bytes read so far. Throws toolkit::SessionError for a faulty
// file (the rows before the fault are written).
void ReplaySession(
    toolkit::SessionReader& reader, Replayer& replayer,
    outputs::FrameSink& sink,
    const std::function<void(uint64_t bytesRead)>& progress = {});

// "N frames, none refused" or "N frames, M refused:" followed by one line per
// result code with its count and meaning.
void PrintRefusals(const Replayer& replayer, std::ostream& out);
// One line per result code: how many frames it refused and what it means.
void PrintRefusalCounts(const std::map<int32_t, uint64_t>& refusals,
                        std::ostream& out);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_REPLAY_H_
