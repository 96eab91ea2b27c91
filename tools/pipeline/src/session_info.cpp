/*
 * Summarizes a session in one pass: its time span, the shapes of its records, its neutral entries
 * and what the mapper refused. Shapes are read from the raw bytes, apart from the replay, so a
 * record the mapper refuses is still counted by version and layout. The replay's results are
 * dropped; it runs for its refusal counts, which are taken once the last entry has been fed.
 * Printing works from the gathered summary alone.
 */
#include "kx_pipeline/session_info.h"

#include <algorithm>
#include <cstdio>

#include "kx_pipeline/replay.h"
#include "tracking/byte_reader.h"
#include "tracking/record_layout.h"

namespace kx::pipeline {

RecordShape PeekRecordShape(const uint8_t* record, size_t size) {
  RecordShape shape;
  // Each field is read only when the record is long enough to hold it; otherwise the shape keeps
  // its default.
  if (size >= VersionOffset + 4)
    shape.version = ReadU32Le(record + VersionOffset);
  if (size >= BlockSizeOffset + 4) {
    const uint32_t blockSize = ReadU32Le(record + BlockSizeOffset);
    // A block that is not a whole number of points gives no count, not a rounded one.
    if (blockSize % BytesPerPoint == 0)
      shape.pointCount = blockSize / BytesPerPoint;
  }
  return shape;
}

// The first MaxValues distinct values get an entry each; later ones share `other_`. Which values
// are listed thus depends on order of arrival, not on how common they are.
void ValueCounts::Add(int64_t value) {
  for (size_t i = 0; i < used_; ++i) {
    if (entries_[i].value == value) {
      ++entries_[i].count;
      return;
    }
  }
  if (used_ == MaxValues) {
    ++other_;
    return;
  }
  entries_[used_++] = {value, 1};
}

std::vector<ValueCounts::Entry> ValueCounts::entries() const {
  std::vector<Entry> sorted(entries_, entries_ + used_);
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry& a, const Entry& b) { return a.value < b.value; });
  return sorted;
}

SessionInfo GatherSessionInfo(std::istream& session) {
  toolkit::SessionReader reader(session);
  SessionInfo info;
  info.viewport = reader.viewport();
  Replayer replayer(info.viewport);
  toolkit::SessionRecord record;
  // A fault in the session passes to the caller as an exception, and no partial summary is
  // returned.
  while (reader.Next(record)) {
    // Must come before the frame count goes up, or the first timestamp would never be stored.
    if (info.frames == 0) info.firstTimestampUs = record.timestampUs;
    info.lastTimestampUs = record.timestampUs;
    ++info.frames;
    const RecordShape shape =
        PeekRecordShape(record.bytes.data(), record.bytes.size());
    info.versions.Add(shape.version);
    info.pointCounts.Add(shape.pointCount);
    if (record.neutral) {
      ++info.neutrals;
      // The list stops at its limit while the count goes on; printing shows the difference as
      // "...".
      if (info.neutralEntries.size() < SessionInfo::ListedNeutrals)
        info.neutralEntries.push_back(record.index);
    }
    replayer.Feed(record);
  }
  info.refusals = replayer.refusals();
  return info;
}

namespace {

// "v1: 3, v2: 510, other: 7" from a count table, with `unknown` for the
// value -1.
std::string Counts(const ValueCounts& counts, const char* prefix,
                   const char* suffix, const char* unknown) {
  std::string text;
  for (const ValueCounts::Entry& entry : counts.entries()) {
    if (!text.empty()) text += ", ";
    text += entry.value < 0 ? std::string(unknown)
                            : prefix + std::to_string(entry.value) + suffix;
    text += ": " + std::to_string(entry.count);
  }
  if (counts.other() != 0) {
    text += (text.empty() ? "" : ", ") + std::string("other: ") +
            std::to_string(counts.other());
  }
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
  // "neutrals  3: entries 0, 70, 141", "neutrals  1: entry 0", "neutrals  0"
  out << "neutrals  " << info.neutrals;
  // The first entry brings the wording and later ones a comma; without neutrals the loop prints
  // nothing.
  const char* separator = info.neutrals > 1 ? ": entries " : ": entry ";
  for (const uint32_t entry : info.neutralEntries) {
    out << separator << entry;
    separator = ", ";
  }
  if (info.neutrals > info.neutralEntries.size()) out << ", ...";
  out << "\n";
  // The duration runs from the first stamp to the last, so a single frame gives 0.000 s, and
  // stamps 500000 and 2000000 give 1.500 s. The subtraction is unsigned: the last stamp must not
  // precede the first.
  std::snprintf(
      line, sizeof line, "duration  %.3f s (t_us %llu to %llu)\n",
      static_cast<double>(info.lastTimestampUs - info.firstTimestampUs) / 1e6,
      static_cast<unsigned long long>(info.firstTimestampUs),
      static_cast<unsigned long long>(info.lastTimestampUs));
  out << line;
  out << "versions  " << Counts(info.versions, "v", "", "too short") << "\n";
  out << "layouts   " << Counts(info.pointCounts, "", " points", "unreadable")
      << "\n";
  uint64_t refused = 0;
  for (const auto& entry : info.refusals) refused += entry.second;
  out << "refused   " << (refused == 0 ? "none" : std::to_string(refused))
      << "\n";
  for (const auto& [code, count] : info.refusals) {
    out << "  result " << code << ": " << count << " ("
        << KX_ResultCodeMessage(code) << ")\n";
  }
}

}  // namespace kx::pipeline
