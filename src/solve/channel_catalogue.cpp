/*
 * Defines the one name table that every mapper hands out by pointer.
 */
#include "solve/channel_catalogue.h"

namespace kx {

// Too many names fail to compile, but a missing one would leave a null entry at the end.
const char* const ChannelNames[ChannelCount] = {
    "MTEyeClose",   "MTEyeCloseR",    "MTEyeCloseL",      "MTEyeOpenWide",
    "MTBrowRaise",  "MTBrowRaiseR",   "MTBrowRaiseL",     "MTBrowFurrow",
    "MTMouthAh",    "MTMouthDisgust", "MTMouthDown",      "MTMouthOh",
    "MTMouthEh",    "MTMouthSmile",   "MTMouthSmileOpen", "MTMouthFrown",
    "MTMouthPullL", "MTMouthPullR",
};

}  // namespace kx
