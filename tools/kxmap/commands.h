// The subcommands of kxmap. Each lives in its own file and adds itself to
// the command line through a Register function listed in Commands below;
// main runs the one the user named.
#ifndef KX_TOOLS_KXMAP_COMMANDS_H_
#define KX_TOOLS_KXMAP_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace kx::kxmap {

// Exit codes of every subcommand.
constexpr int ExitSuccess = 0;
constexpr int ExitBadInput =
    1;  // the input was bad; the message says where and why
constexpr int ExitUsage = 2;  // wrong usage of the command line

// A subcommand as registered: its parser, and what runs when the user named
// it (after its options are parsed). The action returns the exit code; an
// exception it throws is reported as bad input.
struct Command {
  CLI::App* parser;
  std::function<int()> run;
};
using RegisterCommand = Command (*)(CLI::App& app);

Command RegisterDemo(CLI::App& app);
Command RegisterEncode(CLI::App& app);
Command RegisterReplay(CLI::App& app);
Command RegisterInfo(CLI::App& app);
Command RegisterRepair(CLI::App& app);
Command RegisterChannels(CLI::App& app);
// `track`: in kxmap, its line in --help only, as kxmap runs kxmap-track for
// it (track_forward.cpp); in kxmap-track, the command (track_command.cpp).
Command RegisterTrack(CLI::App& app);

// What --help says of `track`.
inline constexpr const char* TrackDescription =
    "Find a face in a video file, a folder of images, an image or a camera, "
    "and write one row per frame as replay does (result -1: no face, the "
    "mapper was not fed)";

// Parses the command line as kxmap does for the commands `commands` adds,
// runs the one named and returns its exit code.
int RunCommandLine(int argc, char** argv, const RegisterCommand* commands,
                   size_t count);

// An option's value that does not read as a number: "--speed: 'abc' is not
// a number", where CLI11 alone would only say that it could not convert it.
inline const CLI::Validator NumberCheck(
    [](std::string& text) -> std::string {
      double value = 0.0;
      const char* end = text.data() + text.size();
      const auto result = std::from_chars(text.data(), end, value);
      if (!text.empty() && result.ptr == end &&
          result.ec != std::errc::invalid_argument) {
        return "";
      }
      return "'" + text + "' is not a number";
    },
    "NUMBER", "number");

// A field of view under pi radians, as a camera's is: at pi the focal
// length is 0, beyond it negative, and every pose worked out from it is
// infinite. The angle is judged as it is kept, a float, which rounds pi
// itself up. Not a number fails too (CLI11's ranges let NaN through). The
// library has rules of its own for Start, which it keeps.
inline const CLI::Validator FieldOfViewCheck(
    [](std::string& text) -> std::string {
      constexpr double Pi = 3.14159265358979323846;
      const auto kept = static_cast<float>(std::strtod(text.c_str(), nullptr));
      if (static_cast<double>(kept) < Pi) return "";
      if (kept != kept) return "'" + text + "' is not a number of radians";
      return "'" + text + "' radians is not below pi: no camera sees that wide";
    },
    "");

// The row outputs of replay and track: --csv (the default, standard output)
// or --jsonl, one excluding the other.
struct RowOutputPaths {
  std::string csv;
  std::string jsonl;
  bool jsonlChosen() const { return !jsonl.empty(); }
  // The path rows go to: the one given, or '-'.
  const std::string& path() const {
    static const std::string standardOutput = "-";
    const std::string& given = jsonlChosen() ? jsonl : csv;
    return given.empty() ? standardOutput : given;
  }
};
// Returns the two options, --csv first, for rules of the command's own.
inline std::pair<CLI::Option*, CLI::Option*> AddRowOutputOptions(
    CLI::App* sub, RowOutputPaths& paths) {
  CLI::Option* csv = sub->add_option(
      "--csv", paths.csv,
      "Write CSV to this file (the default, to standard output, also '-')");
  CLI::Option* jsonl =
      sub->add_option("--jsonl", paths.jsonl,
                      "Write JSON Lines to this file ('-': standard output)");
  csv->excludes(jsonl);
  return {csv, jsonl};
}

// The closing line of a command that wrote frames: "wrote 3 frames to F".
inline void ReportWritten(uint64_t frames, const std::string& name,
                          std::ostream& err) {
  err << "wrote " << frames << (frames == 1 ? " frame" : " frames") << " to "
      << (name == "-" ? "standard output" : name) << "\n";
}

// Bad input named by the file it came from: "POINTS.csv: line 3: ...".
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& source, const std::string& what)
      : std::runtime_error(source + ": " + what) {}
};

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_COMMANDS_H_
