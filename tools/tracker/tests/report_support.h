// What the tracker's reports (kx_tracker_figures, kx_rigid_motion_figures,
// kx_mesh_agreement, kx_tracker_cuts) and its tests measure: a front end
// run over a video through kxmap track's loop (RunTracking), with each
// frame's result and face kept, and the few measures read off such runs.
// One home for them, so that a report and a test that print the same
// figure compute it the same way.
#ifndef KX_TOOLS_TRACKER_TESTS_REPORT_SUPPORT_H_
#define KX_TOOLS_TRACKER_TESTS_REPORT_SUPPORT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/track_run.h"

namespace kx::tracker::report {

// The test clip's blink (movie.avi of fetch_test_data.sh): the frames whose
// eyes are closed.
constexpr int ClipBlinkFirst = 34;
constexpr int ClipBlinkLast = 36;

// What one frame of a run handed its outputs.
struct LoggedFrame {
  int32_t code = 0;
  uint64_t timestampUs = 0;
  std::array<float, KX_CHANNEL_COUNT> weights{};
  KX_HeadPose pose{};
  std::optional<FoundFace> face;  // none on a frame without a face
  // The frame's picture's size; empty unless the run kept pictures.
  cv::Size picture;
};

// A whole run: its summary, each frame and each record fed.
struct RunLog {
  TrackSummary summary;
  std::vector<LoggedFrame> frames;
  // Each record fed to the mapper, with its time, in the order fed: the
  // neutral record after each start, then those of the frames with a face.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> records;

  // Frames with a face.
  uint64_t found() const { return summary.frames - summary.lost; }
  // One channel's weight on each frame; throws std::invalid_argument for a
  // name that is not in the catalogue.
  std::vector<double> Channel(const std::string& name) const;
};

// Whether a run hands its frames' pictures to its outputs: a front end
// that holds frames back keeps their pixels only then (FrameSink::
// wantsPictures), so a run that does not need them leaves them.
enum class Pictures : uint8_t { Left, Kept };

// `finder` over every frame of `source` through RunTracking with `options`.
RunLog LogRun(FrameSource& source, FaceFinder& finder,
              const TrackOptions& options = {},
              Pictures pictures = Pictures::Left);
// The same over the file or folder `input`, opened as kxmap track opens it.
RunLog LogRun(const std::string& input, FaceFinder& finder,
              const TrackOptions& options = {});

// The index of the channel `name` in `names` (a catalogue of
// KX_CHANNEL_COUNT names); throws std::invalid_argument when it is not there.
int ChannelIndex(const char* const* names, const std::string& name);

// The inner lips' gap over the distance of the outer eye corners, in the
// front end's own landmarks: the mesh's where the face has one, else dlib's.
double LipGap(const FoundFace& face);
// LipGap of each frame; 0 on a frame without a face.
std::vector<double> LipGaps(const RunLog& run);
// Each channel's largest |weight| over the frames whose record the mapper
// took (KX_RESULT_SUCCESS).
std::array<double, KX_CHANNEL_COUNT> LargestWeights(const RunLog& run);
// The frames whose record the mapper took.
size_t Taken(const RunLog& run);

// The mean and the standard deviation of `v`; 0 for none.
double Mean(const std::vector<double>& v);
double Spread(const std::vector<double>& v);
// Pearson's correlation of two series of the same length; 0 where either
// does not vary.
double Pearson(const std::vector<double>& a, const std::vector<double>& b);
// The values of the test clip's frames outside its blink.
std::vector<double> OutsideClipBlink(const std::vector<double>& v);

// Every frame of `source`, each a copy of its own.
std::vector<cv::Mat> ReadAll(FrameSource& source);

// Frames already read, given in order at `framesPerSecond`; the copies
// Reopen makes share them, so that a frame the run still holds shows in
// its reference count.
class FramesInMemory : public FrameSource {
 public:
  FramesInMemory(std::shared_ptr<const std::vector<cv::Mat>> frames,
                 double framesPerSecond, std::string name = "frames");
  bool Next(cv::Mat& frame) override;
  uint64_t frameCount() const override { return frames_->size(); }
  double framesPerSecond() const override { return framesPerSecond_; }
  std::unique_ptr<FrameSource> Reopen() const override;
  // From the first frame again.
  void Rewind() { next_ = 0; }
  // The frames given so far.
  size_t given() const { return next_; }
  const std::vector<cv::Mat>& frames() const { return *frames_; }

 private:
  std::shared_ptr<const std::vector<cv::Mat>> frames_;
  double framesPerSecond_;
  size_t next_ = 0;
};

// The model files of both front ends, as a report is given them.
struct FrontEndModels {
  std::string dlib;     // dlib's 68-point shape predictor
  std::string meshDir;  // the face mesh's models (kxmap/models)
};

// How often and on what size a front end looks for the face; the
// defaults of kxmap track.
struct Detection {
  int every = DefaultDetectEvery;
  int size = DefaultDetectSize;  // dlib only; 0: the frame as it is
};

// The front ends the reports set side by side, in the order printed.
constexpr const char* FrontEndNames[] = {"dlib", "mesh"};

// The front end `name` (one of FrontEndNames) with `detection`; throws
// std::invalid_argument for another name.
std::unique_ptr<FaceFinder> MakeFrontEnd(const std::string& name,
                                         const FrontEndModels& models,
                                         const Detection& detection = {});

struct FrontEndRun {
  std::string name;
  RunLog log;
};
// Each front end of FrontEndNames in turn over `input`, with its defaults;
// each is gone before the next one loads its models.
std::vector<FrontEndRun> RunEachFrontEnd(const std::string& input,
                                         const FrontEndModels& models,
                                         const TrackOptions& options = {});

// A report's main: `body` on the `arguments` arguments after the program's
// name, its result returned. With another count, "usage: NAME USAGE" on
// standard error and 2; an exception ends it with "NAME: what" and 1.
int ReportMain(int argc, char** argv, const char* name, const char* usage,
               int arguments,
               const std::function<int(const std::vector<std::string>&)>& body);

}  // namespace kx::tracker::report

#endif  // KX_TOOLS_TRACKER_TESTS_REPORT_SUPPORT_H_
