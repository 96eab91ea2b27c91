/*
 * Turns the avatar settings into a chain that shapes frames and sends them over UDP. Target text
 * is parsed and resolved, the name map is loaded for VMC, and the streams opened from them are
 * owned by an AvatarWriter. Each frame passes through that writer, which shifts its time, waits if
 * paced, shapes it and hands the same result to the rows and every stream. One entry point wraps
 * an existing row writer; session replay instead keeps one writer over all its passes, so filter
 * state and the pacing origin carry across them.
 */
#include "avatar.h"

#include <netdb.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "builtin_maps.h"
#include "commands.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"
#include "mapper.h"

namespace kx::kxmap {
namespace {

// The frame rate assumed for a session of a single frame, when a loop
// repeats it.
constexpr uint32_t StreamFramesPerSecond = 60;

// The map --vmc sends through when --map is not given.
constexpr const char* DefaultMapName = "vrm0";

std::string ChosenMap(const AvatarSettings& settings) {
  return settings.map.empty() ? DefaultMapName : settings.map;
}

}  // namespace

StreamTarget ParseStreamTarget(const std::string& text, uint16_t defaultPort) {
  StreamTarget target;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      throw std::invalid_argument("'" + text + "' lacks the closing ']'");
    }
    // For "[::1]:9000" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    target.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        throw std::invalid_argument("'" + text + "': expected ':' after ']'");
      }
      port = text.substr(close + 2);
    }
  } else {
    // The first and last colon differ only when there are two or more, which means a bare IPv6
    // address whose last group could pass for a port.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') != colon) {
      throw std::invalid_argument(
          "'" + text + "': write an IPv6 host in brackets, [::1]:PORT");
    }
    target.host = text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon + 1);
  }
  if (target.host.empty())
    throw std::invalid_argument("'" + text + "' has no host");
  if (port.empty()) {
    if (defaultPort == 0) {
      throw std::invalid_argument("'" + text + "' has no port: give HOST:PORT");
    }
    port = std::to_string(defaultPort);
  }
  // Five digits at most keep stoul within range; any other text becomes 0 and fails the same range
  // test, as 70000 does.
  const bool digits = port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long number = digits ? std::stoul(port) : 0;
  if (number < 1 || number > 65535) {
    throw std::invalid_argument("'" + text + "': the port must be 1 to 65535");
  }
  target.port = std::to_string(number);
  int error = 0;
  // The address list serves only as a test here and is freed at once; the target keeps host and
  // port as text.
  if (!ResolveStreamTarget(target, error)) {
    throw std::invalid_argument("'" + target.host +
                                "' does not resolve: " + gai_strerror(error));
  }
  return target;
}

void AddressListDeleter::operator()(addrinfo* list) const {
  freeaddrinfo(list);
}

AddressList ResolveStreamTarget(const StreamTarget& target, int& error) {
  addrinfo hints{};
  // The family stays 0, so IPv4 and IPv6 both qualify; the port must be numeric, so no service
  // name is looked up.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  error = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  // A null list never reaches the deleter, as unique_ptr skips it, and `found` is not read after
  // an error.
  return AddressList(error == 0 ? found : nullptr);
}

ShapePlan PlanShaping(const AvatarSettings& settings, AvatarRole role) {
  ShapePlan plan;
  plan.options = ShapingOptions(settings, role);
  // Streaming alone makes the plan active, so a caller that sees an inactive plan knows there are
  // no streams to open.
  plan.active = role == AvatarRole::Track || plan.options.smooth ||
                settings.holdMs || settings.releaseMs || settings.streaming();
  return plan;
}

std::string BuiltinMapNames() {
  std::string names;
  for (int i = 0; i < BuiltinMapCount; ++i) {
    if (!names.empty()) names += ", ";
    names += BuiltinMaps[i].name;
  }
  return names;
}

toolkit::NameMap LoadNameMap(const std::string& nameOrFile) {
#ifdef KX_HAVE_NAME_MAPS
  Mapper mapper;
  const char* const* channels = mapper->GetChannelNames();
  for (int i = 0; i < BuiltinMapCount; ++i) {
    const BuiltinMap& map = BuiltinMaps[i];
    // Built-in names win over files; a path such as ./arkit matches none of them and goes on to
    // the file.
    if (nameOrFile == map.name) {
      return toolkit::NameMap::Parse(map.json, map.name, channels,
                                     KX_CHANNEL_COUNT);
    }
  }
  if (!toolkit::FileIdOf(nameOrFile)) {
    throw toolkit::MapError(nameOrFile + ": no built-in map (" +
                            BuiltinMapNames() + ") and no file of that name");
  }
  toolkit::InputFile in(nameOrFile);
  std::ostringstream text;
  text << in.stream().rdbuf();
  return toolkit::NameMap::Parse(text.str(), nameOrFile, channels,
                                 KX_CHANNEL_COUNT);
#else
  throw toolkit::MapError(
      nameOrFile +
      ": kxmap was built without name maps (Debian: nlohmann-json3-dev)");
#endif
}

