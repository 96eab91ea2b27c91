// Drives a mapper through the session an input encodes (fuzz_input.h) and
// checks after every call: the result is a known code, a refused call
// changes no output, a successful one leaves every output finite, and the
// whole session run again on a second mapper gives the same results bit for
// bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "fuzz_input.h"
#include "invariant.h"

namespace kx::fuzz {
namespace {

// A record carved from the input, in a heap block of exactly its size, so
// that a read past the end is a read past the block.
struct Record {
  std::unique_ptr<uint8_t[]> bytes;
  // Kept as 32 bits because Start and Update take the record's size as a uint32_t.
  uint32_t size = 0;
};

// A size of 0 still allocates, so the mapper then gets a non-null pointer with size 0, a different
// case from the null packet of OpUpdateNull. The copy is skipped then because `data` may be null.
Record Carve(const uint8_t* data, size_t size) {
  Record r;
  r.bytes.reset(new uint8_t[size]);
  if (size != 0) std::memcpy(r.bytes.get(), data, size);
  r.size = static_cast<uint32_t>(size);
  return r;
}

// Takes a 16-bit length, then the bytes. The block is sized by the count that Bytes reports in
// `got`, not by the length asked for.
Record ReadRecord(FuzzInput& in) {
  size_t got = 0;
  const uint8_t* data = in.Bytes(in.U16(), &got);
  return Carve(data, got);
}

// What a host can read after a call: the result and every output.
struct Outputs {
  int32_t result;
  float weights[KX_CHANNEL_COUNT];
  KX_HeadPose pose;
};

// Copies the weights out instead of keeping the pointer, since the mapper rewrites them in place
// and a snapshot must outlast the next call.
Outputs Read(const KX_IExpressionMapper* m, int32_t result) {
  Outputs o;
  o.result = result;
  std::memcpy(o.weights, m->GetChannelWeights(), sizeof o.weights);
  Require(m->GetHeadPose(&o.pose) == KX_RESULT_SUCCESS, "GetHeadPose succeeds");
  return o;
}

// Compares bits, not values: a NaN matches an identical NaN, while 0.0 and -0.0 differ.
bool SameBits(const Outputs& a, const Outputs& b) {
  return a.result == b.result &&
         std::memcmp(a.weights, b.weights, sizeof a.weights) == 0 &&
         std::memcmp(&a.pose, &b.pose, sizeof a.pose) == 0;
}

bool AllFinite(const Outputs& o) {
  for (float w : o.weights) {
    if (!std::isfinite(w)) return false;
  }
  const float pose[] = {o.pose.x,     o.pose.y,   o.pose.z,
                        o.pose.pitch, o.pose.yaw, o.pose.roll};
  for (float p : pose) {
    if (!std::isfinite(p)) return false;
  }
  return true;
}

bool KnownCode(int32_t code) {
  return code == KX_RESULT_SUCCESS || code == KX_RESULT_INVALID_ARGUMENT ||
         code == KX_RESULT_NOT_CALIBRATED || code == KX_RESULT_UNSUPPORTED;
}

// Checks one Start or Update against the outputs before it.
void CheckCall(const Outputs& before, const Outputs& after) {
  Require(KnownCode(after.result), "result is 0, 2, 3 or 4");
  if (after.result != KX_RESULT_SUCCESS) {
    // The codes may differ on a refusal, so the new one is put into the copy and the comparison
    // comes down to weights and pose.
    Outputs kept = before;
    kept.result = after.result;
    Require(SameBits(kept, after), "a refused call changes no output");
  } else {
    Require(AllFinite(after), "outputs are finite after a success");
  }
}

// Runs the session on a new mapper, appending what the host reads after
// each call to `trace`.
void RunSession(const uint8_t* data, size_t size, std::vector<Outputs>& trace) {
  KX_IExpressionMapper* m = KX_IExpressionMapper_New(0);
  Require(m != nullptr, "New(0) yields a mapper");
  // Taken before the first Start and compared after each operation, so calibrating, updating or
  // resetting must not move them.
  const float* weights = m->GetChannelWeights();
  const char* const* names = m->GetChannelNames();
  const int32_t* ids = m->GetChannelIds();

  FuzzInput in(data, size);
  // The record of the latest OpStart or OpUpdate, kept even if the mapper refused it. The altering
  // operations work on copies, so their edits never add up.
  Record last;
  // The baseline for the first Start: if that is refused, the outputs must still equal these.
  Outputs now = Read(m, KX_RESULT_SUCCESS);
  bool start = true;
  // The first operation is a Start that uses up no opcode byte, so even an empty input makes one
  // call, and `last` holds a block before another operation copies it.
  while (start || !in.Empty()) {
    const uint8_t op = start ? static_cast<uint8_t>(OpStart)
                             : static_cast<uint8_t>(in.U8() % OpCount);
    start = false;
    int32_t result = KX_RESULT_SUCCESS;
    bool called = true;
    switch (op) {
      case OpStart: {
        // Each operand is read in its own statement, because the evaluation order of function
        // arguments is unspecified and would change what an input means.
        const uint32_t width = in.U16();
        const uint32_t height = in.U16();
        const float fov = FovOf(in.U8());
        last = ReadRecord(in);
        result = m->Start(last.bytes.get(), last.size, width, height, fov);
        break;
      }
      case OpUpdate:
        last = ReadRecord(in);
        result = m->Update(last.bytes.get(), last.size);
        break;
      case OpUpdateByte: {
        const uint16_t position = in.U16();
        const uint8_t value = in.U8();
        Record r = Carve(last.bytes.get(), last.size);
        // The position wraps to stay inside the record: 250 in a 100-byte record changes byte 50.
        // An empty record is left alone, which also avoids a modulo by zero.
        if (r.size != 0) r.bytes[position % r.size] = value;
        result = m->Update(r.bytes.get(), r.size);
        break;
      }
      case OpUpdateResized: {
        const uint16_t newSize = in.U16();
        // Zero-filled, so growing pads and shrinking cuts: from a 100-byte record, 120 gives the
        // 100 bytes and 20 zeros, and 60 gives the first 60 bytes.
        std::vector<uint8_t> resized(newSize, 0);
        const size_t kept = newSize < last.size ? newSize : last.size;
        if (kept != 0) std::memcpy(resized.data(), last.bytes.get(), kept);
        const Record r = Carve(resized.data(), resized.size());
        result = m->Update(r.bytes.get(), r.size);
        break;
      }
      case OpUpdateField: {
        const uint8_t field = in.U8();
        const uint32_t value = in.U32();
        Record r = Carve(last.bytes.get(), last.size);
        const uint32_t offset =
            MutableFieldOffsets[field % std::size(MutableFieldOffsets)];
        // Writes the value little-endian, so 0x01020304 is stored as 04 03 02 01. A field that
        // crosses the record's end is written in part, and one beyond it not at all.
        for (uint32_t i = 0; i < 4 && offset + i < r.size; ++i) {
          r.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        result = m->Update(r.bytes.get(), r.size);
        break;
      }
      case OpUpdateNull:
        // The size comes from the input, so null must be refused whatever size goes with it.
        // CheckCall below then also confirms that the outputs stayed.
        result = m->Update(nullptr, in.U16());
        Require(result == KX_RESULT_INVALID_ARGUMENT,
                "a null packet is refused with 2");
        break;
      case OpReset: {
        m->Reset();
        // Reset returns no code and is meant to change outputs, so it skips CheckCall and has its
        // own checks here.
        called = false;
        const Outputs reset = Read(m, KX_RESULT_SUCCESS);
        for (float w : reset.weights)
          Require(w == 0.0f, "Reset zeroes weights");
        Require(reset.pose.x == 0.0f && reset.pose.y == 0.0f &&
                    reset.pose.z == -1.0f && reset.pose.pitch == 0.0f &&
                    reset.pose.yaw == 0.0f && reset.pose.roll == 0.0f,
                "Reset restores the pose");
        now = reset;
        break;
      }
      case OpGetHeadPose: {
        called = false;
        if (in.U8() % 2 == 1) {
          Require(m->GetHeadPose(nullptr) == KX_RESULT_INVALID_ARGUMENT,
                  "GetHeadPose into null is refused with 2");
        }
        // Passing the current result back in makes the codes equal, so only a changed weight or
        // pose can fail the comparison.
        const Outputs read = Read(m, now.result);
        Require(SameBits(read, now), "reading changes no output");
        // The flat C functions read the same object.
        KX_HeadPose flat;
        Require(
            KX_IExpressionMapper_GetHeadPose(m, &flat) == KX_RESULT_SUCCESS &&
                std::memcmp(&flat, &now.pose, sizeof flat) == 0 &&
                KX_IExpressionMapper_GetChannelWeights(m) == weights,
            "the C functions read what the interface reads");
        break;
      }
    }
    if (called) {
      Require(KX_ResultCodeMessage(result) != nullptr,
              "every result has a message");
      const Outputs after = Read(m, result);
      CheckCall(now, after);
      // After a refusal this holds the new code with the old outputs, so the next call is still
      // compared with the last successful state.
      now = after;
    }
    Require(m->GetChannelWeights() == weights &&
                m->GetChannelNames() == names && m->GetChannelIds() == ids &&
                m->GetNumChannels() == KX_CHANNEL_COUNT,
            "the readers' pointers stay the same");
    // One entry per operation, Reset and GetHeadPose included, so equal indices in two traces
    // stand for the same step.
    trace.push_back(now);
  }
  KX_IExpressionMapper_Delete(m);
}

}  // namespace
}  // namespace kx::fuzz

// The sessions run one after the other, and the first mapper is deleted before the second is
// created. The traces hold copies, so they stay valid after that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kx::fuzz::Outputs;
  std::vector<Outputs> first;
  std::vector<Outputs> second;
  kx::fuzz::RunSession(data, size, first);
  kx::fuzz::RunSession(data, size, second);
  // Checked before the loop, which indexes `second` by the length of `first`.
  Require(first.size() == second.size(), "sessions match in length");
  for (size_t i = 0; i < first.size(); ++i) {
    Require(kx::fuzz::SameBits(first[i], second[i]),
            "a second mapper gives the same results bit for bit");
  }
  return 0;
}
