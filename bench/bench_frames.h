// What every benchmark sets up outside its timed loop: a mapper made by the
// exported factory and the records it is fed, prepared once.
#ifndef KX_BENCH_BENCH_FRAMES_H_
#define KX_BENCH_BENCH_FRAMES_H_

#include <cstdint>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "golden/varied_sessions.h"
#include "support/record_builder.h"

namespace kx::bench {

// Frames per benchmark loop: enough distinct expressions and poses that the
// branch predictor cannot learn one frame, few enough to stay in cache as a
// tracker's latest record would.
constexpr uint32_t LoopFrameCount = 256;

// The field of view every benchmark starts with, in radians.
constexpr float BenchFov = 0.7854f;

struct Record {
  std::vector<uint8_t> bytes;
  const void* data() const { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Frames 1 to LoopFrameCount of the varied expression, all well-formed.
inline std::vector<Record> ExpressionLoop(uint32_t pointCount,
                                          uint32_t version) {
  std::vector<Record> frames;
  for (uint32_t f = 1; f <= LoopFrameCount; ++f) {
    frames.push_back({test::ExpressionFrame(pointCount, version, f)});
  }
  return frames;
}

// A mapper started on the neutral face of the layout, deleted at scope end.
class StartedMapper {
 public:
  StartedMapper(uint32_t pointCount, uint32_t version)
      : mapper_(KX_IExpressionMapper_New(0)) {
    const Record neutral{test::ExpressionFrame(pointCount, version, 0)};
    started_ = mapper_ != nullptr &&
               mapper_->Start(neutral.data(), neutral.size(), test::TestWidth,
                              test::TestHeight, BenchFov) == KX_RESULT_SUCCESS;
  }
  ~StartedMapper() { KX_IExpressionMapper_Delete(mapper_); }
  StartedMapper(const StartedMapper&) = delete;
  StartedMapper& operator=(const StartedMapper&) = delete;

  bool started() const { return started_; }
  KX_IExpressionMapper* operator->() const { return mapper_; }

 private:
  KX_IExpressionMapper* mapper_;
  bool started_ = false;
};

}  // namespace kx::bench

#endif  // KX_BENCH_BENCH_FRAMES_H_
