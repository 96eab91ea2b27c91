/*
 * Formats frames as CSV or JSON Lines in a string buffer that the append helpers share. EndRow
 * passes the buffer to the stream once it is large, and Flush passes on whatever remains. RowFile
 * joins such a writer to an output file; its Commit does not flush the writer, so Flush has to
 * come first or the last rows stay in memory.
 */
#include "kx_outputs/row_writers.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "kx_toolkit/float_text.h"

namespace kx::outputs {
namespace {

// Rows gather in memory until this many bytes, then go to the stream at once.
constexpr size_t FlushThreshold = 1 << 16;

// `"name":`, after a comma unless it is an object's first member.
std::string MemberKey(const char* name, bool first) {
  // For example, x as the first member gives "x": and y after it gives ,"y": with the comma in
  // front. The name is copied as it is, without escaping.
  return std::string(first ? "" : ",") + "\"" + name + "\":";
}

}  // namespace

void FrameWriter::Flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  out_.flush();
  // A stream keeps its failed state, so this one test covers the write, the flush and any earlier
  // failure.
  if (!out_) throw std::runtime_error("cannot write the output");
}

void FrameWriter::AppendFloat(float value) {
  // Neither NaN nor infinity comes out of the mapper, but a row must stay
  // readable whatever it holds, and JSON has no word for them.
  if (!std::isfinite(value)) {
    // NaN has to be tested before the sign: it compares false with 0 and would otherwise come out
    // as "-inf".
    buffer_ += json_               ? "null"
               : std::isnan(value) ? "nan"
               : value > 0         ? "inf"
                                   : "-inf";
    return;
  }
  char text[toolkit::FloatTextChars];
  buffer_.append(text, toolkit::WriteFloatText(text, value));
}

void FrameWriter::AppendInt(int64_t value) {
  // The longest int64_t takes 20 characters with its sign, so the conversion always fits. to_chars
  // writes no terminating null; result.ptr marks the end.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  buffer_.append(text, result.ptr);
}

void FrameWriter::EndRow() {
  buffer_ += '\n';
  // Tested only after a row is complete, so the stream is handed whole rows. With rows of 200
  // bytes, the 328th reaches 65,536 and sends the block.
  if (buffer_.size() >= FlushThreshold) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    if (!out_) throw std::runtime_error("cannot write the output");
  }
}

CsvFrameWriter::CsvFrameWriter(std::ostream& out,
                               const char* const* channelNames)
    : FrameWriter(out) {
  // The header waits in the buffer like a row, so a run without frames still gets it at Flush. Its
  // column order must stay that of Take.
  buffer_ += "frame,t_us,result";
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    buffer_ += ',';
    buffer_ += channelNames[i];
  }
  for (const char* column : PoseColumns) {
    buffer_ += ',';
    buffer_ += column;
  }
  EndRow();
}

void CsvFrameWriter::Take(const FrameResult& frame, const FramePicture*) {
  AppendInt(static_cast<int64_t>(frame.frame));
  buffer_ += ',';
  AppendInt(static_cast<int64_t>(frame.timestampUs));
  buffer_ += ',';
  AppendInt(frame.code);
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    buffer_ += ',';
    AppendFloat(frame.weights[i]);
  }
  for (float value : toolkit::PoseValues(frame.pose)) {
    buffer_ += ',';
    AppendFloat(value);
  }
  EndRow();
}

JsonlFrameWriter::JsonlFrameWriter(std::ostream& out,
                                   const char* const* channelNames)
    : FrameWriter(out) {
  // Makes AppendFloat write null for values that are not finite.
  json_ = true;
  // Channel names are plain ASCII identifiers: nothing to escape.
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    keys_[i] = MemberKey(channelNames[i], i == 0);
  }
  for (size_t i = 0; i < PoseValueCount; ++i) {
    // Each key carries its own comma, so Take can append keys and values without tracking
    // separators. Names and pose values are paired by index, so both must keep one order.
    poseKeys_[i] = MemberKey(PoseColumns[i], i == 0);
  }
}

void JsonlFrameWriter::Take(const FrameResult& frame, const FramePicture*) {
  buffer_ += "{\"frame\":";
  AppendInt(static_cast<int64_t>(frame.frame));
  buffer_ += ",\"t_us\":";
  AppendInt(static_cast<int64_t>(frame.timestampUs));
  buffer_ += ",\"result\":";
  AppendInt(frame.code);
  buffer_ += ",\"weights\":{";
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    buffer_ += keys_[i];
    AppendFloat(frame.weights[i]);
  }
  buffer_ += "},\"pose\":{";
  const std::array<float, toolkit::PoseValueCount> pose =
      toolkit::PoseValues(frame.pose);
  for (size_t i = 0; i < PoseValueCount; ++i) {
    buffer_ += poseKeys_[i];
    AppendFloat(pose[i]);
  }
  buffer_ += "}}";
  EndRow();
}

std::unique_ptr<FrameWriter> MakeRowWriter(std::ostream& out, bool jsonl,
                                           const char* const* channelNames) {
  // The writer holds a reference to the stream, which must outlive it.
  if (jsonl) return std::make_unique<JsonlFrameWriter>(out, channelNames);
  return std::make_unique<CsvFrameWriter>(out, channelNames);
}

// The writer is made on the stream of file_, so file_ must stay declared before rows_: members are
// initialised in the order of declaration and destroyed in reverse.
RowFile::RowFile(const std::string& path, bool jsonl,
                 const char* const* channelNames,
                 const std::vector<toolkit::FileId>& inputs,
                 const std::string& option)
    : option_(option),
      path_(path),
      file_(path, inputs),
      rows_(MakeRowWriter(file_.stream(), jsonl, channelNames)) {}

}  // namespace kx::outputs
