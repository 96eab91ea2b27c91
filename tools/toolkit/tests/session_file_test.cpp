/*
 * Checks the session format from both ends: bytes made by SessionWriter are read by SessionReader,
 * either as written or after being altered by hand. The builders make small in-memory sessions
 * with known entry offsets, and the tests patch and compare at those offsets, so changing a
 * builder's records shifts the numbers that depend on it. A writer takes Append calls in time
 * order and then Finish, which closes the session with the end marker. The last test covers
 * SessionFileWriter, whose file gets its final name only at Commit.
 */
#include "kx_toolkit/session_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kx::toolkit {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr Viewport TestViewport = {640, 480, 0.7853982f};

// Two records: 5 bytes at t = 100 us, 3 bytes at t = 250 us.
// Layout: header 0..27, entry 0 at 28 (record at 40..44), entry 1 at 45
// (record at 57..59), end marker at 60..75.
Bytes TwoRecordSession() {
  std::ostringstream out;
  SessionWriter writer(out, TestViewport);
  writer.Append(100, Bytes{1, 2, 3, 4, 5});
  writer.Append(250, Bytes{6, 7, 8});
  writer.Finish();
  const std::string s = out.str();
  return Bytes(s.begin(), s.end());
}

// Reads a whole session; returns the records, or throws SessionError.
std::vector<SessionRecord> ReadAll(const Bytes& bytes,
                                   Viewport* viewport = nullptr) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  SessionReader reader(in);
  // The viewport belongs to the header, so it is available before the first Next.
  if (viewport) *viewport = reader.viewport();
  std::vector<SessionRecord> records;
  SessionRecord record;
  while (reader.Next(record)) records.push_back(record);
  // Next must keep returning false once the end is reached, rather than read on or throw.
  EXPECT_FALSE(reader.Next(record));  // stays at the end
  return records;
}

// Overwrites four bytes in little-endian order, the format's own: 0x80000003 becomes 03 00 00 80.
// The bytes must already exist, since nothing here grows the vector.
void PutU32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SessionFile, ReadsBackWhatWasWritten) {
  Viewport viewport;
  const std::vector<SessionRecord> records =
      ReadAll(TwoRecordSession(), &viewport);
  EXPECT_EQ(viewport.width, 640u);
  EXPECT_EQ(viewport.height, 480u);
  EXPECT_EQ(viewport.fov, 0.7853982f);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].index, 0u);
  EXPECT_EQ(records[0].timestampUs, 100u);
  // The offset is where the entry starts, not its record bytes. Each entry has a 12-byte header,
  // an 8-byte timestamp and a 4-byte length, so the second one starts at 28 + 12 + 5 = 45.
  EXPECT_EQ(records[0].offset, 28u);
  EXPECT_EQ(records[0].bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(records[1].index, 1u);
  EXPECT_EQ(records[1].timestampUs, 250u);
  EXPECT_EQ(records[1].offset, 45u);
  EXPECT_EQ(records[1].bytes, (Bytes{6, 7, 8}));
}

TEST(SessionFile, KeepsEmptyRecordsAndSkipsLongerHeaders) {
  std::ostringstream out;
  SessionWriter writer(out, TestViewport);
  writer.Append(7, Bytes{});
  writer.Append(7, Bytes{9});  // equal timestamps are allowed
  writer.Finish();
  std::string s = out.str();
  // A later format's header, 4 bytes longer, read by this reader.
  s.insert(SessionHeaderSize, "\xAA\xBB\xCC\xDD", 4);
  Bytes bytes(s.begin(), s.end());
  // The header's size field must grow with it, to 32. The reader finds the first entry by this
  // field and would otherwise take the four inserted bytes as the start of a timestamp.
  PutU32(bytes, 12, SessionHeaderSize + 4);
  const std::vector<SessionRecord> records = ReadAll(bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].bytes.empty());
  EXPECT_EQ(records[1].bytes, Bytes{9});
  EXPECT_EQ(records[1].timestampUs, 7u);
}

struct Fault {
  int line;
  std::function<void(Bytes&)> damage;
  const char* message;
};

