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
#include "kx_pipeline/replay.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/track_run.h"
#include "tests/report_support.h"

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

int Run(const std::string& video, const std::string& logPath,
        const std::string& models, const std::string& reportPath) {
  const auto held = std::make_shared<const std::vector<cv::Mat>>(
      tracker::report::ReadAll(*tracker::FrameSource::Open(video)));
  const std::vector<cv::Mat>& frames = *held;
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
  tracker::report::RunLog loop;
  {
    tracker::MeshTracker meshTracker(net, tracker::MeshSettings{});
    tracker::report::FramesInMemory source(held,
                                           tracker::DefaultFramesPerSecond);
    tracker::TrackOptions options;
    options.neutralFrames = started->windowFrames;
    options.recalibrate = tracker::Recalibration::Never;
    loop = tracker::report::LogRun(source, meshTracker, options);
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
    if (page[i].found && i < loop.frames.size() && loop.frames[i].face) {
      ++bothFound;
      wMax = 0;
      for (int c = 0; c < KX_CHANNEL_COUNT; ++c) {
        wMax = std::max(
            wMax, std::abs(loop.frames[i].weights[c] - page[i].weights[c]));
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
  return kx::tracker::report::ReportMain(
      argc, argv, "kx_mesh_agreement",
      "VIDEO PAGE_LOG.json MODELS_DIR REPORT.txt", 4,
      [](const std::vector<std::string>& args) {
        return Run(args[0], args[1], args[2], args[3]);
      });
}
