// kxmap replay SESSION [--csv FILE | --jsonl FILE]: one row per frame.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "frame_output.h"
#include "kx_toolkit/pending_file.h"
#include "kx_toolkit/session_file.h"
#include "replay.h"

namespace kx::kxmap {
namespace {

struct ReplayArguments {
  std::string session;
  std::string csv;
  std::string jsonl;
};

// A progress line on stderr, redrawn in place, once a replay has taken long
// enough for a user to wonder; only on a terminal.
class Progress {
 public:
  explicit Progress(uint64_t totalBytes)
      : totalBytes_(totalBytes), start_(Clock::now()) {}
  ~Progress() {
    if (shown_) std::cerr << "\r\x1b[K" << std::flush;
  }
  void Update(uint64_t bytesRead) {
    if (Clock::now() - start_ < std::chrono::milliseconds(500)) return;
    shown_ = true;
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
  std::ifstream in(args.session, std::ios::binary);
  if (!in) throw InputError(args.session, "cannot open");
  const bool jsonl = !args.jsonl.empty();
  const std::string& outputPath = jsonl ? args.jsonl : args.csv;
  // "-" or no file: standard output.
  std::optional<toolkit::PendingFile> file;
  if (!outputPath.empty() && outputPath != "-") file.emplace(outputPath);
  std::ostream& out = file ? file->stream() : std::cout;

  try {
    toolkit::SessionReader reader(in);
    Replayer replayer(reader.viewport());
    std::unique_ptr<FrameWriter> writer;
    if (jsonl) {
      writer = std::make_unique<JsonlFrameWriter>(out, replayer.channelNames());
    } else {
      writer = std::make_unique<CsvFrameWriter>(out, replayer.channelNames());
    }
    std::optional<Progress> progress;
    if (isatty(STDERR_FILENO) == 1) {
      std::error_code error;
      const auto size = std::filesystem::file_size(args.session, error);
      progress.emplace(error ? 0 : size);
    }
    ReplaySession(reader, replayer, *writer, [&](uint64_t bytesRead) {
      if (progress) progress->Update(bytesRead);
    });
    progress.reset();
    if (file) file->Commit();
    PrintRefusals(replayer, std::cerr);
  } catch (const toolkit::SessionError& e) {
    throw InputError(args.session, e.what());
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
  sub->add_option("SESSION", args->session, "The session file")->required();
  CLI::Option* csv = sub->add_option(
      "--csv", args->csv, "Write CSV to this file (the default, to stdout)");
  CLI::Option* jsonl =
      sub->add_option("--jsonl", args->jsonl, "Write JSON Lines to this file");
  csv->excludes(jsonl);
  return {sub, [args] { return RunReplay(*args); }};
}

}  // namespace kx::kxmap
