// kxmap info SESSION: what a session holds.
#include <fstream>
#include <iostream>
#include <memory>

#include "commands.h"
#include "session_info.h"

namespace kx::kxmap {

Command RegisterInfo(CLI::App& app) {
  auto session = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "info",
      "Describe a session: viewport, frames, duration, record versions and "
      "layouts, frames the mapper refuses by result code");
  sub->add_option("SESSION", *session, "The session file")->required();
  return {sub, [session] {
            std::ifstream in(*session, std::ios::binary);
            if (!in) throw InputError(*session, "cannot open");
            SessionInfo info;
            try {
              info = GatherSessionInfo(in);
            } catch (const toolkit::SessionError& e) {
              throw InputError(*session, e.what());
            }
            std::cout << "session   " << *session << "\n";
            PrintSessionInfo(info, std::cout);
            return ExitSuccess;
          }};
}

}  // namespace kx::kxmap
