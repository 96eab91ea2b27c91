// What a run writes and sends, chosen from the options in one place: the
// rows (CSV or JSON Lines), the session, and what goes on to an avatar:
// the frames through the one-euro filter and the lost-face policy
// (kx_toolkit/frame_shaping.h), streamed as VMC or plain OSC over UDP
// (streams.h). The command-line options that fill these settings are
// kxmap's (tools/kxmap/avatar_options.h).
#ifndef KX_OUTPUTS_AVATAR_OUTPUT_H_
#define KX_OUTPUTS_AVATAR_OUTPUT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/frame_shaping.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/output_shaper.h"

namespace kx::outputs {

using toolkit::AvatarRole;

struct AvatarSettings : toolkit::ShapeSettings {
  std::string map;  // a built-in map's name or a file; empty: vrm0
  std::string vmc;  // HOST:PORT, or empty
  std::string osc;  // HOST:PORT, or empty
  bool fast = false;
  bool loop = false;
  bool rowsAsked = false;  // --csv or --jsonl given

  bool streaming() const { return !vmc.empty() || !osc.empty(); }
};

// The smoothing and the policy the settings ask for. Replay smooths only
// when asked and applies the policy only when asked or streaming, so that
// its plain rows stay the library's own; track does both by default.
struct ShapePlan {
  bool active = false;
  toolkit::ShaperOptions options;
};
ShapePlan PlanShaping(const AvatarSettings& settings, AvatarRole role);

// Outputs (rows, streams) that get each frame shaped; with `paced`, each
// when its time has come. Every other event reaches them unchanged; a new
// start sets where a lost face goes (the neutral's pose) and starts the
// smoothing afresh.
class ShapingSink : public FrameSinks {
 public:
  ShapingSink(const ShapePlan& plan, bool paced);
  // Added to every later frame's time: a loop's next pass goes on in time.
  void ShiftTime(uint64_t offsetUs) { offsetUs_ = offsetUs; }
  void Started(const KX_HeadPose* neutralPose) override;

 private:
  void Take(const FrameResult& frame, const FramePicture* picture) override;

  std::optional<toolkit::FrameShaper> shaper_;
  bool paced_;
  bool started_ = false;
  uint64_t firstUs_ = 0;
  uint64_t offsetUs_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Checks what the streams will need before a long run begins: the map
// loads and its VMC bundle fits one datagram. Throws toolkit::MapError.
void CheckAvatarSettings(const AvatarSettings& settings);

// The streams the settings ask for (none, VMC, OSC or both). Throws
// std::invalid_argument for a bad target and toolkit::MapError for a map
// that does not load or whose bundle does not fit one datagram.
std::vector<std::unique_ptr<FrameSink>> OpenStreams(
    const AvatarSettings& settings);

// Every output of a run.
struct OutputChoice {
  std::string rows = "-";  // the rows' path; '-': standard output
  bool jsonl = false;      // JSON Lines rather than CSV
  std::string session;     // the session's path, or empty
  AvatarSettings avatar;
  AvatarRole role = AvatarRole::Replay;
  // The shaped outputs get each frame when its time has come (a file
  // streamed at its own pace) rather than as soon as it is ready.
  bool paced = false;
};

// The outputs `choice` asks for, in the order they are committed: the
// session, then `pictures` (the front end's overlay and window, which see
// the mapper's own values), then the rows and streams, shaped as the
// settings ask (the rows left out when a stream replaces them). No output
// may replace one of `inputs`, and no two outputs (`pictures` included)
// may write one file: either throws toolkit::SameFileError naming both.
// Files are claimed now, so that a bad name fails before the run.
std::unique_ptr<FrameSinks> OpenOutputs(
    const OutputChoice& choice, const char* const* channelNames,
    const std::vector<toolkit::FileId>& inputs,
    std::vector<std::unique_ptr<FrameSink>> pictures = {});

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_AVATAR_OUTPUT_H_
