// The tracking loop: frames in, one face found per frame, its record built
// and fed to one mapper as a host would (Start on the neutral frame, Update
// on every other frame with a face), one result per frame out.
#ifndef KX_TRACKER_TRACK_RUN_H_
#define KX_TRACKER_TRACK_RUN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_faces/face_change.h"
#include "kx_faces/shot_cut.h"
#include "kx_outputs/frame_sink.h"
#include "kx_pipeline/live_starts.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/output_shaper.h"
#include "kx_toolkit/session_file.h"
#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker {

using toolkit::NoFaceResult;

enum class Recalibration : uint8_t { Auto, Never };

struct TrackOptions {
  float fov = DefaultFov;  // vertical field of view, radians
  // The neutral record is the median of `neutralFrames` frames (0: half a
  // second of them, DefaultNeutralFrames) around this frame; -1: of the
  // first frames with a face.
  int64_t neutralFrame = -1;
  uint32_t neutralFrames = 0;
  uint64_t maxFrames = 0;  // stop after this many frames; 0: all
  // Whether the mapper starts again on another face: where a cut (or a
  // loss longer than `lossHoldUs`) is followed by a face that the judge
  // (kx_faces/face_change.h) does not take for the calibrated one, on a
  // neutral window of the first frames with a face from the cut on.
  Recalibration recalibrate = Recalibration::Auto;
  // A frame whose shot-change score (kx_faces/shot_cut.h) is above this
  // follows a cut: the face is searched for afresh, and judged.
  double cutThreshold = faces::DefaultCutThreshold;
  // A face lost longer than this, when found again, is judged as after a
  // cut: the last output holds this long (toolkit::ShaperOptions).
  uint64_t lossHoldUs = toolkit::ShaperOptions{}.holdUs;
  // Hears the source's notices as they come (a picture that could not be
  // read, a file that ended early); none when empty.
  std::function<void(const std::string&)> warn;
};

// Grab to row: from the moment a frame was taken from the source to the
// moment its row was handed on, in milliseconds.
struct LatencySummary {
  double medianMs = 0.0;
  double maxMs = 0.0;
};
LatencySummary Latency(std::vector<double> ms);

struct TrackSummary {
  uint64_t frames = 0;
  uint64_t lost = 0;  // frames without a face (unfitted ones included)
  // Frames whose landmarks no head pose fitted, or whose face was turned
  // too far to be seen from the front (Frontalise).
  uint64_t unfitted = 0;
  uint64_t saturated =
      0;  // frames whose record could not hold a value as given
  std::map<int32_t, uint64_t> refusals;  // by the mapper, by result code
  toolkit::Viewport viewport;
  const char* const* channelNames = nullptr;
  double seconds = 0.0;  // from the start of the run to its last row
  uint64_t dropped = 0;  // stale camera frames skipped (FrameSource::dropped)
  LatencySummary latency;
  // The frames on which another face was seen and the mapper started again
  // (none with Recalibration::Never): the first face found after a cut, or
  // where a face lost longer than the hold came back.
  std::vector<uint64_t> recalibrations;
  // The frames that follow a cut (the score above the threshold).
  std::vector<uint64_t> cuts;
  // Each judging of the face found after a cut or a long loss, as the
  // start rules gave it.
  std::vector<pipeline::LiveStarts::Verdict> judged;
  uint64_t skipped = 0;  // pictures that could not be read (no face)
  // The frames the file announced, when it ended early; 0 otherwise.
  uint64_t endedShortOf = 0;
};

// `settings` as they suit `source` when the user chose no detection
// settings: pictures need not show the same face one after the other, so
// each is searched whole, as it is (detect every frame, full size).
TrackerSettings DetectionFor(const FrameSource& source,
                             TrackerSettings settings);

// Tracks every frame of `source` into `sink` through one MapperDriver: the
// viewport once the first frame is read, each frame in order (with its
// picture where `sink` wants pictures), and each record fed, the neutral
// record after each start; a
// session of those records replays to the same results. Only a neutral of
// one frame, the first with a face, is not repeated: Start on it gives
// that frame's result. After a cut the face is searched for afresh (no
// frame carries landmarks fitted where the last face was), and from the
// first face found the frames wait until the judge has read JudgedFrames
// frames of it (or three times that many frames have come): another face
// starts the mapper again (unless Recalibration::Never) from that first
// face, on a neutral window from there; the same face goes on as before. The
// mapper starts once the neutral window has closed (or the input ended with at
// least one of its frames); the frames before that wait, without their pixels
// (a file's are read again for the outputs that draw them, a camera's are
// kept as a small grey copy), so that the wait's memory grows neither
// with its length nor with the resolution. `stop`, polled before
// each frame, ends the run early (a camera). Throws std::runtime_error when
// the neutral frame is past the end or shows no face, and passes on the
// errors of the source and the adapter.
TrackSummary RunTracking(FrameSource& source, FaceFinder& tracker,
                         const TrackOptions& options, outputs::FrameSink& sink,
                         const std::function<bool()>& stop = {});

}  // namespace kx::tracker

namespace kx::outputs {

// A tracked frame's picture, for the outputs that draw it.
struct FramePicture {
  const cv::Mat* image = nullptr;
  const tracker::FoundFace* face = nullptr;  // null without a face
};

}  // namespace kx::outputs

#endif  // KX_TRACKER_TRACK_RUN_H_
