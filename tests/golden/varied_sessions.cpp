#include "golden/varied_sessions.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/record_builder.h"
#include "tracking/frame_store.h"

namespace kx::test {
namespace {

// A triangle wave in thousandths: 0 at frame 0, up to 1000 at a quarter
// period, down to -1000 at three quarters, back to 0. Integer arithmetic, so
// a session is the same on every machine.
int Triangle(uint32_t frame, uint32_t period) {
  const auto v = static_cast<int>(4000 * (frame % period) / period);
  if (v < 1000) return v;
  if (v < 3000) return 2000 - v;
  return v - 4000;
}

// Periods in frames of the independent motions, distinct primes, so the
// combination of expression and pose does not repeat within a session.
enum Motion : uint32_t {
  LeftEye,
  RightEye,
  BrowR,
  BrowL,
  Jaw,
  UpperLip,
  Smile,
  CornerTilt,
  MouthWidth,
  MouthShift,
  HeadX,
  HeadY,
  HeadScale,
  Pitch,
  Yaw,
  Roll,
  MotionCount
};
constexpr uint32_t MotionPeriods[] = {23, 29, 31, 37, 41, 43, 47, 53,
                                      59, 61, 67, 71, 73, 79, 83, 89};
static_assert(sizeof MotionPeriods / sizeof MotionPeriods[0] == MotionCount);

// Frames on which both eyes shut completely (a blink: closure ratio 1).
constexpr uint32_t BlinkPeriod = 53;
constexpr uint32_t BlinkFrames = 3;
// Frames with a head scale of 0 (no finite depth) and a negative one.
constexpr uint32_t ZeroScalePeriod = 97;
constexpr uint32_t ZeroScaleFrame = 50;
constexpr uint32_t NegativeScalePeriod = 89;
constexpr uint32_t NegativeScaleFrame = 40;

// Moves a point if the layout has it; the 14-point face lacks some.
void MoveIfPresent(RecordBuilder& b, uint32_t pointCount, FeaturePointId id,
                   double dx, double dy) {
  const PointLayout* layout = FindPointLayout(pointCount);
  if (FindPosition(layout->ids, layout->pointCount, id) >= 0) {
    b.Move(id, dx, dy);
  }
}

RecordBuilder ExpressionBuilder(uint32_t pointCount, uint32_t version,
                                uint32_t frame) {
  double w[MotionCount];
  for (uint32_t m = 0; m < MotionCount; ++m) {
    w[m] = Triangle(frame, MotionPeriods[m]) / 1000.0;
  }
  RecordBuilder b = RecordBuilder::NeutralFace(pointCount, version);
  const auto move = [&](FeaturePointId id, double dx, double dy) {
    MoveIfPresent(b, pointCount, id, dx, dy);
  };

  // Eye measures 1 +- 1.25: closure ratios past both clamps of the opening.
  const bool blink = frame > 0 && frame % BlinkPeriod < BlinkFrames;
  b.Param(9, blink ? 0.0 : 1.0 - 1.25 * w[LeftEye]);
  b.Param(10, blink ? 0.0 : 1.0 - 1.25 * w[RightEye]);

  // Brows up (negative y) and down, each side on its own; 0.3 passes the
  // height clamp of 0.2 and the balance clamp of 0.1.
  move(126, 0.0, -0.3 * w[BrowR]);
  move(127, 0.0, -0.3 * w[BrowL]);
  move(103, 0.0, -0.25 * w[BrowR]);
  move(104, 0.0, -0.25 * w[BrowL]);

  // The jaw opens the mouth past the opening clamp of 0.4 and closes it
  // below the lower clamp; the upper lip moves a little on its own.
  move(111, 0.0, 0.9 * w[Jaw]);
  move(120, 0.0, 0.8 * w[Jaw]);
  move(121, 0.0, 0.8 * w[Jaw]);
  move(110, 0.0, -0.1 * w[UpperLip]);
  move(118, 0.0, -0.08 * w[UpperLip]);
  move(119, 0.0, -0.08 * w[UpperLip]);
  // Corners: smile and frown, tilt, widen and narrow, shift aside.
  const double cornerY = -0.3 * w[Smile];
  const double tilt = 0.35 * w[CornerTilt];
  const double width = 0.5 * w[MouthWidth];
  const double shift = 0.4 * w[MouthShift];
  move(112, shift - width, cornerY - tilt);
  move(113, shift + width, cornerY + tilt);

  // The head wanders over the 640 x 480 test image, nears and recedes, turns.
  b.Param(4, TestWidth / 2.0 + 180.0 * w[HeadX]);
  b.Param(5, TestHeight / 2.0 + 200.0 * w[HeadY]);
  double scale = 1.0 + 0.6 * w[HeadScale];
  if (frame % ZeroScalePeriod == ZeroScaleFrame) scale = 0.0;
  if (frame % NegativeScalePeriod == NegativeScaleFrame) scale = -0.5;
  b.Param(6, scale);
  b.Param(60, 0.9 * w[Pitch]);
  b.Param(61, 1.2 * w[Yaw]);
  b.Param(62, 0.7 * w[Roll]);
  return b;
}

uint32_t OtherPointCount(uint32_t pointCount) {
  return pointCount == 22 ? 14 : 22;
}

uint32_t HeaderSize(uint32_t version) {
  return FindRecordVersion(version)->headerSize;
}

SessionStep StartStep(std::vector<uint8_t> record, uint32_t width,
                      uint32_t height, float fov) {
  return {SessionCall::Start, std::move(record), width, height, fov};
}
SessionStep UpdateStep(std::vector<uint8_t> record) {
  return {SessionCall::Update, std::move(record)};
}
SessionStep ResetStep() { return {SessionCall::Reset, {}}; }

// Start on the neutral face, then `frames` updates from frame `first` on,
// every `refuseEvery`-th of them malformed, and one Reset halfway.
Session ExpressionSession(std::string name, uint32_t pointCount,
                          uint32_t version, uint32_t width, uint32_t height,
                          float fov, uint32_t first, uint32_t frames,
                          uint32_t refuseEvery) {
  Session s{std::move(name), {}};
  s.steps.push_back(
      StartStep(ExpressionFrame(pointCount, version, 0), width, height, fov));
  for (uint32_t i = 0; i < frames; ++i) {
    if (i == frames / 2) s.steps.push_back(ResetStep());
    if (i % refuseEvery == refuseEvery - 1) {
      s.steps.push_back(
          UpdateStep(RefusedFrame(pointCount, version, i / refuseEvery)));
    } else {
      s.steps.push_back(
          UpdateStep(ExpressionFrame(pointCount, version, first + i)));
    }
  }
  return s;
}

// Records whose point block sits at an odd offset behind a gap, followed by
// trailing bytes, with every unread byte set.
Session PaddedSession() {
  constexpr uint32_t Gap = 7;
  constexpr uint32_t Trailing = 5;
  constexpr uint8_t Fill = 0xA5;
  Session s{"face22-v2-padded", {}};
  const auto padded = [&](uint32_t frame) {
    return ExpressionBuilder(22, 2, frame)
        .BlockOffset(HeaderSize(2) + Gap)
        .Trailing(Trailing)
        .Fill(Fill)
        .Build();
  };
  // A field of view of 0 is accepted and removes the angle corrections.
  s.steps.push_back(StartStep(padded(0), 320, 240, 0.0f));
  for (uint32_t frame = 300; frame < 360; ++frame) {
    s.steps.push_back(UpdateStep(padded(frame)));
  }
  return s;
}

// The calibration states a host can reach through refused and repeated
// Starts, each followed by Updates.
Session CalibrationSession() {
  Session s{"calibration-states", {}};
  auto& steps = s.steps;
  const auto frame22 = [](uint32_t f) { return ExpressionFrame(22, 1, f); };
  const auto frame14 = [](uint32_t f) { return ExpressionFrame(14, 2, f); };
  // Every point at 0: the anchors coincide.
  const std::vector<uint8_t> degenerate22 =
      RecordBuilder(22).Param(9, 1.0).Param(6, 1.0).Build();
  const float nan = std::numeric_limits<float>::quiet_NaN();

  steps.push_back(UpdateStep(frame22(5)));  // before any Start
  steps.push_back(StartStep(degenerate22, TestWidth, TestHeight, 0.7854f));
  steps.push_back(UpdateStep(frame22(5)));  // layout recorded, no scale
  steps.push_back(StartStep(frame22(0), 0, TestHeight, 0.7854f));
  steps.push_back(StartStep(frame22(0), TestWidth, 0, 0.7854f));
  steps.push_back(StartStep(frame22(0), TestWidth, TestHeight, -0.1f));
  steps.push_back(StartStep(frame22(0), TestWidth, TestHeight, nan));
  steps.push_back(StartStep({}, TestWidth, TestHeight, 0.7854f));
  // A Start on an expressive face: later frames are measured against it.
  steps.push_back(StartStep(frame22(7), TestWidth, TestHeight, 0.7854f));
  for (uint32_t f = 8; f < 20; ++f) steps.push_back(UpdateStep(frame22(f)));
  steps.push_back(ResetStep());
  steps.push_back(UpdateStep(frame22(20)));
  steps.push_back(UpdateStep({}));

  // A 15-point reference stays recorded: both layouts are refused after it.
  steps.push_back(StartStep(
      ExpressionBuilder(22, 1, 0).BlockSizeField(15 * BytesPerPoint).Build(),
      TestWidth, TestHeight, 0.7854f));
  steps.push_back(UpdateStep(frame22(21)));
  steps.push_back(UpdateStep(frame14(21)));

  // Reference eye measures of 0 and below: those closure ratios stay 0.
  steps.push_back(StartStep(
      ExpressionBuilder(14, 2, 0).Param(9, 0.0).Param(10, -0.5).Build(), 1024,
      768, 1.2f));
  for (uint32_t f = 22; f < 30; ++f) steps.push_back(UpdateStep(frame14(f)));

  // A degenerate second Start keeps the first scale over an unscaled
  // reference; Updates still run against that state.
  steps.push_back(StartStep(frame22(0), TestWidth, TestHeight, 0.7854f));
  steps.push_back(StartStep(degenerate22, TestWidth, TestHeight, 0.7854f));
  for (uint32_t f = 30; f < 34; ++f) steps.push_back(UpdateStep(frame22(f)));
  steps.push_back(UpdateStep(frame22(ZeroScaleFrame)));
  steps.push_back(UpdateStep(frame22(NegativeScaleFrame)));
  return s;
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

std::vector<uint8_t> ExpressionFrame(uint32_t pointCount, uint32_t version,
                                     uint32_t frame) {
  return ExpressionBuilder(pointCount, version, frame).Build();
}

std::vector<uint8_t> RefusedFrame(uint32_t pointCount, uint32_t version,
                                  uint32_t kind) {
  // Each malformed record is otherwise a varied, valid frame.
  const uint32_t frame = 1000 + kind;
  RecordBuilder b = ExpressionBuilder(pointCount, version, frame);
  const uint32_t blockBytes = pointCount * BytesPerPoint;
  switch (kind % RefusedFrameKindCount) {
    case 0:
      return b.Size(VersionFieldSize - 1).Build();
    case 1:
      return b.Version(3).Build();
    case 2:
      return b.BlockSizeField(blockBytes + 2).Build();
    case 3:
      return b.Size(HeaderSize(version) + blockBytes - 1).Build();
    default:
      return ExpressionBuilder(OtherPointCount(pointCount), version, frame)
          .Build();
  }
}

std::vector<Session> VariedSessions() {
  std::vector<Session> sessions;
  sessions.push_back(ExpressionSession("face22-v1", 22, 1, TestWidth,
                                       TestHeight, 0.7854f, 1, 240, 16));
  sessions.push_back(
      ExpressionSession("face14-v2", 14, 2, 800, 600, 1.0472f, 1, 200, 13));
  sessions.push_back(PaddedSession());
  sessions.push_back(
      ExpressionSession("face14-v1", 14, 1, 1920, 1080, 0.6f, 500, 80, 11));
  sessions.push_back(CalibrationSession());
  return sessions;
}

std::vector<StepOutput> ReplaySession(const Session& session) {
  std::vector<StepOutput> outputs;
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) return outputs;
  for (const SessionStep& step : session.steps) {
    StepOutput out{};
    const auto size = static_cast<uint32_t>(step.record.size());
    const void* data = step.record.empty() ? nullptr : step.record.data();
    switch (step.call) {
      case SessionCall::Start:
        out.code = mapper->Start(data, size, step.width, step.height, step.fov);
        break;
      case SessionCall::Update:
        out.code = mapper->Update(data, size);
        break;
      case SessionCall::Reset:
        mapper->Reset();
        out.code = KX_RESULT_SUCCESS;
        break;
    }
    const float* weights = mapper->GetChannelWeights();
    for (uint32_t i = 0; i < KX_CHANNEL_COUNT; ++i) {
      out.weights[i] = FloatBits(weights[i]);
    }
    KX_HeadPose pose;
    mapper->GetHeadPose(&pose);
    const float values[] = {pose.x,     pose.y,   pose.z,
                            pose.pitch, pose.yaw, pose.roll};
    for (uint32_t i = 0; i < 6; ++i) out.pose[i] = FloatBits(values[i]);
    outputs.push_back(out);
  }
  KX_IExpressionMapper_Delete(mapper);
  return outputs;
}

std::string FormatStepOutput(const std::string& session, uint32_t step,
                             const StepOutput& output) {
  char field[16];
  std::string line = session;
  std::snprintf(field, sizeof field, " %" PRIu32 " %" PRId32, step,
                output.code);
  line += field;
  for (uint32_t bits : output.weights) {
    std::snprintf(field, sizeof field, " %08" PRIx32, bits);
    line += field;
  }
  for (uint32_t bits : output.pose) {
    std::snprintf(field, sizeof field, " %08" PRIx32, bits);
    line += field;
  }
  return line;
}

}  // namespace kx::test
