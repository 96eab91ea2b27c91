#include "kx_toolkit/frame_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kx_toolkit/session_file.h"

namespace kx::toolkit {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Whole-field integer; false for anything else ("12a", "", "-3").
bool ParseUnsigned(std::string_view s, uint64_t& value) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

int PositionIn22(FeaturePointId id) {
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    if (PointLayout22[i] == id) return static_cast<int>(i);
  }
  return -1;
}

bool InLayout(const PointLayout& layout, FeaturePointId id) {
  for (uint32_t i = 0; i < layout.pointCount; ++i) {
    if (layout.ids[i] == id) return true;
  }
  return false;
}

std::string Quoted(std::string_view s) {
  return "'" + EscapeForMessage(s) + "'";
}

// Column name of a coordinate or parameter: x106, y106, p60.
std::string FieldName(FieldKind kind, int32_t id) {
  const char prefix = kind == FieldKind::PointX   ? 'x'
                      : kind == FieldKind::PointY ? 'y'
                                                  : 'p';
  return prefix + std::to_string(id);
}

// The UTF-8 byte-order mark, which some programs put before the header.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// Line buffer sizes in bytes. getline stores at most size - 1 bytes, so the
// full buffer holds the limit, a '\r' before the '\n' and getline's
// terminating '\0'. The buffer starts small and doubles only for a line
// that fills it: a reader costs little memory for short lines.
constexpr size_t FullLineRoom = MaxCsvLineBytes + 2;
constexpr size_t FirstLineRoom = 4096;

}  // namespace

CsvError::CsvError(uint64_t line, uint32_t column,
                   const std::string& columnName, const std::string& reason)
    : std::runtime_error(
          "line " + std::to_string(line) +
          (column == 0
               ? std::string()
               : ", column " + std::to_string(column) +
                     (columnName.empty()
                          ? std::string()
                          : " (" + EscapeForMessage(columnName) + ")")) +
          ": " + reason),
      line_(line),
      column_(column),
      reason_(reason) {}

CsvError FrameCsvReader::Error(uint32_t column,
                               const std::string& reason) const {
  const std::string name =
      column >= 1 && column <= names_.size() ? names_[column - 1] : "";
  return CsvError(line_, column, name, reason);
}

bool FrameCsvReader::ReadLine() {
  for (;;) {
    // Bytes taken from the stream for this line, its '\n' included.
    size_t read = 0;
    for (;;) {
      const size_t room = buffer_.size() - read;
      in_.getline(buffer_.data() + read, static_cast<std::streamsize>(room));
      const auto got = static_cast<size_t>(in_.gcount());
      read += got;
      // Failing after filling the room means the line goes on: below the
      // limit, double the buffer and read on.
      const bool filled = in_.fail() && !in_.eof() && got == room - 1;
      if (!filled || buffer_.size() == FullLineRoom) break;
      in_.clear();
      buffer_.resize(std::min(buffer_.size() * 2, FullLineRoom));
    }
    if (read == 0) return false;  // the end of the input
    ++line_;
    // gcount counts the '\n' taken, and the last line may have none.
    const bool unended = in_.fail() && !in_.eof();
    length_ = read - (unended || in_.eof() ? 0 : 1);
    if (length_ > 0 && buffer_[length_ - 1] == '\r') --length_;
    if (unended || length_ > MaxCsvLineBytes) {
      throw CsvError(line_, 0, "",
                     "longer than the limit of " +
                         std::to_string(MaxCsvLineBytes) + " bytes (1 MiB)");
    }
    cursor_ = 0;
    const std::string_view text(buffer_.data(), length_);
    if (line_ == 1 && text.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
      cursor_ = ByteOrderMark.size();
    }
    // Blank lines (a trailing one above all) separate nothing; skip them.
    if (!Trim(text.substr(cursor_)).empty()) return true;
  }
}

void FrameCsvReader::Refuse(uint32_t column, const char* reason) const {
  throw Error(column, reason);
}

