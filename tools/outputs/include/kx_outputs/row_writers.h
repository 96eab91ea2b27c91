// Writers of one output row per frame: CSV with a header row, or JSON Lines.
// Both give, per frame, the frame number, the timestamp in microseconds, the
// result code, the 18 weights by channel name and the six pose values.
#ifndef KX_OUTPUTS_ROW_WRITERS_H_
#define KX_OUTPUTS_ROW_WRITERS_H_

#include <iterator>
#include <ostream>
#include <string>

#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/output_file.h"

namespace kx::outputs {

using toolkit::PoseColumns;
using toolkit::PoseValueCount;

class FrameWriter : public FrameSink {
 public:
  // Writes out what is buffered; throws std::runtime_error if the stream
  // failed.
  void Flush() override;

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

 private:
  void Take(const FrameResult& frame, const FramePicture*) override;
};

// {"frame":0,"t_us":0,"result":0,"weights":{"MTEyeClose":0,...},
//  "pose":{"x":0,...,"roll":0}}
class JsonlFrameWriter : public FrameWriter {
 public:
  JsonlFrameWriter(std::ostream& out, const char* const* channelNames);

 private:
  void Take(const FrameResult& frame, const FramePicture*) override;

  // "\"MTEyeClose\":" and so on, made once; the pose's the same.
  std::string keys_[KX_CHANNEL_COUNT];
  std::string poseKeys_[PoseValueCount];
};

// Rows in the file `path` ('-': standard output), CSV or JSON Lines, which
// take its place on Commit; no output may replace one of `inputs`.
// `option` names it in the claim (empty: the default, standard output).
class RowFile : public FrameSink {
 public:
  RowFile(const std::string& path, bool jsonl, const char* const* channelNames,
          const std::vector<toolkit::FileId>& inputs,
          const std::string& option = {});
  void Flush() override { rows_->Flush(); }
  void Commit() override { file_.Commit(); }
  std::vector<OutputClaim> claims() const override {
    return {{option_, path_, &file_}};
  }

 private:
  void Take(const FrameResult& frame, const FramePicture* picture) override {
    rows_->Write(frame, picture);
  }

  std::string option_, path_;
  toolkit::OutputFile file_;
  std::unique_ptr<FrameWriter> rows_;
};

// A file claimed for a run that writes nothing to it, so that no other
// output takes it; it is committed (empty) with the others.
class ClaimedFile : public FrameSink {
 public:
  ClaimedFile(const std::string& path,
              const std::vector<toolkit::FileId>& inputs,
              const std::string& option = {})
      : option_(option), path_(path), file_(path, inputs) {}
  void Commit() override { file_.Commit(); }
  std::vector<OutputClaim> claims() const override {
    return {{option_, path_, &file_}};
  }

 private:
  void Take(const FrameResult&, const FramePicture*) override {}

  std::string option_, path_;
  toolkit::OutputFile file_;
};

// CSV or JSON Lines rows on `out`, as --jsonl chooses.
std::unique_ptr<FrameWriter> MakeRowWriter(std::ostream& out, bool jsonl,
                                           const char* const* channelNames);

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_ROW_WRITERS_H_
