// Start: calibration on a neutral face plus the first solve.
#include <benchmark/benchmark.h>

#include "bench_frames.h"

namespace kx::bench {
namespace {

// Each Start calibrates on another face of the loop, so the spread and the
// scale change from call to call as they would between users.
void StartLoop(benchmark::State& state, uint32_t pointCount, uint32_t version) {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const std::vector<Record> faces = ExpressionLoop(pointCount, version);
  size_t next = 0;
  for (auto _ : state) {
    const Record& face = faces[next];
    next = next + 1 == faces.size() ? 0 : next + 1;
    int32_t result = mapper->Start(face.data(), face.size(), test::TestWidth,
                                   test::TestHeight, BenchFov);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  KX_IExpressionMapper_Delete(mapper);
}

void BM_Start22Points(benchmark::State& state) { StartLoop(state, 22, 1); }
void BM_Start14Points(benchmark::State& state) { StartLoop(state, 14, 2); }
BENCHMARK(BM_Start22Points);
BENCHMARK(BM_Start14Points);

}  // namespace
}  // namespace kx::bench
