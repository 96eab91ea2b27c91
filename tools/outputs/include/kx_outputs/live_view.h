// The text picture of one frame that `kxmap demo` redraws on a terminal: a
// title line, one line per channel with its value and a bar, and the pose.
#ifndef KX_OUTPUTS_LIVE_VIEW_H_
#define KX_OUTPUTS_LIVE_VIEW_H_

#include <string>

#include "kx_toolkit/frame_result.h"

namespace kx::outputs {

using toolkit::FrameResult;

// Characters of a full bar: a weight of 1. Larger weights end in '+'.
constexpr int BarWidth = 40;

// KX_CHANNEL_COUNT + 2 lines, each ending in '\n', of the same width from
// frame to frame, so that a redraw overwrites the previous one exactly.
std::string RenderLiveView(const char* const* channelNames,
                           const FrameResult& frame, const char* caption);

}  // namespace kx::outputs

#endif  // KX_OUTPUTS_LIVE_VIEW_H_
