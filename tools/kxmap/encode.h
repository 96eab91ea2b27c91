// CSV of tracker values to a session file: the path by which a user with
// another tracker feeds the mapper.
#ifndef KX_TOOLS_KXMAP_ENCODE_H_
#define KX_TOOLS_KXMAP_ENCODE_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

struct EncodeOptions {
  toolkit::Viewport viewport;
  uint32_t recordVersion = 2;
  // Sets the timestamps of a CSV without a t_us column.
  uint32_t framesPerSecond = 60;
  // Store a value the record cannot hold as the nearest one it can (with a
  // warning) instead of refusing the row.
  bool clamp = false;
};

// Encodes every row of `csv` and writes the session to `outputPath`; returns
// the number of frames. A fault of the CSV throws toolkit::CsvError naming
// its line and column, and leaves nothing under `outputPath`. Warnings about
// clamped values go to `warnings`.
uint64_t EncodeCsv(std::istream& csv, const std::string& outputPath,
                   const EncodeOptions& options, std::ostream& warnings);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_ENCODE_H_
