// Replays the varied sessions and compares every output, bit for bit, with
// the golden file recorded before the per-frame path was optimised: a change
// that moves any weight, pose value or result code by one bit fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "golden/varied_sessions.h"

namespace kx::test {
namespace {

std::vector<std::string> GoldenLines() {
  std::ifstream in(KX_GOLDEN_FILE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

TEST(GoldenOutput, EveryOutputMatchesTheRecordedBits) {
  const std::vector<std::string> golden = GoldenLines();
  ASSERT_FALSE(golden.empty()) << "cannot read " << KX_GOLDEN_FILE;

  std::vector<std::string> replayed;
  for (const Session& session : VariedSessions()) {
    const auto outputs = ReplaySession(session);
    ASSERT_EQ(outputs.size(), session.steps.size()) << session.name;
    for (size_t i = 0; i < outputs.size(); ++i) {
      replayed.push_back(
          FormatStepOutput(session.name, static_cast<uint32_t>(i), outputs[i]));
    }
  }

  ASSERT_EQ(replayed.size(), golden.size());
  int mismatches = 0;
  for (size_t i = 0; i < golden.size() && mismatches < 10; ++i) {
    if (replayed[i] != golden[i]) {
      ++mismatches;
      ADD_FAILURE() << "step differs\n  golden:   " << golden[i]
                    << "\n  replayed: " << replayed[i];
    }
  }
}

// The sessions reach every result code, so the comparison covers refusals
// as well as solved frames.
TEST(GoldenOutput, SessionsReachEveryResultCode) {
  bool seen[5] = {};
  for (const Session& session : VariedSessions()) {
    for (const StepOutput& out : ReplaySession(session)) {
      ASSERT_GE(out.code, 0);
      ASSERT_LT(out.code, 5);
      seen[out.code] = true;
    }
  }
  for (int code : {KX_RESULT_SUCCESS, KX_RESULT_INVALID_ARGUMENT,
                   KX_RESULT_NOT_CALIBRATED, KX_RESULT_UNSUPPORTED}) {
    EXPECT_TRUE(seen[code]) << code;
  }
}

}  // namespace
}  // namespace kx::test
