// kxmap-track: the `track` command of kxmap, a program of its own so that
// only it loads the tracker's libraries. `kxmap track ARGS` runs
// `kxmap-track ARGS`, which reads them as kxmap would read `track ARGS`.
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  using namespace kx::kxmap;
  std::vector<char*> args(argv, argv + argc);
  static char kxmap[] = "kxmap";
  static char track[] = "track";
  args[0] = kxmap;
  args.insert(args.begin() + 1, track);
  args.push_back(nullptr);
  static const RegisterCommand Commands[] = {RegisterTrack};
  return RunCommandLine(static_cast<int>(args.size() - 1), args.data(),
                        Commands, 1);
}
