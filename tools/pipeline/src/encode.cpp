/*
 * Turns tracker frames read from CSV into a session, one record for each row. A frame is encoded
 * first; the values that did not fit its record then either end the run with an error naming line
 * and column, or stay clamped with a warning. A separate check asks the mapper itself whether it
 * takes a viewport.
 */
#include "kx_pipeline/encode.h"

#include <optional>
#include <sstream>

#include "kx_toolkit/frame_csv.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/record_writer.h"

namespace kx::pipeline {
namespace {

using toolkit::FieldKind;
using toolkit::FieldProblem;
using toolkit::SaturatedField;

// Warnings about clamped values stop after this many; a count follows.
constexpr uint64_t MaxClampWarnings = 10;

// Raw units per natural unit of the field (1 for coordinates).
double StepOf(const SaturatedField& field) {
  return field.kind == FieldKind::Param
             ? TrackParamScales[TrackParamIndex(field.id)]
             : 1.0;
}

std::string Number(double value) {
  std::ostringstream text;
  // Ten digits show 511.984375 in full, where the stream's default of six would round it.
  text.precision(10);
  text << value;
  return text.str();
}

// "700 is outside the record's range -512 to 511.984375".
std::string RangeReason(const SaturatedField& field) {
  const double step = StepOf(field);
  if (field.problem == FieldProblem::NotANumber) return "not a number";
  // A raw value has 16 signed bits, so the range is its two ends times the step: a step of 1/64
  // gives -512 to 511.984375.
  return Number(field.value) + " is outside the record's range " +
         Number(-32768 * step) + " to " + Number(32767 * step);
}

}  // namespace

uint64_t EncodeCsv(std::istream& csv, std::ostream& session,
                   const EncodeOptions& options, std::ostream& warnings) {
  toolkit::FrameCsvReader reader(csv);
  toolkit::SessionWriter writer(session, options.viewport);
  toolkit::TrackerFrame frame;
  frame.version = options.recordVersion;
  frame.pointCount = reader.pointCount();
  std::optional<uint64_t> timestamp;
  uint64_t frames = 0;
  uint64_t clamped = 0;
  while (reader.Next(frame, timestamp)) {
    const toolkit::EncodedRecord record = toolkit::EncodeRecord(frame);
    for (const SaturatedField& field : record.saturated) {
      const uint32_t column = reader.ColumnOf(field.kind, field.id);
      const toolkit::CsvError fault(
          reader.line(), column, reader.ColumnName(column), RangeReason(field));
      // Thrown before the row is appended, and Finish is then not reached.
      if (!options.clamp) throw fault;
      // Counts values, not rows, and goes on past the limit because the closing total needs it.
      if (clamped++ < MaxClampWarnings) {
        warnings << "warning: " << fault.what() << "; stored as "
                 << Number(field.raw * StepOf(field)) << "\n";
      }
    }
    // A row without a timestamp is stamped by its place among all the frames, stamped or not.
    const uint64_t t = timestamp.value_or(
        toolkit::EvenTimestampUs(frames, options.framesPerSecond));
    writer.Append(t, record.bytes);
    ++frames;
  }
  if (frames == 0) {
    throw toolkit::CsvError(reader.line(), 0, "", "no frames after the header");
  }
  if (clamped > MaxClampWarnings) {
    warnings << "warning: " << clamped << " values clamped in all\n";
  }
  writer.Finish();
  return frames;
}

bool StartAcceptsViewport(const toolkit::Viewport& viewport) {
  // Any well-formed record will do: Start judges the viewport before the
  // record, and only a bad viewport or a malformed record is an invalid
  // argument.
  toolkit::TrackerFrame frame;
  const toolkit::EncodedRecord record = toolkit::EncodeRecord(frame);
  toolkit::Mapper mapper;
  // Any other result, even another failure, counts as accepting the viewport.
  return mapper->Start(record.bytes.data(),
                       static_cast<uint32_t>(record.bytes.size()),
                       viewport.width, viewport.height,
                       viewport.fov) != KX_RESULT_INVALID_ARGUMENT;
}

}  // namespace kx::pipeline
