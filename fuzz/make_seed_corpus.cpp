// Writes the seed corpus: one session per point layout and record version,
// plus one that starts on a degenerate face, each in the input format of
// fuzz_input.h with records from the test record builder. CTest regenerates
// the seeds and compares them with fuzz/corpus/.
//
//   kx_make_seed_corpus fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/record_builder.h"

namespace {

using kx::fuzz::Op;
using kx::test::RecordBuilder;

// Fov selector for about 0.79 rad (63 * pi / 250), a common camera.
constexpr uint8_t TypicalFov = 63;

class SessionWriter {
 public:
  SessionWriter& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  SessionWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  SessionWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  SessionWriter& Record(const std::vector<uint8_t>& r) {
    U16(static_cast<uint16_t>(r.size()));
    bytes_.insert(bytes_.end(), r.begin(), r.end());
    return *this;
  }
  SessionWriter& Viewport(uint16_t width, uint16_t height, uint8_t fov) {
    return U16(width).U16(height).U8(fov);
  }
  SessionWriter& Op(Op op) { return U8(op); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Session(uint32_t points, uint32_t version) {
  const auto face = [&] { return RecordBuilder::NeutralFace(points, version); };
  SessionWriter w;
  w.Viewport(kx::test::TestWidth, kx::test::TestHeight, TypicalFov)
      .Record(face().Build());
  w.Op(kx::fuzz::OpUpdate).Record(face().Param(9, 0.6).Param(10, 0.5).Build());
  // Refusals right after a frame with the eyes closing: none may touch its
  // weights.
  w.Op(kx::fuzz::OpUpdateField).U8(2).U32((points - 1) * kx::BytesPerPoint);
  w.Op(kx::fuzz::OpUpdateResized).U16(3);
  w.Op(kx::fuzz::OpUpdate)
      .Record(face()
                  .Move(112, 0.3, -0.05)
                  .Move(113, -0.3, 0.05)
                  .Move(111, 0, 0.2)
                  .Move(126, 0, -0.1)
                  .Build());
  w.Op(kx::fuzz::OpUpdateByte).U16(21).U8(0x30);
  w.Op(kx::fuzz::OpGetHeadPose).U8(1);
  w.Op(kx::fuzz::OpUpdate)
      .Record(face().Param(6, 2.0).Param(4, 500).Param(61, 0.2).Build());
  w.Op(kx::fuzz::OpReset);
  w.Op(kx::fuzz::OpUpdateNull).U16(64);
  w.Op(kx::fuzz::OpStart)
      .Viewport(1920, 1080, 0)
      .Record(face().Param(6, 0.0).Build());
  w.Op(kx::fuzz::OpGetHeadPose).U8(0);
  return w.bytes();
}

// A face whose points all coincide: Start refuses it, and an Update of the
// same layout finds no calibration.
std::vector<uint8_t> DegenerateStart() {
  SessionWriter w;
  w.Viewport(640, 480, TypicalFov).Record(RecordBuilder(22).Build());
  w.Op(kx::fuzz::OpUpdate).Record(RecordBuilder::NeutralFace(22, 2).Build());
  return w.bytes();
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = Write(dir + "/degenerate_start", DegenerateStart());
  for (uint32_t points : {14u, 22u}) {
    for (uint32_t version : {1u, 2u}) {
      ok = Write(dir + "/session_" + std::to_string(points) + "_v" +
                     std::to_string(version),
                 Session(points, version)) &&
           ok;
    }
  }
  return ok ? 0 : 1;
}
