// How long a command takes from exec to exit, against a C++ program that
// does nothing (the yardstick, measured in the same run, as this machine's
// load moves both): kxmap's commands that do not track must not pay for
// the tracker's libraries. Each run's standard output goes to a pipe that
// is read to the end, as a shell would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

// Whether `argv` ran and exited with 0.
bool RunOnce(const std::vector<std::string>& argv) {
  return kx::bench::RunChild(argv).exitCode == 0;
}

// Mean seconds of one run of `argv` over `runs` runs.
double MeanSeconds(const std::vector<std::string>& argv, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) RunOnce(argv);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
             .count() /
         runs;
}

// Runs of the yardstick between two of the program measured, so that both
// see the same load.
constexpr int YardstickRuns = 5;

void BM_Start(benchmark::State& state, std::vector<std::string> argv) {
  const std::vector<std::string> noop{KX_NOOP_PROGRAM};
  if (!RunOnce(argv)) {
    state.SkipWithError(("cannot run " + argv[0]).c_str());
    return;
  }
  double yardstick = 0.0;
  double measured = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    yardstick += MeanSeconds(noop, YardstickRuns);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    RunOnce(argv);
    measured +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  // The figure to read: this command's start-up in no-op programs.
  state.counters["ratio_to_noop"] = measured / yardstick;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Start, noop, std::vector<std::string>{KX_NOOP_PROGRAM})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Start, kxmap_channels,
                  std::vector<std::string>{KX_KXMAP_PROGRAM, "channels"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Start, kxmap_help,
                  std::vector<std::string>{KX_KXMAP_PROGRAM, "--help"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#ifdef KX_TRACK_PROGRAM
BENCHMARK_CAPTURE(BM_Start, kxmap_track_help,
                  std::vector<std::string>{KX_KXMAP_PROGRAM, "track", "--help"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
