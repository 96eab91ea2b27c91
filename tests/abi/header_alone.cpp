// The public header on its own, as a C++ host includes it; CTest compiles
// this file as C++11 and C++17 with every warning an error.
#include "KX_IExpressionMapper.h"

int UseHeader(const void* packet, uint32_t size) {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) return KX_RESULT_INVALID_ARGUMENT;
  KX_HeadPose pose;
  int32_t result = mapper->Start(packet, size, 640, 480, 0.7854f);
  if (result == KX_RESULT_SUCCESS) result = mapper->GetHeadPose(&pose);
  KX_IExpressionMapper_Delete(mapper);
  return result;
}
