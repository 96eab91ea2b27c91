/*
 * Writes and reads a session: a header, then timestamped records, then an end marker that holds
 * the record count. A SessionWriter puts out the header on construction, takes records through
 * Append in time order and needs Finish to make the stream complete. A SessionReader checks the
 * header on construction, and its Next hands out one record per call until the marker has been
 * verified. Both keep a running byte count, the writer to find its header again and the reader to
 * say where a fault lies.
 */
#include "kx_toolkit/session_file.h"

#include <cstring>

#include "tracking/byte_reader.h"

namespace kx::toolkit {
namespace {

// Stores the low `bytes` bytes of the value, lowest first. The caller provides the room and asks
// for at most 8, since a shift by 64 would be undefined.
void PutLe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t ReadU64Le(const uint8_t* p) {
  return uint64_t{ReadU32Le(p)} | (uint64_t{ReadU32Le(p + 4)} << 32);
}

// Where the format version sits in the header.
constexpr uint32_t VersionOffset = 8;

}  // namespace

SessionWriter::SessionWriter(std::ostream& out, const Viewport& viewport,
                             uint32_t version)
    : out_(out), version_(version) {
  // Checked before the first write, so a refused version leaves the stream untouched.
  if (version < OldestSessionFormatVersion || version > SessionFormatVersion) {
    throw std::invalid_argument("no session format version " +
                                std::to_string(version));
  }
  uint8_t header[SessionHeaderSize];
  std::memcpy(header, SessionMagic, sizeof SessionMagic);
  PutLe(header + VersionOffset, version, 4);
  PutLe(header + 12, SessionHeaderSize, 4);
  PutLe(header + 16, viewport.width, 4);
  PutLe(header + 20, viewport.height, 4);
  uint32_t fovBits;
  // The field of view is stored as its bit pattern, so it reads back exactly, with no rounding
  // through text or integers.
  std::memcpy(&fovBits, &viewport.fov, sizeof fovBits);
  PutLe(header + 24, fovBits, 4);
  Write(header, sizeof header);
}

// Adds one record. The checks come before the first write, so a refused record leaves the session
// as it was and the caller can go on with another. Equal timestamps are accepted; a step back in
// time is not.
void SessionWriter::Append(uint64_t timestampUs, const uint8_t* record,
                           size_t size, bool neutral) {
  if (finished_) throw std::logic_error("session already finished");
  if (size > MaxSessionRecordSize) {
    throw std::invalid_argument(
        "record of " + std::to_string(size) + " bytes exceeds the " +
        std::to_string(MaxSessionRecordSize) + "-byte limit");
  }
  if (timestampUs == EndMarkerTimestamp) {
    throw std::invalid_argument("timestamp " + std::to_string(timestampUs) +
                                " is reserved for the end marker");
  }
  if (entryCount_ > 0 && timestampUs < lastTimestamp_) {
    throw std::invalid_argument("timestamp " + std::to_string(timestampUs) +
                                " us is earlier than the previous record's " +
                                std::to_string(lastTimestamp_) + " us");
  }
  // The first entry is a neutral by its place; only later ones are marked.
  const bool marked = neutral && entryCount_ > 0;
  // The session keeps its older version until a mark first needs the newer one. The header is
  // changed before the entry is written, so if the output cannot be rewritten, no marked entry
  // ends up under the old version.
  if (marked && version_ < NeutralMarkVersion) MarkVersion2();
  uint8_t entry[EntryHeaderSize];
  PutLe(entry, timestampUs, 8);
  // The mark shares the length field, and the reader takes it off again before it checks the
  // length.
  PutLe(entry + 8, size | (marked ? NeutralEntryFlag : 0u), 4);
  Write(entry, sizeof entry);
  Write(record, size);
  lastTimestamp_ = timestampUs;
  ++entryCount_;
}

// Ends the session; a second call does nothing. The marker has the shape of an entry header filled
// with 0xFF, so a reader meets the reserved timestamp where the next record's would be, followed
// by the count.
void SessionWriter::Finish() {
  if (finished_) return;
  uint8_t marker[EndMarkerSize];
  std::memset(marker, 0xFF, EntryHeaderSize);
  PutLe(marker + EntryHeaderSize, entryCount_, 4);
  Write(marker, sizeof marker);
  out_.flush();
  if (!out_) throw std::runtime_error("cannot write the session");
  // Set after the flush has succeeded, so a session that failed to reach the stream does not pass
  // for finished.
  finished_ = true;
}

void SessionWriter::Write(const uint8_t* bytes, size_t size) {
  out_.write(reinterpret_cast<const char*>(bytes),
             static_cast<std::streamsize>(size));
  if (!out_) throw std::runtime_error("cannot write the session");
  // Counts what was added at the end of the stream; MarkVersion2 relies on it to find where the
  // session starts.
  written_ += size;
}

// A version-1 prefix is a version-2 one but for the version field (no entry
// of it is marked), so the field alone is rewritten.
void SessionWriter::MarkVersion2() {
  const std::ostream::pos_type end = out_.tellp();
  // A stream that cannot tell its position, such as a pipe, is refused before anything in it is
  // changed.
  if (end == std::ostream::pos_type(-1)) {
    throw std::runtime_error(
        "cannot mark a new neutral: the session's output cannot be rewritten "
        "to format version 2");
  }
  // The session need not start at the beginning of the stream. If 60 bytes were written and the
  // end is at 160, the session starts at 100 and its version field is at 108.
  const std::ostream::off_type start =
      std::ostream::off_type(end) -
      static_cast<std::ostream::off_type>(written_);
  uint8_t version[4];
  PutLe(version, NeutralMarkVersion, 4);
  out_.seekp(start + VersionOffset);
  out_.write(reinterpret_cast<const char*>(version), sizeof version);
  // Back to the end, or the next entry would overwrite the header. written_ stays as it is because
  // the four bytes replaced others.
  out_.seekp(end);
  if (!out_) throw std::runtime_error("cannot write the session");
  version_ = NeutralMarkVersion;
}

// The writer sends its header to the file's stream while it is being constructed, so file_ has to
// be declared, and thereby built, before writer_.
SessionFileWriter::SessionFileWriter(const std::string& path,
                                     const Viewport& viewport,
                                     const std::vector<FileId>& inputs)
    : file_(path, inputs), writer_(file_.stream(), viewport) {}

void SessionFileWriter::Commit() {
  // The end marker must be in the stream before the file is committed; if Finish throws, the
  // commit is not reached.
  writer_.Finish();
  file_.Commit();
}

// The message carries the offset, while reason_ keeps the text without it. Next sets `cut` where
// the input ran out before the end marker was complete, which sets a truncated session apart from
// one with wrong bytes.
SessionError::SessionError(uint64_t offset, const std::string& reason, bool cut)
    : std::runtime_error("byte " + std::to_string(offset) + ": " + reason),
      offset_(offset),
      reason_(reason),
      cut_(cut) {}

SessionReader::SessionReader(std::istream& in) : in_(in) {
  uint8_t header[SessionHeaderSize];
  const size_t got = ReadSome(header, sizeof header);
  // Tested before the header's length, so a short file of another kind is reported as no session
  // at all. The size test also keeps memcmp off bytes that were never read.
  if (got < sizeof SessionMagic ||
      std::memcmp(header, SessionMagic, sizeof SessionMagic) != 0) {
    throw SessionError(0, "not a session file (no KXSESS magic)");
  }
  if (got < sizeof header) {
    throw SessionError(got, "the file ends inside the " +
                                std::to_string(SessionHeaderSize) +
                                "-byte session header");
  }
  const uint32_t format = ReadU32Le(header + VersionOffset);
  if (format < OldestSessionFormatVersion || format > SessionFormatVersion) {
    throw SessionError(VersionOffset,
                       "unsupported session format version " +
                           std::to_string(format) + " (this reader knows " +
                           std::to_string(OldestSessionFormatVersion) + " to " +
                           std::to_string(SessionFormatVersion) + ")");
  }
  version_ = format;
  const uint32_t headerSize = ReadU32Le(header + 12);
  // The lower bound keeps the subtraction below from wrapping, and the upper bound keeps the
  // skipped bytes within their buffer.
  if (headerSize < SessionHeaderSize || headerSize > MaxSessionHeaderSize) {
    throw SessionError(12, "header size " + std::to_string(headerSize) +
                               " is outside " +
                               std::to_string(SessionHeaderSize) + " to " +
                               std::to_string(MaxSessionHeaderSize));
  }
  viewport_.width = ReadU32Le(header + 16);
  viewport_.height = ReadU32Le(header + 20);
  const uint32_t fovBits = ReadU32Le(header + 24);
  std::memcpy(&viewport_.fov, &fovBits, sizeof fovBits);
  // Header bytes of later format versions carry nothing this reader uses.
  uint8_t skipped[MaxSessionHeaderSize];
  Read(skipped, headerSize - SessionHeaderSize, "session header", false);
}

// A short read is no fault here: the caller judges the count. offset_ moves by the bytes really
// read, so an error after a short read points to the end of the input.
size_t SessionReader::ReadSome(uint8_t* bytes, size_t size) {
  in_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
  const auto got = static_cast<size_t>(in_.gcount());
  offset_ += got;
  return got;
}

void SessionReader::Read(uint8_t* bytes, size_t size, const char* what,
                         bool cut) {
  const size_t got = ReadSome(bytes, size);
  if (got < size) {
    throw SessionError(offset_,
                       std::string("the file ends inside the ") + what + " (" +
                           std::to_string(got) + " of " + std::to_string(size) +
                           " bytes)",
                       cut);
  }
}

// Fills `record` and returns true, or returns false once the end marker has been checked, and
// again on later calls. After a throw, record.bytes may already have been resized or partly
// filled.
bool SessionReader::Next(SessionRecord& record) {
  if (ended_) return false;
  const uint64_t entryOffset = offset_;
  uint8_t entry[EntryHeaderSize];
  const size_t got = ReadSome(entry, sizeof entry);
  // Running out exactly between two records is still a fault, because a complete session ends with
  // its marker.
  if (got == 0) {
    throw SessionError(offset_,
                       "the file ends after " + std::to_string(entryCount_) +
                           " records without the end marker (truncated)",
                       true);
  }
  // Built only for a message: Next runs once per record of a long replay.
  const auto name = [this] { return "record " + std::to_string(entryCount_); };
  if (got < sizeof entry) {
    throw SessionError(offset_,
                       "the file ends inside the header of " + name() + " (" +
                           std::to_string(got) + " of " +
                           std::to_string(EntryHeaderSize) + " bytes)",
                       true);
  }
  const uint64_t timestamp = ReadU64Le(entry);
  const uint32_t field = ReadU32Le(entry + 8);

  // Looked at before the mark and the length, since the marker's field of all ones would otherwise
  // be taken for a marked record of huge length.
  if (timestamp == EndMarkerTimestamp) {
    if (field != 0xFFFFFFFFu) {
      throw SessionError(entryOffset + 8, "broken end marker");
    }
    uint8_t count[4];
    Read(count, sizeof count, "end marker", true);
    const uint32_t marked = ReadU32Le(count);
    if (marked != entryCount_) {
      throw SessionError(entryOffset + EntryHeaderSize,
                         "the end marker counts " + std::to_string(marked) +
                             " records, the file holds " +
                             std::to_string(entryCount_));
    }
    uint8_t extra;
    // A probe for one more byte. ReadSome has already counted it, hence the offset less one.
    if (ReadSome(&extra, 1) != 0) {
      throw SessionError(offset_ - 1, "data after the end marker");
    }
    ended_ = true;
    return false;
  }

  // In a session older than the mark, the bit is left as part of the length.
  const bool marked =
      version_ >= NeutralMarkVersion && (field & NeutralEntryFlag) != 0;
  const uint32_t length = marked ? field & ~NeutralEntryFlag : field;
  // Checked before the resize below, so a broken length cannot ask for up to 4 GiB of memory.
  if (length > MaxSessionRecordSize) {
    throw SessionError(
        entryOffset + 8,
        name() + " length " + std::to_string(length) + " exceeds the " +
            std::to_string(MaxSessionRecordSize) + "-byte limit");
  }
  if (entryCount_ > 0 && timestamp < lastTimestamp_) {
    throw SessionError(entryOffset, name() + " timestamp " +
                                        std::to_string(timestamp) +
                                        " us is earlier than the previous " +
                                        std::to_string(lastTimestamp_) + " us");
  }
  record.bytes.resize(length);
  if (ReadSome(record.bytes.data(), length) < length) {
    throw SessionError(
        offset_,
        "the file ends inside " + name() + " (" +
            std::to_string(offset_ - entryOffset - EntryHeaderSize) + " of " +
            std::to_string(length) + " bytes)",
        true);
  }
  // The reader's count and last timestamp move on after the whole record is in, so messages about
  // a broken record still carry its own index.
  record.index = entryCount_;
  record.timestampUs = timestamp;
  record.offset = entryOffset;
  // The first record is a neutral by its place, whatever its flag says, which matches what Append
  // leaves unmarked.
  record.neutral = entryCount_ == 0 || marked;
  lastTimestamp_ = timestamp;
  ++entryCount_;
  return true;
}

}  // namespace kx::toolkit
