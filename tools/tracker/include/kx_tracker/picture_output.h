// The outputs that draw each tracked frame: the overlay file and the live
// window, fed the mapper's own weights (not the shaped ones) with the
// landmarks on the picture.
#ifndef KX_TRACKER_PICTURE_OUTPUT_H_
#define KX_TRACKER_PICTURE_OUTPUT_H_

#include <memory>
#include <optional>

#include "kx_outputs/frame_sink.h"
#include "kx_tracker/live_window.h"
#include "kx_tracker/overlay.h"
#include "kx_tracker/track_run.h"

namespace kx::tracker {

// Draws each frame once for the overlay, the window or both.
class PictureOutput : public outputs::FrameSink {
 public:
  // `overlayPath` empty: no overlay; `window` null: no window.
  PictureOutput(const std::string& overlayPath, double framesPerSecond,
                const std::vector<toolkit::FileId>& inputs,
                std::unique_ptr<LiveWindow> window,
                const char* const* channelNames);
  // The user closed the window (Esc, q or its close button).
  bool windowClosed() const { return windowClosed_; }
  // Closes the video or writes the picture, which takes its place.
  void Commit() override;
  std::vector<outputs::OutputClaim> claims() const override;
  bool wantsPictures() const override { return overlay_ || window_; }

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture* picture) override;

  std::optional<OverlayWriter> overlay_;
  std::unique_ptr<LiveWindow> window_;
  const char* const* names_;
  bool windowClosed_ = false;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_PICTURE_OUTPUT_H_
