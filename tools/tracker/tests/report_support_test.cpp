// The report support on made-up runs and faces: what the reports print and
// the tests judge is read off these, so each measure is checked on values
// whose answer is known, and the run's log on a front end that finds a
// known face on chosen frames.
#include "report_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "synthetic_face.h"

namespace kx::tracker::report {
namespace {

// A catalogue of made-up channel names, "c0" to "c17".
const char* const* MadeUpNames() {
  // Both vectors are built once and live as long as the program. The pointers are the strings' own
  // c_str(), so `names` must be filled first and never changed afterwards.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i)
      n.push_back("c" + std::to_string(i));
    return n;
  }();
  static const std::vector<const char*> pointers = [] {
    std::vector<const char*> p;
    for (const std::string& n : names) p.push_back(n.c_str());
    return p;
  }();
  return pointers.data();
}

// A channel not listed keeps the weight of a fresh LoggedFrame, which the "c1" series below
// expects to be 0. For a channel listed twice the last weight stands.
LoggedFrame Frame(int32_t code, std::vector<std::pair<int, float>> weights) {
  LoggedFrame f;
  f.code = code;
  for (const auto& [channel, w] : weights) f.weights[channel] = w;
  return f;
}

TEST(ReportMeasures, LipGapReadsTheFrontEndsOwnLandmarks) {
  // dlib's: inner lips 6 px apart, outer eye corners 30 px.
  FoundFace dlib;
  dlib.landmarks[62] = {10, 20};
  dlib.landmarks[66] = {10, 26};
  dlib.landmarks[36] = {2, 5};
  dlib.landmarks[45] = {32, 5};
  // The mesh's, with dlib's landmarks left beside it: 10 px over 20 px.
  FoundFace mesh = dlib;
  // The mesh is optional and has to be made before its points are written through `*mesh.mesh`.
  mesh.mesh.emplace();
  (*mesh.mesh)[13] = {50, 60, 0};
  (*mesh.mesh)[14] = {50, 70, 0};
  (*mesh.mesh)[33] = {30, 40, 0};
  (*mesh.mesh)[263] = {50, 40, 0};
  // 6 / 30 is 0.2 and 10 / 20 is 0.5. Read by the dlib landmarks it still carries, the mesh face
  // would give 0.2 again, so 0.5 proves which set was used.
  EXPECT_DOUBLE_EQ(LipGap(dlib), 0.2);
  EXPECT_DOUBLE_EQ(LipGap(mesh), 0.5);

  RunLog run;
  // The middle frame keeps no face and has to give 0.0 rather than be dropped: the gaps stay one a
  // frame, in step with the weights they are correlated with.
  run.frames = {LoggedFrame{}, LoggedFrame{}, LoggedFrame{}};
  run.frames[0].face = dlib;
  run.frames[2].face = mesh;
  EXPECT_EQ(LipGaps(run), (std::vector<double>{0.2, 0.0, 0.5}));
}

TEST(ReportMeasures, LargestWeightsAndTakenCountOnlyTheRecordsTaken) {
  RunLog run;
  run.summary.channelNames = MadeUpNames();
  run.frames = {
      Frame(KX_RESULT_SUCCESS, {{0, -0.7f}, {1, 0.2f}}),
      // Without a face, and refused: the weights are the last ones kept,
      // which no record of this frame gave.
      Frame(NoFaceResult, {{0, 0.9f}, {2, 3.0f}}),
      Frame(KX_RESULT_SUCCESS + 1, {{1, 5.0f}}),
      Frame(KX_RESULT_SUCCESS, {{1, 0.5f}, {17, -0.25f}}),
  };
  // Sizes count without their sign, so -0.7 gives 0.7. The 0.9, 3.0 and 5.0 of the two frames not
  // taken must not show. The values are floats widened to double, since 0.7f and 0.7 differ and
  // the comparison is exact.
  std::array<double, KX_CHANNEL_COUNT> expected{};
  expected[0] = 0.7f;
  expected[1] = 0.5f;
  expected[17] = 0.25f;
  EXPECT_EQ(LargestWeights(run), expected);
  EXPECT_EQ(Taken(run), 2u);
  // Unlike the two measures above, a channel's series has every frame, with the refused one's 5.0
  // too.
  EXPECT_EQ(run.Channel("c1"), (std::vector<double>{0.2f, 0.0, 5.0, 0.5}));
  EXPECT_THROW(run.Channel("MTNoSuchChannel"), std::invalid_argument);
  EXPECT_EQ(ChannelIndex(MadeUpNames(), "c17"), 17);
}

TEST(ReportMeasures, MeanSpreadAndPearsonOfKnownSeries) {
  // The spread divides by the count, not by one less: {1, 2, 3} lies -1, 0 and 1 from its mean,
  // which gives sqrt(2 / 3). Where a series is empty or constant the correlation would be 0 / 0,
  // and 0 is expected in its place.
  const struct {
    const char* what;
    std::vector<double> a, b;
    double mean, spread, r;  // of a, and of a against b
  } cases[] = {
      {"none", {}, {}, 0.0, 0.0, 0.0},
      {"rising together", {1, 2, 3}, {2, 4, 6}, 2.0, std::sqrt(2.0 / 3.0), 1.0},
      {"one against the other",
       {1, 2, 3},
       {3, 2, 1},
       2.0,
       std::sqrt(2.0 / 3.0),
       -1.0},
      {"one constant", {1, 1, 1}, {1, 2, 3}, 1.0, 0.0, 0.0},
      {"half along", {0, 0, 1, 1}, {0, 1, 0, 1}, 0.5, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(Mean(c.a), c.mean);
    EXPECT_DOUBLE_EQ(Spread(c.a), c.spread);
    EXPECT_DOUBLE_EQ(Pearson(c.a, c.b), c.r);
  }
}

TEST(ReportMeasures, OutsideClipBlinkLeavesOutTheBlinkOnly) {
  std::vector<double> frames;
  // Each value is its own index, so the values kept tell which frames were kept.
  for (int i = 0; i < 40; ++i) frames.push_back(i);
  const std::vector<double> kept = OutsideClipBlink(frames);
  std::set<double> expected(frames.begin(), frames.end());
  // Both ends belong to the blink. The set is sorted, so the comparison also holds the kept frames
  // to their order.
  for (int i = ClipBlinkFirst; i <= ClipBlinkLast; ++i) expected.erase(i);
  EXPECT_EQ(kept, std::vector<double>(expected.begin(), expected.end()));
}

// Small grey frames, each `step` levels lighter than the last.
std::shared_ptr<const std::vector<cv::Mat>> Greys(int count, int step) {
  std::vector<cv::Mat> frames;
  // Greys(3, 10) gives levels 100, 110 and 120. Each frame has a buffer of its own, so a data
  // pointer tells which frame was given.
  for (int i = 0; i < count; ++i)
    frames.emplace_back(120, 160, CV_8UC3, cv::Scalar::all(100 + step * i));
  return std::make_shared<const std::vector<cv::Mat>>(std::move(frames));
}

TEST(ReportFrames, HeldFramesComeInOrderAndReopenShares) {
  const auto frames = Greys(3, 10);
  FramesInMemory source(frames, 15.0);
  EXPECT_EQ(source.frameCount(), 3u);
  EXPECT_EQ(source.framesPerSecond(), 15.0);
  cv::Mat frame;
  // One frame is taken before reopening, so a copy that inherited the source's position would
  // start at the second frame and fail below.
  ASSERT_TRUE(source.Next(frame));
  const std::unique_ptr<FrameSource> again = source.Reopen();
  ASSERT_NE(again, nullptr);
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(source.Next(frame));
    EXPECT_EQ(frame.data, (*frames)[i].data) << i;
  }
  EXPECT_FALSE(source.Next(frame));
  // The call that found no frame left is not counted.
  EXPECT_EQ(source.given(), 3u);
  // The copy starts at the first frame, on the same pixels; ReadAll copies.
  ASSERT_TRUE(again->Next(frame));
  EXPECT_EQ(frame.data, (*frames)[0].data);
  // Reading goes on from where `again` stands: one frame is already taken, so two are left and
  // read[0] is the frame at index 1.
  const std::vector<cv::Mat> read = ReadAll(*again);
  ASSERT_EQ(read.size(), 2u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_NE(read[i - 1].data, (*frames)[i].data) << i;
    EXPECT_EQ(cv::norm(read[i - 1], (*frames)[i], cv::NORM_INF), 0.0) << i;
  }
  source.Rewind();
  ASSERT_TRUE(source.Next(frame));
  EXPECT_EQ(frame.data, (*frames)[0].data);
}

TEST(ReportRun, LogsEachFrameItsFaceAndEachRecordFed) {
  const test::Camera camera{160, 120};
  const std::string script = "ff.ff.ff";
  // The face each 'f' of the script finds.
  const std::optional<FoundFace> face =
      test::ScriptedFaces("f", camera).Find(cv::Mat());
  ASSERT_TRUE(face);
  for (const Pictures pictures : {Pictures::Left, Pictures::Kept}) {
    SCOPED_TRACE(pictures == Pictures::Kept ? "pictures kept" : "left");
    // Source and finder each keep their position, so every pass needs new ones. The frame count is
    // the script's length because the finder throws when asked past its last letter.
    test::GreyFrames source(script.size(), camera.width, camera.height);
    test::ScriptedFaces finder(script, camera);
    const RunLog run = LogRun(source, finder, {}, pictures);
    ASSERT_EQ(run.frames.size(), script.size());
    EXPECT_EQ(run.summary.frames, script.size());
    EXPECT_EQ(run.found(), 6u);
    for (size_t i = 0; i < run.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const LoggedFrame& f = run.frames[i];
      // At 30 frames a second, frame 1 is stamped 33333 and frame 2 66667: each is rounded from
      // its index, so no error adds up.
      EXPECT_EQ(f.timestampUs,
                static_cast<uint64_t>(std::llround(i * 1e6 / 30)));
      EXPECT_EQ(f.picture,
                pictures == Pictures::Kept ? cv::Size(160, 120) : cv::Size());
      if (script[i] == '.') {
        EXPECT_FALSE(f.face);
        EXPECT_EQ(f.code, NoFaceResult);
        continue;
      }
      ASSERT_TRUE(f.face);
      EXPECT_EQ(f.code, KX_RESULT_SUCCESS);
      // Exact equality holds because the same letter and camera repeat the same arithmetic.
      for (int k = 0; k < LandmarkCount; ++k) {
        EXPECT_EQ(f.face->landmarks[k].x, face->landmarks[k].x) << k;
        EXPECT_EQ(f.face->landmarks[k].y, face->landmarks[k].y) << k;
      }
    }
    // The neutral record, then one for each frame with a face.
    EXPECT_EQ(run.records.size(), 1u + 6u);
  }
}

TEST(ReportFrontEnds, AnUnknownFrontEndIsRefused) {
  EXPECT_THROW(MakeFrontEnd("opencv", FrontEndModels{}), std::invalid_argument);
}

TEST(ReportMain, ChecksTheArgumentsAndStopsExceptions) {
  // Status 2 is a wrong argument count, 1 an exception caught and printed after the program's
  // name, and 7 the body's own result handed through.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool throws;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {"too few", {"a"}, false, 2, "usage: kx_report A B\n"},
      {"too many", {"a", "b", "c"}, false, 2, "usage: kx_report A B\n"},
      {"as many as asked", {"a", "b"}, false, 7, ""},
      {"an error", {"a", "b"}, true, 1, "kx_report: broken b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> owned = {"kx_report"};
    owned.insert(owned.end(), c.arguments.begin(), c.arguments.end());
    // The pointers are taken only once `owned` is complete, as adding a string could move the
    // others and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    // Stays empty unless the body runs, which is how the usage cases show that it was not called.
    std::vector<std::string> given;
    ::testing::internal::CaptureStderr();
    const int status =
        ReportMain(static_cast<int>(argv.size()), argv.data(), "kx_report",
                   "A B", 2, [&](const std::vector<std::string>& args) {
                     // Kept before the throw, so that the error case can check its arguments too.
                     given = args;
                     if (c.throws)
                       throw std::runtime_error("broken " + args[1]);
                     return 7;
                   });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.says);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(given, c.status == 2 ? std::vector<std::string>{} : c.arguments);
  }
}

}  // namespace
}  // namespace kx::tracker::report
