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
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_outputs/frame_sink.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/track_run.h"

namespace {

using namespace kx;

// The largest |weight| an expression channel may read on a face that shows
// none.
constexpr double MaxRigidWeight = 0.10;

struct Run {
  std::string name;
  uint64_t frames = 0, found = 0;
  std::array<double, KX_CHANNEL_COUNT> largest{};
  const char* const* names = nullptr;
};

class Collector : public outputs::FrameSink {
 public:
  explicit Collector(Run& run) : run_(run) {}

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture*) override {
    if (frame.code != KX_RESULT_SUCCESS) return;
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      run_.largest[i] =
          std::max(run_.largest[i], std::abs(double{frame.weights[i]}));
    }
  }
  Run& run_;
};

Run Track(const std::string& name, const std::string& video,
          tracker::FaceFinder& finder) {
  Run run;
  run.name = name;
  std::unique_ptr<tracker::FrameSource> source =
      tracker::FrameSource::Open(video);
  Collector collector(run);
  tracker::TrackOptions options;
  options.recalibrate = tracker::Recalibration::Never;
  const tracker::TrackSummary summary =
      tracker::RunTracking(*source, finder, options, collector);
  run.names = summary.channelNames;
  run.frames = summary.frames;
  run.found = summary.frames - summary.lost;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kx_rigid_motion_figures VIDEO DLIB_MODEL "
                 "MESH_MODELS_DIR\n";
    return 2;
  }
  try {
    std::vector<Run> runs;
    {
      tracker::FaceTracker dlib(argv[2], tracker::TrackerSettings{});
      runs.push_back(Track("dlib", argv[1], dlib));
    }
    {
      tracker::MeshTracker mesh(std::make_shared<tracker::MeshModels>(argv[3]),
                                tracker::MeshSettings{});
      runs.push_back(Track("mesh", argv[1], mesh));
    }
    std::printf("%-34s %10s %10s\n", "rigid motion, --smooth off",
                runs[0].name.c_str(), runs[1].name.c_str());
    std::printf("%-34s", "frames with a face");
    for (const Run& r : runs) {
      std::printf(" %5llu/%-4llu", static_cast<unsigned long long>(r.found),
                  static_cast<unsigned long long>(r.frames));
    }
    std::printf("\n");
    std::vector<int> met(runs.size(), 0);
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      std::printf("%-34s",
                  (std::string(runs[0].names[i]) + " largest |w|").c_str());
      for (size_t k = 0; k < runs.size(); ++k) {
        const bool ok = runs[k].largest[i] <= MaxRigidWeight;
        met[k] += ok;
        std::printf(" %9.3f%s", runs[k].largest[i], ok ? " " : "*");
      }
      std::printf("\n");
    }
    std::printf(
        "channels within %.2f (of %d; * marks a miss): dlib %d, mesh %d\n",
        MaxRigidWeight, KX_CHANNEL_COUNT, met[0], met[1]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kx_rigid_motion_figures: " << e.what() << "\n";
    return 1;
  }
}
