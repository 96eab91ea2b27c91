// kxmap track INPUT | --camera N: from a video, images or a camera to one
// row per frame, through the face-landmark detector and the mapper.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "avatar_options.h"
#include "commands.h"
#include "kx_outputs/avatar_output.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/output_file.h"
#include "kx_tracker/batch_run.h"
#include "kx_tracker/face_models.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_pipeline.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/live_window.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "kx_tracker/picture_output.h"
#include "kx_tracker/track_run.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

// Which front end reads the faces: the face mesh (the page's models, run
// natively) or dlib's 68 landmarks.
enum class LandmarkModel { Mesh, Dlib };
constexpr LandmarkModel DefaultLandmarkModel = LandmarkModel::Dlib;

struct TrackArguments {
  std::vector<std::string> inputs;  // as given; a run reads `input`
  std::string input;
  int camera = -1;
  std::string model = tracker::DefaultModelPath();
  LandmarkModel landmarks = DefaultLandmarkModel;
  std::string meshModels = tracker::DefaultMeshModelDir();
  RowOutputPaths rows;
  std::string session;
  std::string overlay;
  tracker::TrackOptions options;
  tracker::TrackerSettings detection;
  bool detectionGiven = false;  // --detect-every or --detect-size on the line
  tracker::CameraRequest cameraRequest;
  bool pipeline = true;
  AvatarSettings avatar;
  std::string outDir;
  std::vector<std::string> outTypes{"csv"};  // what each input writes in outDir
  unsigned jobs = 1;
  bool show = false;
  bool progress = true;  // the bar, where stderr is a terminal
  uint64_t maxPixels = tracker::DefaultMaxPixels;
};

// What --out-types takes: each input writes NAME.TYPE in --out-dir, as the
// option of the same kind would write it.
enum class OutKind { Rows, Session, Overlay };
struct OutType {
  const char* extension;
  OutKind kind;
};
constexpr OutType OutTypes[] = {
    {"csv", OutKind::Rows},    {"jsonl", OutKind::Rows},
    {"kxs", OutKind::Session}, {"mp4", OutKind::Overlay},
    {"avi", OutKind::Overlay}, {"png", OutKind::Overlay},
    {"jpg", OutKind::Overlay},
};

// The --out-types entry of `extension`; null for none.
const OutType* FindOutType(const std::string& extension) {
  for (const OutType& t : OutTypes) {
    if (extension == t.extension) return &t;
  }
  return nullptr;
}

// `args` for the input `index`, with its outputs in --out-dir.
TrackArguments ForInput(const TrackArguments& args, size_t index,
                        const std::string& name) {
  TrackArguments one = args;
  if (index < args.inputs.size()) one.input = args.inputs[index];
  if (args.outDir.empty()) return one;
  for (const std::string& type : args.outTypes) {
    const std::string path =
        (std::filesystem::path(args.outDir) / (name + "." + type)).string();
    const OutType* known = FindOutType(type);
    if (known == nullptr) continue;  // --out-types has refused it
    switch (known->kind) {
      case OutKind::Rows:
        (type == "csv" ? one.rows.csv : one.rows.jsonl) = path;
        // Rows named by --out-types are asked for, as --csv asks for them.
        one.avatar.rowsAsked = true;
        break;
      case OutKind::Session:
        one.session = path;
        break;
      case OutKind::Overlay:
        one.overlay = path;
        break;
    }
  }
  return one;
}

// The longest neutral window: ten seconds at 30 fps. Its frames wait, as
// records, until it closes, so their rows come that much later.
constexpr uint32_t MaxNeutralFrames = 300;

std::atomic<bool> interrupted{false};
extern "C" void OnInterrupt(int) { interrupted = true; }

