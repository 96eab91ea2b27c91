// kxmap encode POINTS.csv -o SESSION: a session from a CSV of tracker values.
#include <iostream>
#include <memory>

#include "commands.h"
#include "kx_pipeline/encode.h"
#include "kx_toolkit/frame_csv.h"
#include "kx_toolkit/output_file.h"

namespace kx::kxmap {

using namespace pipeline;
using namespace toolkit;
namespace {

// RegisterEncode binds the command-line options to these fields, and RunEncode reads them once
// parsing has finished.
struct EncodeArguments {
  std::string input;
  std::string output;
  EncodeOptions options;
};

int RunEncode(const EncodeArguments& args) {
  // Tested before either file is opened, so a viewport the mapper would refuse ends as a usage
  // error and leaves the output path untouched.
  if (!StartAcceptsViewport(args.options.viewport)) {
    std::cerr << "kxmap encode: the mapper's Start refuses this viewport: "
                 "--width and --height must be at least 1 and --fov a "
                 "finite number of radians, not negative\n";
    return ExitUsage;
  }
  toolkit::InputFile csv(args.input);
  // The CSV is opened first because its id is passed here as a file the output must not overwrite.
  toolkit::OutputFile session(args.output, {csv.id()});
  uint64_t frames = 0;
  try {
    frames = EncodeCsv(csv.stream(), session.stream(), args.options, std::cerr);
  } catch (const toolkit::CsvError& e) {
    // The CSV error knows the fault but not the file, so the name is added here. Leaving by
    // exception also skips Commit below.
    throw InputError(csv.name(), e.what());
  }
  // Reached only once the whole CSV has been encoded; a row that fails never gets its partial
  // session committed.
  session.Commit();
  ReportWritten(frames, session.name(), std::cerr);
  return ExitSuccess;
}

}  // namespace

Command RegisterEncode(CLI::App& app) {
  // The options keep references to these fields and write to them during parsing, after this
  // function has returned. The copy of the pointer in the returned lambda keeps them alive until
  // the command runs.
  auto args = std::make_shared<EncodeArguments>();
  CLI::App* sub = app.add_subcommand(
      "encode",
      "Build a session file from a CSV of tracker values: a header row naming "
      "x<ID>, y<ID> for every point of the 14- or 22-point layout, p<ID> for "
      "the eight track parameters (pixels, scale, radians, eye openness) and "
      "optionally t_us; then one row per frame");
  sub->add_option("POINTS.csv", args->input,
                  "The CSV of tracker values ('-': standard input)")
      ->required();
  sub->add_option("-o,--output", args->output,
                  "The session file to write ('-': standard output)")
      ->required();
  // A reference into the shared arguments, not a copy: the three options below must write where
  // RunEncode will look.
  toolkit::Viewport& viewport = args->options.viewport;
  sub->add_option("--width", viewport.width, "Viewport width in pixels")
      ->check(NumberCheck)
      ->required();
  sub->add_option("--height", viewport.height, "Viewport height in pixels")
      ->check(NumberCheck)
      ->required();
  sub->add_option("--fov", viewport.fov,
                  "Vertical field of view in radians, below pi")
      ->check(NumberCheck)
      ->check(FieldOfViewCheck)
      ->required();
  sub->add_option("--record-version", args->options.recordVersion,
                  "Record version to write")
      ->check(NumberCheck)
      ->check(CLI::IsMember({1, 2}))
      ->capture_default_str();
  // The range rules out 0, which would give no spacing. At its upper end, 100000 frames a second,
  // timestamps still advance by 10 microseconds a frame.
  sub->add_option("--fps", args->options.framesPerSecond,
                  "Frame rate that spaces the frames of a CSV without t_us")
      ->check(NumberCheck)
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  sub->add_flag("--clamp", args->options.clamp,
                "Store a value the record cannot hold as the nearest one it "
                "can, with a warning, instead of refusing the row");
  return {sub, [args] { return RunEncode(*args); }};
}

}  // namespace kx::kxmap
