// A fixed run of one measured path, for counting instructions under
// valgrind --tool=callgrind, where the count is repeatable and wall time is
// not. Collect only inside the measured operation and divide by the calls:
//   valgrind --tool=callgrind
//     --toggle-collect='kx::KX_ExpressionMapper::Update*'
//     kx_update_profile update22 10000
// (one command line).
// The path is one of update22, update14, refused (a block past the end),
// start22; the count is the number of calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_frames.h"

namespace {

using kx::bench::Record;

int Run(const char* path, long calls) {
  const bool is14 = std::strcmp(path, "update14") == 0;
  kx::bench::StartedMapper mapper(is14 ? 14 : 22, is14 ? 2 : 1);
  if (!mapper.started()) return 1;
  std::vector<Record> frames;
  if (std::strcmp(path, "refused") == 0) {
    frames.push_back({kx::test::RefusedFrame(22, 1, 3)});
  } else {
    frames = kx::bench::ExpressionLoop(is14 ? 14 : 22, is14 ? 2 : 1);
  }
  const bool start = std::strcmp(path, "start22") == 0;
  int32_t failures = 0;
  for (long i = 0; i < calls; ++i) {
    const Record& frame = frames[static_cast<size_t>(i) % frames.size()];
    const int32_t result =
        start ? mapper->Start(frame.data(), frame.size(), kx::test::TestWidth,
                              kx::test::TestHeight, kx::bench::BenchFov)
              : mapper->Update(frame.data(), frame.size());
    failures += result != KX_RESULT_SUCCESS;
  }
  std::printf("%s: %ld calls, %d refused\n", path, calls, failures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const Paths[] = {"update22", "update14", "refused",
                                      "start22"};
  const char* path = argc > 1 ? argv[1] : "";
  bool known = false;
  for (const char* p : Paths) known = known || std::strcmp(p, path) == 0;
  const long calls = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (!known || calls <= 0) {
    std::fprintf(stderr,
                 "usage: %s update22|update14|refused|start22 <calls>\n",
                 argv[0]);
    return 2;
  }
  return Run(path, calls);
}
