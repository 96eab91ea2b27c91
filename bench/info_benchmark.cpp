// The memory `kxmap info` needs for a session whose every record states a
// different version: the counts must stay in their fixed tables, so the
// peak heap for a million frames is that of a thousand. The session is made
// as it is read, so that it costs no memory itself; every allocation of the
// process is counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>

#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/session_info.h"
#include "kx_toolkit/session_file.h"
#include "tracking/record_layout.h"

namespace {

std::atomic<int64_t> heapInUse{0};
std::atomic<int64_t> heapPeak{0};

void* Allocate(std::size_t size) {
  // The size sits in front of the block, so that delete can count it.
  auto* block =
      static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  const int64_t now = heapInUse += static_cast<int64_t>(size);
  int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) -
                                               sizeof(std::max_align_t));
  heapInUse -= static_cast<int64_t>(*block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept {
  Release(pointer);
}

namespace kx::kxmap {

using namespace pipeline;
using namespace toolkit;
namespace {

// A session of `frames` demo records, record i stating version i + 1,
// written entry by entry as the reader asks for bytes.
class VersionFlood : public std::streambuf {
 public:
  explicit VersionFlood(uint64_t frames)
      : frames_(frames),
        demo_(MakeDemoSession()),
        writer_(chunk_, DemoViewport) {
    Refill();
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!Refill()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Puts the next piece of the file (the header with the first entry, an
  // entry, or the end marker) in view; false when all has been read.
  bool Refill() {
    if (finished_) return false;
    if (next_ < frames_) {
      record_ = demo_[next_ % demo_.size()].record;
      const auto version = static_cast<uint32_t>(next_ + 1);
      for (size_t i = 0; i < 4; ++i)
        record_[VersionOffset + i] = static_cast<uint8_t>(version >> (8 * i));
      writer_.Append(toolkit::EvenTimestampUs(next_, DemoFramesPerSecond),
                     record_);
      ++next_;
    } else {
      writer_.Finish();
      finished_ = true;
    }
    view_ = chunk_.str();
    chunk_.str(std::string());
    char* begin = view_.data();
    setg(begin, begin, begin + view_.size());
    return true;
  }

  uint64_t frames_;
  uint64_t next_ = 0;
  bool finished_ = false;
  std::vector<DemoFrame> demo_;
  std::ostringstream chunk_;
  toolkit::SessionWriter writer_;
  std::vector<uint8_t> record_;
  std::string view_;
};

// Peak heap while gathering the info of a `frames`-frame flood, over what
// was in use before.
int64_t PeakHeapOfInfo(uint64_t frames, SessionInfo& info) {
  VersionFlood flood(frames);
  std::istream input(&flood);
  const int64_t before = heapInUse.load();
  heapPeak = before;
  info = GatherSessionInfo(input);
  return heapPeak.load() - before;
}

// Counters: peak_heap_bytes for a million frames, and
// peak_over_thousand_frames, the ratio to the peak for a thousand frames
// measured in the same run (1.0 when memory does not grow with the input).
void BM_InfoOnAMillionVersions(benchmark::State& state) {
  constexpr uint64_t Million = 1000000;
  constexpr uint64_t Thousand = 1000;
  int64_t peak = 0;
  int64_t yardstick = 0;
  for (auto _ : state) {
    SessionInfo small;
    yardstick = PeakHeapOfInfo(Thousand, small);
    SessionInfo large;
    peak = PeakHeapOfInfo(Million, large);
    if (large.frames != Million || large.versions.other() != Million - 4)
      state.SkipWithError("the versions were not counted");
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["peak_over_thousand_frames"] =
      static_cast<double>(peak) / static_cast<double>(yardstick);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Million));
}
BENCHMARK(BM_InfoOnAMillionVersions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace kx::kxmap
