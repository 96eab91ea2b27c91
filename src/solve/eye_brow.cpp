#include "solve/eye_brow.h"

#include "solve/eye_brow_tables.h"

namespace kx {
namespace {

// Stores `value` at a channel's weight; a channel the catalogue lacks drops it.
void Store(float weights[ChannelCount], int channel, float value) {
  if (channel >= 0) weights[channel] = value;
}

// A closing channel: positive weight for a negative opening, at most 1.
float Closing(float opening) {
  if (!(opening < 0.0f)) return 0.0f;
  const float w = EyeCloseGain * opening;
  return w > EyeCloseLimit ? EyeCloseLimit : w;
}

float Raising(float height) {
  return height > 0.0f ? BrowRaiseGain * height : 0.0f;
}

}  // namespace

void SolveEyeBrowChannels(const FrameStore& store,
                          float weights[ChannelCount]) {
  // Closure ratios: positive while an eye is more closed than when neutral.
  const float p9 = GetFeature(store, 9, ComponentParam, CurrentSlot);
  const float p10 = GetFeature(store, 10, ComponentParam, CurrentSlot);
  const float eyeOpening =
      ClampUpperFirst(-0.25f * p9 - 0.25f * p10, EyeOpeningRange);
  const float eyeBalance =
      ClampUpperFirst(0.25f * p10 - 0.25f * p9, EyeBalanceRange);

  // y grows downwards, so a brow moved up has a negative displacement.
  const float y103 = GetFeature(store, 103, ComponentY, CurrentSlot);
  const float y104 = GetFeature(store, 104, ComponentY, CurrentSlot);
  const float y126 = GetFeature(store, 126, ComponentY, CurrentSlot);
  const float y127 = GetFeature(store, 127, ComponentY, CurrentSlot);
  const float browHeight = ClampUpperFirst(
      -0.25f * y103 - 0.25f * y104 - 0.25f * y126 - 0.25f * y127,
      BrowHeightRange);
  const float browBalance =
      ClampUpperFirst(0.5f * y126 - 0.5f * y127, BrowBalanceRange);

  Store(weights, EyeCloseChannel, Closing(eyeOpening));
  Store(weights, EyeCloseRChannel, Closing(eyeOpening - eyeBalance));
  Store(weights, EyeCloseLChannel, Closing(eyeOpening + eyeBalance));
  Store(weights, EyeOpenWideChannel,
        eyeOpening > 0.0f ? EyeOpenWideGain * eyeOpening : 0.0f);
  Store(weights, BrowRaiseChannel, Raising(browHeight));
  Store(weights, BrowRaiseRChannel, Raising(browHeight - browBalance));
  Store(weights, BrowRaiseLChannel, Raising(browHeight + browBalance));
  Store(weights, BrowFurrowChannel,
        browHeight < 0.0f ? BrowFurrowGain * browHeight : 0.0f);
}

}  // namespace kx