// "tracking [#######             ]  34/68" on stderr, redrawn in place;
// only on a terminal and for inputs of known length.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total) : total_(total) {}
  ~ProgressBar() {
    if (shown_) std::cerr << "\r\x1b[K" << std::flush;
  }
  void Update(uint64_t done) {
    constexpr int Width = 30;
    const int filled =
        static_cast<int>(Width * std::min(done, total_) / total_);
    std::fprintf(stderr, "\rtracking [%.*s%*s] %llu/%llu", filled,
                 "##############################", Width - filled, "",
                 static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  uint64_t total_;
  bool shown_ = false;
};

// "75.2 fps; grab to row: median 13.1 ms, max 40.2 ms; 3 stale camera
// frames dropped"
void PrintSpeed(const tracker::TrackSummary& summary, std::ostream& out) {
  char text[160];
  const double fps =
      summary.seconds > 0 ? summary.frames / summary.seconds : 0.0;
  std::snprintf(text, sizeof text,
                "%.1f fps; grab to row: median %.1f ms, max %.1f ms", fps,
                summary.latency.medianMs, summary.latency.maxMs);
  out << text;
  if (summary.dropped != 0) {
    out << "; " << summary.dropped << " stale camera frames dropped";
  }
  out << "\n";
}

// "another face: started again on frames 68, 130; the session marks each as
// a new neutral"
void PrintRecalibrations(const tracker::TrackSummary& summary, bool session,
                         std::ostream& out) {
  if (summary.recalibrations.empty()) return;
  out << "another face: started again on frame"
      << (summary.recalibrations.size() > 1 ? "s " : " ");
  for (size_t i = 0; i < summary.recalibrations.size(); ++i) {
    out << (i == 0 ? "" : ", ") << summary.recalibrations[i];
  }
  if (session) {
    out << "; the session marks "
        << (summary.recalibrations.size() > 1 ? "each" : "it")
        << " as a new neutral";
  }
  out << "\n";
}

// The bar, as an output that counts the frames.
class ProgressOutput : public outputs::FrameSink {
 public:
  explicit ProgressOutput(uint64_t total) : bar_(total) {}
  void Commit() override { bar_.reset(); }

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture*) override {
    if (bar_) bar_->Update(frame.frame + 1);
  }
  std::optional<ProgressBar> bar_;
};

// What the run reads, which no output may overwrite: the input (every
// picture of a folder), the models and the batch's other inputs.
std::vector<toolkit::FileId> InputsOf(const TrackArguments& args) {
  const std::filesystem::path mesh(args.meshModels);
  std::vector<std::string> paths{
      args.model, (mesh / tracker::MeshLandmarkModelFile).string(),
      (mesh / tracker::MeshDetectorModelFile).string()};
  for (const std::string& input : args.inputs) {
    for (std::string& file : tracker::FilesRead(input))
      paths.push_back(std::move(file));
  }
  std::vector<toolkit::FileId> inputs;
  for (const std::string& path : paths) {
    if (const auto id = toolkit::FileIdOf(path)) inputs.push_back(*id);
  }
  return inputs;
}

// "kxmap track: warning: imgs/junk.png: cannot read the image; counted as a
// frame without a face"
void PrintWarning(const std::string& text) {
  std::cerr << "kxmap track: warning: " << text << "\n";
}

void PrintSummary(const tracker::TrackSummary& summary, bool session,
                  std::ostream& out) {
  out << summary.frames << " frames, " << summary.frames - summary.lost
      << " with a face, " << summary.lost << " without";
  out << "; viewport " << summary.viewport.width << " x "
      << summary.viewport.height << ", fov " << summary.viewport.fov << "\n";
  PrintSpeed(summary, out);
  PrintRecalibrations(summary, session, out);
  if (summary.unfitted != 0) {
    out << summary.unfitted
        << " frames counted without a face: no head pose fitted their "
           "landmarks, or the face was turned too far to be seen from "
           "the front\n";
  }
  if (summary.saturated != 0) {
    out << summary.saturated
        << " frames held a value out of the record's range (stored at "
           "its limit)\n";
  }
  if (summary.skipped != 0) {
    out << summary.skipped << " of " << summary.frames
        << " pictures skipped: they could not be read, and count as frames "
           "without a face\n";
  }
  if (summary.endedShortOf != 0) {
    out << "the file ended early: " << summary.frames << " of the "
        << summary.endedShortOf << " frames it announces\n";
  }
  if (!summary.refusals.empty()) {
    out << "refused by the mapper:\n";
    pipeline::PrintRefusalCounts(summary.refusals, out);
  }
}

// The front end the arguments choose. dlib's `models`, when given, are
// loaded once for every input of a batch; the face mesh's networks are
// loaded by each process for itself.
std::unique_ptr<tracker::FaceFinder> OpenFrontEnd(
    const TrackArguments& args, const tracker::FrameSource& source,
    std::shared_ptr<const tracker::FaceModels> models) {
  const tracker::TrackerSettings detection =
      args.detectionGiven ? args.detection
                          : tracker::DetectionFor(source, args.detection);
  if (args.landmarks == LandmarkModel::Mesh) {
    tracker::MeshSettings settings;
    settings.detectEvery = detection.detectEvery;
    return std::make_unique<tracker::MeshTracker>(
        std::make_shared<tracker::MeshModels>(args.meshModels), settings);
  }
  if (!models) models = std::make_shared<const tracker::FaceModels>(args.model);
  return std::make_unique<tracker::FaceTracker>(std::move(models), detection);
}

