// A mapper made through the exported factory, released by the exported
// destroy function, with helpers that state a test's calls in one line.
#ifndef KX_TESTS_SUPPORT_MAPPER_HANDLE_H_
#define KX_TESTS_SUPPORT_MAPPER_HANDLE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "abi/session_channels.h"
#include "support/record_builder.h"

namespace kx::test {

// Catalogue index of the channel called `name`, from the tests' list of the
// catalogue; an unknown name fails the test.
inline uint32_t ChannelNamed(std::string_view name) {
  for (uint32_t i = 0; i < KX_SESSION_CHANNEL_COUNT; ++i) {
    if (name == SessionChannelNames[i]) return i;
  }
  ADD_FAILURE() << "no channel named " << name;
  return 0;
}

class MapperHandle {
 public:
  MapperHandle() : mapper_(KX_IExpressionMapper_New(0)) {}
  ~MapperHandle() { KX_IExpressionMapper_Delete(mapper_); }
  MapperHandle(const MapperHandle&) = delete;
  MapperHandle& operator=(const MapperHandle&) = delete;

  KX_IExpressionMapper* operator->() const { return mapper_; }
  KX_IExpressionMapper* get() const { return mapper_; }

  int32_t Start(const std::vector<uint8_t>& record, uint32_t width = TestWidth,
                uint32_t height = TestHeight, float fov = 0.7854f) {
    return mapper_->Start(record.data(), static_cast<uint32_t>(record.size()),
                          width, height, fov);
  }
  int32_t Update(const std::vector<uint8_t>& record) {
    return mapper_->Update(record.data(), static_cast<uint32_t>(record.size()));
  }
  float Weight(uint32_t index) const {
    return mapper_->GetChannelWeights()[index];
  }
  float Weight(std::string_view channel) const {
    return Weight(ChannelNamed(channel));
  }
  std::vector<float> Weights() const {
    const float* w = mapper_->GetChannelWeights();
    return std::vector<float>(w, w + KX_CHANNEL_COUNT);
  }
  KX_HeadPose Pose() const {
    KX_HeadPose pose;
    EXPECT_EQ(mapper_->GetHeadPose(&pose), KX_RESULT_SUCCESS);
    return pose;
  }

 private:
  KX_IExpressionMapper* mapper_;
};

// Bit pattern of a float, for results that must be exact.
inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The six pose fields in copy-out order.
inline std::vector<float> PoseValues(const KX_HeadPose& p) {
  return {p.x, p.y, p.z, p.pitch, p.yaw, p.roll};
}

}  // namespace kx::test

#endif  // KX_TESTS_SUPPORT_MAPPER_HANDLE_H_
