// The built-in synthetic session of `kxmap demo`: a neutral face, then one
// expression after another (each eye closing, both eyes wide, brows raised
// and furrowed, one brow, each mouth shape, a head turn and a nod), each
// easing in and out, encoded with the toolkit's record writer.
#ifndef KX_PIPELINE_DEMO_SESSION_H_
#define KX_PIPELINE_DEMO_SESSION_H_

#include <cstdint>
#include <vector>

#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

// The demo camera: 640 x 480 pixels, a vertical field of view of 50 degrees.
constexpr toolkit::Viewport DemoViewport = {640, 480, 0.8726646f};
constexpr uint32_t DemoFramesPerSecond = 60;

struct DemoFrame {
  uint64_t timestampUs;
  const char* segment;  // what the face is doing: "neutral", "MTMouthOh", ...
  std::vector<uint8_t> record;
};

// The whole session, the first frame neutral. 22-point version-2 records.
std::vector<DemoFrame> MakeDemoSession();

// The demo face, neutral but for its mouth at `amount` of the way to mouth
// shape `mouthShape` (0: MTMouthAh, ... in the channels' order). Before
// encoding, so that a caller may disturb its points.
toolkit::TrackerFrame DemoMouthFace(int mouthShape, double amount);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_DEMO_SESSION_H_
