#include "track_forward.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"

namespace kx::kxmap {

#ifdef KX_HAVE_TRACKER

Command RegisterTrack(CLI::App& app) {
  // The line in --help; main runs kxmap-track before parsing, so that this
  // subcommand never runs.
  CLI::App* sub = app.add_subcommand("track", TrackDescription);
  return {sub, [] { return ExitUsage; }};
}

int RunTrackProgram(int argc, char** argv) {
  // Beside this program, installed or in the build tree.
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string program =
      (error ? std::filesystem::path(argv[0]) : self).parent_path() /
      "kxmap-track";
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::cerr << "kxmap track: cannot run " << program << ": "
            << std::strerror(errno) << "\n";
  return ExitBadInput;
}

#else

Command RegisterTrack(CLI::App& app) {
  // Without the tracker the command is not offered; nothing to register.
  return {app.add_subcommand("track")->group(""), [] { return ExitUsage; }};
}

int RunTrackProgram(int, char**) {
  std::cerr << "kxmap track: this kxmap was built without the tracker; "
               "install dlib and OpenCV (Debian: libdlib-dev libdlib-data "
               "libopencv-dev), configure again and build\n";
  return ExitUsage;
}

#endif

}  // namespace kx::kxmap
