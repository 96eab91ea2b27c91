// Reads an input as tracker CSV along the path of `kxmap encode`, once
// refusing out-of-range values and once clamping them, and checks: a refused
// CSV throws CsvError (any other exception ends the run as a crash) naming a
// line of the input; an encoded one gives a session that SessionReader reads
// back with the frame count the encoder returned; clamping accepts every CSV
// the strict encoding accepts, with the same session and no warning.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "kx_toolkit/frame_csv.h"
#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace kx::fuzz {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

struct Encoding {
  std::optional<toolkit::CsvError> fault;
  uint64_t frames = 0;
  std::string session;
  std::string warnings;
};

// TODO(fuzz): through kxmap::EncodeCsv once it writes to a stream.
Encoding Encode(const std::string& csv, bool clamp) {
  Encoding e;
  std::istringstream in(csv);
  std::ostringstream session;
  try {
    toolkit::FrameCsvReader reader(in);
    toolkit::SessionWriter writer(session, {640, 480, 0.785398185f});
    toolkit::TrackerFrame frame;
    frame.pointCount = reader.pointCount();
    std::optional<uint64_t> t;
    while (reader.Next(frame, t)) {
      const toolkit::EncodedRecord record = toolkit::EncodeRecord(frame);
      if (!record.saturated.empty()) {
        if (!clamp) {
          throw toolkit::CsvError(reader.line(), 1, "", "saturated");
        }
        e.warnings += "clamped\n";
      }
      writer.Append(t.value_or(toolkit::EvenTimestampUs(e.frames, 30)),
                    record.bytes);
      ++e.frames;
    }
    writer.Finish();
  } catch (const toolkit::CsvError& error) {
    e.fault = error;
  }
  e.session = session.str();
  return e;
}

uint64_t LineCount(const std::string& text) {
  uint64_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  return lines;
}

void CheckSession(const Encoding& e) {
  std::istringstream in(e.session);
  toolkit::SessionReader reader(in);
  toolkit::SessionRecord record;
  uint64_t frames = 0;
  while (reader.Next(record)) ++frames;
  Require(frames == e.frames, "the session holds every encoded frame");
}

}  // namespace
}  // namespace kx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kx::fuzz::Require;
  const std::string csv(reinterpret_cast<const char*>(data), size);
  const kx::fuzz::Encoding strict = kx::fuzz::Encode(csv, false);
  const kx::fuzz::Encoding clamped = kx::fuzz::Encode(csv, true);
  for (const kx::fuzz::Encoding* e : {&strict, &clamped}) {
    if (e->fault) {
      Require(e->fault->line() <= kx::fuzz::LineCount(csv),
              "a fault names a line of the input");
    } else {
      kx::fuzz::CheckSession(*e);
    }
  }
  if (!strict.fault) {
    Require(!clamped.fault && clamped.session == strict.session &&
                clamped.warnings.empty(),
            "clamping changes nothing in a CSV that needs none");
  }
  return 0;
}
