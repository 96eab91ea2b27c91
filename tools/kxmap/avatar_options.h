// The command-line options of smoothing, the lost-face policy, name maps
// and streaming, shared by `kxmap replay` and `kxmap track`.
#ifndef KX_TOOLS_KXMAP_AVATAR_OPTIONS_H_
#define KX_TOOLS_KXMAP_AVATAR_OPTIONS_H_

#include <CLI/CLI.hpp>

#include "kx_outputs/avatar_output.h"

namespace kx::kxmap {

using outputs::AvatarRole;
using outputs::AvatarSettings;

// Adds the options to `sub`, which must already have --csv and --jsonl.
void AddAvatarOptions(CLI::App* sub, AvatarSettings& settings, AvatarRole role);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_AVATAR_OPTIONS_H_
