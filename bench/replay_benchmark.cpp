// Replaying a one-hour, 60 fps session (216,000 frames) to CSV, the way
// `kxmap replay` does: session reader, one mapper, CSV rows. Items are
// frames, so the rate reads as frames per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "kx_outputs/row_writers.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

constexpr uint64_t HourOfFrames = 60 * 60 * 60;

// The demo's frames over and over, at 60 fps, for an hour.
const std::string& HourSession() {
  static const std::string bytes = [] {
    const std::vector<DemoFrame> demo = MakeDemoSession();
    std::ostringstream out;
    toolkit::SessionWriter writer(out, DemoViewport);
    for (uint64_t i = 0; i < HourOfFrames; ++i) {
      writer.Append(toolkit::EvenTimestampUs(i, DemoFramesPerSecond),
                    demo[i % demo.size()].record);
    }
    writer.Finish();
    return out.str();
  }();
  return bytes;
}

// Reads a buffer in place, without the copy an istringstream makes.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

// Counts what is written and keeps none of it.
class CountingBuf : public std::streambuf {
 public:
  uint64_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<uint64_t>(n);
    return n;
  }
  int overflow(int c) override {
    ++count;
    return c;
  }
};

void BM_ReplayHourToCsvInMemory(benchmark::State& state) {
  const std::string& session = HourSession();
  uint64_t csvBytes = 0;
  for (auto _ : state) {
    ViewBuf in(session);
    std::istream input(&in);
    CountingBuf out;
    std::ostream output(&out);
    toolkit::SessionReader reader(input);
    Replayer replayer(reader.viewport());
    CsvFrameWriter writer(output, replayer.channelNames());
    ReplaySession(reader, replayer, writer);
    benchmark::DoNotOptimize(out.count);
    csvBytes = out.count;
    if (replayer.frameCount() != HourOfFrames)
      state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * HourOfFrames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(csvBytes));
}
BENCHMARK(BM_ReplayHourToCsvInMemory)->Unit(benchmark::kMillisecond);

// The whole of `kxmap replay SESSION --csv FILE`: a session file on disk,
// the CSV written to a file.
void BM_ReplayHourFileToCsvFile(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string sessionPath = (dir / "kx_replay_benchmark.kxs").string();
  const std::string csvPath = (dir / "kx_replay_benchmark.csv").string();
  {
    std::ofstream file(sessionPath, std::ios::binary);
    file << HourSession();
  }
  for (auto _ : state) {
    std::ifstream input(sessionPath, std::ios::binary);
    std::ofstream output(csvPath, std::ios::binary);
    toolkit::SessionReader reader(input);
    Replayer replayer(reader.viewport());
    CsvFrameWriter writer(output, replayer.channelNames());
    ReplaySession(reader, replayer, writer);
    if (replayer.frameCount() != HourOfFrames)
      state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * HourOfFrames);
  std::remove(sessionPath.c_str());
  std::remove(csvPath.c_str());
}
BENCHMARK(BM_ReplayHourFileToCsvFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx::kxmap
