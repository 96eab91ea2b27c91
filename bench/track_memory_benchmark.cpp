// The peak memory of kxmap track on inputs that a careless reader would
// hold whole, each as a ratio to the peak of a small input measured in the
// same run (a memory figure depends on the machine's libraries and cores;
// the ratio says what the input itself costs):
//   - a 20000 x 20000 picture (1.2 GB decoded, a few hundred KB on disk),
//     refused from its header, against the astronaut's portrait tracked;
//   - a 3840 x 2880 video with a neutral window of 300 frames (9 GB of
//     pixels if the waiting frames kept theirs), against the 160 x 120 clip
//     with the same window, and against itself with a window of one frame:
//     the window's own cost, which must be none.
// Each run is kxmap-track in a process of its own; its peak is the resident
// set the kernel reports when it ends (wait4). The inputs are made from
// the test clip at the first run, in a scratch folder removed at the end,
// each in a child process: a spawned program's peak starts from its
// parent's, which making a 4K video in this process would raise.
//   KX_TRACKER_DATA=DIR kx_track_memory_benchmark  (DIR from
//   fetch_test_data.sh)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "footage.h"

namespace kx::bench {
namespace {

namespace fs = std::filesystem;

// The large video: the clip scaled up, long enough for the window and a
// little after it.
constexpr int LargeWidth = 3840, LargeHeight = 2880;
constexpr size_t LargeFrames = 340;
constexpr const char* LongWindow = "300";
// The huge picture's sides.
constexpr uint32_t HugeSide = 20000;

// Runs `make` in a child process; whether it returned true.
template <typename Make>
bool MadeApart(const Make& make) {
  const pid_t pid = fork();
  if (pid == 0) _exit(make() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string DataDir() {
  const char* dir = std::getenv("KX_TRACKER_DATA");
  return dir != nullptr ? dir : KX_TRACKER_DATA_DIR;
}

// The scratch folder and the inputs made in it, once.
class Inputs {
 public:
  static Inputs& Get() {
    static Inputs inputs;
    return inputs;
  }
  ~Inputs() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& folder() const { return folder_; }
  std::string clip() const { return DataDir() + "/movie.avi"; }
  std::string portrait() const { return DataDir() + "/astronaut.png"; }
  // Empty when it cannot be made (no test data).
  const std::string& huge() {
    if (huge_.empty() && fs::exists(clip())) {
      const std::string path = folder_ + "/huge.png";
      if (MadeApart([&] {
            return tracker::test::WriteBlankPng(path, HugeSide, HugeSide);
          }))
        huge_ = path;
    }
    return huge_;
  }
  const std::string& large() {
    if (large_.empty() && fs::exists(clip())) {
      const std::string path = folder_ + "/large.mp4";
      if (MadeApart([&] {
            return tracker::test::ScaleClip(clip(), path, LargeWidth,
                                            LargeHeight, LargeFrames);
          }))
        large_ = path;
    }
    return large_;
  }

 private:
  Inputs()
      : folder_((fs::temp_directory_path() /
                 ("kx_track_memory_" + std::to_string(getpid())))
                    .string()) {
    fs::create_directories(folder_);
  }
  std::string folder_, huge_, large_;
};

// Runs kxmap-track with `args` (its rows to the scratch folder, its
// messages too) and returns its peak resident set in bytes; 0 when it
// could not run.
double PeakOf(const std::vector<std::string>& args) {
  const std::string folder = Inputs::Get().folder();
  std::vector<std::string> argv{KX_TRACK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--csv", folder + "/rows.csv"});
  const kx::bench::ChildRun run =
      kx::bench::RunChild(argv, folder + "/messages.txt");
  if (!run.started) return 0.0;
  // ru_maxrss is in kilobytes on Linux.
  return static_cast<double>(run.peakKiB) * 1024.0;
}

constexpr double MiB = 1024.0 * 1024.0;

void Report(benchmark::State& state, double peak, double yardstick,
            const char* ratioName) {
  state.counters["peak_MiB"] = peak / MiB;
  state.counters["yardstick_MiB"] = yardstick / MiB;
  state.counters[ratioName] = yardstick > 0 ? peak / yardstick : 0.0;
}

void BM_HugePicture(benchmark::State& state) {
  Inputs& inputs = Inputs::Get();
  if (inputs.huge().empty()) {
    state.SkipWithError("no test data (fetch_test_data.sh)");
    return;
  }
  double peak = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick = PeakOf({inputs.portrait()});
    peak = PeakOf({inputs.huge()});
  }
  Report(state, peak, yardstick, "ratio_to_portrait");
}

void BM_LargeVideoLongWindow(benchmark::State& state) {
  Inputs& inputs = Inputs::Get();
  if (inputs.large().empty()) {
    state.SkipWithError("no test data (fetch_test_data.sh)");
    return;
  }
  double peak = 0, clip = 0, oneFrame = 0;
  for (auto _ : state) {
    clip = PeakOf({inputs.clip(), "--neutral-frames", LongWindow});
    oneFrame = PeakOf({inputs.large(), "--neutral-frames", "1"});
    peak = PeakOf({inputs.large(), "--neutral-frames", LongWindow});
  }
  Report(state, peak, clip, "ratio_to_clip");
  state.counters["ratio_to_window_of_one"] =
      oneFrame > 0 ? peak / oneFrame : 0.0;
}

}  // namespace

BENCHMARK(BM_HugePicture)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LargeVideoLongWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace kx::bench
