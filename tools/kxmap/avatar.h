// What kxmap sends on to an avatar: the frames through the one-euro filter
// and the lost-face policy (frame_shaping.h), the weights under the
// rig's names (toolkit/name_map.h), streamed as VMC or plain OSC over UDP.
// The command-line options that fill AvatarSettings are in avatar_options.h.
#ifndef KX_TOOLS_KXMAP_AVATAR_H_
#define KX_TOOLS_KXMAP_AVATAR_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_output.h"
#include "frame_shaping.h"
#include "kx_toolkit/name_map.h"
#include "kx_toolkit/output_shaper.h"
#include "replay.h"

struct addrinfo;

namespace kx::kxmap {

// The port that VMC receivers listen on unless told otherwise.
constexpr uint16_t VmcDefaultPort = 39539;

// Where a stream goes: a host that resolved, and a port.
struct StreamTarget {
  std::string host;
  std::string port;
};

// "HOST:PORT", "[V6HOST]:PORT", or "HOST" when `defaultPort` is not 0.
// Throws std::invalid_argument with the reason when the port is not 1 to
// 65535 or the host does not resolve.
StreamTarget ParseStreamTarget(const std::string& text, uint16_t defaultPort);

// The UDP addresses of a target, freed with the list.
struct AddressListDeleter {
  void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;
// The target's addresses; empty, with getaddrinfo's error code in `error`,
// when the host does not resolve.
AddressList ResolveStreamTarget(const StreamTarget& target, int& error);

struct AvatarSettings : ShapeSettings {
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

// The map `nameOrFile` names: a built-in (mt, vrm0, vrm1, arkit) or a JSON
// file. Throws toolkit::MapError.
toolkit::NameMap LoadNameMap(const std::string& nameOrFile);
// The names of the built-in maps, for messages.
std::string BuiltinMapNames();

// The receiver side of a stream, one call per shaped frame. Sending never
// fails: a receiver that is not there loses the frame, and the stream goes
// on.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  virtual void Send(const FrameResult& frame) = 0;
  // Frames that could not be handed to the network (none is expected on
  // UDP, even with no receiver, apart from a refused port's error report).
  virtual uint64_t undelivered() const = 0;
};

// Throw std::runtime_error where kxmap was built without liblo.
std::unique_ptr<FrameStream> OpenVmcStream(const StreamTarget& target,
                                           toolkit::NameMap map);
std::unique_ptr<FrameStream> OpenOscStream(const StreamTarget& target);

// The head rotation of a pose as a quaternion (x, y, z, w) in a left-handed,
// y-up frame with the avatar facing +z: pitch about x (positive: face
// down), yaw about y (positive: to the subject's right), roll about z
// (positive: the top of the head to the subject's left), applied roll,
// pitch, yaw (Unity's Euler order).
std::array<float, 4> HeadQuaternion(const KX_HeadPose& pose);

// Shapes each frame, writes it to `rows` (if any) and sends it to the
// streams; with `paced`, waits until each frame's time has come.
class AvatarWriter : public FrameWriter {
 public:
  AvatarWriter(std::unique_ptr<FrameWriter> rows, const ShapePlan& plan,
               std::vector<std::unique_ptr<FrameStream>> streams, bool paced);
  void Write(const FrameResult& frame) override;
  void Flush() override;
  // Added to every later frame's time: a loop's next pass goes on in time.
  void ShiftTime(uint64_t offsetUs) { offsetUs_ = offsetUs; }
  uint64_t undelivered() const;

 private:
  std::unique_ptr<FrameWriter> rows_;
  std::optional<FrameShaper> shaper_;
  std::vector<std::unique_ptr<FrameStream>> streams_;
  bool paced_;
  bool started_ = false;
  uint64_t firstUs_ = 0;
  uint64_t offsetUs_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Checks what the streams will need before a long run begins: the map
// loads. Throws toolkit::MapError.
void CheckAvatarSettings(const AvatarSettings& settings);

// `rows` as the settings ask: unchanged when nothing is to be shaped or
// sent; null when a stream replaces the rows (no --csv or --jsonl given).
std::unique_ptr<FrameWriter> WrapForAvatar(const AvatarSettings& settings,
                                           AvatarRole role,
                                           std::unique_ptr<FrameWriter> rows);

// kxmap replay SESSION --vmc/--osc: streams the session, paced by its
// timestamps unless --fast, again and again with --loop.
int StreamReplay(const std::string& session, const AvatarSettings& settings);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_AVATAR_H_
