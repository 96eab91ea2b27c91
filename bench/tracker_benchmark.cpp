// The camera front end, stage by stage and whole frames, on the test clip
// enlarged to 640 x 480 (a webcam's frame), with either front end: dlib's
// and the face mesh's (BM_Mesh*, where its models are built). Each
// iteration is one frame, taken in the clip's order; the counters give the
// per-frame median in ms (median_ms) besides Google Benchmark's mean. The
// whole-frame benchmarks and the face mesh's stages also time one
// whole-frame HOG detection on each same frame, and report the ratio of
// their medians (frame_per_detection, per_detection): the machine's speed
// cancels out of it.
//   KX_TRACKER_DATA=DIR kx_tracker_benchmark   (DIR from fetch_test_data.sh)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_faces/mesh_adapter.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/face_models.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_pipeline.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/landmark_adapter.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/overlay.h"
#include "kx_tracker/shot_score.h"
#include "kx_tracker/track_run.h"

namespace kx::bench {
namespace {

using tracker::FaceBox;
using tracker::FaceModels;
using tracker::FaceTracker;
using tracker::TrackerSettings;

// A webcam's frame: the clip is enlarged to it.
constexpr int BenchWidth = 640;
constexpr int BenchHeight = 480;
// JPEG quality of the frames as a camera sends them (MJPG).
constexpr int CameraJpegQuality = 90;
// The tilt of the clip's turned copy, degrees: past where dlib's front end
// fits a face in a copy turned upright (UprightFromRoll).
constexpr double TiltedClipDegrees = 20.0;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The clip once: frames, their grey copies, JPEGs, and the landmarks of a
// detection on every frame, for the stages that start from a known face.
struct Clip {
  std::shared_ptr<const FaceModels> models;
  std::vector<cv::Mat> frames;
  std::vector<cv::Mat> greys;
  std::vector<std::vector<uint8_t>> jpegs;
  // The same frames turned by TiltedClipDegrees about their centre.
  std::vector<std::vector<uint8_t>> tiltedJpegs;
  std::vector<tracker::Landmarks> landmarks;
  tracker::ImageGeometry geometry;
  // The face mesh's models and each frame's mesh as MeshTracker follows
  // it; none where the models are not built.
  std::shared_ptr<tracker::MeshModels> mesh;
  std::vector<tracker::MeshLandmarks> meshes;
};

const Clip& TheClip() {
  static const Clip* clip = [] {
    const char* dir = std::getenv("KX_TRACKER_DATA");
    const std::string data = dir != nullptr ? dir : KX_TRACKER_DATA_DIR;
    auto* c = new Clip;
    c->models = std::make_shared<const FaceModels>(KX_TRACKER_MODEL_PATH);
    const auto source = tracker::FrameSource::Open(data + "/movie.avi");
    cv::Mat frame;
    while (source->Next(frame)) {
      cv::Mat large;
      cv::resize(frame, large, cv::Size(BenchWidth, BenchHeight), 0, 0,
                 cv::INTER_LINEAR);
      c->frames.push_back(large);
      c->greys.push_back(tracker::ToGrey(large));
      std::vector<uint8_t> jpeg;
      cv::imencode(".jpg", large, jpeg,
                   {cv::IMWRITE_JPEG_QUALITY, CameraJpegQuality});
      c->jpegs.push_back(std::move(jpeg));
      const cv::Mat turn = cv::getRotationMatrix2D(
          cv::Point2f(0.5f * (BenchWidth - 1), 0.5f * (BenchHeight - 1)),
          -TiltedClipDegrees, 1.0);
      cv::Mat tilted;
      cv::warpAffine(large, tilted, turn, large.size(), cv::INTER_LINEAR,
                     cv::BORDER_REPLICATE);
      cv::imencode(".jpg", tilted, jpeg,
                   {cv::IMWRITE_JPEG_QUALITY, CameraJpegQuality});
      c->tiltedJpegs.push_back(std::move(jpeg));
    }
    FaceTracker detector(c->models, TrackerSettings{0, 1, 0});
    for (const cv::Mat& f : c->frames) {
      const auto face = detector.Find(f);
      if (!face) throw std::runtime_error("a frame of the clip without a face");
      c->landmarks.push_back(face->landmarks);
    }
    c->geometry =
        tracker::GeometryFor(BenchWidth, BenchHeight, tracker::DefaultFov);
    if (std::filesystem::exists(std::filesystem::path(KX_MESH_MODELS_DIR) /
                                tracker::MeshLandmarkModelFile)) {
      c->mesh = std::make_shared<tracker::MeshModels>(KX_MESH_MODELS_DIR);
      tracker::MeshTracker follower(c->mesh, tracker::MeshSettings{});
      for (const cv::Mat& f : c->frames) {
        const auto face = follower.Find(f);
        if (!face)
          throw std::runtime_error("the face mesh lost a frame of the clip");
        c->meshes.push_back(*face->mesh);
      }
    }
    return c;
  }();
  return *clip;
}

// FNV-1a, 32 bits (exact in a counter's double): a digest of the landmarks
// of one pass over the clip, so that two builds (KX_TRACKER_NATIVE) can be
// shown to place the very same landmarks.
constexpr uint32_t FnvOffset = 2166136261u;
constexpr uint32_t FnvPrime = 16777619u;
uint32_t Digest(uint32_t hash, const tracker::Landmarks& landmarks) {
  for (const tracker::Point2& p : landmarks) {
    for (const double v : {p.x, p.y}) {
      unsigned char bytes[sizeof v];
      std::memcpy(bytes, &v, sizeof v);
      for (const unsigned char b : bytes) hash = (hash ^ b) * FnvPrime;
    }
  }
  return hash;
}

// Times `step(frame index)` once per iteration over the clip's frames in
// order, and sets the median counter.
template <typename Step>
void PerFrame(benchmark::State& state, Step step) {
  const Clip& clip = TheClip();
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    step(i);
    ms.push_back(Ms(Clock::now() - start));
    i = (i + 1) % clip.frames.size();
  }
  state.counters["median_ms"] = Median(ms);
}

void BM_Decode(benchmark::State& state) {
  const Clip& clip = TheClip();
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(cv::imdecode(clip.jpegs[i], cv::IMREAD_COLOR));
  });
}
BENCHMARK(BM_Decode);

