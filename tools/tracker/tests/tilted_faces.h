// The astronaut's portrait turned up to 30 degrees either way, on its own
// and while followed, as every front end must find and fit it
// (docs/tracker.md, "Tilted faces").
#ifndef KX_TOOLS_TRACKER_TESTS_TILTED_FACES_H_
#define KX_TOOLS_TRACKER_TESTS_TILTED_FACES_H_

#include <functional>
#include <memory>
#include <vector>

#include "kx_tracker/face_tracker.h"

namespace kx::tracker {

// Frames of one tilt each, given to one finder in order.
struct TiltSequence {
  const char* name;
  std::vector<double> rolls;  // degrees, one frame each
  int detectEvery;
};

// Every frame of every sequence gives a face whose eye line turns with the
// portrait and whose eye corners lie where the turn puts the upright ones.
// `make` gives a finder that detects on every that many frames; `after`,
// where given, checks the finder once a sequence is through.
void ExpectEveryTiltFitted(
    const std::function<std::unique_ptr<FaceFinder>(int)>& make,
    const std::function<void(const FaceFinder&, const TiltSequence&)>& after =
        {});

}  // namespace kx::tracker

#endif  // KX_TOOLS_TRACKER_TESTS_TILTED_FACES_H_
