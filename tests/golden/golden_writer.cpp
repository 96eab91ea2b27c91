// Writes the golden file: every output of the library over the varied
// sessions, as bit patterns. Run it only when a change is meant to move
// results, and say so in the commit; the comparison test reads the file.
//   kx_golden_writer tests/golden/data/varied_sessions.golden
#include <cstdio>

#include "golden/varied_sessions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <golden file>\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "# Outputs over the varied sessions of tests/golden/varied_sessions.cpp,"
      " written by kx_golden_writer.\n"
      "# <session> <step> <result code> <18 weights> <x y z pitch yaw roll>,"
      " floats as bit patterns.\n",
      out);
  for (const kx::test::Session& session : kx::test::VariedSessions()) {
    const auto outputs = kx::test::ReplaySession(session);
    for (size_t i = 0; i < outputs.size(); ++i) {
      const std::string line = kx::test::FormatStepOutput(
          session.name, static_cast<uint32_t>(i), outputs[i]);
      std::fprintf(out, "%s\n", line.c_str());
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
