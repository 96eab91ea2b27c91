// Apart from the CSV reader, which the WebAssembly build leaves out: the
// name maps' messages show their text in the same way there too.
#include <string>
#include <string_view>

#include "kx_toolkit/frame_csv.h"

namespace kx::toolkit {

std::string EscapeForMessage(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text.substr(0, MaxCsvEchoBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte > 0x7E) {
      shown += {'\\', 'x', Hex[byte >> 4], Hex[byte & 0xF]};
    } else {
      shown += c;
    }
  }
  if (text.size() > MaxCsvEchoBytes) shown += "...";
  return shown;
}

}  // namespace kx::toolkit