size_t FrameCsvReader::CutQuoted(uint32_t column, size_t at,
                                 std::string_view& field) {
  // Unquote in place: each "" becomes one ", so the text only shrinks.
  char* const line = buffer_.data();
  const size_t start = ++at;
  size_t out = start;
  for (;;) {
    const auto* quote =
        static_cast<const char*>(std::memchr(line + at, '"', length_ - at));
    if (quote == nullptr) {
      Refuse(column,
             "the quoted field does not end on its line (a quote opens it, "
             "none closes it)");
    }
    const size_t end = static_cast<size_t>(quote - line);
    std::memmove(line + out, line + at, end - at);
    out += end - at;
    at = end + 1;
    if (at < length_ && line[at] == '"') {
      line[out++] = '"';
      ++at;
      continue;
    }
    break;
  }
  field = std::string_view(line + start, out - start);
  while (at < length_ && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < length_ && line[at] != ',') {
    Refuse(column, "text after the closing quote of a quoted field");
  }
  return at;
}

// Kept small, with the rare cases out of line, so that Next can inline it:
// a row's fields are a few bytes each.
inline bool FrameCsvReader::NextField(uint32_t column,
                                      std::string_view& field) {
  if (cursor_ > length_) return false;
  const char* const line = buffer_.data();
  size_t at = cursor_;
  while (at < length_ && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < length_ && line[at] == '"') {
    at = CutQuoted(column, at, field);
  } else {
    const size_t start = at;
    while (at < length_ && line[at] != ',' && line[at] != '"') ++at;
    if (at < length_ && line[at] == '"') {
      Refuse(column,
             "a quote inside an unquoted field (quote the whole field and "
             "double each quote in it)");
    }
    field = Trim(std::string_view(line + start, at - start));
  }
  cursor_ = at + 1;  // past the comma, or past the end
  return true;
}

FrameCsvReader::FrameCsvReader(std::istream& in)
    : in_(in), buffer_(FirstLineRoom, '\0') {
  if (!ReadLine()) throw CsvError(1, 0, "", "no header row");

  bool seenX[MaxPointCount] = {};
  bool seenY[MaxPointCount] = {};
  bool seenParam[TrackParamCount] = {};
  bool extended = false;  // a point only the 22-point layout has
  // Each field is checked as it is cut, so a bad header stops at its first
  // bad field.
  std::string_view name;
  for (uint32_t c = 0; NextField(c + 1, name); ++c) {
    names_.emplace_back(name);
    const uint32_t column = c + 1;
    for (uint32_t earlier = 0; earlier < c; ++earlier) {
      if (names_[earlier] == name) {
        throw Error(column, "duplicate column (also column " +
                                std::to_string(earlier + 1) + ")");
      }
    }
    if (name == "t_us") {
      timestampColumn_ = static_cast<int>(c);
      targets_.push_back({FieldKind::Param, 0});
      continue;
    }
    uint64_t id = 0;
    // The ID as written must be its canonical form: "x0106" is no column.
    if (name.size() < 2 || !ParseUnsigned(name.substr(1), id) ||
        name.substr(1) != std::to_string(id) ||
        (name[0] != 'x' && name[0] != 'y' && name[0] != 'p')) {
      throw Error(column, "unknown column " + Quoted(name) +
                              " (expected t_us, x<ID>, y<ID> or p<ID>)");
    }
    if (name[0] == 'p') {
      const int index =
          id <= 1000 ? TrackParamIndex(static_cast<TrackParamId>(id)) : -1;
      if (index < 0)
        throw Error(column, "no track parameter " + std::to_string(id));
      seenParam[index] = true;
      targets_.push_back({FieldKind::Param, static_cast<uint32_t>(index)});
      continue;
    }
    const int position =
        id <= 1000 ? PositionIn22(static_cast<FeaturePointId>(id)) : -1;
    if (position < 0) {
      throw Error(column, "no feature point " + std::to_string(id) +
                              " in either point layout");
    }
    const bool isX = name[0] == 'x';
    (isX ? seenX : seenY)[position] = true;
    extended |= !InLayout(PointLayouts[0], static_cast<FeaturePointId>(id));
    targets_.push_back({isX ? FieldKind::PointX : FieldKind::PointY,
                        static_cast<uint32_t>(position)});
  }

  // Points of the 22-point layout alone select it; all of its points are
  // then required.
  const PointLayout& layout = PointLayouts[extended ? 1 : 0];
  std::string missing;
  for (uint32_t i = 0; i < layout.pointCount; ++i) {
    const int position = PositionIn22(layout.ids[i]);
    for (const FieldKind kind : {FieldKind::PointX, FieldKind::PointY}) {
      if (!(kind == FieldKind::PointX ? seenX : seenY)[position]) {
        missing +=
            (missing.empty() ? "" : ", ") + FieldName(kind, layout.ids[i]);
      }
    }
  }
  for (uint32_t i = 0; i < TrackParamCount; ++i) {
    if (!seenParam[i]) {
      missing += (missing.empty() ? "" : ", ") +
                 FieldName(FieldKind::Param, TrackParamIds[i]);
    }
  }
  if (!missing.empty()) {
    throw Error(0, "missing columns for the " +
                       std::to_string(layout.pointCount) +
                       "-point layout: " + missing);
  }
  pointCount_ = layout.pointCount;
}