// Every output the arguments ask for: the rows, the session, the streams,
// and the overlay and the live window, which draw the frames; `drawn` is
// left pointing at the drawing one, when there is one.
std::unique_ptr<FrameSinks> OpenTrackOutputs(
    const TrackArguments& args, const tracker::FrameSource& source,
    std::unique_ptr<tracker::LiveWindow> window,
    tracker::PictureOutput*& drawn) {
  const std::vector<FileId> inputs = InputsOf(args);
  const char* const* names = nullptr;
  {
    // The channel names come from a mapper; a second one is cheap.
    Mapper namesSource;
    names = namesSource->GetChannelNames();
  }
  std::vector<std::unique_ptr<FrameSink>> pictures;
  drawn = nullptr;
  if (!args.overlay.empty() || window) {
    auto output = std::make_unique<tracker::PictureOutput>(
        args.overlay, source.framesPerSecond(), inputs, std::move(window),
        names);
    drawn = output.get();
    pictures.push_back(std::move(output));
  }
  OutputChoice choice;
  choice.rows = args.rows.path();
  choice.jsonl = args.rows.jsonlChosen();
  choice.session = args.session;
  choice.avatar = args.avatar;
  choice.role = AvatarRole::Track;
  // A file streamed goes at its own pace, as a replay does; a camera is
  // paced by itself.
  choice.paced =
      args.avatar.streaming() && !args.avatar.fast && !source.isLive();
  return OpenOutputs(choice, names, inputs, std::move(pictures));
}

// The tracking loop over the whole input, or, live, until Ctrl-C or the
// window is closed: a camera's run still finishes its outputs then. Any
// other run keeps the handler it had, which leaves nothing half written.
tracker::TrackSummary TrackUntilStopped(tracker::FrameSource& source,
                                        tracker::FaceFinder& faceFinder,
                                        tracker::TrackOptions options,
                                        FrameSinks& sinks,
                                        const tracker::PictureOutput* drawn) {
  interrupted = false;
  using Handler = void (*)(int);
  const bool live = source.isLive();
  const Handler previous = live ? std::signal(SIGINT, OnInterrupt) : SIG_ERR;
  const auto stop = [&] {
    return interrupted.load() || (live && drawn && drawn->windowClosed());
  };
  options.warn = PrintWarning;
  const tracker::TrackSummary summary =
      tracker::RunTracking(source, faceFinder, options, sinks, stop);
  if (previous != SIG_ERR) std::signal(SIGINT, previous);
  return summary;
}

// One input (or the camera) tracked into its outputs. `models`, when
// given, are dlib's landmark models loaded once for every input of a batch.
int RunTrack(const TrackArguments& args,
             std::shared_ptr<const tracker::FaceModels> models = nullptr) {
  // The window before anything: whether one can open is found out in a
  // process forked for it, best forked before any thread runs.
  std::unique_ptr<tracker::LiveWindow> window;
  if (args.show) {
    window = tracker::LiveWindow::Open(
        "kxmap track: " + (args.camera >= 0
                               ? "/dev/video" + std::to_string(args.camera)
                               : args.input),
        std::cerr);
  }
  // The map, the input and the outputs first: they are quicker to check
  // than the model is to load.
  CheckAvatarSettings(args.avatar);
  std::unique_ptr<tracker::FrameSource> source =
      args.camera >= 0 ? tracker::FrameSource::OpenCamera(
                             args.camera, args.cameraRequest, args.maxPixels)
                       : tracker::FrameSource::Open(args.input, args.maxPixels);
  if (source->isLive()) std::cerr << source->description() << "\n";
  tracker::PictureOutput* drawn = nullptr;
  std::unique_ptr<FrameSinks> sinks =
      OpenTrackOutputs(args, *source, std::move(window), drawn);

  const std::unique_ptr<tracker::FaceFinder> faceFinder =
      OpenFrontEnd(args, *source, std::move(models));
  if (args.pipeline) source = tracker::ReadInBackground(std::move(source));
  if (args.progress && !source->isLive() && source->frameCount() > 0 &&
      isatty(STDERR_FILENO) == 1) {
    sinks->Add(std::make_unique<ProgressOutput>(source->frameCount()));
  }
  tracker::TrackOptions options = args.options;
  // A face lost for longer than the outputs hold it is judged when found.
  if (args.avatar.holdMs) {
    options.lossHoldUs =
        static_cast<uint64_t>(std::llround(*args.avatar.holdMs * 1000.0));
  }
  const tracker::TrackSummary summary =
      TrackUntilStopped(*source, *faceFinder, options, *sinks, drawn);

  if (summary.frames == 0)
    throw std::runtime_error(source->name() + ": no frames");
  sinks->Flush();
  sinks->Commit();
  PrintSummary(summary, !args.session.empty(), std::cerr);
  const SendFaults faults = sinks->undelivered();
  if (faults.count() != 0)
    std::cerr << "streams: " << faults.Describe() << "\n";
  return ExitSuccess;
}

