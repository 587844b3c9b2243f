// Feeds bytes to a receiver the way its stream reader does: never more than the
// assembler asks for, and at most `slice` bytes per read.
#pragma once

#include <algorithm>
#include <cstdint>

#include "native/control/NativeTransportInterface/Receiver/NativeTransportReceiver.h"

namespace ntfeed {

inline void feed(NativeTransportReceiver& r, const uint8_t* data, size_t size, size_t slice) {
  size_t pos = 0;
  while (pos < size) {
    bool waitingHeader = false;
    uint32_t need = r.requiredLength(&waitingHeader);
    if (need == 0 || need == 0xFFFF) need = 4;  // the reader recovers the same way
    const size_t n = std::min<size_t>({need, size - pos, std::max<size_t>(slice, 1)});
    r.processRead(data + pos, static_cast<uint32_t>(n), waitingHeader);
    pos += n;
  }
}

}  // namespace ntfeed
