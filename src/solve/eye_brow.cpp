#include "solve/eye_brow.h"

#include "solve/eye_brow_tables.h"

namespace kx {
namespace {

// A closing channel: positive weight for a negative opening, at most 1.
float Closing(float opening) {
  if (!(opening < 0.0f)) return 0.0f;
  const float w = EyeCloseGain * opening;
  return w > EyeCloseLimit ? EyeCloseLimit : w;
}

float Raising(float height) {
  return height > 0.0f ? BrowRaiseGain * height : 0.0f;
}

// The brow points and where the lookup rule finds them in each layout (the
// 14-point one reads 103 and 104 from 126 and 127).
enum BrowPoint : size_t { Brow103, Brow104, Brow126, Brow127 };
constexpr FeaturePointId BrowPointIds[] = {103, 104, 126, 127};
constexpr auto BrowPositions = ResolvePointPositions(BrowPointIds);
static_assert(AllPointsFound(BrowPositions));

}  // namespace

void SolveEyeBrowChannels(const FrameStore& store,
                          float weights[ChannelCount]) {
  // Closure ratios: positive while an eye is more closed than when neutral.
  const float p9 = ReadParam<9>(store, CurrentSlot);
  const float p10 = ReadParam<10>(store, CurrentSlot);
  const float eyeOpening = Clamp(-0.25f * p9 - 0.25f * p10, EyeOpeningRange);
  const float eyeBalance = Clamp(0.25f * p10 - 0.25f * p9, EyeBalanceRange);

  // y grows downwards, so a brow moved up has a negative displacement.
  const int layout = PointLayoutIndex(store.pointCount);
  const auto y = [&](BrowPoint k) {
    return ReadResolvedPoint<BrowPositions>(store, layout, k, CurrentSlot).y;
  };
  const float y103 = y(Brow103);
  const float y104 = y(Brow104);
  const float y126 = y(Brow126);
  const float y127 = y(Brow127);
  const float browHeight =
      Clamp(-0.25f * y103 - 0.25f * y104 - 0.25f * y126 - 0.25f * y127,
            BrowHeightRange);
  const float browBalance = Clamp(0.5f * y126 - 0.5f * y127, BrowBalanceRange);

  weights[EyeCloseChannel] = Closing(eyeOpening);
  weights[EyeCloseRChannel] = Closing(eyeOpening - eyeBalance);
  weights[EyeCloseLChannel] = Closing(eyeOpening + eyeBalance);
  weights[EyeOpenWideChannel] =
      eyeOpening > 0.0f ? EyeOpenWideGain * eyeOpening : 0.0f;
  weights[BrowRaiseChannel] = Raising(browHeight);
  weights[BrowRaiseRChannel] = Raising(browHeight - browBalance);
  weights[BrowRaiseLChannel] = Raising(browHeight + browBalance);
  weights[BrowFurrowChannel] =
      browHeight < 0.0f ? BrowFurrowGain * browHeight : 0.0f;
}

}  // namespace kx
