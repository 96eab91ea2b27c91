// CSV of tracker values to a session file: the path by which a user with
// another tracker feeds the mapper.
#ifndef KX_PIPELINE_ENCODE_H_
#define KX_PIPELINE_ENCODE_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "kx_toolkit/session_file.h"

namespace kx::pipeline {

struct EncodeOptions {
  toolkit::Viewport viewport;
  uint32_t recordVersion = 2;
  // Sets the timestamps of a CSV without a t_us column.
  uint32_t framesPerSecond = 60;
  // Store a value the record cannot hold as the nearest one it can (with a
  // warning) instead of refusing the row.
  bool clamp = false;
};

// Encodes every row of `csv` and writes the whole session to `session`;
// returns the number of frames. A fault of the CSV throws toolkit::CsvError
// naming its line and column, with the session unfinished. Warnings about
// clamped values go to `warnings`.
uint64_t EncodeCsv(std::istream& csv, std::ostream& session,
                   const EncodeOptions& options, std::ostream& warnings);

// Whether the mapper's Start takes this viewport (width and height at least
// 1, a finite field of view that is not negative), as the library judges it.
bool StartAcceptsViewport(const toolkit::Viewport& viewport);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_ENCODE_H_
