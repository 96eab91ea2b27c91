// A C++ host as a Windows developer writes one: it includes the public
// header, links the import library and lets the loader bind
// kx_expression_mapper.dll at start-up. It drives the session of
// session_data.h twice, once through the C++ interface and once through the
// flat C functions, and checks the figures every other host checks.
//   kx_windows_cpp_host
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KX_IExpressionMapper.h"
#include "session_data.h"

namespace {

// The session's calls through the virtual interface, as a C++ host makes
// them.
struct InterfaceCalls {
  // Printed in front of each failure, so that a line tells which of the two ways into the DLL went
  // wrong.
  static constexpr const char* Route = "C++ interface";
  static void Reset(KX_IExpressionMapper* m) { m->Reset(); }
  static int32_t Start(KX_IExpressionMapper* m, const void* packet,
                       uint32_t size, uint32_t width, uint32_t height,
                       float fov) {
    // The arguments go on unchanged here and in the flat version, so both routes can be held to
    // the same expected results.
    return m->Start(packet, size, width, height, fov);
  }
  static int32_t Update(KX_IExpressionMapper* m, const void* packet,
                        uint32_t size) {
    return m->Update(packet, size);
  }
  static int32_t NumChannels(const KX_IExpressionMapper* m) {
    return m->GetNumChannels();
  }
  static const char* const* Names(const KX_IExpressionMapper* m) {
    return m->GetChannelNames();
  }
  static const int32_t* Ids(const KX_IExpressionMapper* m) {
    return m->GetChannelIds();
  }
  static const float* Weights(const KX_IExpressionMapper* m) {
    return m->GetChannelWeights();
  }
  static int32_t Pose(const KX_IExpressionMapper* m, KX_HeadPose* pose) {
    return m->GetHeadPose(pose);
  }
};

// The same calls through the exported C functions.
struct FlatCalls {
  static constexpr const char* Route = "C functions";
  // The flat functions take the same mapper pointer the interface uses. Only the way of calling
  // differs between the two structs, and the templates below need both to keep the same static
  // member names and signatures.
  static void Reset(KX_IExpressionMapper* m) { KX_IExpressionMapper_Reset(m); }
  static int32_t Start(KX_IExpressionMapper* m, const void* packet,
                       uint32_t size, uint32_t width, uint32_t height,
                       float fov) {
    return KX_IExpressionMapper_Start(m, packet, size, width, height, fov);
  }
  static int32_t Update(KX_IExpressionMapper* m, const void* packet,
                        uint32_t size) {
    return KX_IExpressionMapper_Update(m, packet, size);
  }
  static int32_t NumChannels(const KX_IExpressionMapper* m) {
    return KX_IExpressionMapper_GetNumChannels(m);
  }
  static const char* const* Names(const KX_IExpressionMapper* m) {
    return KX_IExpressionMapper_GetChannelNames(m);
  }
  static const int32_t* Ids(const KX_IExpressionMapper* m) {
    return KX_IExpressionMapper_GetChannelIds(m);
  }
  static const float* Weights(const KX_IExpressionMapper* m) {
    return KX_IExpressionMapper_GetChannelWeights(m);
  }
  static int32_t Pose(const KX_IExpressionMapper* m, KX_HeadPose* pose) {
    return KX_IExpressionMapper_GetHeadPose(m, pose);
  }
};

// Counts failed checks and prints each as one line naming its route and
// step.
class Checks {
 public:
  // Keeps the pointer, not a copy, so `route` must outlive the object; the callers pass string
  // literals or constants that point to them.
  explicit Checks(const char* route) : route_(route) {}
  // A failure is counted and the run goes on. A caller that can't continue after one, such as on a
  // null pointer, has to test for that itself and return.
  void Expect(bool ok, const char* step, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "FAIL [%s] [%s] %s\n", route_, step, what);
    ++failed_;
  }
  // `ok` is decided by the caller and the two values serve only the message. Six decimals can
  // print alike for floats that differ in their last bits, so a bitwise failure may show two equal
  // figures.
  void ExpectValue(bool ok, const char* step, const char* what, int index,
                   float got, float expected) {
    if (ok) return;
    std::fprintf(stderr, "FAIL [%s] [%s] %s %d is %.6f, expected %.6f\n",
                 route_, step, what, index, static_cast<double>(got),
                 static_cast<double>(expected));
    ++failed_;
  }
  void ExpectForCode(bool ok, const char* step, const char* what, int code) {
    if (ok) return;
    std::fprintf(stderr, "FAIL [%s] [%s] code %d %s\n", route_, step, code,
                 what);
    ++failed_;
  }
  // `got` may be null, since a null name is one of the failures reported here; `expected` is
  // printed as it is.
  void ExpectName(bool ok, int index, const char* got, const char* expected) {
    if (ok) return;
    std::fprintf(stderr,
                 "FAIL [%s] [catalogue] name %d is \"%s\", expected "
                 "\"%s\"\n",
                 route_, index, got ? got : "(null)", expected);
    ++failed_;
  }
  int failed() const { return failed_; }

