// The reader thread and its queue on made-up sources whose frames carry
// their own number: a file hands on every frame in order, a camera only its
// newest ones, errors arrive after the frames before them, and the reader
// stops when the pipeline goes, wherever it waits. Plus the camera's
// requests and report, which need no camera, and the grey copy the tracker
// makes of each frame.
#include "kx_tracker/frame_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "kx_tracker/face_models.h"
#include "kx_tracker/track_run.h"

namespace kx::tracker {
namespace {

using std::chrono::milliseconds;

// Frames numbered 0, 1, ... up to `count`, each taking `period` to grab;
// `failAt` throws instead of giving that frame.
class CountingSource : public FrameSource {
 public:
  CountingSource(int count, milliseconds period, bool live, int failAt = -1)
      : FrameSource("counting"),
        count_(count),
        period_(period),
        live_(live),
        failAt_(failAt) {}

  bool Next(cv::Mat& frame) override {
    std::this_thread::sleep_for(period_);
    const int n = next_.load();
    if (n == failAt_)
      throw std::runtime_error("counting: frame " + std::to_string(n) +
                               " is broken");
    if (n >= count_) return false;
    frame = cv::Mat(1, 1, CV_32SC1, cv::Scalar(n));
    MarkGrabbed();
    next_ = n + 1;
    return true;
  }
  uint64_t frameCount() const override { return live_ ? 0 : count_; }
  double framesPerSecond() const override { return 30.0; }
  bool isLive() const override { return live_; }

  // Frames grabbed so far; read by the test while the reader runs.
  int grabbed() const { return next_.load(); }

 private:
  const int count_;
  const milliseconds period_;
  const bool live_;
  const int failAt_;
  std::atomic<int> next_{0};
};

int Number(const cv::Mat& frame) { return frame.at<int32_t>(0, 0); }

struct Pipeline {
  CountingSource* counting;  // owned by `source`
  std::unique_ptr<FrameSource> source;
};
Pipeline Start(int count, milliseconds period, bool live, int failAt = -1) {
  auto counting = std::make_unique<CountingSource>(count, period, live, failAt);
  Pipeline p{counting.get(), nullptr};
  p.source = ReadInBackground(std::move(counting));
  return p;
}

TEST(FramePipeline, FileGivesEveryFrameInOrderAndReadsAheadOnlySoFar) {
  constexpr int Count = 60;
  Pipeline p = Start(Count, milliseconds(0), false);
  cv::Mat frame;
  for (int i = 0; i < Count; ++i) {
    // A slow tracker now and then: the reader fills the queue and waits.
    if (i % 10 == 0) std::this_thread::sleep_for(milliseconds(20));
    const int ahead = p.counting->grabbed();
    ASSERT_TRUE(p.source->Next(frame)) << i;
    ASSERT_EQ(Number(frame), i);
    // The queue, plus the one frame the reader holds while it waits.
    EXPECT_LE(ahead - i, static_cast<int>(FileQueueFrames) + 1) << i;
  }
  EXPECT_FALSE(p.source->Next(frame));
  EXPECT_FALSE(p.source->Next(frame));  // the end stays the end
  EXPECT_EQ(p.source->dropped(), 0u);
}

TEST(FramePipeline, CameraGivesOnlyItsNewestFrames) {
  // A camera at 2 ms a frame, a tracker at 10 ms a frame.
  constexpr int Count = 150;
  Pipeline p = Start(Count, milliseconds(2), true);
  cv::Mat frame;
  int last = -1, taken = 0;
  while (p.source->Next(frame)) {
    const int n = Number(frame);
    // At most one frame behind: the reader may be holding one more that it
    // has grabbed but not yet queued.
    EXPECT_GE(n, p.counting->grabbed() - 2);
    EXPECT_GT(n, last);
    last = n;
    ++taken;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(last, Count - 1);  // the last frame is never stale
  EXPECT_EQ(taken + p.source->dropped(), static_cast<uint64_t>(Count));
  EXPECT_GT(p.source->dropped(), static_cast<uint64_t>(Count / 2));
}

TEST(FramePipeline, ErrorsArriveAfterTheFramesBeforeThem) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "camera" : "file");
    Pipeline p = Start(100, milliseconds(1), live, 5);
    // A slow first frame: the error comes while frames still wait.
    std::this_thread::sleep_for(milliseconds(30));
    cv::Mat frame;
    int last = -1;
    try {
      while (p.source->Next(frame)) last = Number(frame);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "counting: frame 5 is broken");
    }
    // A file loses none of them; a camera at least keeps the newest.
    EXPECT_EQ(last, 4);
  }
}

