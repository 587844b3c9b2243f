// Packet sizes of the stream sources' packet formats.
#pragma once

#include "native/stream/src/Stream/StreamTypes.h"

// Where the 188-byte packet begins inside one unit of the format.
constexpr uint32_t TsPacketTypeToSyncOffset(int32_t type) {
  return type == kTsPacket192TimeStampInFront ? 4 : 0;
}
