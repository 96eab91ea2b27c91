// The native face mesh against the page's camera path on the same frames of
// a video file: the page's log of each frame (its mesh and its mapper's
// weights, as web/tests/mesh.test.mjs saves it) beside what this build
// computes, frame by frame, in a report, with the summary as JSON on
// standard output for the test to judge.
//
// Three comparisons, in the frame's pixels:
//   - the models (the converter): the landmark model on the region the
//     page's own previous mesh gives, against the page's mesh of the frame;
//   - the front end: MeshTracker on its own, detection and following, against
//     the page's meshes;
//   - the records: kxmap track's loop (RunTracking, started on the median
//     of as many first frames as the page's neutral window holds, as the
//     page starts) against the page's mapper weights; and the native
//     records fed to a mapper started on the page's own neutral record,
//     which leaves out the difference of the neutral frames' regions (each
//     side's own detection), which every later frame is measured against.
//
// Usage: kx_mesh_agreement VIDEO PAGE_LOG.json MODELS_DIR REPORT.txt
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_faces/mesh_adapter.h"
#include "kx_outputs/frame_sink.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/track_run.h"

namespace {

using namespace kx;
using tracker::MeshLandmarks;

// One frame of the page's log.
struct PageFrame {
  bool found = false;
  MeshLandmarks mesh{};
  std::vector<double> weights;
  std::vector<uint8_t> record;
  // On the frame that closed the page's neutral window: the neutral record
  // and the window's frames.
  std::vector<uint8_t> neutral;
  uint32_t windowFrames = 0;
};

std::vector<PageFrame> ReadPageLog(const std::string& path, int width,
                                   int height) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  const nlohmann::json log = nlohmann::json::parse(in);
  std::vector<PageFrame> frames;
  for (const nlohmann::json& entry : log) {
    PageFrame frame;
    frame.found = entry.value("found", false) && entry.contains("mesh");
    if (frame.found) {
      const std::vector<float> xyz = entry.at("mesh").get<std::vector<float>>();
      frame.mesh = faces::MeshFromNormalised(
          xyz.data(), static_cast<int>(xyz.size() / 3), width, height);
      frame.weights = entry.at("weights").get<std::vector<double>>();
      frame.record = entry.at("record").get<std::vector<uint8_t>>();
    }
    if (entry.contains("neutral") && !entry.at("neutral").is_null()) {
      frame.neutral = entry.at("neutral").get<std::vector<uint8_t>>();
      frame.windowFrames = static_cast<uint32_t>(entry.at("window").size());
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct PointError {
  double mean = 0;
  double max = 0;
};

PointError Compare(const MeshLandmarks& a, const MeshLandmarks& b) {
  PointError e;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
    e.mean += d / a.size();
    e.max = std::max(e.max, d);
  }
  return e;
}

// The weights of each frame as kxmap track's loop gives them.
class WeightsSink : public outputs::FrameSink {
 public:
  std::vector<std::optional<std::array<float, KX_CHANNEL_COUNT>>> weights;

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture* picture) override {
    if (picture == nullptr || picture->face == nullptr) {
      weights.emplace_back();
      return;
    }
    std::array<float, KX_CHANNEL_COUNT> w;
    std::copy(frame.weights, frame.weights + KX_CHANNEL_COUNT, w.begin());
    weights.emplace_back(w);
  }
};

std::vector<cv::Mat> ReadFrames(const std::string& path) {
  std::unique_ptr<tracker::FrameSource> source =
      tracker::FrameSource::Open(path);
  std::vector<cv::Mat> frames;
  cv::Mat frame;
  while (source->Next(frame)) frames.push_back(frame.clone());
  return frames;
}

// Replays frames already read.
class HeldFrames : public tracker::FrameSource {
 public:
  explicit HeldFrames(const std::vector<cv::Mat>& frames)
      : FrameSource("frames"), frames_(frames) {}
  bool Next(cv::Mat& frame) override {
    if (next_ >= frames_.size()) return false;
    frame = frames_[next_++];
    MarkGrabbed();
    return true;
  }
  uint64_t frameCount() const override { return frames_.size(); }
  double framesPerSecond() const override {
    return tracker::DefaultFramesPerSecond;
  }

