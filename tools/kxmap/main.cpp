// kxmap: records, sessions and what the mapper makes of them, from the
// command line. See commands.h for how the subcommands hook in.
#include <iterator>
#include <string_view>

#include "commands.h"
#include "track_forward.h"

int main(int argc, char** argv) {
  using namespace kx::kxmap;
  // Tracking is a program of its own, so that the other commands load no
  // image or detector library.
  if (argc >= 2 && std::string_view(argv[1]) == "track") {
    return RunTrackProgram(argc, argv);
  }
  // The subcommands in the order --help lists them. A new one adds its
  // Register function here.
  static const RegisterCommand Commands[] = {
      RegisterDemo,   RegisterEncode,   RegisterReplay, RegisterInfo,
      RegisterRepair, RegisterChannels, RegisterTrack,
  };
  return RunCommandLine(argc, argv, Commands, std::size(Commands));
}
