// Weights of the ten mouth channels by interpolation between mouth shapes.
#ifndef KX_SOLVE_MOUTH_BLEND_H_
#define KX_SOLVE_MOUTH_BLEND_H_

#include "mapper/channel_catalogue.h"
#include "solve/mouth_features.h"

namespace kx {

// Overwrites weights 8 to 17 and nothing else.
void BlendMouthShapes(const MouthFeatures& features,
                      float weights[ChannelCount]);

}  // namespace kx

#endif  // KX_SOLVE_MOUTH_BLEND_H_