 private:
  const std::vector<cv::Mat>& frames_;
  size_t next_ = 0;
};

int Run(const std::string& video, const std::string& logPath,
        const std::string& models, const std::string& reportPath) {
  const std::vector<cv::Mat> frames = ReadFrames(video);
  if (frames.empty()) throw std::runtime_error(video + ": no frames");
  const int width = frames[0].cols, height = frames[0].rows;
  std::vector<PageFrame> page = ReadPageLog(logPath, width, height);
  if (page.size() < frames.size()) {
    throw std::runtime_error(logPath + ": " + std::to_string(page.size()) +
                             " frames logged, the video has " +
                             std::to_string(frames.size()));
  }
  page.resize(frames.size());

  auto net = std::make_shared<tracker::MeshModels>(models);
  // The models on the page's own regions.
  std::vector<std::optional<PointError>> sameRegion(frames.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    if (!page[i - 1].found || !page[i].found) continue;
    const tracker::MeshFit fit =
        net->Fit(frames[i], tracker::RegionFromLandmarks(page[i - 1].mesh));
    sameRegion[i] = Compare(fit.mesh, page[i].mesh);
  }
  // The page's first neutral record and the frames it is the median of.
  const auto started =
      std::find_if(page.begin(), page.end(),
                   [](const PageFrame& f) { return !f.neutral.empty(); });
  if (started == page.end())
    throw std::runtime_error("the page's log shows no start");
  // The front end on its own, and its records fed to a mapper started on
  // the page's neutral record.
  std::vector<std::optional<PointError>> frontEnd(frames.size());
  std::vector<bool> nativeFound(frames.size(), false);
  std::vector<double> sameStart(frames.size(), -1.0);
  {
    tracker::MeshTracker meshTracker(net, tracker::MeshSettings{});
    const faces::ImageGeometry geometry =
        faces::GeometryFor(width, height, faces::DefaultFov);
    pipeline::MapperDriver driver;
    driver.Begin(geometry.viewport);
    driver.Start(0, started->neutral);
    // A window of one frame starts on that frame's own record.
    const bool startsOnFirst = started->windowFrames == 1;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::optional<tracker::FoundFace> face =
          meshTracker.Find(frames[i]);
      nativeFound[i] = face.has_value();
      if (!face || !page[i].found) continue;
      frontEnd[i] = Compare(*face->mesh, page[i].mesh);
      const std::vector<uint8_t> record =
          toolkit::EncodeRecord(
              faces::AdaptMesh(*face->mesh, geometry, width, height))
              .bytes;
      const toolkit::FrameResult& result = i == 0 && startsOnFirst
                                               ? driver.Started(i, 0)
                                               : driver.Update(i, 0, record);
      double most = 0;
      for (int c = 0; c < KX_CHANNEL_COUNT; ++c) {
        most = std::max(most, std::abs(result.weights[c] - page[i].weights[c]));
      }
      sameStart[i] = most;
    }
  }
  // The records: started on the median of the first frames with a face, as
  // many as the page's window, as the page is, and never again.
  WeightsSink sink;
  {
    tracker::MeshTracker meshTracker(net, tracker::MeshSettings{});
    HeldFrames source(frames);
    tracker::TrackOptions options;
    options.neutralFrames = started->windowFrames;
    options.recalibrate = tracker::Recalibration::Never;
    tracker::RunTracking(source, meshTracker, options, sink);
  }

  toolkit::OutputFile report(reportPath);
  std::ostream& out = report.stream();
  out << "# The native face mesh against the page's camera path, frame by "
         "frame\n"
      << "# video " << video << " (" << width << " x " << height << ", "
      << frames.size() << " frames)\n"
      << "# region: the landmark model on the region of the page's previous "
         "mesh, against the page's mesh (px)\n"
      << "# front end: MeshTracker's landmarks against the page's (px)\n"
      << "# weights: the largest difference of the 18 weights, kxmap track's "
         "loop against the page's mapper\n"
      << "# same_start: the same, the native records fed to a mapper started "
         "on the page's first record\n"
      << "frame page native region_mean region_max front_mean front_max "
         "weights_max same_start\n";
  PointError regionAll, frontAll;
  double weightsMax = 0, weightsMaxAfterFirst = 0, sameStartMax = 0;
  int regionFrames = 0, frontFrames = 0, bothFound = 0, pageFound = 0,
      native = 0;
  char line[256];
  for (size_t i = 0; i < frames.size(); ++i) {
    pageFound += page[i].found;
    native += nativeFound[i];
    double wMax = -1;
    if (page[i].found && i < sink.weights.size() && sink.weights[i]) {
      ++bothFound;
      wMax = 0;
      for (int c = 0; c < KX_CHANNEL_COUNT; ++c) {
        wMax = std::max(wMax,
                        std::abs((*sink.weights[i])[c] - page[i].weights[c]));
      }
      weightsMax = std::max(weightsMax, wMax);
      if (i > 0) weightsMaxAfterFirst = std::max(weightsMaxAfterFirst, wMax);
    }
    const auto show = [](const std::optional<PointError>& e, bool max) {
      return e ? (max ? e->max : e->mean) : -1.0;
    };
    if (sameRegion[i]) {
      ++regionFrames;
      regionAll.mean += sameRegion[i]->mean;
      regionAll.max = std::max(regionAll.max, sameRegion[i]->max);
    }
    if (frontEnd[i]) {
      ++frontFrames;
      frontAll.mean += frontEnd[i]->mean;
      frontAll.max = std::max(frontAll.max, frontEnd[i]->max);
    }
    sameStartMax = std::max(sameStartMax, sameStart[i]);
    std::snprintf(
        line, sizeof line, "%zu %d %d %.4f %.4f %.4f %.4f %.4f %.4f\n", i,
        page[i].found ? 1 : 0, nativeFound[i] ? 1 : 0,
        show(sameRegion[i], false), show(sameRegion[i], true),
        show(frontEnd[i], false), show(frontEnd[i], true), wMax, sameStart[i]);
    out << line;
  }
  if (regionFrames) regionAll.mean /= regionFrames;
  if (frontFrames) frontAll.mean /= frontFrames;
  nlohmann::json summary = {
      {"frames", frames.size()},
      {"pageFound", pageFound},
      {"nativeFound", native},
      {"regionFrames", regionFrames},
      {"regionMeanPx", regionAll.mean},
      {"regionMaxPx", regionAll.max},
      {"frontFrames", frontFrames},
      {"frontMeanPx", frontAll.mean},
      {"frontMaxPx", frontAll.max},
      {"weightFrames", bothFound},
      {"weightsMax", weightsMax},
      {"weightsMaxAfterFirst", weightsMaxAfterFirst},
      {"sameStartWeightsMax", sameStartMax},
  };
  out << "# summary " << summary.dump() << "\n";
  report.Commit();
  std::cout << summary.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kx_mesh_agreement VIDEO PAGE_LOG.json MODELS_DIR "
                 "REPORT.txt\n";
    return 2;
  }
  try {
    return Run(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "kx_mesh_agreement: " << e.what() << "\n";
    return 1;
  }
}
