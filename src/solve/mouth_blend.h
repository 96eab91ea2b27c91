// Weights of the ten mouth channels by interpolation between mouth shapes.
#ifndef KX_SOLVE_MOUTH_BLEND_H_
#define KX_SOLVE_MOUTH_BLEND_H_

#include "solve/channel_catalogue.h"
#include "solve/mouth_features.h"

namespace kx {

// Overwrites the mouth weights, FirstMouthChannel to ChannelCount - 1, and
// nothing else.
void BlendMouthShapes(const MouthFeatures& features,
                      float weights[ChannelCount]);

}  // namespace kx

#endif  // KX_SOLVE_MOUTH_BLEND_H_
