// `kxmap repair`: the good part of a session that was cut off (a crash, a
// kill, a full disk) or damaged, as a complete session.
#ifndef KX_PIPELINE_SESSION_REPAIR_H_
#define KX_PIPELINE_SESSION_REPAIR_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>

#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

struct RepairResult {
  uint64_t entries = 0;    // entries written: every one before the fault
  uint64_t goodBytes = 0;  // where the last of them ends in the input
  // Where and why the input stops being good; none for a whole session.
  std::optional<toolkit::SessionError> fault;
};

// Reads `in` up to its first fault and writes its viewport and every entry
// before the fault, byte for byte, as a complete session to `out` (the
// format-1 header, then the end marker): a whole session is written as it
// was. Throws toolkit::SessionError when the header itself is at fault, and
// std::runtime_error when `out` fails.
RepairResult RepairSession(std::istream& in, std::ostream& out);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_SESSION_REPAIR_H_
