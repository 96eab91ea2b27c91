// Reads an input as a session file along the paths of `kxmap info` and
// `kxmap replay`, and checks: a refused file throws SessionError (any other
// exception ends the run as a crash) with an offset inside the input; both
// paths and a plain read agree on the verdict and the offset, and on the
// frame count where they tell it; a replay writes one CSV row per frame; and an accepted session,
// written again with SessionWriter and reread, gives the same viewport,
// timestamps and record bytes (and the same file, when its header has no
// reserved bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame_output.h"
#include "kx_toolkit/session_file.h"
#include "replay.h"
#include "session_info.h"
#include "tracking/byte_reader.h"

namespace kx::fuzz {
namespace {

using toolkit::SessionError;
using toolkit::SessionReader;
using toolkit::SessionRecord;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// What one reading of the input found.
struct Verdict {
  std::optional<uint64_t> fault;  // the offset SessionError named
  uint64_t frames = 0;            // records read before the end or fault

  bool operator==(const Verdict& o) const {
    return fault == o.fault && frames == o.frames;
  }
};

struct Session {
  Verdict verdict;
  toolkit::Viewport viewport;
  std::vector<SessionRecord> records;
};

Session ReadAll(const std::string& bytes) {
  Session s;
  std::istringstream in(bytes);
  try {
    SessionReader reader(in);
    s.viewport = reader.viewport();
    SessionRecord record;
    while (reader.Next(record)) {
      s.records.push_back(record);
      ++s.verdict.frames;
    }
  } catch (const SessionError& e) {
    s.verdict.fault = e.offset();
  }
  return s;
}

// The info path keeps no count past a fault: the frames are the reader's
// then.
Verdict Info(const std::string& bytes, uint64_t framesBeforeFault) {
  Verdict v;
  std::istringstream in(bytes);
  try {
    v.frames = kxmap::GatherSessionInfo(in).frames;
  } catch (const SessionError& e) {
    v.fault = e.offset();
    v.frames = framesBeforeFault;
  }
  return v;
}

Verdict Replay(const std::string& bytes, uint64_t* rows) {
  Verdict v;
  std::istringstream in(bytes);
  std::ostringstream out;
  try {
    SessionReader reader(in);
    kxmap::Replayer replayer(reader.viewport());
    kxmap::CsvFrameWriter writer(out, replayer.channelNames());
    try {
      kxmap::ReplaySession(reader, replayer, writer);
    } catch (const SessionError&) {
      v.frames = replayer.frameCount();
      throw;
    }
    v.frames = replayer.frameCount();
  } catch (const SessionError& e) {
    v.fault = e.offset();
  }
  const std::string text = out.str();
  *rows = 0;
  for (char c : text) *rows += c == '\n';
  return v;
}

bool SameViewport(const toolkit::Viewport& a, const toolkit::Viewport& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(&a.fov, &b.fov, sizeof a.fov) == 0;
}

void CheckRoundTrip(const std::string& input, const Session& first) {
  std::ostringstream out;
  toolkit::SessionWriter writer(out, first.viewport);
  for (const SessionRecord& r : first.records) {
    writer.Append(r.timestampUs, r.bytes);
  }
  writer.Finish();
  const std::string written = out.str();
  const Session again = ReadAll(written);
  Require(!again.verdict.fault, "a rewritten session reads back");
  Require(SameViewport(again.viewport, first.viewport),
          "the rewritten session has the same viewport");
  Require(again.records.size() == first.records.size(),
          "the rewritten session has the same frame count");
  for (size_t i = 0; i < first.records.size(); ++i) {
    Require(again.records[i].timestampUs == first.records[i].timestampUs,
            "the rewritten session has the same timestamps");
    Require(again.records[i].bytes == first.records[i].bytes,
            "the rewritten session has the same record bytes");
  }
  // The writer drops only the reserved header bytes of later formats.
  const auto* header = reinterpret_cast<const uint8_t*>(input.data());
  if (ReadU32Le(header + 12) == toolkit::SessionHeaderSize) {
    Require(written == input, "a canonical session is rewritten as it was");
  }
}

}  // namespace
}  // namespace kx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kx::fuzz::Require;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const kx::fuzz::Session session = kx::fuzz::ReadAll(input);
  const kx::fuzz::Verdict& verdict = session.verdict;
  if (verdict.fault) {
    Require(*verdict.fault <= size, "a fault lies within the input");
  }
  Require(kx::fuzz::Info(input, verdict.frames) == verdict,
          "info reads what the reader reads");
  uint64_t rows = 0;
  Require(kx::fuzz::Replay(input, &rows) == verdict,
          "replay reads what the reader reads");
  if (!verdict.fault) {
    Require(rows == verdict.frames + 1, "replay writes a row per frame");
    kx::fuzz::CheckRoundTrip(input, session);
  }
  return 0;
}
