// The header-free hosts declare the interface's values themselves; they must
// agree with the public header.
#include "abi/abi_types.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "KX_IExpressionMapper.h"

namespace {

TEST(AbiTypes, AgreeWithThePublicHeader) {
  EXPECT_EQ(KX_SESSION_SUCCESS, KX_RESULT_SUCCESS);
  EXPECT_EQ(KX_SESSION_INVALID_ARGUMENT, KX_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(KX_SESSION_NOT_CALIBRATED, KX_RESULT_NOT_CALIBRATED);
  EXPECT_EQ(KX_SESSION_UNSUPPORTED, KX_RESULT_UNSUPPORTED);
  EXPECT_EQ(KX_SESSION_CHANNEL_COUNT, KX_CHANNEL_COUNT);
  // The layout is compared at compile time, so a mismatch stops the build. A header-free host
  // passes its own AbiHeadPose to GetHeadPose, which writes a KX_HeadPose through that pointer; a
  // smaller struct would be overrun and a shifted field would be misread.
  static_assert(sizeof(AbiHeadPose) == sizeof(KX_HeadPose), "pose size");
  static_assert(offsetof(AbiHeadPose, x) == offsetof(KX_HeadPose, x), "x");
  static_assert(offsetof(AbiHeadPose, z) == offsetof(KX_HeadPose, z), "z");
  static_assert(offsetof(AbiHeadPose, roll) == offsetof(KX_HeadPose, roll),
                "roll");
}

}  // namespace
