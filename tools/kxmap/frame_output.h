// Writers of one output row per frame: CSV with a header row, or JSON Lines.
// Both give, per frame, the frame number, the timestamp in microseconds, the
// result code, the 18 weights by channel name and the six pose values.
#ifndef KX_TOOLS_KXMAP_FRAME_OUTPUT_H_
#define KX_TOOLS_KXMAP_FRAME_OUTPUT_H_

#include <iterator>
#include <ostream>
#include <string>

#include "replay.h"

namespace kx::kxmap {

// Names of the six pose columns, in PoseValues' order.
constexpr const char* PoseColumns[] = {"x", "y", "z", "pitch", "yaw", "roll"};
static_assert(std::size(PoseColumns) == PoseValueCount);

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  virtual void Write(const FrameResult& frame) = 0;
  // Writes out what is buffered; throws std::runtime_error if the stream
  // failed.
  virtual void Flush();

 protected:
  explicit FrameWriter(std::ostream& out) : out_(out) {}
  // Appends a float in the shortest form that reads back to the same value.
  void AppendFloat(float value);
  void AppendInt(int64_t value);
  // Hands the buffer to the stream once it is large.
  void EndRow();

  std::ostream& out_;
  std::string buffer_;
  bool json_ = false;  // non-finite values as null rather than nan/inf
};

// Header "frame,t_us,result,<18 channel names>,x,y,z,pitch,yaw,roll".
class CsvFrameWriter : public FrameWriter {
 public:
  CsvFrameWriter(std::ostream& out, const char* const* channelNames);
  void Write(const FrameResult& frame) override;
};

// {"frame":0,"t_us":0,"result":0,"weights":{"MTEyeClose":0,...},
//  "pose":{"x":0,...,"roll":0}}
class JsonlFrameWriter : public FrameWriter {
 public:
  JsonlFrameWriter(std::ostream& out, const char* const* channelNames);
  void Write(const FrameResult& frame) override;

 private:
  // "\"MTEyeClose\":" and so on, made once; the pose's the same.
  std::string keys_[KX_CHANNEL_COUNT];
  std::string poseKeys_[PoseValueCount];
};

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_FRAME_OUTPUT_H_
