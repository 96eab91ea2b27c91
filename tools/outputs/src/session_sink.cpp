/*
 * Appends fed records to a session through a writer made on first need, so whichever call makes it
 * fixes the viewport and the format version. Checkpoints run from Record, or from a caller's own
 * CheckpointWhenDue.
 */
#include "kx_outputs/session_sink.h"

#include <utility>

namespace kx::outputs {

SessionSink::SessionSink(const std::string& path,
                         const std::vector<toolkit::FileId>& inputs,
                         std::function<Clock::time_point()> now)
    : path_(path),
      file_(path, inputs),
      now_(std::move(now)),
      lastCheckpoint_(now_()) {}

void SessionSink::Begin(const toolkit::Viewport& viewport) {
  // A later Begin keeps the first writer and its viewport.
  if (!writer_) writer_.emplace(file_.stream(), viewport, Version());
  pending_ = true;
}

uint32_t SessionSink::Version() const {
  return file_.direct() ? toolkit::SessionFormatVersion
                        : toolkit::OldestSessionFormatVersion;
}

void SessionSink::Start() { neutralNext_ = true; }

void SessionSink::Record(uint64_t timestampUs,
                         const std::vector<uint8_t>& record) {
  // A run that never said its viewport writes the default one, as a
  // session of no frames does.
  if (!writer_) writer_.emplace(file_.stream(), toolkit::Viewport{}, Version());
  writer_->Append(timestampUs, record, neutralNext_);
  // One Start marks one entry, however often it was called before this Record.
  neutralNext_ = false;
  pending_ = true;
  CheckpointWhenDue();
}

void SessionSink::CheckpointWhenDue() {
  if (!pending_) return;
  const Clock::time_point now = now_();
  // Too early, pending_ stays set, so a later call makes the checkpoint.
  if (now - lastCheckpoint_ < SessionCheckpointInterval) return;
  file_.Checkpoint();
  lastCheckpoint_ = now;
  pending_ = false;
}

void SessionSink::Flush() {
  // Finish needs a writer even when nothing was recorded.
  if (!writer_) writer_.emplace(file_.stream(), toolkit::Viewport{}, Version());
  writer_->Finish();
}

void SessionSink::Commit() { file_.Commit(); }

}  // namespace kx::outputs