std::array<float, 4> HeadQuaternion(const KX_HeadPose& pose) {
  // Half-angle rotations about each axis, combined as yaw * pitch * roll:
  // roll is applied first, then pitch, then yaw.
  const double hx = 0.5 * pose.pitch, hy = 0.5 * pose.yaw, hz = 0.5 * pose.roll;
  const double sx = std::sin(hx), cx = std::cos(hx);
  const double sy = std::sin(hy), cy = std::cos(hy);
  const double sz = std::sin(hz), cz = std::cos(hz);
  // A yaw of pi/2 alone has sy and cy near 0.7071 and the other sines 0, which gives (0, 0.7071,
  // 0, 0.7071).
  return {static_cast<float>(cy * sx * cz + sy * cx * sz),
          static_cast<float>(sy * cx * cz - cy * sx * sz),
          static_cast<float>(cy * cx * sz - sy * sx * cz),
          static_cast<float>(cy * cx * cz + sy * sx * sz)};
}

AvatarWriter::AvatarWriter(std::unique_ptr<FrameWriter> rows,
                           const ShapePlan& plan,
                           std::vector<std::unique_ptr<FrameStream>> streams,
                           bool paced)
    : FrameWriter(std::cout),
      rows_(std::move(rows)),
      streams_(std::move(streams)),
      paced_(paced) {
  if (plan.active) shaper_.emplace(plan.options);
}

void AvatarWriter::Write(const FrameResult& frame) {
  FrameResult shifted = frame;
  shifted.timestampUs += offsetUs_;
  if (paced_) {
    // The first frame sets the origin and later ones wait for an absolute time, so time spent
    // shaping and sending does not add up. With frames at 1000 and 34333 us, the second is due
    // 33333 us after the first.
    if (!started_) {
      started_ = true;
      firstUs_ = shifted.timestampUs;
      start_ = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_until(
        start_ + std::chrono::microseconds(shifted.timestampUs - firstUs_));
  }
  // Shaped once, so rows and streams get the same values and the filter advances one step per
  // frame.
  const FrameResult& out = shaper_ ? shaper_->Shape(shifted) : shifted;
  if (rows_) rows_->Write(out);
  for (const auto& stream : streams_) stream->Send(out);
}

void AvatarWriter::Flush() {
  if (rows_) rows_->Flush();
}

uint64_t AvatarWriter::undelivered() const {
  uint64_t count = 0;
  for (const auto& stream : streams_) count += stream->undelivered();
  return count;
}

namespace {

std::vector<std::unique_ptr<FrameStream>> OpenStreams(
    const AvatarSettings& settings) {
  std::vector<std::unique_ptr<FrameStream>> streams;
  if (!settings.vmc.empty()) {
    streams.push_back(
        OpenVmcStream(ParseStreamTarget(settings.vmc, VmcDefaultPort),
                      LoadNameMap(ChosenMap(settings))));
  }
  // A default port of 0 makes HOST:PORT compulsory for plain OSC.
  if (!settings.osc.empty()) {
    streams.push_back(OpenOscStream(ParseStreamTarget(settings.osc, 0)));
  }
  return streams;
}

}  // namespace

void CheckAvatarSettings(const AvatarSettings& settings) {
  // The parsed map is thrown away; only a failure matters, and only VMC uses names.
  if (!settings.vmc.empty()) LoadNameMap(ChosenMap(settings));
}

std::unique_ptr<FrameWriter> WrapForAvatar(const AvatarSettings& settings,
                                           AvatarRole role,
                                           std::unique_ptr<FrameWriter> rows) {
  const ShapePlan plan = PlanShaping(settings, role);
  if (!plan.active) return rows;
  // Must come before the move: with null rows the writer feeds the streams alone.
  if (settings.streaming() && !settings.rowsAsked) rows.reset();
  return std::make_unique<AvatarWriter>(std::move(rows), plan,
                                        OpenStreams(settings),
                                        /*paced=*/false);
}

int StreamReplay(const std::string& session, const AvatarSettings& settings) {
  if (settings.loop && session == "-") {
    throw InputError("standard input",
                     "--loop needs a session file to read again");
  }
  AvatarWriter writer(nullptr, PlanShaping(settings, AvatarRole::Replay),
                      OpenStreams(settings), !settings.fast);
  uint64_t frames = 0;
  uint64_t offsetUs = 0;
  do {
    toolkit::InputFile in(session);
    try {
      toolkit::SessionReader reader(in.stream());
      Replayer replayer(reader.viewport());
      uint64_t firstUs = 0;
      uint64_t lastUs = 0;
      toolkit::SessionRecord record;
      writer.ShiftTime(offsetUs);
      while (reader.Next(record)) {
        if (record.index == 0) firstUs = record.timestampUs;
        lastUs = record.timestampUs;
        writer.Write(replayer.Feed(record.timestampUs, record.bytes.data(),
                                   record.bytes.size()));
      }
      frames += replayer.frameCount();
      // Leaves the outer loop: with --loop, an empty session would otherwise be read again without
      // end.
      if (replayer.frameCount() == 0) break;
      // The next pass begins one mean frame gap after this one ends, so
      // that time goes on rising for the receiver.
      const uint64_t gap =
          replayer.frameCount() > 1
              ? (lastUs - firstUs) / (replayer.frameCount() - 1)
              : toolkit::EvenTimestampUs(1, StreamFramesPerSecond);
      // Frames at 0, 100 and 200 us have a gap of 100, so the offset grows by 300 and the next
      // pass starts at 300.
      offsetUs += lastUs - firstUs + gap;
    } catch (const toolkit::SessionError& e) {
      throw InputError(in.name(), e.what());
    }
  } while (settings.loop);
  std::cerr << frames << " frames sent";
  if (writer.undelivered() != 0) {
    std::cerr << ", " << writer.undelivered()
              << " sends refused (no receiver listening)";
  }
  std::cerr << "\n";
  return ExitSuccess;
}

}  // namespace kx::kxmap
