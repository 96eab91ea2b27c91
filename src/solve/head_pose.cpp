#include "solve/head_pose.h"

#include <cmath>

namespace kx {
namespace {

enum HeadParam : TrackParamId {
  HeadImageX = 4,
  HeadImageY = 5,
  HeadScale = 6,
  HeadPitch = 60,
  HeadYaw = 61,
  HeadRoll = 62,
};

template <TrackParamId Id>
float Current(const FrameStore& store) {
  return ReadParam<Id>(store, CurrentSlot);
}

template <TrackParamId Id>
float AngleChange(const FrameStore& store) {
  return Current<Id>(store) - ReadParam<Id>(store, ReferenceSlot);
}

}  // namespace

// In double, rounded once to float: a float tan differs in the last bit
// between math libraries (glibc, emscripten's), and the module must give
// the native library's values bit for bit.
float HalfFovTangent(float fov) {
  return static_cast<float>(std::tan(static_cast<double>(fov * 0.5f)));
}

void SolveHeadPose(const FrameStore& store, const Viewport& viewport,
                   float halfFovTangent, HeadPose& pose) {
  const float s = Current<HeadScale>(store);
  // Offsets from the image centre over the height: pixels are square and
  // fov spans the height.
  const float invHeight = 1.0f / viewport.height;
  const float u =
      (Current<HeadImageX>(store) - viewport.width * 0.5f) * invHeight;
  const float v =
      (Current<HeadImageY>(store) - viewport.height * 0.5f) * invHeight;
  if (s != 0.0f) {
    const float z = -1.0f / s;
    // The extent the image height spans at the head's depth.
    const float d = z * halfFovTangent * -2.0f;
    pose.x = u * d;
    pose.y = v * d;
    pose.z = z;
  }
  // The offset from the optical axis, times fov, estimates the angle of the
  // ray to the head; it corrects pitch and yaw with opposite signs.
  pose.pitch = AngleChange<HeadPitch>(store) - v * viewport.fov;
  pose.yaw = u * viewport.fov + AngleChange<HeadYaw>(store);
  pose.roll = AngleChange<HeadRoll>(store);
}

}  // namespace kx
