/*
 * Prints a frame as text whose line widths stay put for values of ordinary size, through the field
 * widths in the formats.
 */
#include "kx_outputs/live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kx::outputs {

std::string RenderLiveView(const char* const* channelNames,
                           const FrameResult& frame, const char* caption) {
  std::string view;
  char line[160];
  // The caption is both padded and cut to 24 characters, so a shorter one leaves no remains of a
  // longer one on screen.
  std::snprintf(
      line, sizeof line, "frame %5llu  %7.3f s  result %d  %-24.24s\n",
      static_cast<unsigned long long>(frame.frame),
      static_cast<double>(frame.timestampUs) / 1e6, frame.code, caption);
  view += line;
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    // Values that print as 0.000 draw and print as plain 0, never "-0.000".
    const float w =
        std::fabs(frame.weights[i]) < 0.0005f ? 0.0f : frame.weights[i];
    // NaN draws no bar; the bar covers 0 to 1 and marks what lies beyond.
    const float shown = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f);
    // A weight of 0.26 gives 10.4, so 10 marks, and the resize below pads them to 40.
    const int filled = static_cast<int>(std::lround(shown * BarWidth));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(BarWidth, ' ');
    // The marks replace a character instead of adding one: 1.2 shows 39 '#' and a '+', and -0.2 a
    // '-' and 39 spaces. NaN fails both tests.
    if (w > 1.0f) bar.back() = '+';
    if (w < 0.0f) bar.front() = '-';
    std::snprintf(line, sizeof line, "%-17s %7.3f |%s|\n", channelNames[i],
                  static_cast<double>(w), bar.c_str());
    view += line;
  }
  const KX_HeadPose& p = frame.pose;
  std::snprintf(line, sizeof line,
                "head x %+6.3f y %+6.3f z %+6.3f  pitch %+6.3f yaw %+6.3f "
                "roll %+6.3f\n",
                static_cast<double>(p.x), static_cast<double>(p.y),
                static_cast<double>(p.z), static_cast<double>(p.pitch),
                static_cast<double>(p.yaw), static_cast<double>(p.roll));
  view += line;
  return view;
}

}  // namespace kx::outputs
