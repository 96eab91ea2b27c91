// A host built outside the library's tree against an installed copy. It
// prints the version it was built with and the channel catalogue, and checks
// that both the C++ interface and the C functions answer from the installed
// library; it exits with 1 if any answer is wrong.
#include <KX_IExpressionMapper.h>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kx_consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  std::printf(
      "kx_expression_mapper %d.%d.%d\n", KX_EXPRESSION_MAPPER_VERSION_MAJOR,
      KX_EXPRESSION_MAPPER_VERSION_MINOR, KX_EXPRESSION_MAPPER_VERSION_PATCH);

  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) {
    std::fprintf(stderr, "kx_consumer: KX_IExpressionMapper_New failed\n");
    return 1;
  }

  // The virtual interface: the catalogue and the reset pose.
  const int count = mapper->GetNumChannels();
  Check(count == KX_CHANNEL_COUNT, "GetNumChannels is not KX_CHANNEL_COUNT");
  const char* const* names = mapper->GetChannelNames();
  const int32_t* ids = mapper->GetChannelIds();
  for (int i = 0; i < count; ++i) {
    std::printf("%2d %-16s id %d\n", i, names[i], ids[i]);
  }
  Check(std::strcmp(names[0], "MTEyeClose") == 0,
        "channel 0 is not MTEyeClose");
  KX_HeadPose pose;
  Check(mapper->GetHeadPose(&pose) == KX_RESULT_SUCCESS, "GetHeadPose failed");
  Check(pose.z == -1.0f, "the reset pose is not at depth -1");

  // The C functions over the same object: an Update before any Start has no
  // calibration to measure against and is refused.
  Check(KX_IExpressionMapper_GetNumChannels(mapper) == count,
        "the C function counts other channels");
  const int32_t rc = KX_IExpressionMapper_Update(mapper, nullptr, 0);
  Check(rc != KX_RESULT_SUCCESS, "Update of no record succeeded");
  std::printf("Update without a record: %s\n", KX_ResultCodeMessage(rc));

  KX_IExpressionMapper_Delete(mapper);
  return failures == 0 ? 0 : 1;
}
