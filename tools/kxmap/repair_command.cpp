// kxmap repair SESSION -o OUT: a complete session of the entries before a
// session's first fault, for a recording that was cut off.
#include <iostream>
#include <memory>

#include "commands.h"
#include "kx_pipeline/session_repair.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace pipeline;
using namespace toolkit;
namespace {

struct RepairArguments {
  std::string input;
  std::string output;
};

int RunRepair(const RepairArguments& args) {
  // Opened before the output, which needs its id so as not to overwrite the session being
  // repaired.
  InputFile in(args.input);
  OutputFile out(args.output, {in.id()});
  RepairResult result;
  try {
    // Faults arrive in two ways: one returned in the result leaves the entries before it to be
    // kept, while a thrown SessionError ends the command with nothing committed.
    result = RepairSession(in.stream(), out.stream());
  } catch (const SessionError& e) {
    throw InputError(in.name(), e.what());
  }
  // Committed with or without a fault, and before either message, so that neither reports a file
  // that could not be completed.
  out.Commit();
  // An empty fault means the input was read to its end, and the output is then a copy of its
  // entries.
  if (!result.fault) {
    std::cerr << in.name() << " is a whole session: " << result.entries
              << " entries, copied to " << out.name() << "\n";
    return ExitSuccess;
  }
  std::cerr << in.name() << ": " << result.fault->what() << "\n"
            << "wrote the " << result.entries
            << " entries before it (bytes 0 to " << result.goodBytes << ") to "
            << out.name() << " as a complete session\n";
  // Finding a fault is what the command is for, so a shortened session still counts as success.
  return ExitSuccess;
}

}  // namespace

Command RegisterRepair(CLI::App& app) {
  // Held by the returned lambda as well, because parsing writes to it after this function ends.
  auto args = std::make_shared<RepairArguments>();
  CLI::App* sub = app.add_subcommand(
      "repair",
      "Write the entries of a session up to its first fault (a recording cut "
      "off by a crash or a kill, or damaged) as a complete session");
  sub->add_option("SESSION", args->input,
                  "The session to repair ('-': standard input)")
      ->required();
  sub->add_option("-o,--output", args->output,
                  "The complete session to write ('-': standard output)")
      ->required();
  return {sub, [args] { return RunRepair(*args); }};
}

}  // namespace kx::kxmap
