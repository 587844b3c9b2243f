// Channel records as JSON, for stored channel lists that engine-run prints and reads back
// (names and affiliation ids as hex of their broadcast bytes).
#pragma once

#include <string>

#include "native/control/tessel/Tessel/CTesselChannel.h"

class IUList;

namespace zeph::enginerun {

// A JSON array of the records of `list`, one object per record.
std::string channelListToJson(const IUList* list);
// Appends the records of a JSON array made by channelListToJson to `list` (the caller's list
// owns them); false with `error` set when the text is not such an array.
bool channelListFromJson(const std::string& text, IUList* list, std::string* error);

}  // namespace zeph::enginerun
