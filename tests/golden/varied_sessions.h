// Recorded sessions that exercise the whole per-frame path: varied
// expressions and head motion (so that every branch and clamp of the solvers
// is taken), both point layouts, both record versions, odd block offsets,
// refused records between good ones, and the calibration states a host can
// reach. The golden comparison replays them; the benchmarks loop over their
// expression frames.
#ifndef KX_TESTS_GOLDEN_VARIED_SESSIONS_H_
#define KX_TESTS_GOLDEN_VARIED_SESSIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"

namespace kx::test {

enum class SessionCall { Start, Update, Reset };

struct SessionStep {
  SessionCall call;
  std::vector<uint8_t> record;  // Start and Update only
  // Start only: the viewport.
  uint32_t width = 0;
  uint32_t height = 0;
  float fov = 0.0f;
};

struct Session {
  std::string name;
  std::vector<SessionStep> steps;
};

// Well-formed records of a face that keeps changing expression and pose, one
// per frame index: eyes closing and opening wide past their clamps, brows up
// and down, the mouth opening, smiling, narrowing and pulling aside, the head
// moving across the image, towards and away from the camera and turning.
// Frame 0 is the neutral face. Points the layout lacks are not moved.
std::vector<uint8_t> ExpressionFrame(uint32_t pointCount, uint32_t version,
                                     uint32_t frame);

// The frames a malformed record of each kind stands for, cycled by `kind`:
// too short, unknown version, ragged block size, block past the end, the
// other layout's point count. Each is refused by Update after a good Start.
std::vector<uint8_t> RefusedFrame(uint32_t pointCount, uint32_t version,
                                  uint32_t kind);
constexpr uint32_t RefusedFrameKindCount = 5;

// Every session the golden comparison replays, in a fixed order.
std::vector<Session> VariedSessions();

// What a host can read after one step: the result code and every output as
// bit patterns (18 weights, then x, y, z, pitch, yaw, roll).
struct StepOutput {
  int32_t code;
  uint32_t weights[KX_CHANNEL_COUNT];
  uint32_t pose[6];
};

// Replays a session on a fresh mapper made by the exported factory and
// returns the outputs after each step.
std::vector<StepOutput> ReplaySession(const Session& session);

// One line of the golden file: "<session> <step> <code> <24 hex words>".
std::string FormatStepOutput(const std::string& session, uint32_t step,
                             const StepOutput& output);

}  // namespace kx::test

#endif  // KX_TESTS_GOLDEN_VARIED_SESSIONS_H_
