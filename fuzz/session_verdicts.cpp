// Reads many sessions in one process with the toolkit's SessionReader and
// prints one verdict per session, for the test that compares the C++ and
// Python readers (python/tests/test_session_readers_agree.py).
//
//   kx_session_verdicts < CASES
// CASES is a stream of sessions, each a uint32 little-endian byte count and
// then that many bytes. Printed per session, in order:
//   accepted FRAMES NEUTRALS the whole file is valid and holds FRAMES records;
//                            NEUTRALS lists the neutral entries' indices
//                            ("0,5"), "-" for none
//   refused OFFSET FRAMES    SessionError at byte OFFSET after FRAMES records
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "kx_toolkit/session_file.h"
#include "tracking/byte_reader.h"

namespace {

void PrintVerdict(const std::string& session) {
  std::istringstream in(session);
  uint64_t frames = 0;
  std::string neutrals;
  try {
    kx::toolkit::SessionReader reader(in);
    kx::toolkit::SessionRecord record;
    while (reader.Next(record)) {
      if (record.neutral) {
        neutrals +=
            (neutrals.empty() ? "" : ",") + std::to_string(record.index);
      }
      ++frames;
    }
  } catch (const kx::toolkit::SessionError& e) {
    std::printf("refused %llu %llu\n",
                static_cast<unsigned long long>(e.offset()),
                static_cast<unsigned long long>(frames));
    return;
  }
  std::printf("accepted %llu %s\n", static_cast<unsigned long long>(frames),
              neutrals.empty() ? "-" : neutrals.c_str());
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  uint8_t length[4];
  std::string session;
  while (std::cin.read(reinterpret_cast<char*>(length), sizeof length)) {
    session.resize(kx::ReadU32Le(length));
    if (!std::cin.read(session.data(),
                       static_cast<std::streamsize>(session.size()))) {
      std::fprintf(stderr, "the case stream ends inside a session\n");
      return 1;
    }
    PrintVerdict(session);
  }
  if (std::cin.gcount() != 0) {
    std::fprintf(stderr, "the case stream ends inside a length\n");
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
