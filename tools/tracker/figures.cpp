// The figures by which the two front ends are compared on the test clip
// (docs/tracker.md, "The face mesh front end"), side by side: kxmap track's
// loop on every frame, unsmoothed (the mapper's own weights, as
// `--smooth off` writes them), with dlib's landmarks and with the face
// mesh's. A report, not a test: it prints the figures and the bounds the
// issue of the face mesh set, and says which front end meets more of them.
//
// Usage: kx_tracker_figures CLIP DLIB_MODEL MESH_MODELS_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

// The clip's blink: the frames whose eyes are closed.
constexpr int BlinkFirst = 34;
constexpr int BlinkLast = 36;
// The bounds the figures are held to.
constexpr double MaxOpenEyeMean = 0.03;
constexpr double MaxOpenEyeSpread = 0.03;
constexpr double MinBlink = 0.8;
constexpr double MinMouthR = 0.9;

struct Run {
  std::string name;
  uint64_t frames = 0, found = 0;
  std::vector<std::array<float, KX_CHANNEL_COUNT>> weights;
  std::vector<double> lipGap;  // the front end's own inner-lip gap
  const char* const* names = nullptr;

  std::vector<double> Channel(const char* channel) const {
    int index = 0;
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      if (std::strcmp(names[i], channel) == 0) index = i;
    }
    std::vector<double> v;
    for (const auto& w : weights) v.push_back(w[index]);
    return v;
  }
};

// Each frame's weights and the inner lips' gap over the outer eye corners'
// distance, in the front end's own landmarks.
class Collector : public outputs::FrameSink {
 public:
  explicit Collector(Run& run) : run_(run) {}

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture* picture) override {
    std::array<float, KX_CHANNEL_COUNT> w;
    std::copy(frame.weights, frame.weights + KX_CHANNEL_COUNT, w.begin());
    run_.weights.push_back(w);
    double gap = 0.0;
    if (picture != nullptr && picture->face != nullptr) {
      const tracker::FoundFace& f = *picture->face;
      if (f.mesh) {
        const auto& m = *f.mesh;
        gap = std::hypot(m[14].x - m[13].x, m[14].y - m[13].y) /
              std::hypot(m[263].x - m[33].x, m[263].y - m[33].y);
      } else {
        const auto& p = f.landmarks;
        gap = std::hypot(p[66].x - p[62].x, p[66].y - p[62].y) /
              std::hypot(p[45].x - p[36].x, p[45].y - p[36].y);
      }
    }
    run_.lipGap.push_back(gap);
  }
  Run& run_;
};

Run Track(const std::string& name, const std::string& clip,
          tracker::FaceFinder& finder) {
  Run run;
  run.name = name;
  std::unique_ptr<tracker::FrameSource> source =
      tracker::FrameSource::Open(clip);
  Collector collector(run);
  const tracker::TrackSummary summary =
      tracker::RunTracking(*source, finder, tracker::TrackOptions{}, collector);
  run.names = summary.channelNames;
  run.frames = summary.frames;
  run.found = summary.frames - summary.lost;
  return run;
}

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

double Spread(const std::vector<double>& v) {
  const double m = Mean(v);
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return v.empty() ? 0 : std::sqrt(s / v.size());
}

double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = Mean(a), mb = Mean(b);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

std::vector<double> OutsideBlink(const std::vector<double>& v) {
  std::vector<double> kept;
  for (size_t i = 0; i < v.size(); ++i) {
    const int f = static_cast<int>(i);
    if (f < BlinkFirst || f > BlinkLast) kept.push_back(v[i]);
  }
  return kept;
}

struct Figure {
  std::string what;
  std::string bound;
  std::function<double(const Run&)> value;
  std::function<bool(double)> met;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kx_tracker_figures CLIP DLIB_MODEL MESH_MODELS_DIR\n";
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
    std::vector<Figure> figures;
    figures.push_back(
        {"frames with a face", "all",
         [](const Run& r) { return static_cast<double>(r.found); },
         [&](double v) { return v == runs[0].frames; }});
    for (const char* eye : {"MTEyeCloseR", "MTEyeCloseL"}) {
      const std::string e = eye;
      figures.push_back({e + " open mean", "<= 0.03",
                         [e](const Run& r) {
                           return Mean(OutsideBlink(r.Channel(e.c_str())));
                         },
                         [](double v) { return v <= MaxOpenEyeMean; }});
      figures.push_back({e + " open spread", "<= 0.03",
                         [e](const Run& r) {
                           return Spread(OutsideBlink(r.Channel(e.c_str())));
                         },
                         [](double v) { return v <= MaxOpenEyeSpread; }});
      for (int f = BlinkFirst; f <= BlinkLast; ++f) {
        figures.push_back(
            {e + " frame " + std::to_string(f), ">= 0.8",
             [e, f](const Run& r) { return r.Channel(e.c_str())[f]; },
             [](double v) { return v >= MinBlink; }});
      }
    }
    figures.push_back(
        {"MTMouthAh r against its own lip gap", ">= 0.9",
         [](const Run& r) { return Pearson(r.Channel("MTMouthAh"), r.lipGap); },
         [](double v) { return v >= MinMouthR; }});

    std::printf("%-36s %-8s %10s %10s\n", "figure (clip, --smooth off)",
                "bound", runs[0].name.c_str(), runs[1].name.c_str());
    std::vector<int> met(runs.size(), 0);
    for (const Figure& f : figures) {
      std::printf("%-36s %-8s", f.what.c_str(), f.bound.c_str());
      for (size_t i = 0; i < runs.size(); ++i) {
        const double v = f.value(runs[i]);
        const bool ok = f.met(v);
        met[i] += ok;
        std::printf(" %9.3f%s", v, ok ? " " : "*");
      }
      std::printf("\n");
    }
    std::printf("bounds met (of %zu; * marks a miss): dlib %d, mesh %d\n",
                figures.size(), met[0], met[1]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kx_tracker_figures: " << e.what() << "\n";
    return 1;
  }
}
