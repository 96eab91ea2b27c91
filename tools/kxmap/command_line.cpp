#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "commands.h"
#include "kx_toolkit/output_file.h"

namespace kx::kxmap {
namespace {

// The first word that is neither an option nor a known command: "frobnicate"
// in `kxmap frobnicate`, or null.
const char* UnknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return nullptr;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == argv[1]) return nullptr;
  }
  return argv[1];
}

// Exit code `code`, unless what went to standard output could not be
// written: then 1, with the reason (none for a reader that has gone).
int Finish(int code) {
  try {
    toolkit::CheckStandardOutput();
  } catch (const toolkit::FileError& e) {
    if (!toolkit::IsClosedStandardOutput(e))
      std::cerr << "kxmap: " << e.what() << "\n";
    return code == ExitSuccess ? ExitBadInput : code;
  }
  return code;
}

}  // namespace

int RunCommandLine(int argc, char** argv, const RegisterCommand* registers,
                   size_t count) {
  toolkit::HandleFatalSignals();
  toolkit::RouteStandardOutput();

  CLI::App app{
      "Turns face tracker records into rig channel weights and a head pose.\n"
      "Start with `kxmap demo`."};
  app.name("kxmap");
  app.require_subcommand(1);
  app.set_version_flag(
      "--version",
      "kxmap " + std::to_string(KX_EXPRESSION_MAPPER_VERSION_MAJOR) + "." +
          std::to_string(KX_EXPRESSION_MAPPER_VERSION_MINOR) + "." +
          std::to_string(KX_EXPRESSION_MAPPER_VERSION_PATCH));

  std::vector<Command> commands;
  for (size_t i = 0; i < count; ++i) commands.push_back(registers[i](app));

  if (const char* unknown = UnknownCommand(app, argc, argv)) {
    std::cerr << "kxmap: unknown command '" << unknown
              << "'; `kxmap --help` lists the commands\n";
    return ExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; every other parse error is usage.
    return Finish(app.exit(e) == 0 ? ExitSuccess : ExitUsage);
  }
  for (const Command& command : commands) {
    if (!command.parser->parsed()) continue;
    int code = ExitBadInput;
    try {
      code = command.run();
    } catch (const toolkit::SameFileError& e) {
      std::cerr << "kxmap " << command.parser->get_name() << ": " << e.what()
                << "\n";
      code = ExitUsage;
    } catch (const toolkit::FileError& e) {
      if (!toolkit::IsClosedStandardOutput(e)) {
        std::cerr << "kxmap " << command.parser->get_name() << ": " << e.what()
                  << "\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "kxmap " << command.parser->get_name() << ": " << e.what()
                << "\n";
    }
    return Finish(code);
  }
  return ExitUsage;
}

}  // namespace kx::kxmap
