// The names a batch gives each input's outputs, and the clashes it refuses.
// Running the children is tested on real inputs by track_batch_test.sh.
#include "kx_tracker/batch_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace kx::tracker {
namespace {

TEST(BatchRun, NamesEachInputsOutputsAfterIt) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / "take.2").string();
  std::filesystem::create_directories(folder);
  struct Case {
    int line;
    std::string input;
    std::string name;
  };
  const Case cases[] = {
      {__LINE__, "clips/talk.mp4", "talk"},
      {__LINE__, "talk.mp4", "talk"},
      {__LINE__, "clips/talk.final.avi", "talk.final"},
      {__LINE__, "clips/frames/", "frames"},  // a folder that is not there
      {__LINE__, folder, "take.2"},           // a folder keeps its dots
      {__LINE__, folder + "/", "take.2"},
      {__LINE__, folder + "/.", "take.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(OutputName(c.input), c.name);
  }
  std::filesystem::remove(folder);
}

TEST(BatchRun, RefusesTwoInputsOfTheSameName) {
  struct Case {
    int line;
    std::vector<std::string> inputs;
    const char* clash;  // the message, or null where the names differ
  };
  const Case cases[] = {
      {__LINE__, {"a.mp4", "b.mp4", "c/a.b.avi"}, nullptr},
      {__LINE__, {"a.mp4", "a.mp4"}, "a.mp4 and a.mp4 would both write a.*"},
      {__LINE__,
       {"x/talk.mp4", "b.mp4", "y/talk.mp4"},
       "x/talk.mp4 and y/talk.mp4 would both write talk.*"},
      {__LINE__,
       {"talk.mp4", "talk.avi"},
       "talk.mp4 and talk.avi would both write talk.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.clash == nullptr) {
      EXPECT_EQ(OutputNames(c.inputs).size(), c.inputs.size());
      continue;
    }
    try {
      OutputNames(c.inputs);
      ADD_FAILURE() << "no clash found";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.clash);
    }
  }
}

}  // namespace
}  // namespace kx::tracker
