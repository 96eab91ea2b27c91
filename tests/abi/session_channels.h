/*
 * The channel catalogue as every mapper must report it: the tests' one list
 * of the channel names and IDs. Plain C99 that also compiles as C++.
 */
#ifndef KX_TESTS_ABI_SESSION_CHANNELS_H_
#define KX_TESTS_ABI_SESSION_CHANNELS_H_

#include <stdint.h>

#include "abi_types.h"

/* Catalogue as every mapper must report it. */
static const char* const SessionChannelNames[KX_SESSION_CHANNEL_COUNT] = {
    "MTEyeClose",   "MTEyeCloseR",    "MTEyeCloseL",      "MTEyeOpenWide",
    "MTBrowRaise",  "MTBrowRaiseR",   "MTBrowRaiseL",     "MTBrowFurrow",
    "MTMouthAh",    "MTMouthDisgust", "MTMouthDown",      "MTMouthOh",
    "MTMouthEh",    "MTMouthSmile",   "MTMouthSmileOpen", "MTMouthFrown",
    "MTMouthPullL", "MTMouthPullR"};
/* Channel IDs: index + 1, except the two pulls, which are swapped. */
static const int32_t SessionChannelIds[KX_SESSION_CHANNEL_COUNT] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17};

#endif /* KX_TESTS_ABI_SESSION_CHANNELS_H_ */
