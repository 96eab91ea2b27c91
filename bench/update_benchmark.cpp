// Update over a repeating, varied session: the cost per video frame.
#include <benchmark/benchmark.h>

#include "bench_frames.h"

namespace kx::bench {
namespace {

void UpdateLoop(benchmark::State& state, uint32_t pointCount,
                uint32_t version) {
  StartedMapper mapper(pointCount, version);
  if (!mapper.started()) {
    state.SkipWithError("Start refused the neutral face");
    return;
  }
  // Built before the timed loop, so making the records is not counted. The list must not be empty,
  // since the loop reads frames[0] first.
  const std::vector<Record> frames = ExpressionLoop(pointCount, version);
  size_t next = 0;
  for (auto _ : state) {
    const Record& frame = frames[next];
    // Wraps by comparison, so no division is timed: with 3 frames, next runs 0, 1, 2, 0.
    next = next + 1 == frames.size() ? 0 : next + 1;
    int32_t result = mapper->Update(frame.data(), frame.size());
    // Keeps the result alive, and the clobber below makes the mapper's writes count as observed,
    // so the call can't be optimised away.
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Update22Points(benchmark::State& state) { UpdateLoop(state, 22, 1); }
void BM_Update14Points(benchmark::State& state) { UpdateLoop(state, 14, 2); }
BENCHMARK(BM_Update22Points);
BENCHMARK(BM_Update14Points);

// A malformed record after a good Start, one kind per argument (see
// RefusedFrame): the cost of telling the host no.
void BM_UpdateRefused(benchmark::State& state) {
  StartedMapper mapper(22, 1);
  if (!mapper.started()) {
    state.SkipWithError("Start refused the neutral face");
    return;
  }
  const auto kind = static_cast<uint32_t>(state.range(0));
  const Record frame{test::RefusedFrame(22, 1, kind)};
  // Indexed by kind, so the order must match RefusedFrame's; a new kind needs a name here, or the
  // lookup below runs past the array.
  static const char* const KindNames[] = {
      "too short", "unknown version", "ragged block size", "block past the end",
      "other point count"};
  state.SetLabel(KindNames[kind % test::RefusedFrameKindCount]);
  for (auto _ : state) {
    int32_t result = mapper->Update(frame.data(), frame.size());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends, hence the minus 1: a count of 5 runs kinds 0 to 4.
BENCHMARK(BM_UpdateRefused)->DenseRange(0, test::RefusedFrameKindCount - 1);

}  // namespace
}  // namespace kx::bench
