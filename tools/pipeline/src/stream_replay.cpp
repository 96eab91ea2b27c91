#include "kx_pipeline/stream_replay.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "kx_pipeline/replay.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

using outputs::AvatarRole;

namespace {

// The frame rate assumed for a session of a single frame, when a loop
// repeats it.
constexpr uint32_t StreamFramesPerSecond = 60;

}  // namespace

int StreamReplay(const std::string& session,
                 const outputs::AvatarSettings& settings) {
  if (settings.loop && session == "-") {
    throw std::invalid_argument(
        "standard input: --loop needs a session file to read again");
  }
  outputs::ShapingSink writer(
      outputs::PlanShaping(settings, AvatarRole::Replay), !settings.fast);
  for (auto& stream : outputs::OpenStreams(settings)) {
    writer.Add(std::move(stream));
  }
  uint64_t frames = 0;
  uint64_t offsetUs = 0;
  do {
    toolkit::InputFile in(session);
    try {
      toolkit::SessionReader reader(in.stream());
      Replayer replayer(reader.viewport());
      uint64_t firstUs = 0;
      uint64_t lastUs = 0;
      toolkit::SessionRecord record;
      writer.ShiftTime(offsetUs);
      while (reader.Next(record)) {
        if (record.index == 0) firstUs = record.timestampUs;
        lastUs = record.timestampUs;
        ReplayEntry(replayer, record, writer);
      }
      frames += replayer.frameCount();
      if (replayer.frameCount() == 0) break;
      // The next pass begins one mean frame gap after this one ends, so
      // that time goes on rising for the receiver.
      const uint64_t gap =
          replayer.frameCount() > 1
              ? (lastUs - firstUs) / (replayer.frameCount() - 1)
              : toolkit::EvenTimestampUs(1, StreamFramesPerSecond);
      offsetUs += lastUs - firstUs + gap;
    } catch (const toolkit::SessionError& e) {
      throw std::runtime_error(in.name() + ": " + e.what());
    }
  } while (settings.loop);
  std::cerr << frames << " frames sent";
  const outputs::SendFaults faults = writer.undelivered();
  if (faults.count() != 0) std::cerr << ", " << faults.Describe();
  std::cerr << "\n";
  return 0;
}

}  // namespace kx::pipeline