// --out-dir as a folder to write in, made where missing; what stands in
// its way said plainly rather than in the file system's own words.
void MakeOutputFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status link = fs::symlink_status(folder, error);
  const fs::file_status target = fs::status(folder, error);
  if (fs::is_symlink(link) && !fs::exists(target)) {
    throw toolkit::FileError(
        folder, "--out-dir is a link to " +
                    fs::read_symlink(folder, error).string() +
                    ", which does not exist; make that folder, or give "
                    "another");
  }
  if (fs::exists(target) && !fs::is_directory(target)) {
    throw toolkit::FileError(
        folder,
        "--out-dir is a file, not a folder; give a folder (made "
        "if missing)");
  }
  if (fs::is_directory(target)) return;
  fs::create_directories(folder, error);
  if (error) {
    throw toolkit::FileError(
        folder,
        toolkit::SystemReason("cannot make the --out-dir folder",
                              error.value()),
        error.value());
  }
}

// Each input in a process of its own, --jobs at a time, its outputs in
// --out-dir; one input without --out-dir runs here, as it always has.
int RunInputs(const TrackArguments& args) {
  if (args.inputs.size() <= 1 && args.outDir.empty()) {
    return RunTrack(ForInput(args, 0, ""));
  }
  std::vector<std::string> names;
  try {
    names = tracker::OutputNames(args.inputs);
  } catch (const std::invalid_argument& e) {
    std::cerr << "kxmap track: " << e.what() << " in " << args.outDir << "\n";
    return ExitUsage;
  }
  MakeOutputFolder(args.outDir);
  if (args.inputs.size() == 1) return RunTrack(ForInput(args, 0, names[0]));
  // dlib's models are loaded once, before the children are forked: they
  // share its pages (the model is only read) instead of each loading its
  // own. The face mesh's networks are loaded in each child, in about 10
  // ms: OpenCV's thread pool does not survive a fork.
  std::shared_ptr<const tracker::FaceModels> models;
  if (args.landmarks == LandmarkModel::Dlib) {
    models = std::make_shared<const tracker::FaceModels>(args.model);
  }
  const std::vector<int> codes =
      tracker::RunInChildren(args.inputs, args.jobs, [&](size_t i) {
        TrackArguments one = ForInput(args, i, names[i]);
        // Bars of parallel runs would overwrite each other.
        one.progress = false;
        return RunTrack(one, models);
      });
  std::string failed;
  size_t failures = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == ExitSuccess) continue;
    failed += (failures++ == 0 ? "" : ", ") + args.inputs[i];
  }
  if (failures != 0) {
    std::cerr << "kxmap track: " << failures << " of " << codes.size()
              << " inputs failed: " << failed << "\n";
    return ExitBadInput;
  }
  std::cerr << "kxmap track: " << codes.size() << " inputs tracked, outputs in "
            << args.outDir << "\n";
  return ExitSuccess;
}

// --out-types: one kind of rows and one overlay at most, each type once.
std::string CheckOutTypes(const std::vector<std::string>& types) {
  std::set<OutKind> kinds;
  for (const std::string& type : types) {
    const OutType* known = FindOutType(type);
    if (known == nullptr) {
      return "'" + type + "' is none of csv, jsonl, kxs, mp4, avi, png, jpg";
    }
    if (!kinds.insert(known->kind).second) {
      return "'" + type +
             "': one of csv and jsonl, one of mp4, avi, png and jpg, kxs once";
    }
  }
  return "";
}