void BM_Grey(benchmark::State& state) {
  const Clip& clip = TheClip();
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(tracker::ToGrey(clip.frames[i]));
  });
}
BENCHMARK(BM_Grey);

// The shot-change score of a BGR frame against the last (the thumbnail
// and the comparison), which kxmap track computes on its reading thread.
void BM_ShotScore(benchmark::State& state) {
  const Clip& clip = TheClip();
  tracker::ShotScorer shots;
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(shots.Score(clip.frames[i]));
  });
}
BENCHMARK(BM_ShotScore);

// The detector on the whole frame, at its size (arg 640) or on a copy whose
// longer side is the arg.
void BM_DetectWhole(benchmark::State& state) {
  const Clip& clip = TheClip();
  const double scale = static_cast<double>(state.range(0)) / BenchWidth;
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(clip.models->Detect(clip.greys[i], scale));
  });
}
BENCHMARK(BM_DetectWhole)->Arg(640)->Arg(320);

// The detector around a followed face, as FaceTracker confirms it.
void BM_DetectNear(benchmark::State& state) {
  const Clip& clip = TheClip();
  PerFrame(state, [&](size_t i) {
    const tracker::NearSearch near = tracker::SearchNear(
        tracker::BoxAround(clip.landmarks[i]),
        static_cast<double>(tracker::DefaultDetectSize) / BenchWidth);
    benchmark::DoNotOptimize(
        clip.models->Detect(clip.greys[i], near.region, near.scale));
  });
}
BENCHMARK(BM_DetectNear);

// One fit of the 68 landmarks in the box of the frame's own landmarks.
void BM_Fit(benchmark::State& state) {
  const Clip& clip = TheClip();
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(
        clip.models->Fit(clip.greys[i], tracker::BoxAround(clip.landmarks[i])));
  });
}
BENCHMARK(BM_Fit);

// The head pose fit, the adapter and the record's encoding.
void BM_Record(benchmark::State& state) {
  const Clip& clip = TheClip();
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(toolkit::EncodeRecord(tracker::AdaptLandmarks(
        clip.landmarks[i], clip.geometry, BenchWidth, BenchHeight)));
  });
}
BENCHMARK(BM_Record);

std::vector<std::vector<uint8_t>> ClipRecords(const Clip& clip) {
  std::vector<std::vector<uint8_t>> records;
  for (const tracker::Landmarks& l : clip.landmarks) {
    records.push_back(
        toolkit::EncodeRecord(
            tracker::AdaptLandmarks(l, clip.geometry, BenchWidth, BenchHeight))
            .bytes);
  }
  return records;
}

