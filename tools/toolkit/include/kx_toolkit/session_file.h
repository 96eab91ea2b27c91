// Session files: a viewport and a tracker's records with their timestamps,
// written and read as docs/session-format.md describes.
#ifndef KX_TOOLKIT_SESSION_FILE_H_
#define KX_TOOLKIT_SESSION_FILE_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_toolkit/output_file.h"

namespace kx::toolkit {

// The first eight bytes of every session file: "KXSESS\r\n".
constexpr uint8_t SessionMagic[8] = {0x4B, 0x58, 0x53, 0x45,
                                     0x53, 0x53, 0x0D, 0x0A};
// The newest format version: 2 adds the mark of a new neutral. Version 1
// files read as before, and a writer keeps to version 1 until an entry needs
// the mark.
constexpr uint32_t SessionFormatVersion = 2;
// The oldest format version a reader accepts.
constexpr uint32_t OldestSessionFormatVersion = 1;
// The first format version whose entries can mark a new neutral.
constexpr uint32_t NeutralMarkVersion = 2;
// Bit of a version-2 entry's length field that marks a new neutral: a
// replay calls Start on that record. Real lengths stay far below it.
constexpr uint32_t NeutralEntryFlag = 0x80000000u;
// Bytes of the format-1 header; also the smallest header size accepted.
constexpr uint32_t SessionHeaderSize = 28;
// Largest header size a reader accepts: more means a corrupt size field.
constexpr uint32_t MaxSessionHeaderSize = 4096;
// Bytes before each record: uint64 timestamp, uint32 length.
constexpr uint32_t EntryHeaderSize = 12;
// Largest record a session keeps; real records are at most a few hundred
// bytes, so a larger length means a corrupt file.
constexpr uint32_t MaxSessionRecordSize = 65536;
// The end marker: twelve 0xFF bytes, then the uint32 entry count.
constexpr uint32_t EndMarkerSize = 16;
// Timestamp value that begins the end marker instead of an entry.
constexpr uint64_t EndMarkerTimestamp = ~uint64_t{0};

// Timestamp of frame `frame` of a recording at a fixed frame rate: frame /
// fps seconds, rounded to the nearest microsecond.
constexpr uint64_t EvenTimestampUs(uint64_t frame, uint32_t framesPerSecond) {
  return (frame * 1000000 + framesPerSecond / 2) / framesPerSecond;
}

// The viewport as the host passes it to Start.
struct Viewport {
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // pixels
  float fov = 0.0f;     // vertical field of view, radians
};

// Writes a session to a stream: the header at once, then one entry per
// Append, the end marker at Finish. A stream failure throws
// std::runtime_error.
class SessionWriter {
 public:
  // `version`: 1 (the default) writes a file every reader of version 1
  // reads, until an entry marks a new neutral; 2 marks the file version 2
  // from the start, for an output that cannot be rewritten (a pipe).
  SessionWriter(std::ostream& out, const Viewport& viewport,
                uint32_t version = OldestSessionFormatVersion);

  // Throws std::invalid_argument for a record longer than
  // MaxSessionRecordSize or a timestamp smaller than the previous one (or
  // equal to EndMarkerTimestamp); the session stays as it was. `neutral`:
  // the record is a new neutral (the first entry always is, unmarked). The
  // first marked entry of a version-1 session rewrites the header's version
  // to 2 in place, so the stream must be seekable then (std::runtime_error
  // otherwise).
  void Append(uint64_t timestampUs, const uint8_t* record, size_t size,
              bool neutral = false);
  void Append(uint64_t timestampUs, const std::vector<uint8_t>& record,
              bool neutral = false) {
    Append(timestampUs, record.data(), record.size(), neutral);
  }
  // Writes the end marker and flushes; nothing may be appended after it.
  void Finish();

  uint32_t entryCount() const { return entryCount_; }
  uint32_t version() const { return version_; }

 private:
  void Write(const uint8_t* bytes, size_t size);
  void MarkVersion2();

  std::ostream& out_;
  uint32_t version_;
  uint64_t written_ = 0;  // bytes, from the magic on
  uint32_t entryCount_ = 0;
  uint64_t lastTimestamp_ = 0;
  bool finished_ = false;
};

// A session written to an output as OutputFile writes it: a file appears
// under its name only when complete, and an error midway leaves what was
// there before.
class SessionFileWriter {
 public:
  // Throws FileError when the output cannot be written or is one of
  // `inputs`.
  SessionFileWriter(const std::string& path, const Viewport& viewport,
                    const std::vector<FileId>& inputs = {});

  SessionWriter& writer() { return writer_; }
  // Finishes the session and gives it its name; throws on failure, leaving
  // the output as it was.
  void Commit();

 private:
  OutputFile file_;
  SessionWriter writer_;
};

// A fault in a session file: the byte offset of the field at fault and why.
// what() reads "byte 1234: <reason>".
class SessionError : public std::runtime_error {
 public:
  // `cut`: the file ends there, after its header, as a recording cut off
  // does (a crash, a kill), rather than holding a wrong value.
  SessionError(uint64_t offset, const std::string& reason, bool cut = false);
  uint64_t offset() const { return offset_; }
  const std::string& reason() const { return reason_; }
  bool cut() const { return cut_; }

 private:
  uint64_t offset_;
  std::string reason_;
  bool cut_;
};

// One entry of a session.
struct SessionRecord {
  uint32_t index = 0;  // 0 for the first entry
  uint64_t timestampUs = 0;
  uint64_t offset = 0;         // byte offset of the entry in the file
  std::vector<uint8_t> bytes;  // the record as the tracker produced it
  // A neutral: the mapper starts (again) on this record. True for the first
  // entry and, in version 2, for every entry marked so.
  bool neutral = false;
};

// Reads a session front to back in one pass, one record at a time. Every
// fault of the file throws SessionError, so a caller that reached the end
// (Next returned false) has read a complete, valid session.
class SessionReader {
 public:
  // Reads and checks the header.
  explicit SessionReader(std::istream& in);

  const Viewport& viewport() const { return viewport_; }
  // The file's format version: 1 or 2.
  uint32_t version() const { return version_; }
  // Reads the next entry into `record` (reusing its buffer). Returns false
  // after the end marker, once the marker's count and the end of the file
  // have been checked.
  bool Next(SessionRecord& record);
  // Bytes read so far.
  uint64_t offset() const { return offset_; }

 private:
  // Reads exactly `size` bytes or throws naming `what` the file ended in
  // (`cut`: past the header).
  void Read(uint8_t* bytes, size_t size, const char* what, bool cut);
  size_t ReadSome(uint8_t* bytes, size_t size);

  std::istream& in_;
  Viewport viewport_;
  uint32_t version_ = 0;
  uint64_t offset_ = 0;
  uint32_t entryCount_ = 0;
  uint64_t lastTimestamp_ = 0;
  bool ended_ = false;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_SESSION_FILE_H_
