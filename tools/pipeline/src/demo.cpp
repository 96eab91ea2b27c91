/*
 * Plays the built-in demo session through a Replayer, either as CSV rows or as a live view redrawn
 * in place on a terminal. Both modes feed the frames in session order, because the replayer starts
 * the mapper on the first one. The count of refused frames goes to `err`, so that `out` carries
 * the frames alone.
 */
#include "kx_pipeline/demo.h"

#include <chrono>
#include <thread>

#include "kx_outputs/live_view.h"
#include "kx_outputs/row_writers.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/replay.h"

namespace kx::pipeline {
namespace {

// ANSI: clear the screen, and move the cursor home to draw over the last
// frame without flicker.
constexpr const char* ClearScreen = "\x1b[2J";
constexpr const char* CursorHome = "\x1b[H";

}  // namespace

void PlayDemo(const DemoOptions& options, std::ostream& out,
              std::ostream& err) {
  const std::vector<DemoFrame> session = MakeDemoSession();
  Replayer replayer(DemoViewport);
  if (!options.live) {
    outputs::CsvFrameWriter writer(out, replayer.channelNames());
    for (const DemoFrame& frame : session) {
      writer.Write(replayer.Feed(frame.timestampUs, frame.record.data(),
                                 frame.record.size()));
    }
    writer.Flush();
  } else {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    out << ClearScreen;
    for (const DemoFrame& frame : session) {
      const FrameResult& result = replayer.Feed(
          frame.timestampUs, frame.record.data(), frame.record.size());
      if (options.speed > 0) {
        // Each wake time counts from `start`, not from the last frame, so drawing time does not
        // add up. At speed 2, a frame stamped 1,000,000 us is drawn 0.5 s in.
        std::this_thread::sleep_until(
            start +
            std::chrono::microseconds(static_cast<int64_t>(
                static_cast<double>(frame.timestampUs) / options.speed)));
      }
      out << CursorHome
          << outputs::RenderLiveView(replayer.channelNames(), result,
                                     frame.segment)
          << std::flush;
    }
  }
  PrintRefusals(replayer, err);
}

}  // namespace kx::pipeline
