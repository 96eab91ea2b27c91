/*
 * Copies a session entry by entry until its end or a faulty entry, whose error is returned, not
 * thrown; `goodBytes` moves on only after an entry is appended, marking the last good one's end.
 */
#include "kx_pipeline/session_repair.h"

namespace kx::pipeline {

RepairResult RepairSession(std::istream& in, std::ostream& out) {
  toolkit::SessionReader reader(in);
  toolkit::SessionWriter writer(out, reader.viewport(), reader.version());
  RepairResult result;
  result.goodBytes = reader.offset();
  toolkit::SessionRecord record;
  try {
    while (reader.Next(record)) {
      writer.Append(record.timestampUs, record.bytes, record.neutral);
      ++result.entries;
      result.goodBytes = reader.offset();
    }
  } catch (const toolkit::SessionError& e) {
    result.fault = e;
  }
  writer.Finish();
  return result;
}

}  // namespace kx::pipeline
