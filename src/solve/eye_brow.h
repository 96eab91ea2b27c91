// Weights of the eight eye and brow channels.
#ifndef KX_SOLVE_EYE_BROW_H_
#define KX_SOLVE_EYE_BROW_H_

#include "solve/channel_catalogue.h"
#include "tracking/frame_store.h"

namespace kx {

// Rewrites the eight eye and brow weights from the current slot's closure
// ratios and brow displacements; the other weights are not touched.
void SolveEyeBrowChannels(const FrameStore& store, float weights[ChannelCount]);

}  // namespace kx

#endif  // KX_SOLVE_EYE_BROW_H_
