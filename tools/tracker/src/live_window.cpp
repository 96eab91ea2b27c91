#include "kx_tracker/live_window.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <opencv2/highgui.hpp>

namespace kx::tracker {
namespace {

// Keys that close the window: Esc and q.
constexpr int EscapeKey = 27;
constexpr int QuitKey = 'q';

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Whether a window opens, found out in a child that opens one and ends:
// a failing windowing library may abort the process instead of throwing.
bool WindowOpens() {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Its complaints are the child's; the parent says what they mean.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    try {
      cv::namedWindow("kxmap window check", cv::WINDOW_AUTOSIZE);
      cv::destroyAllWindows();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<LiveWindow> LiveWindow::Open(const std::string& title,
                                             std::ostream& messages) {
  const char* x11 = Variable("DISPLAY");
  const char* wayland = Variable("WAYLAND_DISPLAY");
  if (x11 == nullptr && wayland == nullptr) {
    messages << "kxmap track: --show: no display (DISPLAY and WAYLAND_DISPLAY "
                "are not set); going on without the window\n";
    return nullptr;
  }
  if (!WindowOpens()) {
    messages << "kxmap track: --show: no window opens on display "
             << (x11 != nullptr ? x11 : wayland)
             << " (it does not answer, or OpenCV has no windowing backend); "
                "going on without the window\n";
    return nullptr;
  }
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
  return std::unique_ptr<LiveWindow>(new LiveWindow(title));
}

LiveWindow::~LiveWindow() {
  try {
    cv::destroyWindow(title_);
    cv::waitKey(1);  // lets the backend take the window down
  } catch (const std::exception&) {
    // Already gone with the display: nothing left to close.
  }
}

bool LiveWindow::Show(const cv::Mat& picture) {
  cv::imshow(title_, picture);
  const int key = cv::waitKey(1) & 0xff;
  if (key == EscapeKey || key == QuitKey) return false;
  // Closed by its frame's button: the backend reports it no longer shown.
  return cv::getWindowProperty(title_, cv::WND_PROP_VISIBLE) >= 1.0;
}

}  // namespace kx::tracker
