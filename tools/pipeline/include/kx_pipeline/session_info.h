// What `kxmap info` tells about a session: its size, record versions and
// point layouts, viewport, duration, and what the mapper refuses in it.
#ifndef KX_PIPELINE_SESSION_INFO_H_
#define KX_PIPELINE_SESSION_INFO_H_

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <vector>

#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

// A record's version field and point count as its header states them, for
// counting; the mapper alone judges whether the record is valid. -1 where
// the record is too short to hold the field.
struct RecordShape {
  int64_t version = -1;
  int64_t pointCount =
      -1;  // block size / 4; -1 also for a size not a multiple of 4
};
RecordShape PeekRecordShape(const uint8_t* record, size_t size);

// Frames counted by a header value, in a fixed table whatever the input: the
// first few distinct values each get a count, every later one goes to
// `other`, so a hostile file cannot grow memory or the report.
class ValueCounts {
 public:
  static constexpr size_t MaxValues = 4;
  struct Entry {
    int64_t value;
    uint64_t count;
  };

  void Add(int64_t value);
  // The counted values, smallest first.
  std::vector<Entry> entries() const;
  uint64_t other() const { return other_; }

 private:
  Entry entries_[MaxValues] = {};
  size_t used_ = 0;
  uint64_t other_ = 0;
};

struct SessionInfo {
  toolkit::Viewport viewport;
  uint64_t frames = 0;
  // Entries the mapper starts on: the first and each marked new neutral.
  uint64_t neutrals = 0;
  // The first few of them by index, so a hostile file cannot grow the report.
  static constexpr size_t ListedNeutrals = 8;
  std::vector<uint32_t> neutralEntries;
  uint64_t firstTimestampUs = 0;
  uint64_t lastTimestampUs = 0;
  ValueCounts versions;                  // frames by version field
  ValueCounts pointCounts;               // frames by point count
  std::map<int32_t, uint64_t> refusals;  // refused frames by result code
};

// Reads the whole session and replays it through a mapper. Throws
// toolkit::SessionError for a faulty file.
SessionInfo GatherSessionInfo(std::istream& session);

void PrintSessionInfo(const SessionInfo& info, std::ostream& out);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_SESSION_INFO_H_
