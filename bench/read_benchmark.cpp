// What a host does after every Update: read the pose and the 18 weights.
#include <benchmark/benchmark.h>

#include "bench_frames.h"

namespace kx::bench {
namespace {

void BM_GetHeadPose(benchmark::State& state) {
  StartedMapper mapper(22, 1);
  KX_HeadPose pose;
  for (auto _ : state) {
    int32_t result = mapper->GetHeadPose(&pose);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(pose);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetHeadPose);

// The pointer and all 18 values, as a host copies them into its rig.
void BM_GetChannelWeights(benchmark::State& state) {
  StartedMapper mapper(22, 1);
  float rig[KX_CHANNEL_COUNT];
  for (auto _ : state) {
    const float* weights = mapper->GetChannelWeights();
    benchmark::DoNotOptimize(weights);
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) rig[i] = weights[i];
    benchmark::DoNotOptimize(rig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetChannelWeights);

}  // namespace
}  // namespace kx::bench
