// kxmap channels: the channel catalogue as the library reports it.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "kx_toolkit/mapper.h"

namespace kx::kxmap {

using namespace toolkit;

// The mapper is built when the action runs, so registration alone creates none. Names and IDs are
// parallel arrays read with one index.
Command RegisterChannels(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "channels", "List the channel catalogue: index, name, channel ID");
  return {sub, [] {
            Mapper mapper;
            const char* const* names = mapper->GetChannelNames();
            const int32_t* ids = mapper->GetChannelIds();
            std::cout << "index  name              id\n";
            // A row with a 16-character name takes 28 characters and a terminator; snprintf stops
            // at the buffer's end.
            char line[64];
            for (int i = 0; i < mapper->GetNumChannels(); ++i) {
              std::snprintf(line, sizeof line, "%5d  %-16s  %2d\n", i, names[i],
                            ids[i]);
              std::cout << line;
            }
            return ExitSuccess;
          }};
}

}  // namespace kx::kxmap
