// The one concrete mapper behind KX_IExpressionMapper.
#ifndef KX_MAPPER_EXPRESSION_MAPPER_H_
#define KX_MAPPER_EXPRESSION_MAPPER_H_

#include <cstdint>

#include "KX_IExpressionMapper.h"
#include "solve/channel_catalogue.h"
#include "solve/head_pose.h"
#include "tracking/frame_store.h"

namespace kx {

// Everything a mapper knows lives in these fixed-size fields; it holds no
// pointer to anything outside itself and allocates nothing after creation.
class KX_ExpressionMapper final : public KX_IExpressionMapper {
 public:
  KX_ExpressionMapper();

  void Reset() override;
  int32_t Start(const void* packet, uint32_t size, uint32_t width,
                uint32_t height, float fov) override;
  int32_t Update(const void* packet, uint32_t size) override;
  int32_t GetNumChannels() const override;
  const char* const* GetChannelNames() const override;
  const int32_t* GetChannelIds() const override;
  const float* GetChannelWeights() const override;
  int32_t GetHeadPose(KX_HeadPose* pose) const override;

  // For tests and tools built on the internals.
  const FrameStore& frameStore() const { return frames; }
  Viewport viewport() const { return {width, height, fov}; }

 private:
  int32_t LoadFrame(const void* packet, uint32_t size, FrameSlot slot);
  void SolveHeadPose();
  void SolveEyeBrowChannels();
  void SolveMouthChannels();
  void Solve();

  FrameStore frames;
  float width = 0.0f;
  float height = 0.0f;
  // The stored default is the float of bit pattern 0x3F490FF9 (0.7854), not
  // the float nearest pi / 4.
  float fov = 0.7854f;
  float weights[ChannelCount];
  HeadPose pose;
  // HalfFovTangent(fov), kept beside the viewport so that no frame
  // evaluates the tangent again.
  float halfFovTangent = HalfFovTangent(fov);
};

}  // namespace kx

#endif  // KX_MAPPER_EXPRESSION_MAPPER_H_
