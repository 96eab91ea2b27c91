// A whole recorded session replayed as a host plays it: Start, every frame
// (refused ones included), a Reset, and the reads after each call.
#include <benchmark/benchmark.h>

#include "bench_frames.h"

namespace kx::bench {
namespace {

void BM_SessionReplay(benchmark::State& state) {
  const std::vector<test::Session> sessions = test::VariedSessions();
  const test::Session& session = sessions[state.range(0)];
  state.SetLabel(session.name);
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  KX_HeadPose pose;
  for (auto _ : state) {
    for (const test::SessionStep& step : session.steps) {
      const auto size = static_cast<uint32_t>(step.record.size());
      const void* data = step.record.empty() ? nullptr : step.record.data();
      int32_t result = KX_RESULT_SUCCESS;
      switch (step.call) {
        case test::SessionCall::Start:
          result = mapper->Start(data, size, step.width, step.height, step.fov);
          break;
        case test::SessionCall::Update:
          result = mapper->Update(data, size);
          break;
        case test::SessionCall::Reset:
          mapper->Reset();
          break;
      }
      benchmark::DoNotOptimize(result);
      benchmark::DoNotOptimize(mapper->GetChannelWeights());
      mapper->GetHeadPose(&pose);
      benchmark::DoNotOptimize(pose);
    }
  }
  // One item per step, so items/s reads as frames per second.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(session.steps.size()));
  KX_IExpressionMapper_Delete(mapper);
}
// The 22-point and the 14-point expression sessions.
BENCHMARK(BM_SessionReplay)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kx::bench
