// kxmap info SESSION: what a session holds.
#include <iostream>
#include <memory>

#include "commands.h"
#include "kx_pipeline/session_info.h"
#include "kx_toolkit/output_file.h"

namespace kx::kxmap {

using namespace pipeline;
using namespace toolkit;

Command RegisterInfo(CLI::App& app) {
  // Shared with the lambda below, since the parser fills the string after this function has
  // returned and the command reads it later still.
  auto session = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "info",
      "Describe a session: viewport, frames, duration, record versions and "
      "layouts, frames the mapper refuses by result code");
  sub->add_option("SESSION", *session, "The session file ('-': standard input)")
      ->required();
  return {sub, [session] {
            toolkit::InputFile in(*session);
            SessionInfo info;
            try {
              // The whole session is read before anything is printed, so a faulty one leaves
              // standard output empty.
              info = GatherSessionInfo(in.stream());
            } catch (const toolkit::SessionError& e) {
              // A recording cut off still holds its entries up to there.
              const std::string repair =
                  e.cut() ? "; cut off there: `kxmap repair " + *session +
                                " -o FILE` writes the entries before it as "
                                "a complete session"
                          : "";
              // The repair hint is added only when the error says the session was cut; another
              // fault is reported with its own message alone.
              throw InputError(in.name(), e.what() + repair);
            }
            std::cout << "session   " << in.name() << "\n";
            PrintSessionInfo(info, std::cout);
            return ExitSuccess;
          }};
}

}  // namespace kx::kxmap
