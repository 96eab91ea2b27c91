// Random sessions replayed on the native library, written with every output
// for another runtime of the library (the WebAssembly module) to replay and
// compare bit for bit: web/tests/differential.test.mjs.
//   kx_random_sessions SEED FIRST COUNT > sessions.bin
// Sessions FIRST .. FIRST + COUNT - 1 of the seed, each from its own
// generator, so that any range can be written again alone. Per session, in
// the machine's byte order: uint32 step count; per step uint8 call (0 Start,
// 1 Update, 2 Reset), for Start uint32 width, uint32 height, float fov, for
// Start and Update uint32 record size and the record, then int32 result code
// and the 24 output words of StepOutput.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "golden/varied_sessions.h"
#include "support/record_builder.h"

namespace {

using kx::test::RecordBuilder;
using kx::test::Session;
using kx::test::SessionCall;
using kx::test::SessionStep;

// Steps a session has at most (the first a Start).
constexpr int MaxSteps = 16;
// Chances of a later step being each of these instead of a good Update.
constexpr double ResetChance = 0.05;
constexpr double RestartChance = 0.08;
constexpr double RefusedChance = 0.05;
// Ranges of the viewport: pixels on a side and the vertical fov in radians,
// wide enough to take tan over every fov a host may give.
constexpr uint32_t MinSide = 16;
constexpr uint32_t MaxSide = 4096;
constexpr double MinFov = 0.05;
constexpr double MaxFov = 3.1;
// How far points move from the neutral face, in its units: mostly within a
// face's expressions, sometimes far past every clamp.
constexpr double PointSpread = 0.25;
constexpr double WildPointSpread = 0.6;
constexpr double WildChance = 0.1;
// Pixels the head image x and y fields reach (int16 in steps of 2^-6): the
// head is placed over this much of a larger image.
constexpr uint32_t MaxHeadPixels = 460;

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  uint32_t Pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  bool Chance(double p) { return Uniform(0.0, 1.0) < p; }

  std::vector<uint8_t> Face(uint32_t pointCount, uint32_t version,
                            uint32_t width, uint32_t height) {
    RecordBuilder b = RecordBuilder::NeutralFace(pointCount, version);
    const double spread = Chance(WildChance) ? WildPointSpread : PointSpread;
    const kx::PointLayout* layout = kx::FindPointLayout(pointCount);
    for (uint32_t i = 0; i < layout->pointCount; ++i) {
      b.Move(layout->ids[i], Uniform(-spread, spread),
             Uniform(-spread, spread));
    }
    // Eye measures past both ends of the opening; the head anywhere in the
    // image and a little past it, near, far, behind (scale below 0) and
    // turned up to the angles' field range.
    b.Param(9, Uniform(-0.5, 2.0)).Param(10, Uniform(-0.5, 2.0));
    b.Param(4, Uniform(-0.1, 1.1) * std::min(width, MaxHeadPixels));
    b.Param(5, Uniform(-0.1, 1.1) * std::min(height, MaxHeadPixels));
    b.Param(6, Uniform(-0.5, 4.0));
    for (kx::TrackParamId angle : {60, 61, 62}) {
      b.Param(angle, Uniform(-1.9, 1.9));
    }
    return b.Build();
  }

  Session Make() {
    Session s;
    uint32_t pointCount = Chance(0.5) ? 22 : 14;
    uint32_t version = Pick(1, 2);
    uint32_t width = 0, height = 0;
    const auto start = [&] {
      width = Pick(MinSide, MaxSide);
      height = Pick(MinSide, MaxSide);
      const auto fov = static_cast<float>(Uniform(MinFov, MaxFov));
      s.steps.push_back({SessionCall::Start,
                         Face(pointCount, version, width, height), width,
                         height, fov});
    };
    start();
    const uint32_t steps = Pick(1, MaxSteps);
    for (uint32_t i = 1; i < steps; ++i) {
      if (Chance(ResetChance)) {
        s.steps.push_back({SessionCall::Reset, {}});
      } else if (Chance(RestartChance)) {
        pointCount = Chance(0.5) ? 22 : 14;
        start();
      } else if (Chance(RefusedChance)) {
        s.steps.push_back({SessionCall::Update,
                           kx::test::RefusedFrame(
                               pointCount, version,
                               Pick(0, kx::test::RefusedFrameKindCount - 1))});
      } else {
        s.steps.push_back(
            {SessionCall::Update, Face(pointCount, version, width, height)});
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SEED FIRST COUNT\n", argv[0]);
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  const uint64_t count = std::strtoull(argv[3], nullptr, 10);
  std::string out;
  for (uint64_t n = first; n < first + count; ++n) {
    // Each session's generator from the seed and its number alone.
    std::seed_seq seq{seed, n};
    std::mt19937_64 seeder(seq);
    Generator gen(seeder());
    const Session session = gen.Make();
    const auto outputs = kx::test::ReplaySession(session);
    Put<uint32_t>(out, static_cast<uint32_t>(session.steps.size()));
    for (size_t i = 0; i < session.steps.size(); ++i) {
      const SessionStep& step = session.steps[i];
      Put<uint8_t>(out, static_cast<uint8_t>(step.call));
      if (step.call == SessionCall::Start) {
        Put(out, step.width);
        Put(out, step.height);
        Put(out, step.fov);
      }
      if (step.call != SessionCall::Reset) {
        Put<uint32_t>(out, static_cast<uint32_t>(step.record.size()));
        out.append(step.record.begin(), step.record.end());
      }
      Put(out, outputs[i].code);
      for (uint32_t w : outputs[i].weights) Put(out, w);
      for (uint32_t p : outputs[i].pose) Put(out, p);
    }
    if (out.size() > (1u << 20)) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
        return 1;
      out.clear();
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
