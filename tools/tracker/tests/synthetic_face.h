// The generic face (GenericFace) drawn by a pinhole camera,
// turned and placed at will, and a front end that finds it as a script
// says, on grey frames.
// The tests know exactly what angles and distance the picture shows.
#ifndef KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_
#define KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "kx_tracker/face_tracker.h"
#include "kx_tracker/frame_source.h"
#include "kx_tracker/landmark_adapter.h"

namespace kx::tracker::test {

struct Camera {
  int width = 640;
  int height = 480;
  float fov = DefaultFov;
};

struct Placement {
  HeadAngles angles;             // pitch, yaw, roll as the adapter reports them
  double x = 0, y = 0, z = 600;  // the head's origin in camera space, mm
  double depthScale = 1.0;       // the face this much deeper than GenericFace
};

// The landmarks of the face placed so, in the camera's image. Each
// landmark can be moved in the face's own plane before the picture is
// taken: `offsets[i]` in millimetres (x towards the subject's left, y down).
Landmarks DrawFace(const Camera& camera, const Placement& placement,
                   const Point2* offsets = nullptr);

// The point of landmark `i` in the face, mm.
void FacePoint(int i, double& x, double& y, double& z);

// Grey frames, all alike (no cut), `frames` of them.
class GreyFrames : public FrameSource {
 public:
  GreyFrames(size_t frames, int width, int height)
      : FrameSource("grey"), frames_(frames), width_(width), height_(height) {}
  bool Next(cv::Mat& frame) override;
  uint64_t frameCount() const override { return frames_; }
  double framesPerSecond() const override { return 30.0; }

 private:
  size_t frames_;
  int width_;
  int height_;
  size_t given_ = 0;
};

// A front end that finds, frame after frame, the faces of a script: one
// letter a frame, 'f' the generic face in the middle of the picture, 'S'
// the same face beyond the picture's right and lower edges (a head
// position past the record's range, both x and y), '.' none.
class ScriptedFaces : public FaceFinder {
 public:
  ScriptedFaces(std::string script, const Camera& camera)
      : script_(std::move(script)), camera_(camera) {}
  std::optional<FoundFace> Find(const cv::Mat&) override;
  void Search() override {}

 private:
  // The face facing the camera, its origin seen at pixel `at`.
  Placement PlacedAt(Point2 at) const;

  std::string script_;
  Camera camera_;
  size_t next_ = 0;
};

}  // namespace kx::tracker::test

#endif  // KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_
