// Writes the generated seed corpora, one folder per target, with records
// from the test record builder:
//   mapper/   one session of calls per point layout and record version, plus
//             one that starts on a degenerate face (fuzz_input.h)
//   c_api/    the same faces as calls to the flat C functions (c_api_input.h)
//   session/  session files: both layouts, an empty one, reserved header
//             bytes, a viewport the mapper refuses, a cut one, one of many
//             record versions
// The CSV target's seeds are written by hand. CTest regenerates the seeds
// and compares them with fuzz/corpus/.
//
//   kx_make_seed_corpus fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "c_api_input.h"
#include "fuzz_input.h"
#include "kx_toolkit/session_file.h"
#include "support/record_builder.h"

namespace {

using kx::fuzz::Op;
using kx::test::RecordBuilder;

// Fov selector for about 0.79 rad (63 * pi / 250), a common camera.
constexpr uint8_t TypicalFov = 63;

// Writes the call formats of fuzz_input.h and c_api_input.h.
class InputWriter {
 public:
  InputWriter& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  InputWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  InputWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  InputWriter& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(bits);
  }
  InputWriter& Record(const std::vector<uint8_t>& r) {
    U16(static_cast<uint16_t>(r.size()));
    bytes_.insert(bytes_.end(), r.begin(), r.end());
    return *this;
  }
  InputWriter& Viewport(uint16_t width, uint16_t height, uint8_t fov) {
    return U16(width).U16(height).U8(fov);
  }
  InputWriter& Op(Op op) { return U8(op); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> MapperSession(uint32_t points, uint32_t version) {
  const auto face = [&] { return RecordBuilder::NeutralFace(points, version); };
  InputWriter w;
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
  InputWriter w;
  w.Viewport(640, 480, TypicalFov).Record(RecordBuilder(22).Build());
  w.Op(kx::fuzz::OpUpdate).Record(RecordBuilder::NeutralFace(22, 2).Build());
  return w.bytes();
}

// Vertical field of view of the C and session seeds: the float nearest
// pi / 4, a common camera.
constexpr float TypicalFovRadians = 0.785398185f;

// Every flat C function on one face: a good session, refusals after it, a
// null handle, a new mapper that is updated before any Start, and Starts
// with viewports the header says are refused.
std::vector<uint8_t> CSession(uint32_t points, uint32_t version) {
  const auto face = [&] { return RecordBuilder::NeutralFace(points, version); };
  InputWriter w;
  w.U8(KX_FUZZ_C_START)
      .U16(kx::test::TestWidth)
      .U16(kx::test::TestHeight)
      .F32(TypicalFovRadians)
      .Record(face().Build());
  w.U8(KX_FUZZ_C_UPDATE).Record(face().Param(9, 0.4).Move(111, 0, 0.2).Build());
  w.U8(KX_FUZZ_C_UPDATE_BYTE).U16(21).U8(0x30);
  w.U8(KX_FUZZ_C_UPDATE_CUT).U16(10);
  w.U8(KX_FUZZ_C_GET_POSE).U8(1);
  w.U8(KX_FUZZ_C_RESET);
  w.U8(KX_FUZZ_C_NULL_PACKET).U16(64);
  w.U8(KX_FUZZ_C_NULL_HANDLE);
  w.U8(KX_FUZZ_C_MESSAGE).U32(3);
  w.U8(KX_FUZZ_C_MESSAGE).U32(1);
  w.U8(KX_FUZZ_C_RENEW).U32(7);
  w.U8(KX_FUZZ_C_UPDATE).Record(face().Build());
  w.U8(KX_FUZZ_C_START).U16(0).U16(480).F32(0.5f).Record(face().Build());
  w.U8(KX_FUZZ_C_START)
      .U16(640)
      .U16(480)
      .F32(std::numeric_limits<float>::quiet_NaN())
      .Record(face().Build());
  w.U8(KX_FUZZ_C_START).U16(1920).U16(1080).F32(0.0f).Record(face().Build());
  w.U8(KX_FUZZ_C_GET_POSE).U8(0);
  w.U8(KX_FUZZ_C_RENEW).U32(0);
  return w.bytes();
}

// A session file of `records`, each taken `stepUs` after the one before.
std::vector<uint8_t> SessionFile(
    const kx::toolkit::Viewport& viewport,
    const std::vector<std::vector<uint8_t>>& records, uint64_t stepUs) {
  std::ostringstream out;
  kx::toolkit::SessionWriter writer(out, viewport);
  uint64_t t = 0;
  for (const auto& r : records) {
    writer.Append(t, r);
    t += stepUs;
  }
  writer.Finish();
  const std::string text = out.str();
  return std::vector<uint8_t>(text.begin(), text.end());
}

constexpr kx::toolkit::Viewport TypicalViewport = {
    kx::test::TestWidth, kx::test::TestHeight, TypicalFovRadians};

// Both layouts and versions, an eye closing, a record the mapper refuses
// (too short), an empty one, and frames taken at the same microsecond.
std::vector<uint8_t> FaceSession(uint32_t points, uint32_t version) {
  const auto face = [&] { return RecordBuilder::NeutralFace(points, version); };
  return SessionFile(TypicalViewport,
                     {face().Build(),
                      face().Param(9, 0.5).Build(),
                      face().Size(5).Build(),
                      {},
                      face().Build()},
                     version == 1 ? 16667 : 0);
}

// Format version 2: a tracker that started again twice, on a second face's
// record and then on a record the mapper refuses (too short), so that a
// replay starts on each marked entry.
std::vector<uint8_t> NewNeutrals() {
  const auto face = [] { return RecordBuilder::NeutralFace(22, 2); };
  std::ostringstream out;
  kx::toolkit::SessionWriter writer(out, TypicalViewport);
  writer.Append(0, face().Build());
  writer.Append(16667, face().Param(9, 0.5).Build());
  writer.Append(33333, face().Param(9, 0.2).Build(), /*neutral=*/true);
  writer.Append(50000, face().Param(9, 0.3).Build());
  writer.Append(66667, face().Size(5).Build(), /*neutral=*/true);
  writer.Append(83333, face().Build());
  writer.Finish();
  const std::string text = out.str();
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A header of a later format's size: 12 reserved bytes after the viewport.
std::vector<uint8_t> ReservedHeader() {
  constexpr uint32_t Reserved = 12;
  std::vector<uint8_t> file = SessionFile(
      TypicalViewport, {RecordBuilder::NeutralFace(22, 2).Build()}, 0);
  file.insert(file.begin() + kx::toolkit::SessionHeaderSize, Reserved, 0x5A);
  file[12] = static_cast<uint8_t>(kx::toolkit::SessionHeaderSize + Reserved);
  return file;
}

// Records of many distinct version fields, each only its 4-byte version:
// kxmap info counts the first few and puts the rest under "other".
std::vector<uint8_t> ManyVersions() {
  constexpr uint32_t Records = 100;
  constexpr uint32_t FirstVersion = 4000000000;
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 0; i < Records; ++i) {
    const uint32_t version = FirstVersion + i;
    records.push_back({static_cast<uint8_t>(version),
                       static_cast<uint8_t>(version >> 8),
                       static_cast<uint8_t>(version >> 16),
                       static_cast<uint8_t>(version >> 24)});
  }
  return SessionFile(TypicalViewport, records, 1000);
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
  for (const char* target : {"mapper", "c_api", "session"}) {
    std::error_code error;
    std::filesystem::create_directories(dir + "/" + target, error);
    if (error) {
      std::fprintf(stderr, "%s/%s: %s\n", dir.c_str(), target,
                   error.message().c_str());
      return 1;
    }
  }
  bool ok = Write(dir + "/mapper/degenerate_start", DegenerateStart());
  for (uint32_t points : {14u, 22u}) {
    for (uint32_t version : {1u, 2u}) {
      const std::string name =
          std::to_string(points) + "_v" + std::to_string(version);
      ok = Write(dir + "/mapper/session_" + name,
                 MapperSession(points, version)) &&
           ok;
      ok = Write(dir + "/c_api/calls_" + name, CSession(points, version)) && ok;
      ok =
          Write(dir + "/session/faces_" + name, FaceSession(points, version)) &&
          ok;
    }
  }
  ok = Write(dir + "/session/empty", SessionFile(TypicalViewport, {}, 0)) && ok;
  ok = Write(dir + "/session/reserved_header", ReservedHeader()) && ok;
  ok = Write(dir + "/session/many_versions", ManyVersions()) && ok;
  ok = Write(dir + "/session/new_neutrals", NewNeutrals()) && ok;
  ok = Write(dir + "/session/refused_viewport",
             SessionFile({0, 480, std::numeric_limits<float>::infinity()},
                         {RecordBuilder::NeutralFace(14, 1).Build()}, 0)) &&
       ok;
  std::vector<uint8_t> cut = FaceSession(22, 2);
  cut.resize(cut.size() / 2);
  ok = Write(dir + "/session/cut", cut) && ok;
  return ok ? 0 : 1;
}