TEST(FramePipeline, StopsTheReaderWhereverItWaits) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "camera" : "file");
    // A file's reader waiting for room; a camera's grabbing on and on.
    auto p = std::make_shared<Pipeline>(Start(100000, milliseconds(1), live));
    cv::Mat frame;
    ASSERT_TRUE(p->source->Next(frame));
    std::this_thread::sleep_for(milliseconds(20));
    // The pipeline goes on a thread of the test's, which gives up on it
    // after a while rather than hang.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::thread closing([p = std::move(p), gone]() mutable {
      p.reset();
      *gone = true;
    });
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*gone && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (*gone) {
      closing.join();
    } else {
      closing.detach();
      ADD_FAILURE() << "the reader did not stop";
    }
  }
}

TEST(FramePipeline, PassesOnWhatTheSourceIs) {
  // Frames grabbed at about 20, 40 and 60 ms.
  Pipeline p = Start(3, milliseconds(20), false);
  EXPECT_EQ(p.source->name(), "counting");
  EXPECT_EQ(p.source->frameCount(), 3u);
  EXPECT_FALSE(p.source->isLive());
  EXPECT_TRUE(p.source->consecutive());
  // The grab time travels with its frame, not with the reader: once the
  // reader has grabbed all three, each frame read still gives its own grab
  // time, 20 ms or more after the one before (the source sleeps between
  // grabs, and a sleep never ends early, however loaded the machine).
  for (int wait = 0; p.counting->grabbed() < 3 && wait < 400; ++wait)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(p.counting->grabbed(), 3);
  cv::Mat frame;
  std::vector<std::chrono::steady_clock::time_point> grabbed;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.source->Next(frame));
    EXPECT_EQ(Number(frame), i);
    grabbed.push_back(p.source->grabbedAt());
  }
  EXPECT_GE(grabbed[1] - grabbed[0], milliseconds(20));
  EXPECT_GE(grabbed[2] - grabbed[1], milliseconds(20));
}

