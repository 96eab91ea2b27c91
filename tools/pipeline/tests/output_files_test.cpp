// The files a run writes: no two outputs in one file, the session written
// as it comes (so that a run cut off leaves its entries), and the repair
// of a session cut off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kx_outputs/avatar_output.h"
#include "kx_outputs/session_sink.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/session_repair.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, made current for its lifetime (so that the
// outputs' names are as a user types them), removed afterwards.
class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() /
              ("kx_output_files_" + std::to_string(::getpid()))),
        previous_(fs::current_path()) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~Folder() {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Every name in the folder with its content: what a refused run must
  // leave as it was, temporary files included.
  static std::string Listing() {
    std::string listing;
    std::vector<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator("."))
      names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
      listing += name.string();
      if (fs::is_symlink(fs::symlink_status(name))) {
        listing += " -> " + fs::read_symlink(name).string();
      } else if (fs::is_regular_file(name)) {
        listing += ": " + Read(name.string());
      }
      listing += "\n";
    }
    return listing;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  fs::path path_;
  fs::path previous_;
};

TEST(OpenOutputs, RefusesTwoOutputsThatWriteOneFile) {
  struct Case {
    int line;
    std::function<void()> setup;
    std::string session, rows;
    bool refused;
  };
  const auto file = [](const char* name) { std::ofstream(name) << "old"; };
  const Case cases[] = {
      {__LINE__, [] {}, "x", "x", true},  // a name not made yet
      {__LINE__, [&] { file("x"); }, "x", "x", true},
      {__LINE__, [&] { file("x"); }, "./x", "x", true},
      {__LINE__, [&] { fs::create_directory("sub"); }, "sub/../x", "x", true},
      {__LINE__,
       [&] {
         file("x");
         fs::create_symlink("x", "link");
       },
       "link", "x", true},
      {__LINE__, [] { fs::create_symlink("later", "dangling"); }, "dangling",
       "later", true},
      {__LINE__,
       [&] {
         file("one");
         fs::create_hard_link("one", "two");
       },
       "two", "one", true},
      {__LINE__, [] {}, "-", "-", true},
      {__LINE__, [&] { file("x"); }, "s.kxs", "x", false},
      {__LINE__,
       [&] {
         file("one");
         file("two");
       },
       "one", "two", false},
  };
  Mapper names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Folder folder;
    c.setup();
    const std::string before = Folder::Listing();
    OutputChoice choice;
    choice.session = c.session;
    choice.rows = c.rows;
    choice.avatar.rowsAsked = true;
    try {
      OpenOutputs(choice, names->GetChannelNames(), {});
      EXPECT_FALSE(c.refused) << "taken";
    } catch (const SameFileError& e) {
      EXPECT_TRUE(c.refused) << e.what();
      // Both outputs named, by option and as given.
      const std::string message = e.what();
      EXPECT_NE(message.find("--session " + c.session), std::string::npos)
          << message;
      EXPECT_NE(message.find("--csv " + c.rows), std::string::npos) << message;
    }
    // Nothing written, nothing left beside the files.
    if (c.refused) {
      EXPECT_EQ(Folder::Listing(), before);
    }
  }
}

TEST(OpenOutputs, TheDefaultRowsClaimStandardOutput) {
  Mapper names;
  OutputChoice choice;
  choice.session = "-";  // the rows go to standard output unless told
  try {
    OpenOutputs(choice, names->GetChannelNames(), {});
    FAIL() << "taken";
  } catch (const SameFileError& e) {
    EXPECT_STREQ(e.what(),
                 "--session -: is the same file as the rows on standard "
                 "output (given neither --csv nor --jsonl); give each output "
                 "a file of its own (nothing was written)");
  }
}

// The demo session's first `count` entries as one complete session.
std::string DemoSession(size_t count) {
  std::ostringstream out;
  SessionWriter writer(out, DemoViewport);
  const std::vector<DemoFrame> demo = MakeDemoSession();
  for (size_t i = 0; i < count && i < demo.size(); ++i)
    writer.Append(demo[i].timestampUs, demo[i].record);
  writer.Finish();
  return out.str();
}

