// Constants of the eye and brow channels.
#ifndef KX_SOLVE_EYE_BROW_TABLES_H_
#define KX_SOLVE_EYE_BROW_TABLES_H_

#include "solve/channel_catalogue.h"
#include "solve/clamp.h"

namespace kx {

// Closed ranges of the four measures before they feed a channel.
constexpr Range EyeOpeningRange = {-0.5f, 0.5f};
constexpr Range EyeBalanceRange = {-0.5f, 0.5f};
constexpr Range BrowHeightRange = {-0.2f, 0.2f};
constexpr Range BrowBalanceRange = {-0.1f, 0.1f};
static_assert(Ordered(EyeOpeningRange) && Ordered(EyeBalanceRange) &&
              Ordered(BrowHeightRange) && Ordered(BrowBalanceRange));

// Weight per unit of eye closing; a closing channel is limited to 1.
constexpr float EyeCloseGain = -3.0f;
constexpr float EyeCloseLimit = 1.0f;
// Weight per unit of eye opening beyond the neutral face.
constexpr float EyeOpenWideGain = 7.116f;
// Weight per unit of brow height above the neutral face.
constexpr float BrowRaiseGain = 4.848f;
// Weight per unit of brow height below the neutral face. The literal is the
// float nearest -11.5543995 (bit pattern 0xC138DED2), one step closer to zero
// than the float nearest -11.5544.
constexpr float BrowFurrowGain = -11.5543995f;

// Catalogue index of each eye and brow channel, found by its channel ID.
constexpr int EyeCloseChannel = ChannelIndex(1);
constexpr int EyeCloseRChannel = ChannelIndex(2);
constexpr int EyeCloseLChannel = ChannelIndex(3);
constexpr int EyeOpenWideChannel = ChannelIndex(4);
constexpr int BrowRaiseChannel = ChannelIndex(5);
constexpr int BrowRaiseRChannel = ChannelIndex(6);
constexpr int BrowRaiseLChannel = ChannelIndex(7);
constexpr int BrowFurrowChannel = ChannelIndex(8);

// Each of them is in the catalogue, ahead of the mouth channels, so the
// solver stores every weight without a run-time test.
constexpr bool EyeBrowChannelsFound() {
  for (int channel : {EyeCloseChannel, EyeCloseRChannel, EyeCloseLChannel,
                      EyeOpenWideChannel, BrowRaiseChannel, BrowRaiseRChannel,
                      BrowRaiseLChannel, BrowFurrowChannel}) {
    if (channel < 0 || channel >= static_cast<int>(FirstMouthChannel)) {
      return false;
    }
  }
  return true;
}
static_assert(EyeBrowChannelsFound());

}  // namespace kx

#endif  // KX_SOLVE_EYE_BROW_TABLES_H_
