// Plays the built-in demo session through one mapper.
#ifndef KX_PIPELINE_DEMO_H_
#define KX_PIPELINE_DEMO_H_

#include <ostream>

namespace kx::pipeline {

struct DemoOptions {
  // Redraw the live view in place (a terminal) rather than print CSV.
  bool live = false;
  // Playback speed of the live view against real time; 0 draws every frame
  // at once.
  double speed = 1.0;
};

// Writes the CSV rows or the live view to `out` and the refusal summary to
// `err`.
void PlayDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_DEMO_H_