// The temporary file a session is written to before it takes its name.
std::string PendingFile(const std::string& name) {
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string().rfind("." + name + ".", 0) == 0)
      return entry.path().string();
  }
  return "";
}

TEST(SessionSink, HandsEachEntryOnByTheNextCheckpoint) {
  const Folder folder;
  SessionSink::Clock::time_point now{};
  SessionSink sink("s.kxs", {}, [&] { return now; });
  const std::vector<DemoFrame> demo = MakeDemoSession();
  const std::string pending = PendingFile("s.kxs");
  ASSERT_FALSE(pending.empty());
  const auto entriesOnDisk = [&] {
    std::istringstream in(Folder::Read(pending));
    size_t entries = 0;
    try {
      SessionReader reader(in);
      SessionRecord record;
      while (reader.Next(record)) ++entries;
    } catch (const SessionError& e) {
      // A run cut off: the file ends after its last whole entry.
      EXPECT_TRUE(e.cut()) << e.what();
      EXPECT_EQ(e.offset(), Folder::Read(pending).size());
    }
    return entries;
  };
  FrameResult frame;
  sink.Begin(DemoViewport);
  sink.Start();
  sink.Record(demo[0].timestampUs, demo[0].record);
  sink.Record(demo[1].timestampUs, demo[1].record);
  // Not yet due: still in memory.
  now += SessionCheckpointInterval / 2;
  sink.Write(frame);
  EXPECT_EQ(Folder::Read(pending).size(), 0u);
  // Due: the next record, or the next frame, hands everything on.
  now += SessionCheckpointInterval / 2;
  sink.Record(demo[2].timestampUs, demo[2].record);
  EXPECT_EQ(entriesOnDisk(), 3u);
  sink.Record(demo[3].timestampUs, demo[3].record);
  now += SessionCheckpointInterval;
  sink.Write(frame);
  EXPECT_EQ(entriesOnDisk(), 4u);
  sink.Flush();
  sink.Commit();
  // No new start: version 1, byte for byte what the writer of encode makes.
  EXPECT_EQ(Folder::Read("s.kxs"), DemoSession(4));
  EXPECT_FALSE(fs::exists(pending));
}

// A new start is kept, marked, and makes the file version 2: the header is
// rewritten in place once the entries before it are on their way to disk.
TEST(SessionSink, KeepsEveryStartMarked) {
  const Folder folder;
  const std::vector<DemoFrame> demo = MakeDemoSession();
  SessionSink sink("s.kxs", {});
  sink.Begin(DemoViewport);
  sink.Start();
  sink.Record(demo[0].timestampUs, demo[0].record);
  sink.Record(demo[1].timestampUs, demo[1].record);
  sink.Start();
  sink.Record(demo[2].timestampUs, demo[2].record);
  sink.Record(demo[3].timestampUs, demo[3].record);
  sink.Start();
  sink.Record(demo[4].timestampUs, demo[4].record);
  sink.Flush();
  sink.Commit();
  std::istringstream in(Folder::Read("s.kxs"));
  SessionReader reader(in);
  EXPECT_EQ(reader.version(), 2u);
  std::vector<uint32_t> neutrals;
  SessionRecord record;
  while (reader.Next(record)) {
    EXPECT_EQ(record.bytes, demo[record.index].record);
    if (record.neutral) neutrals.push_back(record.index);
  }
  EXPECT_EQ(neutrals, (std::vector<uint32_t>{0, 2, 4}));
  // Apart from the version and the marks, the bytes of version 1.
  std::string plain = Folder::Read("s.kxs");
  plain[8] = 1;
  for (size_t at : {size_t{28} + 2 * (12 + demo[0].record.size()),
                    size_t{28} + 4 * (12 + demo[0].record.size())}) {
    plain[at + 11] = static_cast<char>(plain[at + 11] & 0x7F);
  }
  EXPECT_EQ(plain, DemoSession(5));
}

