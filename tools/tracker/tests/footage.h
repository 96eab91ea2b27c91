// Harder footage for the tracker's tests and benchmarks, made at run time
// from the test clip rather than kept in the repository.
#ifndef KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_
#define KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::tracker::test {

// The clip `times` over, as Motion JPEG (.avi). False when it cannot.
bool LoopClip(const std::string& clip, const std::string& out, size_t times);
// The clip scaled to `width` x `height` and looped to `frames` frames, as
// MPEG-4 Part 2 (.mp4).
bool ScaleClip(const std::string& clip, const std::string& out, int width,
               int height, size_t frames);
// A grey PNG of `width` x `height`, written row by row, so that a picture
// too large to decode stays small on disk and in the writer's memory.
bool WriteBlankPng(const std::string& out, uint32_t width, uint32_t height);

}  // namespace kx::tracker::test

#endif  // KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_
