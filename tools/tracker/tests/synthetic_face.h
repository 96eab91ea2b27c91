// The generic face (GenericFace) drawn by a pinhole camera,
// turned and placed at will.
// The tests know exactly what angles and distance the picture shows.
#ifndef KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_
#define KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_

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

}  // namespace kx::tracker::test

#endif  // KX_TOOLS_TRACKER_TESTS_SYNTHETIC_FACE_H_
