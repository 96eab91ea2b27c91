// kx_make_footage: the footage of footage.h from the command line, for the
// tracker's shell tests.
//   kx_make_footage loop CLIP OUT.avi TIMES
//   kx_make_footage scale CLIP OUT.mp4 W H FRAMES
//   kx_make_footage blank OUT.png W H
//   kx_make_footage rigid PORTRAIT OUT.avi FRAMES [all|roll|scale|shift]
//   kx_make_footage multishot CLIP PORTRAIT FACE OUT.avi
//     (prints each shot: its first frame, frames, 1 for a new face, what)
// Exits 1 with a message when it cannot.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "footage.h"

int main(int argc, char** argv) {
  using namespace kx::tracker::test;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto number = [](const std::string& text) {
    return std::strtoul(text.c_str(), nullptr, 10);
  };
  bool made = false;
  if (args.size() == 4 && args[0] == "loop") {
    made = LoopClip(args[1], args[2], number(args[3]));
  } else if (args.size() == 6 && args[0] == "scale") {
    made = ScaleClip(args[1], args[2], static_cast<int>(number(args[3])),
                     static_cast<int>(number(args[4])), number(args[5]));
  } else if (args.size() == 4 && args[0] == "blank") {
    made = WriteBlankPng(args[1], static_cast<uint32_t>(number(args[2])),
                         static_cast<uint32_t>(number(args[3])));
  } else if ((args.size() == 4 || args.size() == 5) && args[0] == "rigid") {
    const std::optional<RigidMotions> motions =
        RigidMotionsNamed(args.size() == 5 ? args[4] : "all");
    if (!motions) {
      std::fprintf(stderr,
                   "kx_make_footage: no motion %s (all, roll, scale, "
                   "shift)\n",
                   args[4].c_str());
      return 2;
    }
    made = RigidMotionClip(args[1], args[2], number(args[3]), *motions);
  } else if (args.size() == 5 && args[0] == "multishot") {
    const std::vector<Shot> shots =
        MultiShot(args[1], args[2], args[3], args[4]);
    for (const Shot& shot : shots) {
      std::printf("%zu %zu %d %s\n", shot.first, shot.frames,
                  shot.newFace ? 1 : 0, shot.what.c_str());
    }
    if (!shots.empty()) return 0;
    std::fprintf(stderr, "kx_make_footage: cannot make %s\n", args[4].c_str());
    return 1;
  } else {
    std::fprintf(
        stderr,
        "usage: kx_make_footage loop CLIP OUT TIMES | scale CLIP OUT "
        "W H FRAMES | blank OUT W H | rigid PORTRAIT OUT FRAMES [MOTION] | "
        "multishot CLIP PORTRAIT FACE OUT\n");
    return 2;
  }
  if (made) return 0;
  const std::string& out = args[0] == "blank" ? args[1] : args[2];
  std::fprintf(stderr, "kx_make_footage: cannot make %s\n", out.c_str());
  return 1;
}
