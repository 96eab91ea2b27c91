#include "kx_outputs/frame_sink.h"

#include <utility>

namespace kx::outputs {

void FrameSink::Begin(const toolkit::Viewport&) {}
void FrameSink::Start() {}
void FrameSink::Record(uint64_t, const std::vector<uint8_t>&) {}
void FrameSink::Flush() {}
void FrameSink::Commit() {}
uint64_t FrameSink::undelivered() const { return 0; }

void FrameSinks::Add(std::unique_ptr<FrameSink> sink) {
  if (sink) sinks_.push_back(std::move(sink));
}

void FrameSinks::Begin(const toolkit::Viewport& viewport) {
  for (const auto& sink : sinks_) sink->Begin(viewport);
}

void FrameSinks::Start() {
  for (const auto& sink : sinks_) sink->Start();
}

void FrameSinks::Record(uint64_t timestampUs,
                        const std::vector<uint8_t>& record) {
  for (const auto& sink : sinks_) sink->Record(timestampUs, record);
}

void FrameSinks::Take(const FrameResult& frame, const FramePicture* picture) {
  for (const auto& sink : sinks_) sink->Write(frame, picture);
}

void FrameSinks::Flush() {
  for (const auto& sink : sinks_) sink->Flush();
}

void FrameSinks::Commit() {
  for (const auto& sink : sinks_) sink->Commit();
}

uint64_t FrameSinks::undelivered() const {
  uint64_t count = 0;
  for (const auto& sink : sinks_) count += sink->undelivered();
  return count;
}

}  // namespace kx::outputs
