/*
 * Turns tracker packets into channel weights and a head pose. Start stores the viewport and loads
 * its packet as both reference and current frame; Update replaces only the current frame. After a
 * successful load both run Solve, which reads the frames and writes weights and pose, and the
 * getters hand those out without computing anything. A failed load returns before Solve, so the
 * last results stay.
 */
#include "mapper/expression_mapper.h"

#include <cmath>
#include <cstring>
#include <new>

#include "solve/eye_brow.h"
#include "solve/mouth_blend.h"
#include "solve/mouth_features.h"
#include "tracking/frame_loader.h"

namespace kx {

KX_ExpressionMapper::KX_ExpressionMapper() { Reset(); }

void KX_ExpressionMapper::Reset() {
  // Clears the outputs only; frames, viewport and tangent stay.
  for (float& w : weights) w = 0.0f;
  pose = ResetHeadPose;
}

int32_t KX_ExpressionMapper::Start(const void* packet, uint32_t size,
                                   uint32_t newWidth, uint32_t newHeight,
                                   float newFov) {
  // A NaN or infinite field of view would poison every later pose.
  if (newWidth == 0 || newHeight == 0 || !(newFov >= 0.0f) ||
      std::isinf(newFov)) {
    return KX_RESULT_INVALID_ARGUMENT;
  }
  // Stored before the load, because LoadFrame passes width on to the loader.
  width = static_cast<float>(newWidth);
  height = static_cast<float>(newHeight);
  // The tangent depends on fov alone, and a host restarting with the same
  // camera passes the same bits: keep it then.
  if (std::memcmp(&newFov, &fov, sizeof fov) != 0) {
    halfFovTangent = HalfFovTangent(newFov);
  }
  fov = newFov;
  int32_t result = LoadFrame(packet, size, ReferenceSlot);
  if (result != KX_RESULT_SUCCESS) return result;
  // The same record fills both slots, so the face starts out measured against itself.
  result = LoadFrame(packet, size, CurrentSlot);
  if (result != KX_RESULT_SUCCESS) return result;
  Solve();
  return KX_RESULT_SUCCESS;
}

int32_t KX_ExpressionMapper::Update(const void* packet, uint32_t size) {
  const int32_t result = LoadFrame(packet, size, CurrentSlot);
  if (result != KX_RESULT_SUCCESS) return result;
  Solve();
  return KX_RESULT_SUCCESS;
}

int32_t KX_ExpressionMapper::GetNumChannels() const {
  return static_cast<int32_t>(ChannelCount);
}

const char* const* KX_ExpressionMapper::GetChannelNames() const {
  return ChannelNames;
}

const int32_t* KX_ExpressionMapper::GetChannelIds() const { return ChannelIds; }

const float* KX_ExpressionMapper::GetChannelWeights() const { return weights; }

int32_t KX_ExpressionMapper::GetHeadPose(KX_HeadPose* out) const {
  if (out == nullptr) return KX_RESULT_INVALID_ARGUMENT;
  *out = pose;
  return KX_RESULT_SUCCESS;
}

int32_t KX_ExpressionMapper::LoadFrame(const void* packet, uint32_t size,
                                       FrameSlot slot) {
  return kx::LoadFrame(frames, width, static_cast<const uint8_t*>(packet), size,
                       slot);
}

void KX_ExpressionMapper::SolveHeadPose() {
  // pose goes in with its old values, because a head scale of 0 keeps x, y and z.
  kx::SolveHeadPose(frames, viewport(), halfFovTangent, pose);
}

void KX_ExpressionMapper::SolveEyeBrowChannels() {
  kx::SolveEyeBrowChannels(frames, weights);
}

void KX_ExpressionMapper::SolveMouthChannels() {
  // Fills weights 8 to 17; the eye and brow solver fills 0 to 7, so together they leave no stale
  // weight.
  BlendMouthShapes(ComputeMouthFeatures(frames), weights);
}

// Always all three, in this order; none reads another's output.
void KX_ExpressionMapper::Solve() {
  SolveHeadPose();
  SolveEyeBrowChannels();
  SolveMouthChannels();
}

}  // namespace kx

using kx::KX_ExpressionMapper;

extern "C" {

KX_IExpressionMapper* KX_IExpressionMapper_New(long reserved) {
  if (reserved != 0) return nullptr;
  try {
    // A failed allocation gives null here; the catch keeps a constructor's exception from crossing
    // the C boundary.
    return new (std::nothrow) KX_ExpressionMapper();
  } catch (...) {
    return nullptr;
  }
}

void KX_IExpressionMapper_Delete(KX_IExpressionMapper* mapper) {
  // mapper must come from KX_IExpressionMapper_New; null is allowed, as delete ignores it.
  delete static_cast<KX_ExpressionMapper*>(mapper);
}

}  // extern "C"
