// Head pose from the tracker's head parameters and the viewport.
#ifndef KX_SOLVE_HEAD_POSE_H_
#define KX_SOLVE_HEAD_POSE_H_

#include "KX_IExpressionMapper.h"
#include "tracking/frame_store.h"

namespace kx {

using HeadPose = KX_HeadPose;

// The pose construction and Reset give: a head at scale 1 on the optical
// axis, facing as in the neutral record.
constexpr HeadPose ResetHeadPose = {0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};

struct Viewport {
  float width;
  float height;
  float fov;  // vertical field of view, radians
};

// tan(fov / 2): half the image height at depth 1. It depends on the viewport
// alone, so a mapper works it out when Start stores the viewport rather than
// on every frame.
float HalfFovTangent(float fov);

// Overwrites all six fields of `pose`, except that a head scale of exactly 0
// (no finite depth) leaves x, y and z as they were. `halfFovTangent` is
// HalfFovTangent(viewport.fov).
void SolveHeadPose(const FrameStore& store, const Viewport& viewport,
                   float halfFovTangent, HeadPose& pose);

}  // namespace kx

#endif  // KX_SOLVE_HEAD_POSE_H_
