#include "replay.h"

#include "frame_output.h"

namespace kx::kxmap {

Replayer::Replayer(const toolkit::Viewport& viewport)
    : viewport_(viewport), names_(mapper_->GetChannelNames()) {
  result_.weights = mapper_->GetChannelWeights();
  mapper_->GetHeadPose(&result_.pose);
}

const FrameResult& Replayer::Feed(uint64_t timestampUs, const uint8_t* record,
                                  size_t size) {
  // Session records are at most 64 KiB, so the size fits the interface.
  const auto bytes = static_cast<uint32_t>(size);
  result_.code = frames_ == 0 ? mapper_->Start(record, bytes, viewport_.width,
                                               viewport_.height, viewport_.fov)
                              : mapper_->Update(record, bytes);
  result_.frame = frames_++;
  result_.timestampUs = timestampUs;
  mapper_->GetHeadPose(&result_.pose);
  if (result_.code != KX_RESULT_SUCCESS) {
    ++refused_;
    ++refusals_[result_.code];
  }
  return result_;
}

void ReplaySession(toolkit::SessionReader& reader, Replayer& replayer,
                   FrameWriter& writer,
                   const std::function<void(uint64_t bytesRead)>& progress) {
  // Often enough for a smooth progress line, rare enough to cost nothing.
  constexpr uint64_t ProgressInterval = 4096;
  toolkit::SessionRecord record;
  try {
    while (reader.Next(record)) {
      writer.Write(replayer.Feed(record.timestampUs, record.bytes.data(),
                                 record.bytes.size()));
      if (progress && record.index % ProgressInterval == 0) {
        progress(reader.offset());
      }
    }
  } catch (const toolkit::SessionError&) {
    // The rows before the fault are good: a reader of a stream gets them
    // all before the error. A file output is dropped whole by its owner.
    writer.Flush();
    throw;
  }
  writer.Flush();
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

}  // namespace kx::kxmap