void BM_Mapper(benchmark::State& state) {
  const Clip& clip = TheClip();
  const std::vector<std::vector<uint8_t>> records = ClipRecords(clip);
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const toolkit::Viewport& v = clip.geometry.viewport;
  mapper->Start(records[0].data(), static_cast<uint32_t>(records[0].size()),
                v.width, v.height, v.fov);
  PerFrame(state, [&](size_t i) {
    benchmark::DoNotOptimize(mapper->Update(
        records[i].data(), static_cast<uint32_t>(records[i].size())));
    benchmark::DoNotOptimize(mapper->GetChannelWeights());
  });
  KX_IExpressionMapper_Delete(mapper);
}
BENCHMARK(BM_Mapper);

// The overlay drawn and compressed as its Motion JPEG video does.
void BM_Overlay(benchmark::State& state) {
  const Clip& clip = TheClip();
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const char* const* names = mapper->GetChannelNames();
  const float weights[KX_CHANNEL_COUNT] = {};
  std::vector<uint8_t> jpeg;
  PerFrame(state, [&](size_t i) {
    tracker::FoundFace face;
    face.landmarks = clip.landmarks[i];
    face.box = tracker::BoxAround(face.landmarks);
    cv::imencode(".jpg",
                 tracker::DrawOverlay(clip.frames[i], &face, weights, names),
                 jpeg);
    benchmark::DoNotOptimize(jpeg.data());
  });
  KX_IExpressionMapper_Delete(mapper);
}
BENCHMARK(BM_Overlay);

// One whole-frame HOG detection of dlib's front end, at the frame's own
// size: the yardstick of the face mesh's stages, timed on the same frame
// in the same run.
double DetectionMs(const Clip& clip, size_t i) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(clip.models->Detect(clip.greys[i], 1.0));
  return Ms(Clock::now() - start);
}

// The mapper fed as a host feeds it: Start on the first record, Update on
// each one after.
class MapperFeed {
 public:
  explicit MapperFeed(const toolkit::Viewport& viewport)
      : viewport_(viewport) {}
  void Take(const toolkit::TrackerFrame& frame) {
    const std::vector<uint8_t> record = toolkit::EncodeRecord(frame).bytes;
    const auto size = static_cast<uint32_t>(record.size());
    if (!started_) {
      mapper_->Start(record.data(), size, viewport_.width, viewport_.height,
                     viewport_.fov);
      started_ = true;
    } else {
      benchmark::DoNotOptimize(mapper_->Update(record.data(), size));
    }
  }

 private:
  toolkit::Mapper mapper_;
  toolkit::Viewport viewport_;
  bool started_ = false;
};

// A whole frame's median time, the yardstick's on the same frames, and
// their ratio.
void CountFrames(benchmark::State& state, const std::vector<double>& frameMs,
                 const std::vector<double>& detectMs) {
  const double frame = Median(frameMs), detect = Median(detectMs);
  state.counters["median_ms"] = frame;
  state.counters["detect_ms"] = detect;
  state.counters["frame_per_detection"] = detect > 0 ? frame / detect : 0.0;
}

