/*
 * Draws each frame that comes with a picture once, and hands that drawing to an overlay file, a
 * live window or both. Take runs per frame and Commit after the last one, to finish the overlay;
 * with neither output, both do nothing.
 */
#include "kx_tracker/picture_output.h"

#include <utility>

namespace kx::tracker {

PictureOutput::PictureOutput(const std::string& overlayPath,
                             double framesPerSecond,
                             const std::vector<toolkit::FileId>& inputs,
                             std::unique_ptr<LiveWindow> window,
                             const char* const* channelNames)
    : window_(std::move(window)), names_(channelNames) {
  if (!overlayPath.empty())
    overlay_.emplace(overlayPath, framesPerSecond, inputs);
}

std::vector<outputs::OutputClaim> PictureOutput::claims() const {
  if (!overlay_) return {};
  return {{"--overlay", overlay_->path(), &overlay_->file()}};
}

void PictureOutput::Take(const outputs::FrameResult& frame,
                         const outputs::FramePicture* picture) {
  if (picture == nullptr || picture->image == nullptr ||
      (!overlay_ && !window_))
    return;
  const cv::Mat drawn =
      DrawOverlay(*picture->image, picture->face, frame.weights, names_);
  // The overlay comes before the window, so the frame at which the window closes is still written.
  if (overlay_) overlay_->Add(drawn);
  // Closed, the window is gone for the rest of the run; the caller decides
  // whether that ends it.
  if (window_ && !window_->Show(drawn)) {
    window_.reset();
    windowClosed_ = true;
  }
}

void PictureOutput::Commit() {
  if (overlay_) overlay_->Finish();
}

}  // namespace kx::tracker
