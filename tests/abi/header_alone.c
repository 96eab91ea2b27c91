/* The public header on its own, as a C host includes it; CTest compiles
   this file as C89 and C99 with every warning an error. */
#include "KX_IExpressionMapper.h"

int UseHeader(KX_IExpressionMapper* mapper, const void* packet, uint32_t size) {
  KX_HeadPose pose;
  int32_t result =
      KX_IExpressionMapper_Start(mapper, packet, size, 640, 480, 0.7854f);
  if (result == KX_RESULT_SUCCESS) {
    result = KX_IExpressionMapper_GetHeadPose(mapper, &pose);
  }
  return result == KX_RESULT_SUCCESS &&
         KX_IExpressionMapper_GetNumChannels(mapper) == KX_CHANNEL_COUNT;
}
