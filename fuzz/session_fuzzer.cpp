// Reads an input as a session file along the paths of `kxmap info`
// (GatherSessionInfo, PrintSessionInfo) and `kxmap replay` (Replayer,
// ReplaySession, CsvFrameWriter), and checks:
//  - a refused file throws SessionError (any other exception ends the run as
//    a crash) at an offset inside the input;
//  - info, replay and a plain read agree on the verdict, the offset and the
//    frames read before it;
//  - info's counts add up to the frames, and its report stays a few short
//    lines whatever the input;
//  - replay writes the header row and one row per frame read, also when the
//    file is refused partway;
//  - the records read, written again with SessionWriter (the writer of
//    `kxmap encode` and `demo --save`) and reread, form a valid session
//    with the same viewport, timestamps, record bytes, format version and
//    new neutrals, whose info report and replay rows are byte for byte
//    those of the input; an accepted input whose header has no reserved
//    bytes (and whose first entry carries no needless neutral mark) is
//    rewritten as it was.
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "invariant.h"
#include "kx_outputs/row_writers.h"
#include "kx_pipeline/replay.h"
#include "kx_pipeline/session_info.h"
#include "kx_toolkit/session_file.h"
#include "tracking/byte_reader.h"

namespace kx::fuzz {
namespace {

using toolkit::SessionError;
using toolkit::SessionReader;
using toolkit::SessionRecord;

// Longest info report accepted for any input: seven lines of a few
// counts each, and a line per result code the library has.
constexpr size_t MaxInfoReportBytes = 1024;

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
  bool headerRead = false;
  toolkit::Viewport viewport;
  uint32_t version = 0;
  std::vector<SessionRecord> records;
};

Session ReadAll(const std::string& bytes) {
  Session s;
  std::istringstream in(bytes);
  try {
    SessionReader reader(in);
    s.headerRead = true;
    s.viewport = reader.viewport();
    s.version = reader.version();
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

uint64_t Total(const pipeline::ValueCounts& counts) {
  uint64_t total = counts.other();
  for (const pipeline::ValueCounts::Entry& e : counts.entries())
    total += e.count;
  return total;
}

// `kxmap info`: the verdict (GatherSessionInfo keeps no count past a fault,
// so the frames are then the reader's) and, for a whole file, the report.
struct Info {
  Verdict verdict;
  std::string report;
};

Info GatherInfo(const std::string& bytes, const Session& read) {
  Info info;
  std::istringstream in(bytes);
  try {
    const pipeline::SessionInfo gathered = pipeline::GatherSessionInfo(in);
    info.verdict.frames = gathered.frames;
    Require(Total(gathered.versions) == gathered.frames &&
                Total(gathered.pointCounts) == gathered.frames,
            "info counts every frame once by version and by layout");
    if (gathered.frames != 0 && gathered.frames == read.records.size()) {
      Require(gathered.firstTimestampUs == read.records.front().timestampUs &&
                  gathered.lastTimestampUs == read.records.back().timestampUs,
              "info gives the first and last timestamps");
    }
    std::ostringstream report;
    pipeline::PrintSessionInfo(gathered, report);
    info.report = report.str();
    Require(info.report.size() <= MaxInfoReportBytes,
            "the info report stays short whatever the input");
  } catch (const SessionError& e) {
    info.verdict.fault = e.offset();
    info.verdict.frames = read.verdict.frames;
  }
  return info;
}

// `kxmap replay` to a stream: the verdict and the rows written.
struct Replay {
  Verdict verdict;
  std::string rows;
};

Replay ReplayAll(const std::string& bytes) {
  Replay r;
  std::istringstream in(bytes);
  std::ostringstream out;
  try {
    SessionReader reader(in);
    pipeline::Replayer replayer(reader.viewport());
    outputs::CsvFrameWriter writer(out, replayer.channelNames());
    try {
      pipeline::ReplaySession(reader, replayer, writer);
    } catch (const SessionError&) {
      r.verdict.frames = replayer.frameCount();
      throw;
    }
    r.verdict.frames = replayer.frameCount();
  } catch (const SessionError& e) {
    r.verdict.fault = e.offset();
  }
  r.rows = out.str();
  return r;
}

uint64_t LineCount(const std::string& text) {
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

bool SameViewport(const toolkit::Viewport& a, const toolkit::Viewport& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(&a.fov, &b.fov, sizeof a.fov) == 0;
}

// The records read, written as a whole session.
std::string Rewrite(const Session& read) {
  std::ostringstream out;
  toolkit::SessionWriter writer(out, read.viewport, read.version);
  for (const SessionRecord& r : read.records) {
    writer.Append(r.timestampUs, r.bytes, r.neutral);
  }
  writer.Finish();
  return out.str();
}

void CheckRoundTrip(const std::string& input, const Session& read,
                    const Info& info, const Replay& replay) {
  const std::string written = Rewrite(read);
  const Session again = ReadAll(written);
  Require(!again.verdict.fault, "a rewritten session reads back");
  Require(SameViewport(again.viewport, read.viewport),
          "the rewritten session has the same viewport");
  Require(again.records.size() == read.records.size(),
          "the rewritten session has the same frame count");
  for (size_t i = 0; i < read.records.size(); ++i) {
    Require(again.records[i].timestampUs == read.records[i].timestampUs,
            "the rewritten session has the same timestamps");
    Require(again.records[i].bytes == read.records[i].bytes,
            "the rewritten session has the same record bytes");
    Require(again.records[i].neutral == read.records[i].neutral,
            "the rewritten session has the same neutrals");
  }
  Require(again.version == read.version,
          "the rewritten session has the same format version");
  Require(ReplayAll(written).rows == replay.rows,
          "the rewritten session replays to the same rows");
  if (!read.verdict.fault) {
    Require(GatherInfo(written, again).report == info.report,
            "the rewritten session has the same info report");
    // The writer drops only the reserved header bytes of later formats.
    const auto* header = reinterpret_cast<const uint8_t*>(input.data());
    // The first entry is a neutral by its place: a mark there is not kept.
    const bool firstMarked =
        !read.records.empty() &&
        (ReadU32Le(header + toolkit::SessionHeaderSize + 8) &
         toolkit::NeutralEntryFlag) != 0;
    if (ReadU32Le(header + 12) == toolkit::SessionHeaderSize && !firstMarked) {
      Require(written == input, "a canonical session is rewritten as it was");
    }
  }
}

}  // namespace
}  // namespace kx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const kx::fuzz::Session read = kx::fuzz::ReadAll(input);
  const kx::fuzz::Verdict& verdict = read.verdict;
  if (verdict.fault) {
    Require(*verdict.fault <= size, "a fault lies within the input");
  }
  const kx::fuzz::Info info = kx::fuzz::GatherInfo(input, read);
  Require(info.verdict == verdict, "info reads what the reader reads");
  const kx::fuzz::Replay replay = kx::fuzz::ReplayAll(input);
  Require(replay.verdict == verdict, "replay reads what the reader reads");
  // The header row once the header is read, then a row per frame, the rows
  // before a fault included.
  Require(kx::fuzz::LineCount(replay.rows) ==
              (read.headerRead ? verdict.frames + 1 : 0),
          "replay writes a row per frame read");
  if (read.headerRead) kx::fuzz::CheckRoundTrip(input, read, info, replay);
  return 0;
}
