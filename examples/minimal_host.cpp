// A minimal host: calibrates a mapper on a built-in neutral record, updates it
// with a second record (eyes half closed, brows raised, mouth open and
// smiling, head turned) and prints the 18 weights and the head pose. The
// records come from the toolkit's record writer, as a tracker would send
// them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_toolkit/record_writer.h"

namespace {

struct NeutralPoint {
  kx::FeaturePointId id;
  float x, y;  // tracker pixels
};

// A neutral face in the 14-point layout: eye corners (106, 109), lip centres
// (110, 111), mouth corners (112, 113), nose and cheek anchors (114 to 117,
// 128, 129), brows (126, 127).
constexpr NeutralPoint NeutralFace[] = {
    {106, 250, 200}, {109, 390, 200}, {110, 320, 300}, {111, 320, 320},
    {112, 290, 310}, {113, 350, 310}, {114, 280, 205}, {115, 360, 205},
    {116, 300, 260}, {117, 340, 260}, {126, 280, 170}, {127, 360, 170},
    {128, 270, 240}, {129, 370, 240}};

// The neutral face, or an expression made of offsets from it (pixels).
std::vector<uint8_t> MakeRecord(float cornersOut, float cornersUp,
                                float lowerLipDown, float browsUp,
                                float eyeOpenness, float yaw) {
  kx::toolkit::TrackerFrame frame;
  frame.version = 1;
  frame.pointCount = 14;
  for (const NeutralPoint& p : NeutralFace) frame.SetPoint(p.id, p.x, p.y);
  frame.SetPoint(111, 320, 320 + lowerLipDown);
  frame.SetPoint(112, 290 - cornersOut, 310 - cornersUp);
  frame.SetPoint(113, 350 + cornersOut, 310 - cornersUp);
  frame.SetPoint(126, 280, 170 - browsUp);
  frame.SetPoint(127, 360, 170 - browsUp);
  frame.SetParam(9, eyeOpenness);
  frame.SetParam(10, eyeOpenness);
  frame.SetParam(4, 320.0f);  // head image position, pixels
  frame.SetParam(5, 240.0f);
  frame.SetParam(6, 1.0f);  // head scale
  frame.SetParam(61, yaw);  // radians
  return kx::toolkit::EncodeRecord(frame).bytes;
}

}  // namespace

int main() {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) return 1;
  const std::vector<uint8_t> neutral = MakeRecord(0, 0, 0, 0, 1.0f, 0);
  const std::vector<uint8_t> frame = MakeRecord(6, 4, 8, 5, 0.5f, 0.1f);
  int32_t rc = mapper->Start(neutral.data(), uint32_t(neutral.size()), 640, 480,
                             0.7854f);
  if (rc == KX_RESULT_SUCCESS) {
    rc = mapper->Update(frame.data(), uint32_t(frame.size()));
  }
  if (rc != KX_RESULT_SUCCESS) {
    std::fprintf(stderr, "refused: %s\n", KX_ResultCodeMessage(rc));
    KX_IExpressionMapper_Delete(mapper);
    return 1;
  }
  const char* const* names = mapper->GetChannelNames();
  const float* weights = mapper->GetChannelWeights();
  for (int i = 0; i < mapper->GetNumChannels(); ++i) {
    std::printf("%-17s %8.4f\n", names[i], weights[i]);
  }
  KX_HeadPose pose;
  mapper->GetHeadPose(&pose);
  std::printf("pose x %.4f y %.4f z %.4f pitch %.4f yaw %.4f roll %.4f\n",
              pose.x, pose.y, pose.z, pose.pitch, pose.yaw, pose.roll);
  KX_IExpressionMapper_Delete(mapper);
  return 0;
}
