// The text picture of one frame that `kxmap demo` redraws on a terminal: a
// title line, one line per channel with its value and a bar, and the pose.
#ifndef KX_TOOLS_KXMAP_LIVE_VIEW_H_
#define KX_TOOLS_KXMAP_LIVE_VIEW_H_

#include <string>

#include "replay.h"

namespace kx::kxmap {

// Characters of a full bar: a weight of 1. Larger weights end in '+'.
constexpr int BarWidth = 40;

// KX_CHANNEL_COUNT + 2 lines, each ending in '\n', of the same width from
// frame to frame, so that a redraw overwrites the previous one exactly.
std::string RenderLiveView(const char* const* channelNames,
                           const FrameResult& frame, const char* caption);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_LIVE_VIEW_H_
