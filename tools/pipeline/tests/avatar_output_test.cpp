// What kxmap sends to an avatar: stream addresses, the smoothing each
// command asks for, the lost-face policy on a session with gaps, the
// built-in maps, and the head rotation in the receivers' frame.
#include "kx_outputs/avatar_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kx_outputs/row_writers.h"
#include "kx_outputs/streams.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/name_map.h"
#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

TEST(StreamTarget, ReadsHostAndPort) {
  struct Case {
    int line;
    const char* text;
    uint16_t defaultPort;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {__LINE__, "127.0.0.1:9000", 0, "127.0.0.1", "9000"},
      {__LINE__, "127.0.0.1", VmcDefaultPort, "127.0.0.1", "39539"},
      {__LINE__, "127.0.0.1:01234", 0, "127.0.0.1", "1234"},
      {__LINE__, "[::1]:65535", 0, "::1", "65535"},
      {__LINE__, "[::1]", VmcDefaultPort, "::1", "39539"},
      {__LINE__, "localhost:1", 0, "localhost", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const StreamTarget target = ParseStreamTarget(c.text, c.defaultPort);
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
  }
}

TEST(StreamTarget, RefusesWhatIsNoHostAndPort) {
  struct Case {
    int line;
    const char* text;
    uint16_t defaultPort;
    const char* message;
  };
  const Case cases[] = {
      {__LINE__, "127.0.0.1", 0, "has no port"},
      {__LINE__, "127.0.0.1:", 0, "has no port"},
      // A ':' with nothing after it is not the default port either.
      {__LINE__, "127.0.0.1:", VmcDefaultPort, "has no port"},
      {__LINE__, "[::1]:", VmcDefaultPort, "has no port"},
      {__LINE__, ":9000", 0, "has no host"},
      {__LINE__, "", VmcDefaultPort, "has no host"},
      {__LINE__, "127.0.0.1:0", 0, "the port must be 1 to 65535"},
      {__LINE__, "127.0.0.1:65536", 0, "the port must be 1 to 65535"},
      {__LINE__, "127.0.0.1:900000", 0, "the port must be 1 to 65535"},
      {__LINE__, "127.0.0.1:9x", 0, "the port must be 1 to 65535"},
      {__LINE__, "127.0.0.1:-5", 0, "the port must be 1 to 65535"},
      {__LINE__, "::1:9000", 0, "write an IPv6 host in brackets"},
      {__LINE__, "[::1:9000", 0, "lacks the closing ']'"},
      {__LINE__, "[::1]9000", 0, "expected ':' after ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      ParseStreamTarget(c.text, c.defaultPort);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

// A stream's sends that failed, as a run reports them: by the socket's
// own cause, added up over every output of the run.
TEST(SendFaults, EachCauseIsNamedAndCounted) {
  class Failing : public FrameSink {
   public:
    explicit Failing(std::vector<int> causes) : causes_(std::move(causes)) {}
    SendFaults undelivered() const override {
      SendFaults faults;
      for (int cause : causes_) faults.Add(cause);
      return faults;
    }

   private:
    void Take(const FrameResult&, const FramePicture*) override {}
    std::vector<int> causes_;
  };
  struct Case {
    int line;
    std::vector<int> first, second;
    const char* said;
  };
  const Case cases[] = {
      {__LINE__, {}, {}, ""},
      {__LINE__,
       {ECONNREFUSED},
       {},
       "1 send failed (Connection refused: no receiver listening)"},
      {__LINE__, {EMSGSIZE, EMSGSIZE}, {}, "2 sends failed (Message too long)"},
      {__LINE__,
       {ECONNREFUSED, ENETUNREACH},
       {ECONNREFUSED},
       "3 sends failed (2 Connection refused: no receiver listening, 1 "
       "Network is unreachable)"},
      {__LINE__, {}, {SendFaults::ShortSend}, "1 send failed (sent in part)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A stream behind the shaping, as OpenOutputs places them, and one
    // beside it.
    auto shaped = std::make_unique<ShapingSink>(ShapePlan{}, /*paced=*/false);
    shaped->Add(std::make_unique<Failing>(c.first));
    FrameSinks run;
    run.Add(std::make_unique<Failing>(c.second));
    run.Add(std::move(shaped));
    const SendFaults faults = run.undelivered();
    EXPECT_EQ(faults.count(), c.first.size() + c.second.size());
    EXPECT_EQ(faults.Describe(), c.said);
  }
}

TEST(PlanShaping, EachCommandHasItsDefaults) {
  const toolkit::OneEuroParams standard =
      toolkit::FindSmoothPreset("default")->params;
  AvatarSettings none;
  // Replay rows stay the library's own unless asked.
  EXPECT_FALSE(PlanShaping(none, AvatarRole::Replay).active);
  // Track smooths with the default preset and applies the policy.
  const ShapePlan track = PlanShaping(none, AvatarRole::Track);
  EXPECT_TRUE(track.active);
  EXPECT_TRUE(track.options.smooth);
  EXPECT_EQ(track.options.filter.minCutoff, standard.minCutoff);
  EXPECT_EQ(track.options.filter.beta, standard.beta);
  EXPECT_EQ(track.options.holdUs, 250000u);
  EXPECT_EQ(track.options.releaseUs, 500000u);

  AvatarSettings streamed;
  streamed.vmc = "127.0.0.1:9000";
  const ShapePlan replayStream = PlanShaping(streamed, AvatarRole::Replay);
  EXPECT_TRUE(replayStream.active);  // the policy, for refused frames
  EXPECT_FALSE(replayStream.options.smooth);

  AvatarSettings tuned;
  tuned.beta = 2.5;
  tuned.holdMs = 100;
  tuned.releaseMs = 0.5;
  const ShapePlan replayTuned = PlanShaping(tuned, AvatarRole::Replay);
  EXPECT_TRUE(replayTuned.active);
  EXPECT_TRUE(replayTuned.options.smooth);  // an explicit value turns it on
  EXPECT_EQ(replayTuned.options.filter.minCutoff, standard.minCutoff);
  EXPECT_EQ(replayTuned.options.filter.beta, 2.5);
  EXPECT_EQ(replayTuned.options.holdUs, 100000u);
  EXPECT_EQ(replayTuned.options.releaseUs, 500u);

  AvatarSettings off;
  off.smooth = "off";
  EXPECT_FALSE(PlanShaping(off, AvatarRole::Track).options.smooth);
  off.smooth = "silky";
  try {
    PlanShaping(off, AvatarRole::Track);
    ADD_FAILURE() << "an unknown preset was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "unknown smoothing preset 'silky' (off, light, default, "
                 "strong)");
  }

  // What the command line's checks keep out is refused here too, for the
  // hosts without them; a negative time would wrap round to centuries.
  const struct {
    double ms;
    bool accepted;
  } times[] = {{0, true},
               {PolicyHighMs, true},
               {-1, false},
               {PolicyHighMs + 1, false},
               {std::nan(""), false}};
  for (const auto& time : times) {
    for (const bool hold : {true, false}) {
      AvatarSettings timed;
      (hold ? timed.holdMs : timed.releaseMs) = time.ms;
      if (time.accepted) {
        EXPECT_NO_THROW(PlanShaping(timed, AvatarRole::Track)) << time.ms;
      } else {
        EXPECT_THROW(PlanShaping(timed, AvatarRole::Track),
                     std::invalid_argument)
            << (hold ? "hold " : "release ") << time.ms;
      }
    }
  }
}

// Rows as a ShapingSink hands them on.
class RowCollector : public FrameSink {
 public:
  std::vector<int32_t> codes;
  std::vector<float> mouthAh, z, yaw;

 private:
  void Take(const FrameResult& frame, const FramePicture*) override {
    codes.push_back(frame.code);
    mouthAh.push_back(frame.weights[8]);  // MTMouthAh
    z.push_back(frame.pose.z);
    yaw.push_back(frame.pose.yaw);
  }
};

// A session with a gap, as replay meets one: the neutral face, the mouth
// wide open and the head turned from frame 1 to 29, then 60 records that the
// mapper refuses (cut short: result 2) for one second, then the open mouth
// again. At 60 fps: the hold ends 250 ms after frame 29, the release 500 ms
// later.
TEST(ShapingSink, RefusedFramesHoldThenReleaseAndKeepTheirCode) {
  AvatarSettings settings;
  settings.smooth = "default";
  RowCollector* rows = nullptr;
  auto collector = std::make_unique<RowCollector>();
  rows = collector.get();
  ShapingSink writer(PlanShaping(settings, AvatarRole::Replay), false);
  writer.Add(std::move(collector));
  Replayer replayer(DemoViewport);
  constexpr uint64_t LastLive = 29, FirstBack = 90, End = 150;
  for (uint64_t f = 0; f < End; ++f) {
    toolkit::TrackerFrame face = DemoMouthFace(0, f == 0 ? 0.0 : 1.0);
    if (f > 0) face.SetParam(61, 0.3f);
    std::vector<uint8_t> record = toolkit::EncodeRecord(face).bytes;
    if (f > LastLive && f < FirstBack) record.resize(20);
    writer.Write(replayer.Feed(toolkit::EvenTimestampUs(f, 60), record.data(),
                               record.size()));
  }
  ASSERT_EQ(rows->codes.size(), End);
  for (uint64_t f = 0; f < End; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(rows->codes[f], f > LastLive && f < FirstBack ? 2 : 0);
  }
  const float open = rows->mouthAh[LastLive];
  const float turned = rows->yaw[LastLive];
  EXPECT_GT(open, 0.9f);
  EXPECT_GT(turned, 0.25f);
  // Held through frame 44 (250 ms after frame 29), then released.
  EXPECT_EQ(rows->mouthAh[LastLive + 15], open);
  EXPECT_EQ(rows->yaw[LastLive + 15], turned);
  EXPECT_LT(rows->mouthAh[LastLive + 16], open);
  EXPECT_GT(rows->mouthAh[LastLive + 30], 0.0f);
  // Neutral from frame 74 (750 ms after frame 29): weights 0, reset pose.
  for (uint64_t f = LastLive + 45; f < FirstBack; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(rows->mouthAh[f], 0.0f);
    EXPECT_EQ(rows->yaw[f], 0.0f);
    EXPECT_EQ(rows->z[f], -1.0f);
  }
  // Back through the filter: moving off neutral, not there at once.
  EXPECT_GT(rows->mouthAh[FirstBack], 0.0f);
  EXPECT_LT(rows->mouthAh[FirstBack], 0.9f * open);
  EXPECT_NEAR(rows->mouthAh[End - 1], open, 1e-3f);
}

// The face of DemoMouthFace scaled about its centre and moved sideways: a
// face at another distance and place, so with a neutral pose of its own
// (the demo's own face is at the reset pose).
toolkit::TrackerFrame FaceAt(double mouth, float scale, float shiftX) {
  toolkit::TrackerFrame face = DemoMouthFace(0, mouth);
  const float cx = face.Param(4), cy = face.Param(5);
  for (size_t i = 0; i < kx::MaxPointCount; ++i) {
    face.x[i] = cx + shiftX + scale * (face.x[i] - cx);
    face.y[i] = cy + scale * (face.y[i] - cy);
  }
  face.SetParam(4, cx + shiftX);
  face.SetParam(6, face.Param(6) * scale);
  return face;
}

// A small session of a loss, a return and a cut, at 60 fps: the neutral
// face, the mouth open and the head turned (frames 1 to 29), a second of
// records the mapper refuses (cut short: the face lost), the same open
// mouth back (90 to 119), then another face, on whose neutral the tracker
// started again (120, marked), its mouth opening from 121.
constexpr uint64_t GapLastLive = 29, GapBack = 90, GapCut = 120, GapEnd = 150;
std::string LossReturnAndCutSession() {
  std::ostringstream out;
  toolkit::SessionWriter writer(out, DemoViewport);
  for (uint64_t f = 0; f < GapEnd; ++f) {
    // The first face near the camera and to the left, the second further
    // and to the right.
    toolkit::TrackerFrame face =
        f < GapCut ? FaceAt(f == 0 ? 0 : 1, 1.3f, -40.0f)
                   : FaceAt(f == GapCut ? 0 : 0.8, 0.7f, 60.0f);
    if (f > 0 && f < GapCut) face.SetParam(61, 0.3f);
    std::vector<uint8_t> record = toolkit::EncodeRecord(face).bytes;
    if (f > GapLastLive && f < GapBack) record.resize(20);
    writer.Append(toolkit::EvenTimestampUs(f, 60), record, f == GapCut);
  }
  writer.Finish();
  return out.str();
}

// Every value of each frame, the weights then the pose.
class ValueCollector : public FrameSink {
 public:
  std::vector<std::vector<float>> frames;

 private:
  void Take(const FrameResult& frame, const FramePicture*) override {
    std::vector<float> values(frame.weights, frame.weights + KX_CHANNEL_COUNT);
    for (float v : toolkit::PoseValues(frame.pose)) values.push_back(v);
    frames.push_back(std::move(values));
  }
};

std::vector<std::vector<float>> ReplayShaped(const std::string& session,
                                             const AvatarSettings& settings) {
  auto collector = std::make_unique<ValueCollector>();
  ValueCollector* values = collector.get();
  ShapingSink shaped(PlanShaping(settings, AvatarRole::Replay), false);
  shaped.Add(std::move(collector));
  std::istringstream in(session);
  toolkit::SessionReader reader(in);
  Replayer replayer(reader.viewport());
  ReplaySession(reader, replayer, shaped);
  return values->frames;
}

// docs/avatar.md's promise: a lost face eases to the calibrated neutral
// (weights 0, the pose the mapper gave for the neutral record), the return
// eases in over the release, smoothed or not, with no value moving in one
// frame by more than its share of the ease, and a new start is taken as
// it is: nothing glides across the cut.
TEST(ShapingSink, NoFrameJumpsThroughALossAReturnAndACut) {
  const std::string session = LossReturnAndCutSession();
  AvatarSettings plain;
  const std::vector<std::vector<float>> raw = ReplayShaped(session, plain);
  ASSERT_EQ(raw.size(), GapEnd);
  const size_t values = raw[0].size();
  const size_t z = KX_CHANNEL_COUNT + 2;
  // The neutral the head goes to is the calibrated one, away from the
  // reset pose's z of -1.
  EXPECT_GT(std::fabs(raw[0][z] + 1.0f), 0.1f);
  for (const char* smooth : {"off", "default"}) {
    SCOPED_TRACE(smooth);
    AvatarSettings settings;
    settings.smooth = smooth;
    settings.holdMs = 250;
    settings.releaseMs = 500;
    const std::vector<std::vector<float>> out = ReplayShaped(session, settings);
    ASSERT_EQ(out.size(), GapEnd);
    // Held for 250 ms, released over 500: at the neutral from frame 74.
    for (uint64_t f = GapLastLive + 45; f < GapBack; ++f) {
      SCOPED_TRACE(f);
      for (size_t i = 0; i < KX_CHANNEL_COUNT; ++i) EXPECT_EQ(out[f][i], 0.0f);
      for (size_t i = KX_CHANNEL_COUNT; i < values; ++i)
        EXPECT_EQ(out[f][i], raw[0][i]);
    }
    // The return: each frame's step at most the steepest share of the ease
    // (smoothstep's slope 1.5 times one frame of the 500 ms) of the way
    // from the neutral to the face, which holds still meanwhile.
    const double share = 1.5 * (1.0 / 60) / 0.5;
    for (uint64_t f = GapBack; f < GapCut; ++f) {
      SCOPED_TRACE(f);
      for (size_t i = 0; i < values; ++i) {
        const double way = std::fabs(raw[GapBack][i] - out[GapBack - 1][i]);
        EXPECT_LE(std::fabs(out[f][i] - out[f - 1][i]), share * way + 1e-4)
            << "value " << i;
      }
    }
    EXPECT_NEAR(out[GapCut - 1][z], raw[GapCut - 1][z], 1e-3f);
    // The cut: the new neutral as the mapper gives it, and the frames
    // after it from there, not from the first face.
    EXPECT_EQ(out[GapCut], raw[GapCut]);
    EXPECT_NE(raw[GapCut][z], raw[0][z]);
    if (std::string(smooth) == "off") {
      EXPECT_EQ(out[GapCut + 1], raw[GapCut + 1]);
    }
    EXPECT_NEAR(out[GapEnd - 1][8], raw[GapEnd - 1][8], 1e-3f);
  }
}

// Unity's frame: x right, y up, z forward (the way the avatar faces), left
// handed. The avatar mirrors the subject: its right is the subject's right.
struct Vec {
  double x, y, z;
};
Vec Rotate(const std::array<float, 4>& q, const Vec& v) {
  // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part of q.
  const Vec u{q[0], q[1], q[2]};
  const double w = q[3];
  const Vec t{2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z),
              2 * (u.x * v.y - u.y * v.x)};
  return {v.x + w * t.x + (u.y * t.z - u.z * t.y),
          v.y + w * t.y + (u.z * t.x - u.x * t.z),
          v.z + w * t.z + (u.x * t.y - u.y * t.x)};
}

TEST(HeadQuaternion, AnglesTurnTheHeadAsTheSubjectDoes) {
  constexpr Vec Forward{0, 0, 1}, Up{0, 1, 0};
  const double a = 0.3, b = -0.5, c = 0.2;
  struct Case {
    int line;
    KX_HeadPose pose;
    Vec forward, up;  // where the face and the top of the head point
  };
  const Case cases[] = {
      // Pitch: the face turns down.
      {__LINE__,
       {0, 0, -1, 0.3f, 0, 0},
       {0, -std::sin(a), std::cos(a)},
       {0, std::cos(a), std::sin(a)}},
      // Yaw: the face turns to the subject's (and the avatar's) right, +x.
      {__LINE__, {0, 0, -1, 0, 0.3f, 0}, {std::sin(a), 0, std::cos(a)}, Up},
      // Roll: the top of the head tilts to the subject's left, -x.
      {__LINE__,
       {0, 0, -1, 0, 0, 0.3f},
       Forward,
       {-std::sin(a), std::cos(a), 0}},
      // All three: roll first, then pitch, then yaw, so roll leaves the
      // face's direction alone.
      {__LINE__,
       {0, 0, -1, 0.3f, -0.5f, 0.2f},
       {std::sin(b) * std::cos(a), -std::sin(a), std::cos(b) * std::cos(a)},
       {std::cos(b) * -std::sin(c) + std::sin(b) * std::sin(a) * std::cos(c),
        std::cos(a) * std::cos(c),
        -std::sin(b) * -std::sin(c) + std::cos(b) * std::sin(a) * std::cos(c)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    const std::array<float, 4> q = HeadQuaternion(k.pose);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0,
                1e-6);
    const Vec f = Rotate(q, Forward), u = Rotate(q, Up);
    EXPECT_NEAR(f.x, k.forward.x, 1e-6);
    EXPECT_NEAR(f.y, k.forward.y, 1e-6);
    EXPECT_NEAR(f.z, k.forward.z, 1e-6);
    EXPECT_NEAR(u.x, k.up.x, 1e-6);
    EXPECT_NEAR(u.y, k.up.y, 1e-6);
    EXPECT_NEAR(u.z, k.up.z, 1e-6);
  }
  const std::array<float, 4> identity = HeadQuaternion({0, 0, -1, 0, 0, 0});
  EXPECT_EQ(identity, (std::array<float, 4>{0, 0, 0, 1}));
}

#ifdef KX_HAVE_NAME_MAPS

std::vector<std::string> TargetNames(const toolkit::NameMap& map) {
  std::vector<std::string> names;
  for (const toolkit::MapTarget& target : map.targets())
    names.push_back(target.name);
  return names;
}

TEST(BuiltinMaps, CarryTheRigsNames) {
  EXPECT_EQ(
      TargetNames(LoadNameMap("vrm0")),
      (std::vector<std::string>{"Blink", "Blink_L", "Blink_R", "A", "I", "U",
                                "E", "O", "Joy", "Angry", "Sorrow", "Fun"}));
  EXPECT_EQ(TargetNames(LoadNameMap("vrm1")),
            (std::vector<std::string>{"blink", "blinkLeft", "blinkRight", "aa",
                                      "ih", "ou", "ee", "oh", "happy", "angry",
                                      "sad", "relaxed", "surprised"}));
  // The 52 blend shapes of the face-tracking standard; the map holds only
  // those the channels drive, none twice.
  const std::set<std::string> arkit = {"browDownLeft",
                                       "browDownRight",
                                       "browInnerUp",
                                       "browOuterUpLeft",
                                       "browOuterUpRight",
                                       "cheekPuff",
                                       "cheekSquintLeft",
                                       "cheekSquintRight",
                                       "eyeBlinkLeft",
                                       "eyeBlinkRight",
                                       "eyeLookDownLeft",
                                       "eyeLookDownRight",
                                       "eyeLookInLeft",
                                       "eyeLookInRight",
                                       "eyeLookOutLeft",
                                       "eyeLookOutRight",
                                       "eyeLookUpLeft",
                                       "eyeLookUpRight",
                                       "eyeSquintLeft",
                                       "eyeSquintRight",
                                       "eyeWideLeft",
                                       "eyeWideRight",
                                       "jawForward",
                                       "jawLeft",
                                       "jawOpen",
                                       "jawRight",
                                       "mouthClose",
                                       "mouthDimpleLeft",
                                       "mouthDimpleRight",
                                       "mouthFrownLeft",
                                       "mouthFrownRight",
                                       "mouthFunnel",
                                       "mouthLeft",
                                       "mouthLowerDownLeft",
                                       "mouthLowerDownRight",
                                       "mouthPressLeft",
                                       "mouthPressRight",
                                       "mouthPucker",
                                       "mouthRight",
                                       "mouthRollLower",
                                       "mouthRollUpper",
                                       "mouthShrugLower",
                                       "mouthShrugUpper",
                                       "mouthSmileLeft",
                                       "mouthSmileRight",
                                       "mouthStretchLeft",
                                       "mouthStretchRight",
                                       "mouthUpperUpLeft",
                                       "mouthUpperUpRight",
                                       "noseSneerLeft",
                                       "noseSneerRight",
                                       "tongueOut"};
  ASSERT_EQ(arkit.size(), 52u);
  const std::vector<std::string> names = TargetNames(LoadNameMap("arkit"));
  for (const std::string& name : names)
    EXPECT_EQ(arkit.count(name), 1u) << name;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(),
            names.size());
  for (const char* name :
       {"eyeBlinkLeft", "jawOpen", "mouthSmileLeft", "browInnerUp"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

TEST(BuiltinMaps, MtIsTheIdentity) {
  const toolkit::NameMap map = LoadNameMap("mt");
  Mapper mapper;
  ASSERT_EQ(map.targets().size(), static_cast<size_t>(KX_CHANNEL_COUNT));
  float weights[KX_CHANNEL_COUNT];
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    weights[i] = 0.37f * static_cast<float>(i) - 2.0f;  // beyond 0 to 1 too
    EXPECT_EQ(map.targets()[i].name, mapper->GetChannelNames()[i]);
  }
  EXPECT_EQ(map.Apply(weights),
            std::vector<float>(weights, weights + KX_CHANNEL_COUNT));
}

// Left and right are the subject's: the subject's left eye alone closing
// (the mapper's MTEyeCloseL) closes the rig's left eye and not its right.
TEST(BuiltinMaps, SidesFollowTheSubject) {
  float wink[KX_CHANNEL_COUNT] = {};
  wink[0] = 0.5f;  // MTEyeClose: the mean of both eyes
  wink[2] = 1.0f;  // MTEyeCloseL
  struct Case {
    const char* map;
    const char* left;
    const char* right;
  };
  for (const Case& c : {Case{"vrm0", "Blink_L", "Blink_R"},
                        Case{"vrm1", "blinkLeft", "blinkRight"},
                        Case{"arkit", "eyeBlinkLeft", "eyeBlinkRight"}}) {
    SCOPED_TRACE(c.map);
    const toolkit::NameMap map = LoadNameMap(c.map);
    const std::vector<float> out = map.Apply(wink);
    const std::vector<std::string> names = TargetNames(map);
    const auto at = [&](const char* name) {
      const auto found = std::find(names.begin(), names.end(), name);
      if (found == names.end()) {
        ADD_FAILURE() << "no target " << name;
        return std::nanf("");
      }
      return out[found - names.begin()];
    };
    EXPECT_GT(at(c.left), 0.4f);
    EXPECT_EQ(at(c.right), 0.0f);
  }
}

// The vrm maps split each eye's closure into the part both eyes share (the
// combined key) and the part that is one eye's own (the side's key), so
// that on a rig with both keys each eye closes exactly as far as the
// mapper's channel for it says, and a wink leaves the other eye open. The
// demo's winks (the left eye on frames 35 to 55, closed from 40 to 50 with
// "MTEyeClose" at 0.712 on 45; then the right eye) and a few blinks of both
// eyes beyond the demo.
TEST(BuiltinMaps, AWinkLeavesTheOpenEyeOpen) {
  struct Keys {
    const char* map;
    const char* both;
    const char* left;
    const char* right;
  };
  const Keys maps[] = {{"vrm0", "Blink", "Blink_L", "Blink_R"},
                       {"vrm1", "blink", "blinkLeft", "blinkRight"}};
  constexpr int Close = 0, CloseR = 1, CloseL = 2;  // the catalogue's order
  std::vector<std::vector<float>> frames;
  Replayer replayer(DemoViewport);
  for (const DemoFrame& frame : MakeDemoSession()) {
    const FrameResult& r = replayer.Feed(frame.timestampUs, frame.record.data(),
                                         frame.record.size());
    ASSERT_EQ(r.code, 0);
    frames.emplace_back(r.weights, r.weights + KX_CHANNEL_COUNT);
  }
  ASSERT_GT(frames.size(), 75u);
  // Frame 45 as the demo gives it: the left eye closed, the right open.
  EXPECT_EQ(frames[45][CloseL], 1.0f);
  EXPECT_EQ(frames[45][CloseR], 0.0f);
  EXPECT_NEAR(frames[45][Close], 0.712f, 0.001f);
  EXPECT_EQ(frames[75][CloseR], 1.0f);
  EXPECT_EQ(frames[75][CloseL], 0.0f);
  const size_t demoFrames = frames.size();
  for (const auto& [left, right] :
       {std::pair{1.0f, 1.0f}, {0.6f, 0.2f}, {0.25f, 0.75f}, {0.5f, 0.5f}}) {
    std::vector<float> blink(KX_CHANNEL_COUNT, 0.0f);
    blink[Close] = 0.5f * (left + right);
    blink[CloseL] = left;
    blink[CloseR] = right;
    frames.push_back(blink);
  }
  for (const Keys& keys : maps) {
    SCOPED_TRACE(keys.map);
    const toolkit::NameMap map = LoadNameMap(keys.map);
    const std::vector<std::string> names = TargetNames(map);
    const auto index = [&](const char* name) {
      const auto found = std::find(names.begin(), names.end(), name);
      EXPECT_NE(found, names.end()) << name;
      return static_cast<size_t>(found - names.begin());
    };
    const size_t both = index(keys.both), left = index(keys.left),
                 right = index(keys.right);
    ASSERT_LT(std::max({both, left, right}), names.size());
    size_t winks = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE(f < demoFrames ? "demo frame " + std::to_string(f)
                                  : "blink " + std::to_string(f - demoFrames));
      const std::vector<float> out = map.Apply(frames[f].data());
      EXPECT_NEAR(out[both] + out[left], frames[f][CloseL], 1e-6f);
      EXPECT_NEAR(out[both] + out[right], frames[f][CloseR], 1e-6f);
      // A side's key never closes an eye its channel leaves open.
      if (frames[f][CloseR] == 0) {
        EXPECT_EQ(out[both] + out[right], 0.0f);
      }
      if (frames[f][CloseL] == 0) {
        EXPECT_EQ(out[both] + out[left], 0.0f);
      }
      if (std::abs(frames[f][CloseL] - frames[f][CloseR]) > 0.5f) ++winks;
    }
    EXPECT_GT(winks, 20u);  // the demo's winks are there to be tested
    const std::vector<float> at45 = map.Apply(frames[45].data());
    EXPECT_EQ(at45[both], 0.0f);
    EXPECT_EQ(at45[left], 1.0f);
    EXPECT_EQ(at45[right], 0.0f);
    const std::vector<float> closed = map.Apply(frames[demoFrames].data());
    EXPECT_EQ(closed[both], 1.0f);
    EXPECT_EQ(closed[left], 0.0f);
    EXPECT_EQ(closed[right], 0.0f);
  }
}

TEST(BuiltinMaps, AFileThatIsNoMapIsNamed) {
  EXPECT_THROW(LoadNameMap("no-such-map.json"), toolkit::MapError);
  try {
    LoadNameMap("vrm2");
    ADD_FAILURE() << "vrm2 was taken for a map";
  } catch (const toolkit::MapError& e) {
    EXPECT_NE(std::string(e.what()).find("mt, vrm0, vrm1, arkit"),
              std::string::npos);
  }
}

#endif  // KX_HAVE_NAME_MAPS

}  // namespace
}  // namespace kx::kxmap
