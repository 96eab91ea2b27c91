// A minimal host: calibrates a mapper on a built-in neutral record, updates it
// with a second record (eyes half closed, brows raised, mouth open and
// smiling, head turned) and prints the 18 weights and the head pose.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KX_IExpressionMapper.h"

namespace {

// A version-1 record with a 14-point block right after its 36-byte header.
struct Record {
  uint8_t bytes[36 + 14 * 4];
};

void Put16(uint8_t* at, int v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Points in block order: 106 109 110 111 112 113 114 115 116 117 126 127 128
// 129 (eye corners, lip centres, mouth corners, nose and cheek anchors,
// brows), in tracker pixels.
const int16_t NeutralPoints[14][2] = {
    {250, 200}, {390, 200}, {320, 300}, {320, 320}, {290, 310}, {350, 310},
    {280, 205}, {360, 205}, {300, 260}, {340, 260}, {280, 170}, {360, 170},
    {270, 240}, {370, 240}};

Record MakeRecord(int dx113, int dyLower, int dyBrows, int eye, int yaw) {
  Record r;
  std::memset(&r, 0, sizeof r);
  r.bytes[0] = 1;         // version 1
  r.bytes[12] = 36;       // point block offset
  r.bytes[16] = 14 * 4;   // point block size
  Put16(r.bytes + 20, eye);      // eye measure 9, 2^-12 units
  Put16(r.bytes + 22, eye);      // eye measure 10
  Put16(r.bytes + 26, yaw);      // head angle 61, 2^-14 rad
  Put16(r.bytes + 30, 320 * 64); // head image x, 2^-6 px
  Put16(r.bytes + 32, 240 * 64); // head image y
  Put16(r.bytes + 34, 4096);     // head scale 1.0, 2^-12 units
  for (int i = 0; i < 14; ++i) {
    int x = NeutralPoints[i][0], y = NeutralPoints[i][1];
    if (i == 3) y += dyLower;              // lower lip down
    if (i == 4) { x -= dx113; y -= 4; }    // corners out and up
    if (i == 5) { x += dx113; y -= 4; }
    if (i == 10 || i == 11) y -= dyBrows;  // brows up
    Put16(r.bytes + 36 + 4 * i, x);
    Put16(r.bytes + 38 + 4 * i, y);
  }
  return r;
}

}  // namespace

int main() {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  if (mapper == nullptr) return 1;
  const Record neutral = MakeRecord(0, 0, 0, 4096, 0);
  const Record frame = MakeRecord(6, 8, 5, 2048, 1638);
  int32_t rc = mapper->Start(neutral.bytes, sizeof neutral.bytes, 640, 480,
                             0.7854f);
  if (rc == KX_RESULT_SUCCESS) {
    rc = mapper->Update(frame.bytes, sizeof frame.bytes);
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