// INPUT, --camera and --model; returns --camera.
CLI::Option* AddInputOptions(CLI::App* sub,
                             const std::shared_ptr<TrackArguments>& args) {
  CLI::Option* input = sub->add_option(
      "INPUT", args->inputs,
      "Video files, image folders or images (more than one: with --out-dir)");
  CLI::Option* camera = sub->add_option("--camera", args->camera,
                                        "Read camera N (/dev/videoN) instead");
  camera->check(CLI::NonNegativeNumber);
  input->excludes(camera);
  sub->add_option_function<std::string>(
         "--landmarks",
         [args](const std::string& model) {
           args->landmarks =
               model == "mesh" ? LandmarkModel::Mesh : LandmarkModel::Dlib;
         },
         "Which landmarks read the face: mesh (the playground's face mesh, "
         "468 points, run by OpenCV) or dlib (68 points)")
      ->check(CLI::IsMember({"mesh", "dlib"}))
      ->default_str(DefaultLandmarkModel == LandmarkModel::Mesh ? "mesh"
                                                                : "dlib");
  sub->add_option("--model", args->model,
                  "dlib's 68-point landmark model (--landmarks dlib)")
      ->capture_default_str();
  sub->add_option("--mesh-models", args->meshModels,
                  "The folder of the face mesh's models (--landmarks mesh)")
      ->capture_default_str();
  return camera;
}

// Where the rows, the session and the overlay go, one input's or each of
// a batch's; --jobs and --show.
void AddOutputOptions(CLI::App* sub,
                      const std::shared_ptr<TrackArguments>& args,
                      CLI::Option* camera) {
  const auto [csv, jsonl] = AddRowOutputOptions(sub, args->rows);
  CLI::Option* session =
      sub->add_option("--session", args->session,
                      "Also write the records as a session file, for replay");
  CLI::Option* overlay = sub->add_option(
      "--overlay", args->overlay,
      "Also write the overlay: a .mp4 or .avi video, or a picture "
      "(.png, .jpg) of the last frame");
  CLI::Option* outDir = sub->add_option(
      "--out-dir", args->outDir,
      "Write each input's outputs in this folder (made if missing), named "
      "after the input: talk.mp4 gives talk.csv, ... (--out-types)");
  CLI::Option* outTypes =
      sub->add_option_function<std::string>(
             "--out-types",
             [args](const std::string& text) {
               args->outTypes.clear();
               std::stringstream list(text);
               for (std::string type; std::getline(list, type, ',');) {
                 args->outTypes.push_back(type);
               }
               const std::string fault = CheckOutTypes(args->outTypes);
               if (!fault.empty())
                 throw CLI::ValidationError("--out-types", fault);
             },
             "What each input writes in --out-dir, by extension, comma "
             "separated: csv or jsonl (the rows), kxs (session), mp4, avi, "
             "png or jpg (overlay); default csv")
          ->type_name("TYPES");
  outTypes->needs(outDir);
  for (CLI::Option* single : {csv, jsonl, session, overlay, camera}) {
    outDir->excludes(single);
  }
  sub->add_option(
         "--jobs", args->jobs,
         "Track this many inputs at once, each in a process of its own")
      ->check(CLI::Range(1u, 1024u))
      ->capture_default_str();
  sub->add_flag("--show", args->show,
                "Show the overlay in a window while tracking (Esc or q closes "
                "it, which ends a camera's run)");
}

// The neutral face, new starts and the camera's field of view.
void AddNeutralOptions(CLI::App* sub,
                       const std::shared_ptr<TrackArguments>& args) {
  sub->add_option("--neutral", args->options.neutralFrame,
                  "Start on the frames around this one (default: the first "
                  "with a face)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--neutral-frames", args->options.neutralFrames,
                  "Start on the median of this many frames (0: half a "
                  "second of them); they wait in memory until then")
      ->check(CLI::Range(0u, MaxNeutralFrames))
      ->capture_default_str();
  sub->add_option_function<std::string>(
         "--recalibrate",
         [args](const std::string& when) {
           args->options.recalibrate = when == "never"
                                           ? tracker::Recalibration::Never
                                           : tracker::Recalibration::Auto;
         },
         "On a cut or another face, start again on it (auto), or read every "
         "face against the first (never)")
      ->check(CLI::IsMember({"auto", "never"}))
      ->default_str("auto");
  sub->add_option("--cut-threshold", args->options.cutThreshold,
                  "A frame whose picture changed more than this from the "
                  "last one (0 to 1, docs/tracker.md) follows a cut: the "
                  "face is searched for afresh and judged; 1: no cuts")
      ->check(CLI::Range(0.001, 1.0))
      ->capture_default_str();
  sub->add_option("--fov", args->options.fov,
                  "Vertical field of view of the camera, radians")
      ->check(FieldOfViewCheck)
      ->check(CLI::Range(0.01f, 3.0f))
      ->capture_default_str();
}

