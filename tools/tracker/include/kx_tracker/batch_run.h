// Several inputs at once: each in a child process of its own, a given
// number at a time, with its outputs in one folder named after it.
#ifndef KX_TRACKER_BATCH_RUN_H_
#define KX_TRACKER_BATCH_RUN_H_

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kx::tracker {

// The name an input's outputs take in the output folder, before their
// extension: a file's name without its extension ("talk" for
// "clips/talk.mp4"), a folder's whole name ("take.2" for "take.2/").
std::string OutputName(const std::string& input);

// OutputName of each input, in order. Throws std::invalid_argument naming
// both ("a/talk.mp4 and b/talk.mp4 would both write talk.*") when two
// inputs would write the same name (the same input twice,
// "a/talk.mp4" and "b/talk.mp4", "talk.mp4" and "talk.avi").
std::vector<std::string> OutputNames(const std::vector<std::string>& inputs);

// Runs `run(i)` for each of `inputs` in a child process forked for it, at
// most `jobs` at once, and waits for all. A child's messages on std::cerr
// come out whole when it ends, each line led by its input's name, so that
// parallel runs do not interleave. `run` returns the exit code; whatever
// it throws ends the child with code 1 after its message. A child ends
// with the parent: it is sent SIGTERM when the parent dies. Call it before
// the process starts any thread. Returns how each input's process ended:
// its exit code, or 128 + the signal that killed it.
std::vector<int> RunInChildren(const std::vector<std::string>& inputs,
                               unsigned jobs,
                               const std::function<int(size_t)>& run);

}  // namespace kx::tracker

#endif  // KX_TRACKER_BATCH_RUN_H_
