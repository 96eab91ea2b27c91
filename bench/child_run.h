// Runs another program to its end for the benchmarks that measure whole
// commands (their start-up, their peak memory), one way for all of them.
#ifndef KX_BENCH_CHILD_RUN_H
#define KX_BENCH_CHILD_RUN_H

#include <string>
#include <vector>

namespace kx::bench {

struct ChildRun {
  bool started = false;
  int exitCode = -1;  // -1 when it did not exit by itself
  long peakKiB = 0;   // its peak resident set (wait4's ru_maxrss)
};

// Runs `argv` (argv[0] a path) with its standard output read to the end
// from a pipe, as a shell would, so that a program that writes much is
// never held up and nothing is written anywhere. Its standard error goes to
// the same pipe, or to `errorFile` when one is given (made or emptied).
ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::string& errorFile = {});

}  // namespace kx::bench

#endif