// The face mesh's stages, each against the yardstick on the same frame:
//   0 detect: the short-range detector on the whole frame (letterbox,
//     inference, decoding);
//   1 region: the region rule from the last frame's mesh and the crop;
//   2 inference: the landmark model on the crop;
//   3 adapter: the mesh to a record (AdaptMesh and the encoding).
// per_detection is the ratio of the stage's median to the yardstick's.
void BM_MeshStage(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (!clip.mesh) {
    state.SkipWithError("the face mesh's models are not built");
    return;
  }
  const int stage = static_cast<int>(state.range(0));
  const size_t n = clip.frames.size();
  cv::Mat crop;
  std::array<float, 3 * faces::MeshLandmarkCount> xyz;
  float presence = 0;
  std::vector<double> stageMs, detectMs;
  size_t i = 0;
  for (auto _ : state) {
    const tracker::MeshLandmarks& last = clip.meshes[(i + n - 1) % n];
    if (stage == 2) {
      state.PauseTiming();
      clip.mesh->Crop(clip.frames[i], tracker::RegionFromLandmarks(last), crop);
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    switch (stage) {
      case 0:
        benchmark::DoNotOptimize(clip.mesh->Detect(clip.frames[i]));
        break;
      case 1:
        clip.mesh->Crop(clip.frames[i], tracker::RegionFromLandmarks(last),
                        crop);
        benchmark::DoNotOptimize(crop.data);
        break;
      case 2:
        clip.mesh->Infer(crop, xyz, presence);
        benchmark::DoNotOptimize(xyz.data());
        break;
      default:
        benchmark::DoNotOptimize(toolkit::EncodeRecord(faces::AdaptMesh(
            clip.meshes[i], clip.geometry, BenchWidth, BenchHeight)));
    }
    stageMs.push_back(Ms(Clock::now() - start));
    state.PauseTiming();
    detectMs.push_back(DetectionMs(clip, i));
    state.ResumeTiming();
    i = (i + 1) % n;
  }
  const double ms = Median(stageMs), detect = Median(detectMs);
  state.counters["median_ms"] = ms;
  state.counters["detect_ms"] = detect;
  state.counters["per_detection"] = detect > 0 ? ms / detect : 0.0;
}
BENCHMARK(BM_MeshStage)->ArgName("stage")->DenseRange(0, 3)->Iterations(136);

// Grab to record with the face mesh: the camera's JPEG decoded and scored
// for a cut (which kxmap track does on its reading thread), the face
// found by MeshTracker (detecting on the first frame and every
// DefaultDetectEvery, following from the last mesh otherwise), the record
// built and the mapper updated; a fresh tracker each pass over the clip.
void BM_MeshFrame(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (!clip.mesh) {
    state.SkipWithError("the face mesh's models are not built");
    return;
  }
  std::unique_ptr<tracker::MeshTracker> tracker;
  MapperFeed mapper(clip.geometry.viewport);
  std::vector<double> frameMs, detectMs;
  size_t i = 0;
  uint64_t detections = 0;
  tracker::ShotScorer shots;
  for (auto _ : state) {
    if (i == 0) {
      if (tracker) detections += tracker->detections();
      tracker = std::make_unique<tracker::MeshTracker>(clip.mesh,
                                                       tracker::MeshSettings{});
    }
    const auto start = Clock::now();
    const cv::Mat frame = cv::imdecode(clip.jpegs[i], cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(shots.Score(frame));
    const auto face = tracker->Find(frame);
    if (face) {
      mapper.Take(faces::AdaptMesh(*face->mesh, clip.geometry, BenchWidth,
                                   BenchHeight));
    }
    frameMs.push_back(Ms(Clock::now() - start));
    state.PauseTiming();
    detectMs.push_back(DetectionMs(clip, i));
    state.ResumeTiming();
    i = (i + 1) % clip.frames.size();
  }
  CountFrames(state, frameMs, detectMs);
  state.counters["mesh_detections"] =
      static_cast<double>(detections + tracker->detections());
}
BENCHMARK(BM_MeshFrame)->Iterations(272);

// Grab to record: the camera's JPEG decoded and scored for a cut, the
// face found (by the settings of the arguments: detect every N frames,
// detection size, refits; then the clip as it is, 0, or turned, 1), the
// record built and the mapper updated. A fresh tracker starts each pass
// over the clip, as a new run would.
void BM_Frame(benchmark::State& state) {
  const Clip& clip = TheClip();
  TrackerSettings settings;
  settings.detectEvery = static_cast<int>(state.range(0));
  settings.detectSize = static_cast<int>(state.range(1));
  settings.trackedRefits = static_cast<int>(state.range(2));
  const auto& jpegs = state.range(3) == 0 ? clip.jpegs : clip.tiltedJpegs;
  std::unique_ptr<FaceTracker> tracker;
  MapperFeed mapper(clip.geometry.viewport);
  std::vector<double> frameMs, detectMs;
  size_t i = 0;
  int pass = 0;
  uint32_t digest = FnvOffset;
  tracker::ShotScorer shots;
  for (auto _ : state) {
    if (i == 0) tracker = std::make_unique<FaceTracker>(clip.models, settings);
    const auto start = Clock::now();
    const cv::Mat frame = cv::imdecode(jpegs[i], cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(shots.Score(frame));
    const auto face = tracker->Find(frame);
    if (face && pass == 0) digest = Digest(digest, face->landmarks);
    if (face) {
      mapper.Take(tracker::AdaptLandmarks(face->landmarks, clip.geometry,
                                          BenchWidth, BenchHeight));
    }
    frameMs.push_back(Ms(Clock::now() - start));
    // The yardstick, on the same frame in the same run.
    state.PauseTiming();
    detectMs.push_back(DetectionMs(clip, i));
    state.ResumeTiming();
    i = (i + 1) % clip.frames.size();
    if (i == 0) ++pass;
  }
  CountFrames(state, frameMs, detectMs);
  state.counters["landmark_digest"] = digest;
  state.counters["full_detections"] =
      static_cast<double>(tracker->fullDetections());
}
// {detect every, detection size, refits of a followed face, tilted}: the
// first version (every frame, whole frame, two refits), the defaults, the
// defaults with one and two refits of a followed face, and the defaults on
// the tilted clip, whose every fit reads a copy turned upright.
BENCHMARK(BM_Frame)
    ->Args({1, 0, 2, 0})
    ->Args({tracker::DefaultDetectEvery, tracker::DefaultDetectSize,
            tracker::DefaultTrackedRefits, 0})
    ->Args({tracker::DefaultDetectEvery, tracker::DefaultDetectSize, 1, 0})
    ->Args({tracker::DefaultDetectEvery, tracker::DefaultDetectSize, 2, 0})
    ->Args({tracker::DefaultDetectEvery, tracker::DefaultDetectSize,
            tracker::DefaultTrackedRefits, 1})
    ->Iterations(272);

// The enlarged clip as a Motion JPEG file, written once and removed at
// exit.
const std::string& ClipFile() {
  static const toolkit::ScratchFile file(
      std::filesystem::temp_directory_path().string(), ".avi");
  static const bool written = [] {
    const Clip& clip = TheClip();
    cv::VideoWriter writer(file.path(),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(BenchWidth, BenchHeight));
    if (!writer.isOpened())
      throw std::runtime_error("cannot write the clip's video");
    for (const cv::Mat& frame : clip.frames) writer.write(frame);
    return true;
  }();
  (void)written;
  return file.path();
}

// kxmap track on the enlarged clip's file with the default settings, from
// opening the file to the last row, with the reading thread or without,
// with dlib's front end or the face mesh's; one iteration is the whole
// clip. Reports the achieved
// frames per second and, against one whole-frame detection timed on the
// same frames in the same run, the ratio of a frame's time to it.
void BM_FileRun(benchmark::State& state) {
  const Clip& clip = TheClip();
  const std::string& path = ClipFile();
  const bool pipeline = state.range(0) != 0;
  const bool mesh = state.range(1) != 0;
  if (mesh && !clip.mesh) {
    state.SkipWithError("the face mesh's models are not built");
    return;
  }
  std::vector<double> frameMs, detectMs;
  for (auto _ : state) {
    std::unique_ptr<tracker::FrameSource> source =
        tracker::FrameSource::Open(path);
    if (pipeline) source = tracker::ReadInBackground(std::move(source));
    std::unique_ptr<tracker::FaceFinder> tracker;
    if (mesh) {
      tracker = std::make_unique<tracker::MeshTracker>(clip.mesh,
                                                       tracker::MeshSettings{});
    } else {
      tracker = std::make_unique<FaceTracker>(clip.models, TrackerSettings{});
    }
    const auto start = Clock::now();
    outputs::FrameSinks nowhere;
    const tracker::TrackSummary summary = tracker::RunTracking(
        *source, *tracker, tracker::TrackOptions{}, nowhere);
    frameMs.push_back(Ms(Clock::now() - start) /
                      static_cast<double>(summary.frames));
    if (summary.frames != clip.frames.size() || summary.lost != 0) {
      state.SkipWithError("the run lost frames");
      break;
    }
    state.PauseTiming();
    for (size_t i = 0; i < clip.greys.size(); i += 4) {
      const auto detectStart = Clock::now();
      benchmark::DoNotOptimize(clip.models->Detect(clip.greys[i], 1.0));
      detectMs.push_back(Ms(Clock::now() - detectStart));
    }
    state.ResumeTiming();
  }
  const double frame = Median(frameMs), detect = Median(detectMs);
  state.counters["frame_ms"] = frame;
  state.counters["fps"] = frame > 0 ? 1000.0 / frame : 0.0;
  state.counters["detect_ms"] = detect;
  state.counters["frame_per_detection"] = detect > 0 ? frame / detect : 0.0;
}
// {reading thread, face mesh}: dlib's front end on one thread and with
// the reading thread, then the face mesh's on both.
BENCHMARK(BM_FileRun)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx::bench
