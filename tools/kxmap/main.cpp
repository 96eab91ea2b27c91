// kxmap: records, sessions and what the mapper makes of them, from the
// command line. See commands.h for how the subcommands hook in.
#include <exception>
#include <iostream>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "commands.h"

int main(int argc, char** argv) {
  using namespace kx::kxmap;
  CLI::App app{
      "Turns face tracker records into rig channel weights and a head pose.\n"
      "Start with `kxmap demo`."};
  app.name("kxmap");
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", std::to_string(KX_EXPRESSION_MAPPER_VERSION_MAJOR) + "." +
                       std::to_string(KX_EXPRESSION_MAPPER_VERSION_MINOR) +
                       "." +
                       std::to_string(KX_EXPRESSION_MAPPER_VERSION_PATCH));

  std::vector<Command> commands;
  for (RegisterCommand add : Commands) commands.push_back(add(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; every other parse error is usage.
    return app.exit(e) == 0 ? ExitSuccess : ExitUsage;
  }
  for (const Command& command : commands) {
    if (!command.parser->parsed()) continue;
    try {
      return command.run();
    } catch (const std::exception& e) {
      std::cerr << "kxmap " << command.parser->get_name() << ": " << e.what()
                << "\n";
      return ExitBadInput;
    }
  }
  return ExitUsage;
}