// When and how the detector runs; returns --detect-every and
// --detect-size, whose presence keeps them from being chosen by input.
std::pair<CLI::Option*, CLI::Option*> AddDetectionOptions(
    CLI::App* sub, const std::shared_ptr<TrackArguments>& args) {
  sub->add_option("--upscale", args->detection.upscale,
                  "Enlarge frames by this factor before dlib's detection (0: "
                  "until 360 pixels high)")
      ->check(CLI::Range(0, 8))
      ->capture_default_str();
  CLI::Option* every =
      sub->add_option("--detect-every", args->detection.detectEvery,
                      "Confirm a followed face with the detector every N "
                      "frames (1: detect on the whole frame every frame; "
                      "images of a folder: 1 unless given)")
          ->check(CLI::Range(1, 10000))
          ->capture_default_str();
  CLI::Option* size =
      sub->add_option("--detect-size", args->detection.detectSize,
                      "dlib: detect on a copy at most this many pixels on its "
                      "longer side (0: the frame as it is; images: 0 unless "
                      "given)")
          ->check(CLI::Range(0, 100000))
          ->capture_default_str();
  return {every, size};
}

// What the camera is asked for, the reading thread and the frame limit.
void AddSourceOptions(CLI::App* sub,
                      const std::shared_ptr<TrackArguments>& args,
                      CLI::Option* camera) {
  CLI::Option* cameraSize =
      sub->add_option_function<std::string>(
             "--size",
             [args](const std::string& text) {
               const auto parsed = tracker::ParseFrameSize(text);
               if (!parsed) {
                 throw CLI::ValidationError("--size", "not WxH: " + text);
               }
               args->cameraRequest.width = parsed->first;
               args->cameraRequest.height = parsed->second;
             },
             "Ask the camera for frames of this size, WxH (it says what it "
             "gives)")
          ->type_name("WxH");
  CLI::Option* cameraFps = sub->add_option("--fps", args->cameraRequest.fps,
                                           "Ask the camera for this frame rate")
                               ->check(CLI::Range(0.1, 1000.0));
  cameraSize->needs(camera);
  cameraFps->needs(camera);
  sub->add_option("--max-pixels", args->maxPixels,
                  "Refuse a picture or video whose frames hold more pixels "
                  "than this, before decoding it (default 8192 x 8192)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 32))
      ->capture_default_str();
  sub->add_flag("--pipeline,!--no-pipeline", args->pipeline,
                "Read frames on a thread of their own while the last one is "
                "tracked (default; --no-pipeline: one thread, for comparison)");
  sub->add_option("--max-frames", args->options.maxFrames,
                  "Stop after this many frames (0: all; a camera also stops "
                  "on Ctrl-C)");
}

// What the options cannot say by themselves; empty when the line is fine.
std::string UsageFault(const TrackArguments& args) {
  if (args.inputs.empty() && args.camera < 0) return "give INPUT or --camera N";
  for (const std::string& input : args.inputs) {
    if (input == "-") {
      return "'-': standard input is not a video source; give a video "
             "file, a folder of pictures, a picture or --camera N";
    }
  }
  if (args.inputs.size() > 1 && args.outDir.empty()) {
    return "several inputs write their outputs to --out-dir DIR, each named "
           "after its input";
  }
  if (args.inputs.size() > 1 && args.avatar.streaming()) {
    return "--vmc and --osc stream one input; several at once would mix in "
           "the receiver";
  }
  if (args.inputs.size() > 1 && args.show) {
    return "--show shows one input; give one";
  }
  return "";
}

}  // namespace

Command RegisterTrack(CLI::App& app) {
  auto args = std::make_shared<TrackArguments>();
  CLI::App* sub = app.add_subcommand("track", TrackDescription);
  CLI::Option* camera = AddInputOptions(sub, args);
  AddOutputOptions(sub, args, camera);
  AddNeutralOptions(sub, args);
  const auto [every, size] = AddDetectionOptions(sub, args);
  AddSourceOptions(sub, args, camera);
  AddAvatarOptions(sub, args->avatar, AvatarRole::Track);
  return {sub, [args, every = every, size = size] {
            args->detectionGiven = every->count() + size->count() > 0;
            const std::string fault = UsageFault(*args);
            if (!fault.empty()) {
              std::cerr << "kxmap track: " << fault << "\n";
              return ExitUsage;
            }
            return RunInputs(*args);
          }};
}

}  // namespace kx::kxmap
