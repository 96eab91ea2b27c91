// kxmap demo: the built-in session, live on a terminal, CSV otherwise.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "commands.h"
#include "kx_pipeline/demo.h"
#include "kx_pipeline/demo_session.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace pipeline;
using namespace toolkit;
namespace {

struct DemoArguments {
  bool csv = false;
  double speed = 1.0;
  std::string save;
};

// Saving wins over playing: with a save path the session goes to that file and nothing is played.
// Otherwise PlayDemo writes to standard output, live only when that is a terminal and --csv is
// absent, so a pipe gets CSV.
int RunDemo(const DemoArguments& args) {
  if (!args.save.empty()) {
    toolkit::SessionFileWriter file(args.save, DemoViewport);
    const std::vector<DemoFrame> session = MakeDemoSession();
    for (const DemoFrame& frame : session) {
      file.writer().Append(frame.timestampUs, frame.record);
    }
    // Comes after the last frame; an exception while appending skips it.
    file.Commit();
    ReportWritten(session.size(), args.save, std::cerr);
    return ExitSuccess;
  }
  DemoOptions options;
  options.live = !args.csv && isatty(STDOUT_FILENO) == 1;
  options.speed = args.speed;
  toolkit::OutputFile out("-");
  PlayDemo(options, out.stream(), std::cerr);
  out.Commit();
  return ExitSuccess;
}

}  // namespace

Command RegisterDemo(CLI::App& app) {
  // The options write into these fields during parsing, after this function has returned, so they
  // cannot be locals; the copy of the pointer held by the action keeps them alive as long as the
  // command.
  auto args = std::make_shared<DemoArguments>();
  CLI::App* sub = app.add_subcommand(
      "demo",
      "Play a built-in synthetic session (eyes, brows, each mouth shape, a "
      "head turn and nod) through the mapper: a live view on a terminal, "
      "CSV otherwise");
  CLI::Option* csv =
      sub->add_flag("--csv", args->csv, "Print CSV rows even on a terminal");
  sub->add_option("--speed", args->speed,
                  "Speed of the live view against real time; 0 = no waiting")
      ->check(NumberCheck)
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--save", args->save,
                  "Write the demo session to this file instead of playing it "
                  "('-': standard output)")
      ->excludes(csv);
  return {sub, [args] { return RunDemo(*args); }};
}

}  // namespace kx::kxmap