TEST(RepairSession, KeepsEveryEntryBeforeTheFirstFault) {
  const std::string whole = DemoSession(5);
  // Offsets in the demo session: the 28-byte header, then entries of 12
  // bytes and a record each (the demo's are all of one size), then the
  // 16-byte end marker.
  const size_t Header = SessionHeaderSize,
               Entry = EntryHeaderSize + MakeDemoSession()[0].record.size();
  ASSERT_EQ(whole.size(), Header + 5 * Entry + EndMarkerSize);
  std::string badLength = whole;
  badLength[Header + 2 * Entry + 10] = '\x7f';  // record 2's length: 8 MB
  struct Case {
    int line;
    std::string input;
    size_t entries;
    std::optional<uint64_t> fault;  // none: a whole session
  };
  const Case cases[] = {
      {__LINE__, whole, 5, std::nullopt},
      {__LINE__, whole.substr(0, Header), 0, Header},
      {__LINE__, whole.substr(0, Header + 2 * Entry), 2, Header + 2 * Entry},
      {__LINE__, whole.substr(0, Header + 2 * Entry + 5), 2,
       Header + 2 * Entry + 5},  // inside an entry's header
      {__LINE__, whole.substr(0, Header + 3 * Entry - 1), 2,
       Header + 3 * Entry - 1},  // inside a record
      {__LINE__, whole.substr(0, whole.size() - 2), 5, whole.size() - 2},
      {__LINE__, badLength, 2, Header + 2 * Entry + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream in(c.input);
    std::ostringstream out;
    const RepairResult result = RepairSession(in, out);
    EXPECT_EQ(out.str(), DemoSession(c.entries));
    EXPECT_EQ(result.entries, c.entries);
    EXPECT_EQ(result.goodBytes, Header + c.entries * Entry);
    ASSERT_EQ(result.fault.has_value(), c.fault.has_value());
    if (c.fault) {
      EXPECT_EQ(result.fault->offset(), *c.fault);
    }
  }
  // Without a header there is nothing to keep.
  std::istringstream header(whole.substr(0, 20));
  std::ostringstream out;
  EXPECT_THROW(RepairSession(header, out), SessionError);
}

// The demo's first `count` entries with new neutrals at `neutrals`.
std::string DemoSessionStartingAgain(size_t count,
                                     const std::vector<size_t>& neutrals,
                                     uint32_t version) {
  std::ostringstream out;
  SessionWriter writer(out, DemoViewport, version);
  const std::vector<DemoFrame> demo = MakeDemoSession();
  for (size_t i = 0; i < count; ++i) {
    const bool neutral =
        std::find(neutrals.begin(), neutrals.end(), i) != neutrals.end();
    writer.Append(demo[i].timestampUs, demo[i].record, neutral);
  }
  writer.Finish();
  return out.str();
}

// A repair keeps the file's format version and its new neutrals: a
// recording of two faces cut off is still one of two faces, and a version-2
// file with no new start before the cut stays version 2.
TEST(RepairSession, KeepsTheVersionAndTheNewNeutrals) {
  const size_t Entry = EntryHeaderSize + MakeDemoSession()[0].record.size();
  struct Case {
    int line;
    std::vector<size_t> neutrals;
    size_t kept;  // entries before the cut
  };
  const Case cases[] = {
      {__LINE__, {2, 4}, 5},
      {__LINE__, {2, 4}, 3},
      {__LINE__, {4}, 3},  // version 2, no new start left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string whole = DemoSessionStartingAgain(6, c.neutrals, 2);
    std::istringstream in(
        whole.substr(0, SessionHeaderSize + c.kept * Entry + 7));
    std::ostringstream out;
    const RepairResult result = RepairSession(in, out);
    EXPECT_EQ(result.entries, c.kept);
    EXPECT_EQ(out.str(), DemoSessionStartingAgain(c.kept, c.neutrals, 2));
    EXPECT_EQ(out.str()[8], 2);
  }
}

}  // namespace
}  // namespace kx::kxmap
