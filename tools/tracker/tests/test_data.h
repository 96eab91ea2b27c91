// Where the tracker's tests find their real pictures (unpacked from Debian
// packages by fetch_test_data.sh) and the landmark model, and the small
// measures that several tests read.
#ifndef KX_TOOLS_TRACKER_TESTS_TEST_DATA_H_
#define KX_TOOLS_TRACKER_TESTS_TEST_DATA_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kx::tracker::test {

std::string DataDir();
inline std::string ClipPath() { return DataDir() + "/movie.avi"; }
inline std::string FacesDir() { return DataDir() + "/faces"; }
inline std::string AstronautPath() { return DataDir() + "/astronaut.png"; }
inline std::string ModelPath() { return KX_TRACKER_MODEL_PATH; }

// Skips the test when a file it reads is not there.
#define KX_REQUIRE_FILE(path)                                    \
  do {                                                           \
    if (!std::filesystem::exists(path))                          \
      GTEST_SKIP() << (path)                                     \
                   << " is missing (run "                        \
                      "tools/tracker/tests/fetch_test_data.sh)"; \
  } while (0)

// Index of the named channel in the catalogue; a test failure if none.
int ChannelIndex(const char* const* names, const char* name);

}  // namespace kx::tracker::test

#endif  // KX_TOOLS_TRACKER_TESTS_TEST_DATA_H_