 private:
  const char* route_;
  int failed_ = 0;
};

// Stricter than ==: 0.0 and -0.0 count as different, while a NaN equals a NaN of the same bits.
// That is what "unchanged" has to mean for outputs a call must leave alone.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Figures of 0 and the -1 of the reset depth come out of exact arithmetic;
// the others match to within the session tolerance.
bool Near(float got, float expected) {
  // With 0 expected, 0.0000001 fails however wide the tolerance is; -0.0 passes, because == treats
  // both zeros as equal.
  if (expected == 0.0f || expected == -1.0f) return got == expected;
  // A NaN in `got` makes this comparison false, so it is reported as a failure.
  return std::fabs(got - expected) <= KX_SESSION_TOLERANCE;
}

// Flattens the pose so that one loop can compare it. The order x, y, z, pitch, yaw, roll must be
// that of the `pose` figures in the session's steps, which are matched by index.
void PoseFields(const KX_HeadPose& p, float out[KX_POSE_FIELD_COUNT]) {
  const float fields[KX_POSE_FIELD_COUNT] = {p.x,     p.y,   p.z,
                                             p.pitch, p.yaw, p.roll};
  // `sizeof fields` gives the whole array; `out` is a pointer inside the function, so its own
  // sizeof would be only a pointer's.
  std::memcpy(out, fields, sizeof fields);
}

template <typename Calls>
int32_t RunStep(KX_IExpressionMapper* m, const SessionStep& step) {
  // A step without a record passes a null packet of size 0 on to the call.
  const void* packet = nullptr;
  uint32_t size = 0;
  if (step.record != KX_NO_RECORD) {
    packet = SessionRecords[step.record].bytes;
    size = SessionRecords[step.record].size;
  }
  switch (step.call) {
    case KX_CALL_START:
      return Calls::Start(m, packet, size, step.width, step.height, step.fov);
    case KX_CALL_UPDATE:
      return Calls::Update(m, packet, size);
    case KX_CALL_RESET:
      Calls::Reset(m);
      // Reset returns nothing, so this value only fills the return; RunSession leaves out the
      // result check for such steps.
      return KX_RESULT_SUCCESS;
    case KX_CALL_GET_POSE_NULL:
      return Calls::Pose(m, nullptr);
  }
  // Reached only when `step.call` holds none of the four values above.
  return -1;
}

template <typename Calls>
void CheckCatalogue(const KX_IExpressionMapper* m, Checks& checks) {
  const char* const* names = Calls::Names(m);
  const int32_t* ids = Calls::Ids(m);
  checks.Expect(Calls::NumChannels(m) == KX_CHANNEL_COUNT, "catalogue",
                "GetNumChannels is 18");
  checks.Expect(names != nullptr && ids != nullptr, "catalogue",
                "names and IDs are readable");
  // The loop reads through both pointers. The missing table is already counted, so leaving here
  // adds no further failures.
  if (names == nullptr || ids == nullptr) return;
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    checks.ExpectName(names[i] != nullptr &&
                          std::strcmp(names[i], SessionChannelNames[i]) == 0,
                      i, names[i], SessionChannelNames[i]);
    // The IDs are compared as integers; the casts to float only suit the shared message.
    checks.ExpectValue(ids[i] == SessionChannelIds[i], "catalogue",
                       "ID of channel", i, static_cast<float>(ids[i]),
                       static_cast<float>(SessionChannelIds[i]));
  }
}

