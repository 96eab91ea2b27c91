// Reads an input as tracker CSV along the path of `kxmap encode`
// (pipeline::EncodeCsv), once refusing out-of-range values and once clamping
// them, and checks:
//  - a refused CSV throws CsvError (any other exception ends the run as a
//    crash) naming a line of the input, with a message that echoes no
//    unprintable byte;
//  - an encoded CSV gives a session that SessionReader reads back whole,
//    with the frame count EncodeCsv returned, every record of the chosen
//    version and of the header's layout;
//  - clamping accepts every CSV the strict encoding accepts, with the same
//    session and no warning; where the strict encoding refuses, clamping
//    refuses no earlier line, and where it gets further, it warns first of
//    the value the strict encoding refused.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "invariant.h"
#include "kx_pipeline/encode.h"
#include "kx_pipeline/session_info.h"
#include "kx_toolkit/frame_csv.h"
#include "kx_toolkit/session_file.h"

namespace kx::fuzz {
namespace {

// The viewport and record version of every encoding: a common camera, the
// older record version so that both versions' headers meet the fuzzer
// (the unit tests write version 2).
constexpr toolkit::Viewport FuzzViewport = {640, 480, 0.785398185f};
constexpr uint32_t FuzzRecordVersion = 1;

struct Encoding {
  std::optional<toolkit::CsvError> fault;
  uint64_t frames = 0;
  std::string session;
  std::string warnings;
};

Encoding Encode(const std::string& csv, bool clamp) {
  pipeline::EncodeOptions options;
  options.viewport = FuzzViewport;
  options.recordVersion = FuzzRecordVersion;
  options.clamp = clamp;
  Encoding e;
  std::istringstream in(csv);
  std::ostringstream session;
  std::ostringstream warnings;
  try {
    e.frames = pipeline::EncodeCsv(in, session, options, warnings);
  } catch (const toolkit::CsvError& error) {
    e.fault = error;
  }
  e.session = session.str();
  e.warnings = warnings.str();
  return e;
}

// Lines as the reader counts them: each ends at a \n (a \r before it is
// part of the line ending, a lone \r part of the line).
uint64_t LineCount(const std::string& text) {
  uint64_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void CheckFault(const toolkit::CsvError& fault, const std::string& csv) {
  Require(fault.line() >= 1 && fault.line() <= LineCount(csv),
          "a fault names a line of the input");
  Require(Printable(fault.what()), "a message echoes no unprintable byte");
}

void CheckSession(const Encoding& e) {
  std::istringstream in(e.session);
  toolkit::SessionReader reader(in);
  Require(reader.viewport().width == FuzzViewport.width &&
              reader.viewport().height == FuzzViewport.height,
          "the session keeps the viewport");
  toolkit::SessionRecord record;
  uint64_t frames = 0;
  int64_t points = -1;
  while (reader.Next(record)) {
    const pipeline::RecordShape shape =
        pipeline::PeekRecordShape(record.bytes.data(), record.bytes.size());
    Require(shape.version == FuzzRecordVersion,
            "every record has the chosen version");
    Require(shape.pointCount == 14 || shape.pointCount == 22,
            "every record has a point layout");
    Require(points < 0 || shape.pointCount == points,
            "every record has the header's layout");
    points = shape.pointCount;
    ++frames;
  }
  Require(frames == e.frames && frames != 0,
          "the session holds every encoded frame");
}

}  // namespace
}  // namespace kx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string csv(reinterpret_cast<const char*>(data), size);
  const kx::fuzz::Encoding strict = kx::fuzz::Encode(csv, false);
  const kx::fuzz::Encoding clamped = kx::fuzz::Encode(csv, true);
  for (const kx::fuzz::Encoding* e : {&strict, &clamped}) {
    if (e->fault) {
      kx::fuzz::CheckFault(*e->fault, csv);
    } else {
      kx::fuzz::CheckSession(*e);
    }
  }
  Require(strict.warnings.empty(), "the strict encoding warns of nothing");
  if (!strict.fault) {
    Require(!clamped.fault && clamped.session == strict.session &&
                clamped.warnings.empty(),
            "clamping changes nothing in a CSV that needs none");
  } else if (clamped.fault) {
    Require(clamped.fault->line() >= strict.fault->line(),
            "clamping refuses no earlier line");
  }
  // Past the line the strict encoding refused, that line held a value out
  // of range: clamping's first warning names it as the refusal did.
  if (strict.fault &&
      (!clamped.fault || clamped.fault->line() > strict.fault->line())) {
    const std::string first = "warning: " + std::string(strict.fault->what());
    Require(clamped.warnings.compare(0, first.size(), first) == 0,
            "clamping warns of the value the strict encoding refused");
  }
  return 0;
}
