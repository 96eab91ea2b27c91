// The six mouth features measured from the current frame's lip points.
#ifndef KX_SOLVE_MOUTH_FEATURES_H_
#define KX_SOLVE_MOUTH_FEATURES_H_

#include "tracking/frame_store.h"

namespace kx {

// Each field clamped to its range in MouthFeatureRanges; the field order is
// the prototypes' column order.
struct MouthFeatures {
  float mouthOpening;
  float mouthWidth;
  float cornerLift;
  float mouthHeight;
  float mouthShift;
  float cornerBalance;
};

MouthFeatures ComputeMouthFeatures(const FrameStore& store);

}  // namespace kx

#endif  // KX_SOLVE_MOUTH_FEATURES_H_
