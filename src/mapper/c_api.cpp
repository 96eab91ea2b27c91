// The operations as plain C functions over the same object, for hosts that
// cannot call a C++ virtual interface.
#include "KX_IExpressionMapper.h"

extern "C" {

void KX_IExpressionMapper_Reset(KX_IExpressionMapper* mapper) {
  // A null handle is ignored, as there is no result to report it with.
  if (mapper != nullptr) mapper->Reset();
}

int32_t KX_IExpressionMapper_Start(KX_IExpressionMapper* mapper,
                                   const void* packet, uint32_t size,
                                   uint32_t width, uint32_t height, float fov) {
  // The virtual call needs an object, so null is caught here; the other arguments pass through
  // unchecked for Start to judge.
  if (mapper == nullptr) return KX_RESULT_INVALID_ARGUMENT;
  return mapper->Start(packet, size, width, height, fov);
}

int32_t KX_IExpressionMapper_Update(KX_IExpressionMapper* mapper,
                                    const void* packet, uint32_t size) {
  if (mapper == nullptr) return KX_RESULT_INVALID_ARGUMENT;
  return mapper->Update(packet, size);
}

int32_t KX_IExpressionMapper_GetNumChannels(
    const KX_IExpressionMapper* mapper) {
  // Zero channels for a null mapper keeps a host's loop from running, so the null arrays the
  // getters below return are not indexed.
  return mapper != nullptr ? mapper->GetNumChannels() : 0;
}

const char* const* KX_IExpressionMapper_GetChannelNames(
    const KX_IExpressionMapper* mapper) {
  return mapper != nullptr ? mapper->GetChannelNames() : nullptr;
}

const int32_t* KX_IExpressionMapper_GetChannelIds(
    const KX_IExpressionMapper* mapper) {
  return mapper != nullptr ? mapper->GetChannelIds() : nullptr;
}

const float* KX_IExpressionMapper_GetChannelWeights(
    const KX_IExpressionMapper* mapper) {
  // The pointer leads to the mapper's own array, not a copy: a later Reset, Start or Update
  // changes the values behind it, and it dies with the mapper.
  return mapper != nullptr ? mapper->GetChannelWeights() : nullptr;
}

int32_t KX_IExpressionMapper_GetHeadPose(const KX_IExpressionMapper* mapper,
                                         KX_HeadPose* pose) {
  if (mapper == nullptr) return KX_RESULT_INVALID_ARGUMENT;
  return mapper->GetHeadPose(pose);
}

}  // extern "C"