TEST(SessionFile, RefusesEachFaultNamingOffsetAndReason) {
  // Each message starts with the offset of the bad field or of the point where the data ran out.
  // Cut at 50, record 1's header has 50 - 45 = 5 of its 12 bytes; a header size of 80 asks for 52
  // bytes after the first 28, and the 76-byte file has 48. The length limit is checked before the
  // record is read, so 65537 is reported as too long, while 500 passes the limit and fails with 76
  // - 40 = 36 bytes present.
  const Fault faults[] = {
      {__LINE__, [](Bytes& b) { b.clear(); },
       "byte 0: not a session file (no KXSESS magic)"},
      {__LINE__, [](Bytes& b) { b.resize(5); },
       "byte 0: not a session file (no KXSESS magic)"},
      {__LINE__, [](Bytes& b) { b[6] = '\n'; },  // a text-mode copy
       "byte 0: not a session file (no KXSESS magic)"},
      {__LINE__, [](Bytes& b) { b.resize(20); },
       "byte 20: the file ends inside the 28-byte session header"},
      {__LINE__, [](Bytes& b) { PutU32(b, 8, 3); },
       "byte 8: unsupported session format version 3 (this reader knows 1 "
       "to 2)"},
      {__LINE__, [](Bytes& b) { PutU32(b, 8, 0); },
       "byte 8: unsupported session format version 0 (this reader knows 1 "
       "to 2)"},
      // Version 1 has no neutral mark: the bit is part of the length.
      {__LINE__, [](Bytes& b) { PutU32(b, 53, 0x80000003u); },
       "byte 53: record 1 length 2147483651 exceeds the 65536-byte limit"},
      // In version 2 the mark is not part of the length; the rest is.
      {__LINE__,
       [](Bytes& b) {
         // Under version 2 the top bit is taken off before the limit check, so 0x80010001 is
         // judged as 65537.
         PutU32(b, 8, 2);
         PutU32(b, 53, 0x80000000u | (MaxSessionRecordSize + 1));
       },
       "byte 53: record 1 length 65537 exceeds the 65536-byte limit"},
      {__LINE__,
       [](Bytes& b) {
         // Only the top bit is a mark. Bit 30 stays in the length, giving 0x40000003 = 1073741827.
         PutU32(b, 8, 2);
         PutU32(b, 53, 0x40000003u);
       },
       "byte 53: record 1 length 1073741827 exceeds the 65536-byte limit"},
      {__LINE__, [](Bytes& b) { PutU32(b, 12, 27); },
       "byte 12: header size 27 is outside 28 to 4096"},
      {__LINE__, [](Bytes& b) { PutU32(b, 12, 5000); },
       "byte 12: header size 5000 is outside 28 to 4096"},
      {__LINE__, [](Bytes& b) { PutU32(b, 12, 80); },
       "byte 76: the file ends inside the session header (48 of 52 bytes)"},
      {__LINE__, [](Bytes& b) { b.resize(28); },
       "byte 28: the file ends after 0 records without the end marker "
       "(truncated)"},
      {__LINE__, [](Bytes& b) { b.resize(60); },
       "byte 60: the file ends after 2 records without the end marker "
       "(truncated)"},
      {__LINE__, [](Bytes& b) { b.resize(50); },
       "byte 50: the file ends inside the header of record 1 (5 of 12 "
       "bytes)"},
      {__LINE__, [](Bytes& b) { b.resize(43); },
       "byte 43: the file ends inside record 0 (3 of 5 bytes)"},
      {__LINE__, [](Bytes& b) { PutU32(b, 36, 65537); },
       "byte 36: record 0 length 65537 exceeds the 65536-byte limit"},
      {__LINE__, [](Bytes& b) { PutU32(b, 36, 500); },
       "byte 76: the file ends inside record 0 (36 of 500 bytes)"},
      {__LINE__, [](Bytes& b) { b[45] = 99; },  // 250 us becomes 99 us
       "byte 45: record 1 timestamp 99 us is earlier than the previous 100 "
       "us"},
      {__LINE__, [](Bytes& b) { b[68] = 0xFE; }, "byte 68: broken end marker"},
      {__LINE__, [](Bytes& b) { b.resize(74); },
       "byte 74: the file ends inside the end marker (2 of 4 bytes)"},
      {__LINE__, [](Bytes& b) { PutU32(b, 72, 3); },
       "byte 72: the end marker counts 3 records, the file holds 2"},
      {__LINE__, [](Bytes& b) { b.push_back(0); },
       "byte 76: data after the end marker"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.line);
    Bytes bytes = TwoRecordSession();
    // The offsets in the table hold only for this size: 28 for the header, 17 and 15 for the
    // entries, 16 for the end marker.
    ASSERT_EQ(bytes.size(), 76u);
    f.damage(bytes);
    try {
      ReadAll(bytes);
      // Reached only when ReadAll returns, which means that the damage went unnoticed.
      ADD_FAILURE() << "read without a fault";
    } catch (const SessionError& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
  }
}

// Entry offsets of the three-record session below: 28, 45 (after 5 record
// bytes), 60 (after 3); the end marker at 73.
constexpr size_t ThirdEntry = 60;

Bytes ThreeRecordSession(bool secondNeutral, bool thirdNeutral,
                         uint32_t version = OldestSessionFormatVersion) {
  std::ostringstream out;
  SessionWriter writer(out, TestViewport, version);
  // Passed as neutral in every session built here, which lets the tests show that the first entry
  // is not marked in the file.
  writer.Append(100, Bytes{1, 2, 3, 4, 5}, /*neutral=*/true);
  writer.Append(250, Bytes{6, 7, 8}, secondNeutral);
  writer.Append(400, Bytes{9}, thirdNeutral);
  writer.Finish();
  const std::string s = out.str();
  return Bytes(s.begin(), s.end());
}

std::vector<bool> Neutrals(const std::vector<SessionRecord>& records) {
  std::vector<bool> neutrals;
  for (const SessionRecord& r : records) neutrals.push_back(r.neutral);
  return neutrals;
}

TEST(SessionFile, KeepsNewNeutralsInVersion2) {
  struct Case {
    int line;
    bool second, third;
    uint32_t version;  // asked of the writer
    uint32_t written;  // in the file
  };
  const Case cases[] = {
      {__LINE__, false, false, 1, 1},  // nothing marked: version 1 stays
      {__LINE__, false, true, 1, 2},   // the first mark rewrites the header
      {__LINE__, true, true, 1, 2},
      {__LINE__, false, false, 2, 2},  // asked for: version 2 unmarked
      {__LINE__, true, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Bytes bytes = ThreeRecordSession(c.second, c.third, c.version);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    SessionReader reader(in);
    // The version is the writer's final choice: a mark on a later record raises 1 to 2 even though
    // the header was written first.
    EXPECT_EQ(reader.version(), c.written);
    const std::vector<SessionRecord> records = ReadAll(bytes);
    EXPECT_EQ(Neutrals(records), (std::vector<bool>{true, c.second, c.third}));
    // The mark sits in the length field alone: the records and their
    // places are those of an unmarked session.
    Bytes plain = bytes;
    plain[8] = 1;
    // Byte 11 of an entry is the top byte of its length, so clearing its high bit turns 03 00 00
    // 80 back into a plain 3. Entry 0 needs no clearing.
    for (size_t at : {size_t{45}, ThirdEntry}) plain[at + 11] &= 0x7F;
    EXPECT_EQ(plain, ThreeRecordSession(false, false));
  }
  // The first entry is a neutral by its place and never marked.
  const Bytes bytes = ThreeRecordSession(false, false, 2);
  EXPECT_EQ(bytes[28 + 11], 0);
}

TEST(SessionFile, WriterOnAStreamThatCannotSeekNeedsVersion2) {
  // A stream buffer that takes bytes but cannot seek, as a pipe.
  class Pipe : public std::stringbuf {
   protected:
    // A position of -1 is how a stream buffer reports a failed seek. Both functions are overridden
    // because std::stringbuf can seek by itself.
    pos_type seekoff(off_type, std::ios_base::seekdir,
                     std::ios_base::openmode) override {
      return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override {
      return pos_type(off_type(-1));
    }
  };
  Pipe pipe;
  std::ostream out(&pipe);
  SessionWriter writer(out, TestViewport);
  writer.Append(0, Bytes{1});
  // The mark needs version 2, but the header already went out as version 1 and cannot be reached
  // again.
  EXPECT_THROW(writer.Append(1, Bytes{2}, /*neutral=*/true),
               std::runtime_error);
  EXPECT_THROW(SessionWriter(out, TestViewport, 3), std::invalid_argument);
}

TEST(SessionFile, WriterRefusesWhatTheReaderWould) {
  std::ostringstream out;
  SessionWriter writer(out, TestViewport);
  writer.Append(500, Bytes{1});
  // Kept to show that a refused Append writes nothing, not even an entry header.
  const std::string before = out.str();
  EXPECT_THROW(writer.Append(499, Bytes{1}), std::invalid_argument);
  EXPECT_THROW(writer.Append(EndMarkerTimestamp, Bytes{1}),
               std::invalid_argument);
  // The time is valid here, so the size alone is at fault: one byte over the limit.
  EXPECT_THROW(writer.Append(600, Bytes(MaxSessionRecordSize + 1)),
               std::invalid_argument);
  EXPECT_EQ(out.str(), before);
  // Exactly the limit is accepted, and the writer still works after three refusals, which are not
  // counted as entries.
  writer.Append(600, Bytes(MaxSessionRecordSize));
  EXPECT_EQ(writer.entryCount(), 2u);
}

TEST(SessionFile, FileAppearsOnlyWhenCommitted) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / "session_file_test";
  // Clears what an interrupted run may have left, since the counts below assume an empty folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s.kxs").string();
  // Reads the folder anew on each call, so it sees files that have come or gone since the last
  // one.
  const auto entries = [&dir] {
    return std::distance(std::filesystem::directory_iterator(dir),
                         std::filesystem::directory_iterator());
  };
  {
    SessionFileWriter file(path, TestViewport);
    file.writer().Append(0, Bytes{1, 2});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(entries(), 1);  // the temporary file beside it
  }                           // abandoned: an error midway
  EXPECT_EQ(entries(), 0);

  {
    SessionFileWriter file(path, TestViewport);
    file.writer().Append(0, Bytes{1, 2});
    // The test does not call Finish itself, yet the reader below reaches a proper end, so Commit
    // has to complete the session as well as give the file its name.
    file.Commit();
  }
  EXPECT_EQ(entries(), 1);
  std::ifstream in(path, std::ios::binary);
  SessionReader reader(in);
  SessionRecord record;
  ASSERT_TRUE(reader.Next(record));
  EXPECT_EQ(record.bytes, (Bytes{1, 2}));
  EXPECT_FALSE(reader.Next(record));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx::toolkit
