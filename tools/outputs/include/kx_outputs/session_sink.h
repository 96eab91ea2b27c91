// The records a run fed to the mapper, as a session file that replays to
// the same results.
#ifndef KX_OUTPUTS_SESSION_SINK_H_
#define KX_OUTPUTS_SESSION_SINK_H_

#include <string>
#include <utility>
#include <vector>

#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::outputs {

// A session has one neutral face: it ends where the mapper starts again
// on another one. The file is claimed at once and written on Flush.
class SessionSink : public FrameSink {
 public:
  SessionSink(const std::string& path,
              const std::vector<toolkit::FileId>& inputs);

  void Begin(const toolkit::Viewport& viewport) override;
  void Start() override;
  void Record(uint64_t timestampUs,
              const std::vector<uint8_t>& record) override;
  void Flush() override;
  void Commit() override;

 private:
  void Take(const FrameResult&, const FramePicture*) override {}

  toolkit::OutputFile file_;
  toolkit::Viewport viewport_;
  uint64_t starts_ = 0;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> records_;
  bool written_ = false;
};

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_SESSION_SINK_H_
