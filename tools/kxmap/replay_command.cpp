// kxmap replay SESSION [--csv FILE | --jsonl FILE]: one row per frame.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "avatar_options.h"
#include "commands.h"
#include "kx_outputs/avatar_output.h"
#include "kx_outputs/row_writers.h"
#include "kx_pipeline/replay.h"
#include "kx_pipeline/stream_replay.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

struct ReplayArguments {
  std::string session;
  RowOutputPaths rows;
  AvatarSettings avatar;
};

// A progress line on stderr, redrawn in place, once a replay has taken long
// enough for a user to wonder; only on a terminal.
class Progress {
 public:
  // The clock starts at construction, so the object should be made just before the replay begins.
  explicit Progress(uint64_t totalBytes)
      : totalBytes_(totalBytes), start_(Clock::now()) {}
  // Returns to the start of the line and erases it, so that later messages start clean. Nothing is
  // sent if no progress was drawn.
  ~Progress() {
    if (shown_) std::cerr << "\r\x1b[K" << std::flush;
  }
  void Update(uint64_t bytesRead) {
    // Short replays finish inside this half second and never show a line.
    if (Clock::now() - start_ < std::chrono::milliseconds(500)) return;
    shown_ = true;
    // The padded number keeps the line's width steady between redraws. 250 of 1000 bytes shows
    // 25%, and a total of 0 shows 100% instead of dividing by zero.
    std::fprintf(stderr, "\rreplaying: %3.0f%%",
                 totalBytes_ == 0 ? 100.0 : 100.0 * bytesRead / totalBytes_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t totalBytes_;
  Clock::time_point start_;
  bool shown_ = false;
};

int RunReplay(const ReplayArguments& args) {
  // Streaming takes a separate path, chosen before this function opens the session or any output.
  if (args.avatar.streaming()) return StreamReplay(args.session, args.avatar);
  toolkit::InputFile in(args.session);
  OutputChoice choice;
  choice.rows = args.rows.path();
  choice.jsonl = args.rows.jsonlChosen();
  choice.avatar = args.avatar;
  choice.role = AvatarRole::Replay;
  try {
    // The order of the next three objects matters: the replayer needs the viewport from the
    // reader, and the outputs need the replayer's channel names and the input's id.
    toolkit::SessionReader reader(in.stream());
    Replayer replayer(reader.viewport());
    const std::unique_ptr<FrameSinks> outputs =
        OpenOutputs(choice, replayer.channelNames(), {in.id()});
    std::optional<Progress> progress;
    // Left empty when stderr is not a terminal, so redirected logs get no control characters; the
    // callback below checks for that.
    if (isatty(STDERR_FILENO) == 1) progress.emplace(in.size());
    ReplaySession(reader, replayer, *outputs, [&](uint64_t bytesRead) {
      if (progress) progress->Update(bytesRead);
    });
    // Destroying the bar clears its line before the refusal summary goes to the same stream. When
    // the replay throws, unwinding does it instead.
    progress.reset();
    // Skipped when the session turns out faulty, since the exception leaves the block first.
    outputs->Commit();
    // Refused frames are reported but do not change the exit code.
    PrintRefusals(replayer, std::cerr);
  } catch (const toolkit::SessionError& e) {
    throw InputError(in.name(), e.what());
  }
  return ExitSuccess;
}

}  // namespace

Command RegisterReplay(CLI::App& app) {
  auto args = std::make_shared<ReplayArguments>();
  CLI::App* sub = app.add_subcommand(
      "replay",
      "Run a session through one mapper and write one row per frame: frame, "
      "t_us, result, the 18 weights by channel name, x y z pitch yaw roll");
  sub->add_option("SESSION", args->session,
                  "The session file ('-': standard input)")
      ->required();
  AddRowOutputOptions(sub, args->rows);
  AddAvatarOptions(sub, args->avatar, AvatarRole::Replay);
  return {sub, [args] { return RunReplay(*args); }};
}

}  // namespace kx::kxmap
