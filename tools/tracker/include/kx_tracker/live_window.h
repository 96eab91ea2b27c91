// A window on the screen that shows the overlay while the frames are
// tracked (--show), for someone in front of the camera.
#ifndef KX_TRACKER_LIVE_WINDOW_H_
#define KX_TRACKER_LIVE_WINDOW_H_

#include <memory>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>

namespace kx::tracker {

class LiveWindow {
 public:
  // The window titled `title`; or, where no window can open (no DISPLAY
  // nor WAYLAND_DISPLAY, a display that does not answer, an OpenCV without
  // a windowing backend), nothing, after saying why on `messages`, once.
  // Whether it can open is tried in a child process first: the windowing
  // library may abort the process that fails to reach its display. Call it
  // before the process starts any thread.
  static std::unique_ptr<LiveWindow> Open(const std::string& title,
                                          std::ostream& messages);
  ~LiveWindow();
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  // Shows `picture` and handles the window's events; false once the user
  // has closed the window or pressed Esc or q in it.
  bool Show(const cv::Mat& picture);

 private:
  explicit LiveWindow(std::string title) : title_(std::move(title)) {}
  std::string title_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_LIVE_WINDOW_H_