TEST(CameraRequest, SizeIsTwoPositiveWholeNumbers) {
  struct Case {
    const char* text;
    int width, height;  // 0: refused
  };
  const Case cases[] = {
      {"640x480", 640, 480}, {"1280X720", 1280, 720}, {"1x1", 1, 1},
      {"640", 0, 0},         {"x480", 0, 0},          {"640x", 0, 0},
      {"0x480", 0, 0},       {"640x-480", 0, 0},      {"640 x 480", 0, 0},
      {"6.4x4.8", 0, 0},     {"999999x480", 0, 0},    {"640x480x3", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto size = ParseFrameSize(c.text);
    if (c.width == 0) {
      EXPECT_FALSE(size.has_value());
    } else {
      ASSERT_TRUE(size.has_value());
      EXPECT_EQ(size->first, c.width);
      EXPECT_EQ(size->second, c.height);
    }
  }
}

TEST(CameraRequest, ReportSaysWhatTheDeviceGivesAndWhatWasAsked) {
  struct Case {
    CameraRequest asked;
    int width, height;
    double fps;
    const char* says;
  };
  const Case cases[] = {
      {{}, 640, 480, 30, "640 x 480 at 30 fps"},
      {{640, 480, 30}, 640, 480, 30, "640 x 480 at 30 fps"},
      {{640, 480, 30}, 640, 480, 29.97, "640 x 480 at 29.97 fps"},
      {{1280, 720, 0}, 640, 480, 30, "640 x 480 at 30 fps (asked 1280 x 720)"},
      {{0, 0, 60}, 640, 480, 30, "640 x 480 at 30 fps (asked 60 fps)"},
      {{1280, 720, 60},
       640,
       480,
       30,
       "640 x 480 at 30 fps (asked 1280 x 720 at 60 fps)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeCamera(c.asked, c.width, c.height, c.fps), c.says);
  }
}

TEST(CameraRequest, MissingCameraIsNamed) {
  try {
    FrameSource::OpenCamera(99, {640, 480, 30});
    FAIL() << "a camera 99";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/dev/video99: cannot open the camera");
  }
}

TEST(TrackDetection, PicturesAreSearchedWholeAndVideosFollowed) {
  TrackerSettings chosen;
  chosen.detectEvery = 7;
  chosen.detectSize = 200;
  class Pictures : public CountingSource {
   public:
    Pictures() : CountingSource(1, milliseconds(0), false) {}
    bool consecutive() const override { return false; }
  };
  const TrackerSettings pictures = DetectionFor(Pictures(), chosen);
  EXPECT_EQ(pictures.detectEvery, 1);
  EXPECT_EQ(pictures.detectSize, 0);
  const TrackerSettings video =
      DetectionFor(CountingSource(1, milliseconds(0), false), chosen);
  EXPECT_EQ(video.detectEvery, 7);
  EXPECT_EQ(video.detectSize, 200);
}

TEST(TrackLatency, MedianAndMaximum) {
  EXPECT_EQ(Latency({}).medianMs, 0.0);
  EXPECT_EQ(Latency({3, 1, 2}).medianMs, 2.0);
  EXPECT_EQ(Latency({4, 1, 3, 2}).medianMs, 2.5);
  EXPECT_EQ(Latency({4, 1, 3, 2}).maxMs, 4.0);
}

// The tracker's grey copy of each frame: a grey 8-bit frame is read where
// it is; any other is converted into the buffer, whose pixels the next
// frame of its size reuses. The caller's frames are never written.
TEST(GreyFrame, ConvertsIntoTheBufferAndLeavesTheFramesAlone) {
  cv::Mat buffer;
  // BGR (10, 20, 30): 0.114 x 10 + 0.587 x 20 + 0.299 x 30 = 21.85.
  const cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat first = ToGrey(bgr, buffer);
  ASSERT_EQ(first.type(), CV_8UC1);
  ASSERT_EQ(first.data, buffer.data);
  EXPECT_EQ(first.at<uchar>(3, 5), 22);
  const uchar* pixels = buffer.data;

  const cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(200));
  EXPECT_EQ(ToGrey(grey, buffer).data, grey.data);
  const cv::Mat black = ToGrey(cv::Mat(4, 6, CV_8UC3, cv::Scalar(0)), buffer);
  EXPECT_EQ(black.data, pixels);
  EXPECT_EQ(cv::countNonZero(black), 0);
  EXPECT_EQ(cv::countNonZero(grey != 200), 0);

  const cv::Mat bgra(4, 6, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  EXPECT_EQ(ToGrey(bgra, buffer).at<uchar>(0, 0), 22);
  const cv::Mat deep(4, 6, CV_16UC1, cv::Scalar(7 * 256));
  const cv::Mat eight = ToGrey(deep, buffer);
  EXPECT_EQ(eight.type(), CV_8UC1);
  EXPECT_EQ(eight.at<uchar>(0, 0), 7);
  EXPECT_EQ(deep.at<uint16_t>(0, 0), 7 * 256);
}

}  // namespace
}  // namespace kx::tracker
