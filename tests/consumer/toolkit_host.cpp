// A host built against kx::toolkit: it encodes a neutral face and a frame
// with the record writer, writes them as a session into memory, reads the
// session back and runs its records through the library. It exits with 1 if
// the session does not read back as written or the mapper does not see the
// eyes closing that the frame encodes.
#include <KX_IExpressionMapper.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <vector>

#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace {

// The viewport of the session: 640 x 480 pixels, about 45 degrees.
constexpr kx::toolkit::Viewport SessionViewport{640, 480, 0.7854f};
// Eye openness of the frame against 1 in the neutral face.
constexpr float ClosingEyeOpenness = 0.6f;

kx::toolkit::TrackerFrame NeutralFace() {
  kx::toolkit::TrackerFrame face;
  float i = 0.0f;
  for (kx::FeaturePointId id : kx::PointLayout22) {
    face.SetPoint(id, 37.0f * i - 300.0f, 500.0f - 23.0f * i);
    i += 1.0f;
  }
  face.SetParam(9, 1.0f);
  face.SetParam(10, 1.0f);
  face.SetParam(4, 320.0f);
  face.SetParam(5, 240.0f);
  face.SetParam(6, 1.0f);
  return face;
}

int Run() {
  kx::toolkit::TrackerFrame face = NeutralFace();
  const std::vector<uint8_t> neutral = kx::toolkit::EncodeRecord(face).bytes;
  face.SetParam(9, ClosingEyeOpenness);
  face.SetParam(10, ClosingEyeOpenness);
  const std::vector<uint8_t> closing = kx::toolkit::EncodeRecord(face).bytes;

  std::stringstream file;
  kx::toolkit::SessionWriter writer(file, SessionViewport);
  writer.Append(0, neutral);
  writer.Append(16667, closing);
  writer.Finish();

  kx::toolkit::SessionReader reader(file);
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) return 1;
  kx::toolkit::SessionRecord record;
  int failures = 0;
  uint32_t count = 0;
  while (reader.Next(record)) {
    const std::vector<uint8_t>& written = count == 0 ? neutral : closing;
    if (count > 1 || record.bytes != written) ++failures;
    const kx::toolkit::Viewport& v = reader.viewport();
    const int result =
        count == 0 ? mapper->Start(record.bytes.data(),
                                   static_cast<uint32_t>(record.bytes.size()),
                                   v.width, v.height, v.fov)
                   : mapper->Update(record.bytes.data(),
                                    static_cast<uint32_t>(record.bytes.size()));
    if (result != KX_RESULT_SUCCESS) ++failures;
    ++count;
  }
  const float eyeClose = mapper->GetChannelWeights()[0];
  KX_IExpressionMapper_Delete(mapper);
  std::printf("session of %u records, MTEyeClose %.3f\n", count, eyeClose);
  if (count != 2 || std::fabs(eyeClose - 0.6f) > 0.01f) ++failures;
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kx_toolkit_consumer: %s\n", error.what());
    return 1;
  }
}
