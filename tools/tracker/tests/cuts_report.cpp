// The figures of cuts and new starts on footage made at run time
// (docs/tracker.md, "Cuts and another face"): the multi-shot video of
// footage.h and the talking clip, through kxmap track's loop, for both
// front ends and several detection settings. A report, not a test: it
// prints the shot-change scores against the threshold (the margins), where
// the mapper started again against where the face changed, the frames
// after each cut until the face is found, and the frames whose face lies
// off the shot's face; it exits 1 when a start is missing or misplaced.
//
// Usage: kx_tracker_cuts DATA_DIR DLIB_MODEL MESH_MODELS_DIR
//   (DATA_DIR as tools/tracker/tests/fetch_test_data.sh makes it)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "footage.h"
#include "kx_faces/face_change.h"
#include "kx_faces/face_frame.h"
#include "kx_faces/mesh_adapter.h"
#include "kx_pipeline/neutral.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_pipeline.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/landmark_adapter.h"
#include "kx_tracker/shot_score.h"
#include "kx_tracker/track_run.h"
#include "report_support.h"

namespace {

using namespace kx;
namespace fs = std::filesystem;
namespace report = tracker::report;

// A start this many frames from a cut where the face changed is at it.
constexpr uint64_t StartSlack = 1;
// A face whose box centre lies further than this many box widths from the
// median of its shot's is not the shot's face (background, or another).
constexpr double OffFaceWidths = 0.5;

struct Setting {
  std::string name;
  int detectEvery;
  int detectSize;
};

const Setting Settings[] = {
    {"defaults", tracker::DefaultDetectEvery, tracker::DefaultDetectSize},
    {"--detect-every 1 --detect-size 0", 1, 0},
    {"--detect-every 3", 3, tracker::DefaultDetectSize},
    {"--detect-every 30", 30, tracker::DefaultDetectSize},
};

// A run of kxmap track's loop as kxmap track reads a file: on a thread of
// its own, which scores the shots.
report::RunLog Track(const std::string& video, tracker::FaceFinder& finder) {
  std::unique_ptr<tracker::FrameSource> source =
      tracker::ReadInBackground(tracker::FrameSource::Open(video));
  return report::LogRun(*source, finder);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string List(const std::vector<uint64_t>& v) {
  std::string text;
  for (uint64_t x : v) text += (text.empty() ? "" : " ") + std::to_string(x);
  return text.empty() ? "none" : text;
}

// The shot-change scores: the largest inside each shot, the score at each
// cut, and so the margins on either side of the threshold.
void PrintScores(const std::string& video,
                 const std::vector<tracker::test::Shot>& shots) {
  std::unique_ptr<tracker::FrameSource> source =
      tracker::FrameSource::Open(video);
  tracker::ShotScorer scorer;
  std::vector<double> scores;
  for (cv::Mat frame; source->Next(frame);) {
    scores.push_back(scorer.Score(frame).value_or(0.0));
  }
  std::printf("shot-change score (threshold %.3f):\n",
              faces::DefaultCutThreshold);
  double inside = 0.0, atCut = 1.0;
  for (const auto& shot : shots) {
    double most = 0.0;
    for (size_t i = shot.first + 1; i < shot.first + shot.frames; ++i)
      most = std::max(most, scores[i]);
    inside = std::max(inside, most);
    std::printf(
        "  %-36s frames %3zu-%3zu: at its cut %.3f, inside at most %.3f\n",
        shot.what.c_str(), shot.first, shot.first + shot.frames - 1,
        shot.first == 0 ? 0.0 : scores[shot.first], most);
    if (shot.first != 0) atCut = std::min(atCut, scores[shot.first]);
  }
  std::printf("  inside a shot at most %.3f; at a cut at least %.3f\n", inside,
              atCut);
}

// The figures of one run over the multi-shot video; false when a start is
// missing or misplaced.
bool PrintMultiShot(const report::RunLog& run,
                    const std::vector<tracker::test::Shot>& shots) {
  std::vector<uint64_t> expected;
  for (const auto& shot : shots) {
    if (shot.first != 0 && shot.newFace) expected.push_back(shot.first);
  }
  const std::vector<uint64_t>& starts = run.summary.recalibrations;
  bool placed = starts.size() == expected.size();
  for (size_t i = 0; placed && i < starts.size(); ++i) {
    const uint64_t d = starts[i] > expected[i] ? starts[i] - expected[i]
                                               : expected[i] - starts[i];
    placed = d <= StartSlack;
  }
  // Per shot: frames from its cut until a face is found, and frames whose
  // face lies off the shot's face (its boxes' median centre).
  size_t lostAfterCuts = 0, offFace = 0, offFaceFed = 0;
  for (const auto& shot : shots) {
    std::vector<double> xs, ys, ws;
    for (size_t i = shot.first; i < shot.first + shot.frames; ++i) {
      const auto& face = run.frames[i].face;
      if (!face) continue;
      const tracker::FaceBox& b = face->box;
      xs.push_back((b.left + b.right) / 2);
      ys.push_back((b.top + b.bottom) / 2);
      ws.push_back(b.right - b.left);
    }
    const double mx = Median(xs), my = Median(ys), mw = Median(ws);
    bool found = false;
    for (size_t i = shot.first; i < shot.first + shot.frames; ++i) {
      const report::LoggedFrame& f = run.frames[i];
      if (!f.face) {
        if (!found && shot.first != 0) ++lostAfterCuts;
        continue;
      }
      found = true;
      const tracker::FaceBox& b = f.face->box;
      const double cx = (b.left + b.right) / 2;
      const double cy = (b.top + b.bottom) / 2;
      if (std::hypot(cx - mx, cy - my) > OffFaceWidths * mw) {
        ++offFace;
        if (f.code == 0) ++offFaceFed;
      }
    }
  }
  size_t lost = 0;
  for (const report::LoggedFrame& f : run.frames) lost += f.code != 0;
  std::printf("    new starts: %s (face changed at %s)%s\n",
              List(starts).c_str(), List(expected).c_str(),
              placed ? "" : "  <- NOT AT THE CUTS");
  std::printf("    cuts seen: %s\n", List(run.summary.cuts).c_str());
  for (const auto& j : run.summary.judged) {
    std::printf(
        "    judged from %3llu: place %.2f, size %.3f, shape %.3f (%zu "
        "frames), unlikeness %.2f: %s\n",
        static_cast<unsigned long long>(j.frame), j.likeness.place,
        j.likeness.size, j.likeness.shape, j.likeness.frames,
        faces::Unlikeness(j.likeness), j.same ? "same face" : "another face");
  }
  std::printf(
      "    frames without a result 0: %zu of %zu; after cuts before the face "
      "is found: %zu; faces off the shot's face: %zu (%zu of them result 0)\n",
      lost, run.frames.size(), lostAfterCuts, offFace, offFaceFed);
  return placed;
}

// The same face, judged as after a cut: every five frames of the talking
// clip from its ninth on, against the median of its first eight (the
// neutral's window at 15 fps); the largest of each median, and of the
// judge's worst ratio to its limits.
void PrintSameFace(const std::string& clip, tracker::FaceFinder& finder) {
  std::unique_ptr<tracker::FrameSource> source =
      tracker::FrameSource::Open(clip);
  std::vector<toolkit::TrackerFrame> frames;
  std::optional<faces::ImageGeometry> geometry;
  for (cv::Mat image; source->Next(image);) {
    if (!geometry)
      geometry = faces::GeometryFor(image.cols, image.rows, faces::DefaultFov);
    const std::optional<tracker::FoundFace> face = finder.Find(image);
    if (!face) continue;
    frames.push_back(
        face->mesh
            ? faces::AdaptMesh(*face->mesh, *geometry, image.cols, image.rows)
            : tracker::AdaptLandmarks(face->landmarks, *geometry, image.cols,
                                      image.rows));
  }
  const size_t window = 8;
  if (frames.size() < window + faces::JudgedFrames) return;
  const toolkit::TrackerFrame neutral =
      pipeline::MedianFrame({frames.begin(), frames.begin() + window});
  faces::FaceLikeness most;
  double worst = 0.0;
  for (size_t w = window; w + faces::JudgedFrames <= frames.size(); ++w) {
    faces::SameFaceJudge judge(neutral, geometry->viewport);
    for (size_t i = w; i < w + faces::JudgedFrames; ++i) judge.Offer(frames[i]);
    const faces::FaceLikeness l = judge.likeness();
    most.place = std::max(most.place, l.place);
    most.size = std::max(most.size, l.size);
    most.shape = std::max(most.shape, l.shape);
    worst = std::max(worst, faces::Unlikeness(l));
  }
  std::printf(
      "  talking clip judged against its own neutral, every %zu frames: "
      "place %.2f, size %.3f, shape %.3f at most; unlikeness %.2f at most\n",
      faces::JudgedFrames, most.place, most.size, most.shape, worst);
}

}  // namespace

int main(int argc, char** argv) {
  return report::ReportMain(
      argc, argv, "kx_tracker_cuts", "DATA_DIR DLIB_MODEL MESH_MODELS_DIR", 3,
      [](const std::vector<std::string>& args) {
        const fs::path data = args[0];
        const report::FrontEndModels models{args[1], args[2]};
        const fs::path work = fs::temp_directory_path() /
                              ("kx_tracker_cuts." + std::to_string(::getpid()));
        fs::create_directories(work);
        struct Cleanup {
          fs::path dir;
          ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
          }
        } cleanup{work};
        const std::string video = (work / "multi.avi").string();
        const std::vector<tracker::test::Shot> shots = tracker::test::MultiShot(
            (data / "movie.avi").string(), (data / "astronaut.png").string(),
            (data / "faces" / "2008_001322.jpg").string(), video);
        if (shots.empty()) {
          std::cerr << "kx_tracker_cuts: cannot make the multi-shot video from "
                    << data << "\n";
          return 1;
        }
        PrintScores(video, shots);
        bool ok = true;
        for (const char* front : {"mesh", "dlib"}) {
          for (const Setting& s : Settings) {
            std::printf("%s, %s:\n", front, s.name.c_str());
            const report::Detection detection{s.detectEvery, s.detectSize};
            {
              const auto finder =
                  report::MakeFrontEnd(front, models, detection);
              std::printf("  multi-shot video (%zu frames):\n",
                          shots.back().first + shots.back().frames);
              ok = PrintMultiShot(Track(video, *finder), shots) && ok;
            }
            if (&s == &Settings[0]) {
              const auto finder =
                  report::MakeFrontEnd(front, models, detection);
              PrintSameFace((data / "movie.avi").string(), *finder);
            }
            const auto finder = report::MakeFrontEnd(front, models, detection);
            const report::RunLog clip =
                Track((data / "movie.avi").string(), *finder);
            std::printf("  talking clip: new starts %s, cuts %s\n",
                        List(clip.summary.recalibrations).c_str(),
                        List(clip.summary.cuts).c_str());
            ok = clip.summary.recalibrations.empty() && ok;
          }
        }
        return ok ? 0 : 1;
      });
}
