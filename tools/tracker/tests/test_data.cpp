/*
 * Lets KX_TRACKER_DATA override the built-in data folder, and turns the exception for an unknown
 * channel into a test failure and index 0.
 */
#include "test_data.h"

#include <cstdlib>
#include <stdexcept>

#include "report_support.h"

namespace kx::tracker::test {

std::string DataDir() {
  const char* dir = std::getenv("KX_TRACKER_DATA");
  return dir != nullptr ? dir : KX_TRACKER_DATA_DIR;
}

int ChannelIndex(const char* const* names, const char* name) {
  try {
    return report::ChannelIndex(names, name);
  } catch (const std::invalid_argument& e) {
    ADD_FAILURE() << e.what();
    return 0;
  }
}

}  // namespace kx::tracker::test
