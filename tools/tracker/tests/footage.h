// Harder footage for the tracker's tests and benchmarks, made at run time
// from the test clip rather than kept in the repository.
#ifndef KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_
#define KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kx::tracker::test {

// The clip `times` over, as Motion JPEG (.avi). False when it cannot.
bool LoopClip(const std::string& clip, const std::string& out, size_t times);
// The clip scaled to `width` x `height` and looped to `frames` frames, as
// MPEG-4 Part 2 (.mp4).
bool ScaleClip(const std::string& clip, const std::string& out, int width,
               int height, size_t frames);
// One shot of MultiShot's video.
struct Shot {
  std::string what;
  size_t first = 0;  // its first frame
  size_t frames = 0;
  bool newFace = false;  // not the face of the shot before, in its place
};
// The multi-shot video, 320 x 240 as Motion JPEG (.avi): the talking
// clip, the clip again from a later frame (a cut to the same face in its
// place), its mirror, the clip scaled down to a corner, the still
// `portrait` (the astronaut) and `face` (the man on the right of dlib's
// example 2008_001322.jpg), each drifting slowly, as a held camera does), and
// the clip once more, joined by hard cuts. Empty when it cannot.
std::vector<Shot> MultiShot(const std::string& clip,
                            const std::string& portrait,
                            const std::string& face, const std::string& out);
// A grey PNG of `width` x `height`, written row by row, so that a picture
// too large to decode stays small on disk and in the writer's memory.
bool WriteBlankPng(const std::string& out, uint32_t width, uint32_t height);

// The rigid-motion video: an unchanging real face (a portrait) turned in the
// image plane, scaled and moved, each along a sine of its own period, so
// that every mix of the three comes by. Nothing in the face moves, so every
// expression channel read from it is an error of the front end.
struct RigidMotion {
  double roll = 0;    // radians, clockwise in the image
  double scale = 1;   // of the portrait's face
  double shiftX = 0;  // of the face from the frame's centre, pixels
  double shiftY = 0;
};
// The frame size of the video, and how far each motion goes: +-25 degrees,
// +-25 % and +-15 % of the frame.
constexpr int RigidFrameWidth = 640;
constexpr int RigidFrameHeight = 480;
constexpr double RigidMaxRoll = 25.0 * 3.14159265358979323846 / 180.0;
constexpr double RigidMaxScaleChange = 0.25;
constexpr double RigidMaxShift = 0.15;
// Which of the three motions a video shows: all, or one alone. A still
// photograph turned in the image plane shows what a head turned so does;
// moved about the frame or nearer and farther it does not (a head shows a
// little of its side off the camera's axis, a flat picture none), so the
// roll alone is the motion that a real head makes the same.
enum class RigidMotions : uint8_t { All, Roll, Scale, Shift };
// The name kx_make_footage takes for `motions` ("all", "roll", "scale",
// "shift"), and back; nothing for another name.
const char* NameOf(RigidMotions motions);
std::optional<RigidMotions> RigidMotionsNamed(const std::string& name);
// The motion of frame `frame` of a video of `frames` frames.
RigidMotion RigidMotionAt(size_t frame, size_t frames,
                          RigidMotions motions = RigidMotions::All);
// Where `m` puts each pixel of the portrait in the frame.
cv::Matx23d RigidMotionMap(const RigidMotion& m);
// One frame of the video: the portrait (the astronaut's, BGR) moved by `m`.
cv::Mat RigidMotionFrame(const cv::Mat& portrait, const RigidMotion& m);
// The portrait moved by RigidMotionAt in each of `frames` frames, as Motion
// JPEG (.avi) at 30 frames a second. False when it cannot.
bool RigidMotionClip(const std::string& portrait, const std::string& out,
                     size_t frames, RigidMotions motions = RigidMotions::All);

}  // namespace kx::tracker::test

#endif  // KX_TOOLS_TRACKER_TESTS_FOOTAGE_H_
