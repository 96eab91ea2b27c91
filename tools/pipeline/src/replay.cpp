/*
 * Feeds records to the mapper and reports each outcome to an optional sink, keeping counts of
 * frames, losses and refusals. The driver holds a single result that each frame overwrites, so
 * callers must use or copy it before the next one. The replayer on top decides between starting
 * and updating: the first record and those marked neutral start the mapper, the rest update it.
 * Replaying a session runs its entries through that replayer, writes each result to the sink and
 * flushes at the end, even after a fault in the session.
 */
#include "kx_pipeline/replay.h"

namespace kx::pipeline {

MapperDriver::MapperDriver(outputs::FrameSink* sink)
    : sink_(sink), names_(mapper_->GetChannelNames()) {
  // Fetched this once, while Result asks for the pose again on each frame: the code relies on the
  // pointer staying good and showing the current weights.
  result_.weights = mapper_->GetChannelWeights();
  mapper_->GetHeadPose(&result_.pose);
}

void MapperDriver::Begin(const toolkit::Viewport& viewport) {
  viewport_ = viewport;
  if (sink_) sink_->Begin(viewport);
}

int32_t MapperDriver::Count(int32_t code) {
  if (code != KX_RESULT_SUCCESS) ++refusals_[code];
  return code;
}

int32_t MapperDriver::Start(uint64_t timestampUs,
                            const std::vector<uint8_t>& record) {
  // Records are at most 64 KiB, so the size fits the interface.
  startCode_ =
      Count(mapper_->Start(record.data(), static_cast<uint32_t>(record.size()),
                           viewport_.width, viewport_.height, viewport_.fov));
  ++starts_;
  if (sink_) {
    sink_->Start();
    sink_->Record(timestampUs, record);
    KX_HeadPose pose{};
    mapper_->GetHeadPose(&pose);
    // The pose is a local, so the sink can use the pointer only during this call; a refused start
    // passes null.
    sink_->Started(startCode_ == KX_RESULT_SUCCESS ? &pose : nullptr);
  }
  return startCode_;
}

// Reports the last Start as a frame without calling the mapper again. Start itself does not
// advance the frame count, so the pair counts as one frame.
const FrameResult& MapperDriver::Started(uint64_t frame, uint64_t timestampUs) {
  return Result(frame, timestampUs, startCode_);
}

const FrameResult& MapperDriver::Update(uint64_t frame, uint64_t timestampUs,
                                        const std::vector<uint8_t>& record) {
  const int32_t code = Count(
      mapper_->Update(record.data(), static_cast<uint32_t>(record.size())));
  if (sink_) sink_->Record(timestampUs, record);
  return Result(frame, timestampUs, code);
}

const FrameResult& MapperDriver::Lost(uint64_t frame, uint64_t timestampUs) {
  ++lost_;
  // The mapper is not called, so weights and pose stay as the last record left them, and skipping
  // Count keeps the loss out of the refusals by code.
  return Result(frame, timestampUs, NoFaceResult);
}

const FrameResult& MapperDriver::Result(uint64_t frame, uint64_t timestampUs,
                                        int32_t code) {
  result_.frame = frame;
  result_.timestampUs = timestampUs;
  result_.code = code;
  mapper_->GetHeadPose(&result_.pose);
  ++frames_;
  if (code > 0) ++refused_;
  return result_;
}

// Writes the latest frame's result, so it must follow that frame's Started, Update or Lost and
// precede the next.
void MapperDriver::Emit(const outputs::FramePicture* picture) {
  if (sink_) sink_->Write(result_, picture);
}

Replayer::Replayer(const toolkit::Viewport& viewport) {
  driver_.Begin(viewport);
}

const FrameResult& Replayer::Feed(uint64_t timestampUs, const uint8_t* record,
                                  size_t size, bool neutral) {
  record_.assign(record, record + size);
  // Read before feeding, which advances the count.
  const uint64_t frame = driver_.frameCount();
  if (frame == 0 || neutral) {
    driver_.Start(timestampUs, record_);
    return driver_.Started(frame, timestampUs);
  }
  return driver_.Update(frame, timestampUs, record_);
}

const FrameResult& ReplayEntry(Replayer& replayer,
                               const toolkit::SessionRecord& record,
                               outputs::FrameSink& sink) {
  // The sink hears of the start before the record is fed and of its outcome before the row is
  // written.
  if (record.neutral) sink.Start();
  const FrameResult& result = replayer.Feed(record);
  if (record.neutral) {
    sink.Started(result.code == KX_RESULT_SUCCESS ? &result.pose : nullptr);
  }
  sink.Write(result);
  return result;
}

void ReplaySession(toolkit::SessionReader& reader, Replayer& replayer,
                   outputs::FrameSink& sink,
                   const std::function<void(uint64_t bytesRead)>& progress) {
  // Often enough for a smooth progress line, rare enough to cost nothing.
  constexpr uint64_t ProgressInterval = 4096;
  toolkit::SessionRecord record;
  try {
    while (reader.Next(record)) {
      ReplayEntry(replayer, record, sink);
      if (progress && record.index % ProgressInterval == 0) {
        progress(reader.offset());
      }
    }
  } catch (const toolkit::SessionError&) {
    // The rows before the fault are good: a reader of a stream gets them
    // all before the error. A file output is dropped whole by its owner.
    sink.Flush();
    throw;
  }
  sink.Flush();
}

void PrintRefusals(const Replayer& replayer, std::ostream& out) {
  out << replayer.frameCount() << " frames, ";
  if (replayer.refusedCount() == 0) {
    out << "none refused\n";
    return;
  }
  out << replayer.refusedCount() << " refused:\n";
  PrintRefusalCounts(replayer.refusals(), out);
}

void PrintRefusalCounts(const std::map<int32_t, uint64_t>& refusals,
                        std::ostream& out) {
  for (const auto& [code, count] : refusals) {
    out << "  " << count << (count == 1 ? " frame" : " frames")
        << " with result " << code << ": " << KX_ResultCodeMessage(code)
        << "\n";
  }
}

}  // namespace kx::pipeline
