// The records a run fed to the mapper, as a session file that replays to
// the same results.
#ifndef KX_OUTPUTS_SESSION_SINK_H_
#define KX_OUTPUTS_SESSION_SINK_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::outputs {

// Longest time an entry waits in memory before it is handed to the system
// and asked onto the disk: a run cut off (a crash, SIGKILL, a power loss)
// loses at most this much of its session.
constexpr std::chrono::milliseconds SessionCheckpointInterval{500};

// The whole run, every start of the mapper included: the record of each new
// neutral is marked so (format version 2), and a run that never starts
// again keeps to version 1, byte for byte as before. A file is written as
// version 1 and its header rewritten at the first new start; an output
// that cannot be rewritten (a pipe, standard output) is version 2 from the
// start. The file is claimed at once; the header is written at Begin and
// each entry as it comes, so that memory stays flat however long the run. Until
// Commit the entries sit in the temporary file beside the target, where a run
// cut off leaves every entry up to its last checkpoint
// (`kxmap repair` makes a complete session of them); Flush writes the end
// marker.
class SessionSink : public FrameSink {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` tells the time that checkpoints go by.
  SessionSink(const std::string& path,
              const std::vector<toolkit::FileId>& inputs,
              std::function<Clock::time_point()> now = Clock::now);

  void Begin(const toolkit::Viewport& viewport) override;
  void Start() override;
  void Record(uint64_t timestampUs,
              const std::vector<uint8_t>& record) override;
  void Flush() override;
  void Commit() override;
  std::vector<OutputClaim> claims() const override {
    return {{"--session", path_, &file_}};
  }

 private:
  void Take(const FrameResult&, const FramePicture*) override {
    CheckpointWhenDue();
  }
  void CheckpointWhenDue();
  // The version the header starts with.
  uint32_t Version() const;

  std::string path_;
  toolkit::OutputFile file_;
  std::function<Clock::time_point()> now_;
  std::optional<toolkit::SessionWriter> writer_;  // from Begin on
  bool neutralNext_ = false;  // the next record is the one Start was given
  bool pending_ = false;      // written since the last checkpoint
  Clock::time_point lastCheckpoint_;
};

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_SESSION_SINK_H_
