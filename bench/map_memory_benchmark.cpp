// The memory kxmap takes for `--map FILE`: a map file of 1 GiB (whitespace
// before a map that would do) against a small map, each streamed from the
// same session by `kxmap replay --vmc --fast`, as a user runs it. The
// figure is the peak resident size of each run (wait4's ru_maxrss), and the
// large file's as a ratio to the small one's, measured in the same run
// (about 1 when the file is refused by its size, as it must be). The files
// are made in a folder of their own under the temporary folder and removed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

namespace fs = std::filesystem;

// A map any kxmap takes, and the size of the large file around it.
constexpr const char* SmallMap =
    R"({"map": "small", "min": 0, "max": 1, "targets": [)"
    R"({"name": "Blink", "from": {"MTEyeClose": 1}},)"
    R"({"name": "Smile", "from": {"MTMouthSmile": 1, "MTMouthSmileOpen": 0.5}}]})"
    "\n";
constexpr uintmax_t LargeMapBytes = uintmax_t{1} << 30;
constexpr size_t WriteChunkBytes = size_t{1} << 20;

// A folder under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (fs::temp_directory_path() / "kx_map_memory.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `padding` bytes of spaces, then the small map.
bool WriteMap(const fs::path& file, uintmax_t padding) {
  std::ofstream out(file, std::ios::binary);
  const std::string spaces(WriteChunkBytes, ' ');
  for (uintmax_t left = padding; left > 0;) {
    const size_t n =
        left < spaces.size() ? static_cast<size_t>(left) : spaces.size();
    out.write(spaces.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out << SmallMap;
  return static_cast<bool>(out);
}

// A UDP port on loopback that this process holds and never reads: the
// stream's sends go somewhere, and none is refused.
class Receiver {
 public:
  Receiver() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 &&
        bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Receiver() {
    if (fd_ >= 0) close(fd_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

void BM_MapOfOneGiB(benchmark::State& state) {
  ScratchFolder folder;
  Receiver receiver;
  const fs::path session = folder.path() / "demo.kxs";
  const fs::path small = folder.path() / "small.json";
  const fs::path large = folder.path() / "large.json";
  if (folder.path().empty() || receiver.port() == 0 ||
      kx::bench::RunChild(
          {KX_KXMAP_PROGRAM, "demo", "--save", session.string()})
              .exitCode != 0 ||
      !WriteMap(small, 0) || !WriteMap(large, LargeMapBytes)) {
    state.SkipWithError("cannot make the session, the maps or the receiver");
    return;
  }
  const auto replay = [&](const fs::path& map) {
    return kx::bench::RunChild({KX_KXMAP_PROGRAM, "replay", session.string(),
                                "--vmc",
                                "127.0.0.1:" + std::to_string(receiver.port()),
                                "--map", map.string(), "--fast"});
  };
  kx::bench::ChildRun smallRun;
  kx::bench::ChildRun largeRun;
  for (auto _ : state) {
    smallRun = replay(small);
    largeRun = replay(large);
  }
  if (smallRun.exitCode != 0 || largeRun.exitCode != 1) {
    state.SkipWithError(
        "the small map must stream (exit 0) and the 1 GiB "
        "one be refused (exit 1)");
    return;
  }
  state.counters["peak_rss_bytes"] =
      static_cast<double>(largeRun.peakKiB) * 1024;
  state.counters["small_map_peak_rss_bytes"] =
      static_cast<double>(smallRun.peakKiB) * 1024;
  state.counters["peak_over_small_map"] =
      static_cast<double>(largeRun.peakKiB) /
      static_cast<double>(smallRun.peakKiB);
}
BENCHMARK(BM_MapOfOneGiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
