// The one interface every output of the tools implements: rows (CSV, JSON
// Lines), sessions, the VMC and OSC streams, the terminal view, and the
// tracker's overlay and live window. A run hands each of its outputs the
// same events in the same order, whichever front end it is (a session
// replayed, a video tracked, the page's camera).
#ifndef KX_OUTPUTS_FRAME_SINK_H_
#define KX_OUTPUTS_FRAME_SINK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kx_toolkit/frame_result.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"

namespace kx::outputs {

using toolkit::FrameResult;

// The picture a frame was tracked on and the face found on it, for the
// outputs that draw; defined by the front end that has pictures (the
// tracker), so that this layer needs no image library.
struct FramePicture;

// The frames a stream could not hand to the network, by cause: the errno
// of the send that failed (ShortSend for a datagram sent in part).
class SendFaults {
 public:
  static constexpr int ShortSend = -1;

  void Add(int cause, uint64_t count = 1) { counts_[cause] += count; }
  void Add(const SendFaults& other);
  uint64_t count() const;
  // "285 sends failed (Connection refused: no receiver listening)", and
  // with several causes, the most frequent first, "3 sends failed (2
  // Connection refused: ..., 1 Message too long)"; empty when none failed.
  std::string Describe() const;

 private:
  std::map<int, uint64_t> counts_;
};

// A file that an output writes, with the option that named it ("--session";
// empty for the rows on standard output by default), for the check that no
// two outputs of one run write the same file.
struct OutputClaim {
  std::string option;
  std::string path;  // as the user gave it
  const toolkit::OutputFile* file = nullptr;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Once, before anything else: the viewport the records are measured in.
  virtual void Begin(const toolkit::Viewport& viewport);
  // The mapper starts (the first time, or again on another face) on the
  // neutral record that Record gets next.
  virtual void Start();
  // Each record fed to the mapper, in the order fed: a neutral record
  // after each Start, then the records of the frames with a face.
  virtual void Record(uint64_t timestampUs, const std::vector<uint8_t>& record);
  // After each Start and its Record: the pose the mapper gave for the
  // neutral record, null where it refused the record. A lost face eases to
  // it (ShapingSink).
  virtual void Started(const KX_HeadPose* neutralPose);
  // Every frame, in order, once its result is known. `picture` is null
  // where there is none (a session replayed). Pointers are valid during
  // the call.
  void Write(const FrameResult& frame, const FramePicture* picture = nullptr) {
    Take(frame, picture);
  }
  // Writes out what is buffered; throws std::runtime_error if it cannot.
  virtual void Flush();
  // The run has ended well, every output has flushed: files take their
  // place. An output that is destroyed uncommitted leaves nothing behind.
  virtual void Commit();
  // Frames that could not be handed on (a stream's sends the network
  // refused), by cause; none for files.
  virtual SendFaults undelivered() const;
  // The files this output writes; none for a stream or a window.
  virtual std::vector<OutputClaim> claims() const;
  // Whether this output looks at the frames' pictures (an overlay, a
  // window): a front end that holds frames back until the mapper starts
  // keeps their pixels only for such outputs. FramePicture::image is null
  // where no output does.
  virtual bool wantsPictures() const;

 private:
  virtual void Take(const FrameResult& frame, const FramePicture* picture) = 0;
};

// Several outputs as one: each event goes to each of them in the order
// added; Flush reaches them all before any commits.
class FrameSinks : public FrameSink {
 public:
  void Add(std::unique_ptr<FrameSink> sink);
  bool empty() const { return sinks_.empty(); }

  void Begin(const toolkit::Viewport& viewport) override;
  void Start() override;
  void Record(uint64_t timestampUs,
              const std::vector<uint8_t>& record) override;
  void Started(const KX_HeadPose* neutralPose) override;
  void Flush() override;
  void Commit() override;
  SendFaults undelivered() const override;
  std::vector<OutputClaim> claims() const override;
  bool wantsPictures() const override;

 protected:
  void Take(const FrameResult& frame, const FramePicture* picture) override;

 private:
  std::vector<std::unique_ptr<FrameSink>> sinks_;
};

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_FRAME_SINK_H_
