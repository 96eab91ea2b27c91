#include "kx_pipeline/demo_session.h"

#include <cmath>
#include <iterator>
#include <stdexcept>

#include "kx_faces/face_frame.h"
#include "kx_toolkit/record_writer.h"
#include "solve/mouth_tables.h"

namespace kx::pipeline {
namespace {

using toolkit::TrackerFrame;

constexpr double Pi = 3.14159265358979323846;

// Neutral position of each feature point of the demo face, in pixels of the
// demo viewport: a face about 270 pixels wide, centred in the image.
struct PointSpot {
  FeaturePointId id;
  float x;
  float y;
};
constexpr PointSpot NeutralFace[] = {
    {100, 260, 110}, {101, 380, 110},  // forehead
    {106, 185, 245}, {109, 455, 245},  // cheeks
    {114, 245, 200}, {115, 290, 200},  // eye corners
    {116, 350, 200}, {117, 395, 200},
    {103, 230, 165}, {104, 410, 165},  // outer brows
    {126, 280, 160}, {127, 360, 160},  // inner brows
    {128, 320, 260}, {129, 320, 380},  // nose tip, chin
    {110, 320, 305}, {111, 320, 330},  // lip centres
    {112, 282, 318}, {113, 358, 318},  // mouth corners
    {118, 302, 307}, {119, 338, 307},  // upper lip sides
    {120, 302, 328}, {121, 338, 328},  // lower lip sides
};
static_assert(std::size(NeutralFace) == MaxPointCount);

// Head parameters of the neutral face: centred, scale 1, facing the camera,
// eyes open at the tracker's measure 1.
constexpr float NeutralEyeOpenness = 1.0f;
constexpr float NeutralHeadScale = 1.0f;

// The mapper's unit of displacement, in pixels of the demo face: the
// anchors' spread, as every front end measures it.
double AnchorSpread() {
  faces::FeaturePoints points{};
  for (const PointSpot& p : NeutralFace) {
    points[FindPosition(PointLayout22, MaxPointCount, p.id)] = {p.x, p.y};
  }
  return faces::MeasureAnchors(points).spread;
}

TrackerFrame Neutral() {
  TrackerFrame frame;
  frame.version = 2;
  frame.pointCount = 22;
  for (const PointSpot& p : NeutralFace) frame.SetPoint(p.id, p.x, p.y);
  frame.SetParam(9, NeutralEyeOpenness);
  frame.SetParam(10, NeutralEyeOpenness);
  frame.SetParam(4, DemoViewport.width / 2.0f);
  frame.SetParam(5, DemoViewport.height / 2.0f);
  frame.SetParam(6, NeutralHeadScale);
  return frame;
}

// Moves points by (dx, dy) in the mapper's normalized units.
void Move(TrackerFrame& f, FeaturePointId id, double dx, double dy) {
  const double unit = AnchorSpread();
  f.SetPoint(id, static_cast<float>(f.PointX(id) + dx * unit),
             static_cast<float>(f.PointY(id) + dy * unit));
}

// Puts the mouth where its six features (opening, width, corner lift,
// height, shift, corner balance) take the given values: the features'
// formulas solved for the lip and corner displacements. The three points of
// each lip move together, so each lip weighs its centre's weight and its
// two flanks' in the opening (0.193 + 2 x 0.154, the same 0.501 as the
// height's 3 x 0.167); the two soft-limited features are undone with tan at
// the saturation the opening sets.
void PoseMouth(TrackerFrame& f, const float (&features)[MouthFeatureCount]) {
  constexpr double LipWeight =
      double{OpeningCentreWeight} + 2 * double{OpeningFlankWeight};
  const double opening = features[0], width = features[1];
  const double lift = features[2], height = features[3];
  const double shift = features[4], balance = features[5];
  const double upper = (-height - opening) / (2 * LipWeight);
  const double lower = (opening - height) / (2 * LipWeight);
  const double v =
      std::max(double{MinSaturation}, SaturationPerOpening * opening);
  const double liftBracket = std::tan(lift * v) / v;
  const double balanceBracket = std::tan(balance * v) / v;
  const double cornerSum = (upper + lower) - 4 * liftBracket;
  for (FeaturePointId id : {110, 118, 119}) Move(f, id, 0, upper);
  for (FeaturePointId id : {111, 120, 121}) Move(f, id, 0, lower);
  Move(f, 112, shift - width, cornerSum / 2 - balanceBracket);
  Move(f, 113, shift + width, cornerSum / 2 + balanceBracket);
}

// One step of the session: its name, how long it lasts, and the face at
// `amount` of the way to its peak (0 at either end of the segment) and
// `phase` of the way through it.
struct Segment {
  const char* name;
  double seconds;
  void (*pose)(TrackerFrame& frame, double amount, double phase);
  int mouthShape;  // row of MouthPrototypes for a mouth segment (no pose)
};

void PoseNothing(TrackerFrame&, double, double) {}
void PoseLeftEyeClosing(TrackerFrame& f, double a, double) {
  f.SetParam(9, static_cast<float>(NeutralEyeOpenness * (1 - 0.95 * a)));
}
void PoseRightEyeClosing(TrackerFrame& f, double a, double) {
  f.SetParam(10, static_cast<float>(NeutralEyeOpenness * (1 - 0.95 * a)));
}
void PoseEyesWide(TrackerFrame& f, double a, double) {
  f.SetParam(9, static_cast<float>(NeutralEyeOpenness * (1 + 0.3 * a)));
  f.SetParam(10, static_cast<float>(NeutralEyeOpenness * (1 + 0.3 * a)));
}
void PoseBrowsRaised(TrackerFrame& f, double a, double) {
  for (FeaturePointId id : {103, 104, 126, 127}) Move(f, id, 0, -0.15 * a);
}
void PoseBrowsFurrowed(TrackerFrame& f, double a, double) {
  for (FeaturePointId id : {103, 104, 126, 127}) Move(f, id, 0, 0.1 * a);
  Move(f, 126, 0.03 * a, 0);
  Move(f, 127, -0.03 * a, 0);
}
void PoseOneBrowRaised(TrackerFrame& f, double a, double) {
  for (FeaturePointId id : {103, 126}) Move(f, id, 0, -0.15 * a);
}
// A turn to one side and the other, then a nod down and up: the phase runs
// from 0 to 1 over the segment.
void PoseHeadTurn(TrackerFrame& f, double, double phase) {
  f.SetParam(61, static_cast<float>(0.5 * std::sin(2 * Pi * phase)));
}
void PoseHeadNod(TrackerFrame& f, double, double phase) {
  f.SetParam(60, static_cast<float>(0.3 * std::sin(2 * Pi * phase)));
}

// The session, in order. Mouth segments pose the mouth at the library's own
// prototype of each shape, so that each mouth channel peaks in turn.
constexpr Segment Segments[] = {
    {"neutral", 0.5, PoseNothing, -1},
    {"left eye closing", 0.5, PoseLeftEyeClosing, -1},
    {"right eye closing", 0.5, PoseRightEyeClosing, -1},
    {"eyes wide", 0.5, PoseEyesWide, -1},
    {"brows raised", 0.5, PoseBrowsRaised, -1},
    {"brows furrowed", 0.5, PoseBrowsFurrowed, -1},
    {"one brow raised", 0.5, PoseOneBrowRaised, -1},
    {"MTMouthAh", 0.4, nullptr, 0},
    {"MTMouthDisgust", 0.4, nullptr, 1},
    {"MTMouthDown", 0.4, nullptr, 2},
    {"MTMouthOh", 0.4, nullptr, 3},
    {"MTMouthEh", 0.4, nullptr, 4},
    {"MTMouthSmile", 0.4, nullptr, 5},
    {"MTMouthSmileOpen", 0.4, nullptr, 6},
    {"MTMouthFrown", 0.4, nullptr, 7},
    {"MTMouthPullL", 0.4, nullptr, 8},
    {"MTMouthPullR", 0.4, nullptr, 9},
    {"head turn", 1.0, PoseHeadTurn, -1},
    {"head nod", 1.0, PoseHeadNod, -1},
};

void PoseMouthShape(TrackerFrame& frame, int mouthShape, double amount) {
  float features[MouthFeatureCount];
  for (uint32_t k = 0; k < MouthFeatureCount; ++k) {
    features[k] = static_cast<float>(amount * MouthPrototypes[mouthShape][k]);
  }
  PoseMouth(frame, features);
}

}  // namespace

TrackerFrame DemoMouthFace(int mouthShape, double amount) {
  TrackerFrame frame = Neutral();
  PoseMouthShape(frame, mouthShape, amount);
  return frame;
}

std::vector<DemoFrame> MakeDemoSession() {
  std::vector<DemoFrame> session;
  uint64_t frameNumber = 0;
  for (const Segment& segment : Segments) {
    const auto frames = static_cast<uint64_t>(
        std::lround(segment.seconds * DemoFramesPerSecond));
    for (uint64_t i = 0; i < frames; ++i, ++frameNumber) {
      const double phase = static_cast<double>(i) / static_cast<double>(frames);
      // sin^2 eases in from 0 and back out to 0, peaking mid-segment.
      const double amount = std::pow(std::sin(Pi * phase), 2);
      TrackerFrame frame = Neutral();
      if (segment.pose != nullptr) {
        segment.pose(frame, amount, phase);
      } else {
        PoseMouthShape(frame, segment.mouthShape, amount);
      }
      toolkit::EncodedRecord record = toolkit::EncodeRecord(frame);
      if (!record.saturated.empty()) {
        throw std::logic_error("demo frame outside the record's range");
      }
      session.push_back(
          {toolkit::EvenTimestampUs(frameNumber, DemoFramesPerSecond),
           segment.name, std::move(record.bytes)});
    }
  }
  return session;
}

}  // namespace kx::pipeline