// Every step of the session on one mapper, then a second mapper beside it.
template <typename Calls>
int RunSession() {
  Checks checks(Calls::Route);
  checks.Expect(KX_IExpressionMapper_New(1) == nullptr, "create",
                "KX_IExpressionMapper_New(1) yields null");
  KX_IExpressionMapper* m = KX_IExpressionMapper_New(0);
  checks.Expect(m != nullptr, "create",
                "KX_IExpressionMapper_New(0) yields a mapper");
  // The failure just counted is returned, so main still runs the other checks and reports a total.
  if (m == nullptr) return checks.failed();
  CheckCatalogue<Calls>(m, checks);
  // Taken once before the first step, then compared after every step: a host may fetch this
  // pointer once and keep it.
  const float* weights = Calls::Weights(m);

  // The steps share one mapper, so each starts from the state the previous ones left, and their
  // order is part of the test.
  for (const SessionStep& step : SessionSteps) {
    float before[KX_CHANNEL_COUNT];
    float poseBefore[KX_POSE_FIELD_COUNT];
    KX_HeadPose pose;
    // A copy is needed because the pointer leads to the mapper's live weights, which the step may
    // overwrite.
    std::memcpy(before, Calls::Weights(m), sizeof before);
    Calls::Pose(m, &pose);
    PoseFields(pose, poseBefore);

    const int32_t result = RunStep<Calls>(m, step);
    if (step.call != KX_CALL_RESET) {
      // The 0 is only the index slot of the message: a mismatch reads "result 0 is ...", followed
      // by the code returned.
      checks.ExpectValue(result == step.result, step.what, "result", 0,
                         static_cast<float>(result),
                         static_cast<float>(step.result));
    }
    const bool kept = step.outputs == KX_OUTPUTS_KEPT;
    const float* now = Calls::Weights(m);
    checks.Expect(now == weights, step.what,
                  "the weights pointer stays the same");
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      // For a step that must keep its outputs, the expected figure is the copy taken just before
      // it, compared bit by bit; otherwise it is the step's own figure, compared through Near.
      const float expected = kept ? before[i] : step.weights[i];
      checks.ExpectValue(
          kept ? SameBits(now[i], expected) : Near(now[i], expected), step.what,
          "weight", i, now[i], expected);
    }
    // Also refills `pose` with the state after the step, so it has to come before PoseFields reads
    // it.
    checks.Expect(Calls::Pose(m, &pose) == KX_RESULT_SUCCESS, step.what,
                  "GetHeadPose succeeds");
    float poseNow[KX_POSE_FIELD_COUNT];
    PoseFields(pose, poseNow);
    for (int i = 0; i < KX_POSE_FIELD_COUNT; ++i) {
      const float expected = kept ? poseBefore[i] : step.pose[i];
      checks.ExpectValue(
          kept ? SameBits(poseNow[i], expected) : Near(poseNow[i], expected),
          step.what, "pose field", i, poseNow[i], expected);
    }
  }

  // The catalogue is constant data of the DLL; the weights are the
  // mapper's own.
  KX_IExpressionMapper* other = KX_IExpressionMapper_New(0);
  checks.Expect(other != nullptr, "second mapper", "is created");
  if (other != nullptr) {
    // Compares addresses, not contents: both mappers must hand out the very same tables.
    checks.Expect(Calls::Names(other) == Calls::Names(m) &&
                      Calls::Ids(other) == Calls::Ids(m),
                  "second mapper", "shares the catalogue");
    // Meaningful because `m` is still alive; had it been deleted first, the new mapper could have
    // been given the same memory.
    checks.Expect(Calls::Weights(other) != weights, "second mapper",
                  "has weights of its own");
    KX_IExpressionMapper_Delete(other);
  }
  KX_IExpressionMapper_Delete(m);
  // Deleting null has to be harmless. Nothing is counted here; a failure would show as a crash of
  // the program.
  KX_IExpressionMapper_Delete(nullptr);
  return checks.failed();
}

// Each code of the session has a sentence of its own; 1 is not a code and
// gets the sentence for unknown codes.
int CheckMessages() {
  Checks checks("C functions");
  const char* unknown = KX_ResultCodeMessage(1);
  checks.Expect(unknown != nullptr, "messages", "code 1 has a sentence");
  const int codes[] = {KX_RESULT_SUCCESS, KX_RESULT_INVALID_ARGUMENT,
                       KX_RESULT_NOT_CALIBRATED, KX_RESULT_UNSUPPORTED};
  for (int code : codes) {
    const char* text = KX_ResultCodeMessage(code);
    // Both pointers are tested before strcmp reads them. If `unknown` is null, the four codes fail
    // as well, which makes five failures with the one above.
    checks.ExpectForCode(text != nullptr && unknown != nullptr &&
                             std::strcmp(text, unknown) != 0,
                         "messages", "has a sentence of its own", code);
  }
  return checks.failed();
}

}  // namespace

int main() {
  // All three run even when one fails. C++ leaves the order of the operands open, which does no
  // harm: each session creates and deletes its own mappers, and CheckMessages uses none.
  const int failed =
      RunSession<InterfaceCalls>() + RunSession<FlatCalls>() + CheckMessages();
  if (failed != 0) {
    std::fprintf(stderr, "%d checks failed\n", failed);
    return 1;
  }
  std::printf(
      "session passed through the import library, C++ interface "
      "and C functions\n");
  return 0;
}