bool FrameCsvReader::Next(TrackerFrame& frame,
                          std::optional<uint64_t>& timestampUs) {
  if (!ReadLine()) return false;
  // Fields beyond the header's are only counted, for the message.
  fields_.clear();
  uint32_t count = 0;
  std::string_view cut;
  while (NextField(count + 1, cut)) {
    if (count < names_.size()) fields_.push_back(cut);
    ++count;
  }
  if (count != names_.size()) {
    throw Error(0, std::to_string(count) + " fields, the header has " +
                       std::to_string(names_.size()));
  }
  timestampUs.reset();
  for (uint32_t c = 0; c < fields_.size(); ++c) {
    const std::string_view field = fields_[c];
    const uint32_t column = c + 1;
    if (field.empty()) throw Error(column, "empty value");
    if (static_cast<int>(c) == timestampColumn_) {
      uint64_t t = 0;
      if (!ParseUnsigned(field, t)) {
        throw Error(column, Quoted(field) +
                                " is not a whole, non-negative number of "
                                "microseconds");
      }
      if (t == EndMarkerTimestamp) {
        throw Error(column, std::to_string(t) +
                                " is reserved: a session file marks its end "
                                "with it");
      }
      if (lastTimestamp_ && t < *lastTimestamp_) {
        throw Error(column, std::to_string(t) +
                                " is earlier than the previous row's " +
                                std::to_string(*lastTimestamp_));
      }
      timestampUs = t;
      continue;
    }
    // from_chars takes no leading '+'; a tracker may still write one.
    const std::string_view digits =
        field.front() == '+' ? field.substr(1) : field;
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
      throw Error(column, Quoted(field) + " is out of range");
    }
    if (ec != std::errc() || end != digits.data() + digits.size() ||
        digits.empty()) {
      throw Error(column, Quoted(field) + " is not a number");
    }
    if (!std::isfinite(value)) {
      throw Error(column, Quoted(field) + " is not a finite number");
    }
    const Target& target = targets_[c];
    const auto v = static_cast<float>(value);
    switch (target.kind) {
      case FieldKind::PointX:
        frame.x[target.index] = v;
        break;
      case FieldKind::PointY:
        frame.y[target.index] = v;
        break;
      case FieldKind::Param:
        frame.params[target.index] = v;
        break;
    }
  }
  if (timestampUs) lastTimestamp_ = timestampUs;
  return true;
}

uint32_t FrameCsvReader::ColumnOf(FieldKind kind, int32_t id) const {
  const std::string name = FieldName(kind, id);
  for (uint32_t c = 0; c < names_.size(); ++c) {
    if (names_[c] == name) return c + 1;
  }
  return 0;
}

}  // namespace kx::toolkit
