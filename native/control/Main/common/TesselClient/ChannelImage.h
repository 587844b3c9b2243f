// A channel record as a fixed run of little-endian fields, for the history's and the channel
// scanner's saved blocks: the same bytes on every build, whatever the record's layout in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/control/tessel/Tessel/CTesselChannel.h"

namespace zeph::receiver {

// Bytes the fields take; an image of more bytes is padded with zeros.
inline constexpr size_t kChannelFieldBytes = 90;

// Writes the fields into `room` bytes (at least kChannelFieldBytes), zeros after them.
void writeChannelImage(const CTesselChannel& channel, uint8_t* out, size_t room);
// Reads the fields of an image of `length` bytes; false when it is shorter than the fields.
// Counts and lengths beyond the record's arrays are cut to them.
bool readChannelImage(const uint8_t* in, size_t length, CTesselChannel& out);

// Little-endian fields of saved blocks.
void putLE(uint8_t*& p, uint64_t value, int bytes);
uint64_t getLE(const uint8_t*& p, int bytes);

}  // namespace zeph::receiver
