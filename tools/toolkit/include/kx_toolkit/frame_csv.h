// Tracker values as CSV: one header row naming the columns, then one row per
// frame. Columns: x<ID> and y<ID> for every point of the 14- or 22-point
// layout (tracker image units), p<ID> for each of the eight track parameters
// (natural units: pixels, scale, radians, openness) and, optionally, t_us
// (the frame's time in microseconds, whole and not decreasing). Columns may
// come in any order; fields are separated by commas, spaces around a field
// are ignored. A field may be quoted as RFC 4180 has it ("x106", "a ""b"""),
// but it must end on its line: the reader is line based, and a line number
// is the unit of every message. A UTF-8 byte-order mark may open the file.
#ifndef KX_TOOLKIT_FRAME_CSV_H_
#define KX_TOOLKIT_FRAME_CSV_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kx_toolkit/record_writer.h"

namespace kx::toolkit {

// Longest line the reader takes, in bytes without its line ending; it never
// holds more than one such line, whatever the input.
constexpr size_t MaxCsvLineBytes = size_t{1} << 20;
// Bytes of a bad value or column name that a message echoes.
constexpr size_t MaxCsvEchoBytes = 40;

// `text` made safe for a terminal: its first MaxCsvEchoBytes bytes, each
// byte outside printable ASCII (and the backslash) written as \n, \r, \t,
// \\ or \xHH, then "..." if `text` was longer.
std::string EscapeForMessage(std::string_view text);

// A fault in the CSV: its line (1 = the header row), its column (1-based; 0
// when the fault concerns the whole line) and why. what() reads
// "line 7, column 12 (y110): <reason>", the column name passed through
// EscapeForMessage.
class CsvError : public std::runtime_error {
 public:
  CsvError(uint64_t line, uint32_t column, const std::string& columnName,
           const std::string& reason);
  uint64_t line() const { return line_; }
  uint32_t column() const { return column_; }
  const std::string& reason() const { return reason_; }

 private:
  uint64_t line_;
  uint32_t column_;
  std::string reason_;
};

// Reads frames from a CSV stream one row at a time; every fault throws
// CsvError. Memory stays within one line of MaxCsvLineBytes, whatever the
// input.
class FrameCsvReader {
 public:
  // Reads and checks the header row, field by field.
  explicit FrameCsvReader(std::istream& in);

  // 14 or 22, from the point columns the header names.
  uint32_t pointCount() const { return pointCount_; }
  bool hasTimestamps() const { return timestampColumn_ >= 0; }

  // Reads the next row into the points and parameters of `frame` (its
  // version and point count are left alone) and its t_us into
  // `timestampUs` (empty without the column). Returns false at the end of
  // the input.
  bool Next(TrackerFrame& frame, std::optional<uint64_t>& timestampUs);

  // Line of the row Next returned last.
  uint64_t line() const { return line_; }
  // 1-based column that holds a field, for reports about a row's values.
  uint32_t ColumnOf(FieldKind kind, int32_t id) const;
  const std::string& ColumnName(uint32_t column) const {
    return names_.at(column - 1);
  }

 private:
  // What one column feeds: a coordinate by position in PointLayout22, a
  // parameter by storage index, or the timestamp.
  struct Target {
    FieldKind kind;
    uint32_t index;
  };

  // Reads the next line that is not blank into buffer_; false at the end.
  bool ReadLine();
  // Cuts the next field off the line, unquoting it in place; false past
  // the last one. `column` is the field's, for its faults.
  bool NextField(uint32_t column, std::string_view& field);
  // NextField's quoted case, from the opening quote at `at`; returns where
  // the field ends.
  size_t CutQuoted(uint32_t column, size_t at, std::string_view& field);
  [[noreturn]] void Refuse(uint32_t column, const char* reason) const;
  CsvError Error(uint32_t column, const std::string& reason) const;

  std::istream& in_;
  std::string buffer_;  // the line; grows up to the longest line's room
  size_t length_ = 0;   // of the line in buffer_
  size_t cursor_ = 0;   // where the next field starts; length_ + 1 past all
  std::vector<std::string> names_;
  std::vector<Target> targets_;  // by column - 1; the timestamp's is unused
  std::vector<std::string_view> fields_;  // at most one per header column
  int timestampColumn_ = -1;              // 0-based, or -1
  uint32_t pointCount_ = 0;
  uint64_t line_ = 0;
  std::optional<uint64_t> lastTimestamp_;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_FRAME_CSV_H_
