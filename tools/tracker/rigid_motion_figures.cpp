// The figures of both front ends on the rigid-motion video (kx_make_footage
// rigid: the astronaut's unchanging face turned, scaled and moved), side by
// side: kxmap track's loop on every frame against one neutral (no new
// start), unsmoothed (the mapper's own weights, as `--smooth off` writes
// them). Nothing in the face moves, so every weight is an error: for each
// of the 18 channels, its largest |weight| over the frames with a face. A
// report, not a test: it prints the figures and marks those above the bound
// docs/tracker.md gives ("Rigid motion").
//
// Usage: kx_rigid_motion_figures VIDEO DLIB_MODEL MESH_MODELS_DIR
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/report_support.h"

namespace {

using namespace kx::tracker;
using namespace kx::tracker::report;

// The largest |weight| an expression channel may read on a face that shows
// none.
constexpr double MaxRigidWeight = 0.10;

}  // namespace

int main(int argc, char** argv) {
  return ReportMain(
      argc, argv, "kx_rigid_motion_figures", "VIDEO DLIB_MODEL MESH_MODELS_DIR",
      3, [](const std::vector<std::string>& args) {
        TrackOptions options;
        options.recalibrate = Recalibration::Never;
        const std::vector<FrontEndRun> runs =
            RunEachFrontEnd(args[0], {args[1], args[2]}, options);
        std::vector<std::array<double, KX_CHANNEL_COUNT>> largest;
        for (const FrontEndRun& r : runs)
          largest.push_back(LargestWeights(r.log));
        std::printf("%-34s %10s %10s\n", "rigid motion, --smooth off",
                    runs[0].name.c_str(), runs[1].name.c_str());
        std::printf("%-34s", "frames with a face");
        for (const FrontEndRun& r : runs) {
          std::printf(" %5llu/%-4llu",
                      static_cast<unsigned long long>(r.log.found()),
                      static_cast<unsigned long long>(r.log.summary.frames));
        }
        std::printf("\n");
        const char* const* names = runs[0].log.summary.channelNames;
        std::vector<int> met(runs.size(), 0);
        for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
          std::printf("%-34s",
                      (std::string(names[i]) + " largest |w|").c_str());
          for (size_t k = 0; k < runs.size(); ++k) {
            const bool ok = largest[k][i] <= MaxRigidWeight;
            met[k] += ok;
            std::printf(" %9.3f%s", largest[k][i], ok ? " " : "*");
          }
          std::printf("\n");
        }
        std::printf(
            "channels within %.2f (of %d; * marks a miss): dlib %d, mesh %d\n",
            MaxRigidWeight, KX_CHANNEL_COUNT, met[0], met[1]);
        return 0;
      });
}
