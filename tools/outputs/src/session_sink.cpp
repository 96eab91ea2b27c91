#include "kx_outputs/session_sink.h"

namespace kx::outputs {

SessionSink::SessionSink(const std::string& path,
                         const std::vector<toolkit::FileId>& inputs)
    : file_(path, inputs) {}

void SessionSink::Begin(const toolkit::Viewport& viewport) {
  viewport_ = viewport;
}

void SessionSink::Start() { ++starts_; }

void SessionSink::Record(uint64_t timestampUs,
                         const std::vector<uint8_t>& record) {
  if (starts_ <= 1) records_.emplace_back(timestampUs, record);
}

void SessionSink::Flush() {
  if (written_) return;
  toolkit::SessionWriter session(file_.stream(), viewport_);
  for (const auto& [t, record] : records_) session.Append(t, record);
  session.Finish();
  written_ = true;
}

void SessionSink::Commit() { file_.Commit(); }

}  // namespace kx::outputs
