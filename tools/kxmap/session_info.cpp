/*
 * Summarises a session in one pass and prints the result as aligned text. GatherSessionInfo reads
 * the records in order, tallies the version and point count found in the raw bytes of each, and
 * feeds the same record to a mapper to learn which ones it refuses. PrintSessionInfo then works
 * from the finished SessionInfo alone, so a session that fails while being read prints nothing
 * from here.
 */
#include "session_info.h"

#include <cstdio>

#include "replay.h"
#include "tracking/byte_reader.h"
#include "tracking/record_layout.h"

namespace kx::kxmap {

// Reads two header fields without validating the record. A field that lies beyond the end keeps
// its initial value, so a truncated record can still be counted.
RecordShape PeekRecordShape(const uint8_t* record, size_t size) {
  RecordShape shape;
  if (size >= VersionOffset + 4)
    shape.version = ReadU32Le(record + VersionOffset);
  if (size >= BlockSizeOffset + 4) {
    const uint32_t blockSize = ReadU32Le(record + BlockSizeOffset);
    // A size that is not a whole number of points leaves the count unset. A size of 0 passes the
    // test and is counted as 0 points, not as unreadable.
    if (blockSize % BytesPerPoint == 0)
      shape.pointCount = blockSize / BytesPerPoint;
  }
  return shape;
}

SessionInfo GatherSessionInfo(std::istream& session) {
  toolkit::SessionReader reader(session);
  SessionInfo info;
  info.viewport = reader.viewport();
  Replayer replayer(info.viewport);
  toolkit::SessionRecord record;
  while (reader.Next(record)) {
    // Must come before the increment below, which is what marks the first record as seen.
    if (info.frames == 0) info.firstTimestampUs = record.timestampUs;
    info.lastTimestampUs = record.timestampUs;
    ++info.frames;
    const RecordShape shape =
        PeekRecordShape(record.bytes.data(), record.bytes.size());
    // Counted before the mapper judges the record, so refused records appear in these totals too.
    ++info.versions[shape.version];
    ++info.pointCounts[shape.pointCount];
    // Every record must be fed, in order, as the replayer starts the mapper on the first and
    // updates it with the rest. The returned frame is not needed; refusals add up inside the
    // replayer.
    replayer.Feed(record.timestampUs, record.bytes.data(), record.bytes.size());
  }
  info.refusals = replayer.refusals();
  return info;
}

namespace {

// "v2: 510, v1: 3" from a count map, with `unknown` for the key -1.
template <typename Key>
std::string Counts(const std::map<Key, uint64_t>& counts, const char* prefix,
                   const char* suffix, const char* unknown) {
  // The map is walked in ascending key order, so a negative key comes first: 2 records under -1
  // and 510 under 2 give "too short: 2, v2: 510" for versions.
  std::string text;
  for (const auto& [key, count] : counts) {
    if (!text.empty()) text += ", ";
    text +=
        key < 0 ? std::string(unknown) : prefix + std::to_string(key) + suffix;
    text += ": " + std::to_string(count);
  }
  // An empty map, from a session without records, prints as a dash.
  return text.empty() ? "-" : text;
}

}  // namespace

void PrintSessionInfo(const SessionInfo& info, std::ostream& out) {
  char line[128];
  std::snprintf(line, sizeof line, "viewport  %u x %u pixels, fov %.4f rad\n",
                info.viewport.width, info.viewport.height,
                static_cast<double>(info.viewport.fov));
  out << line;
  out << "frames    " << info.frames << "\n";
  // The span runs from the first timestamp to the last: 1000000 to 3500000 gives 2.500 s. The
  // casts match %llu on platforms where uint64_t is another type.
  std::snprintf(
      line, sizeof line, "duration  %.3f s (t_us %llu to %llu)\n",
      static_cast<double>(info.lastTimestampUs - info.firstTimestampUs) / 1e6,
      static_cast<unsigned long long>(info.firstTimestampUs),
      static_cast<unsigned long long>(info.lastTimestampUs));
  out << line;
  out << "versions  " << Counts(info.versions, "v", "", "too short") << "\n";
  out << "layouts   " << Counts(info.pointCounts, "", " points", "unreadable")
      << "\n";
  // The total is summed from the counts per code, so it always agrees with the lines printed below
  // it.
  uint64_t refused = 0;
  for (const auto& entry : info.refusals) refused += entry.second;
  out << "refused   " << (refused == 0 ? "none" : std::to_string(refused))
      << "\n";
  for (const auto& [code, count] : info.refusals) {
    out << "  result " << code << ": " << count << " ("
        << KX_ResultCodeMessage(code) << ")\n";
  }
}

}  // namespace kx::kxmap
