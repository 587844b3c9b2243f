// Which kinds each receiver runs and which it answers at once with a fixed code.
#pragma once

#include <cstdint>

namespace zeph::receiver {

enum class ReceiverSide { Live, OneSegmentRecording, FullSegmentRecording };
enum class Call { Get, Set, Execute };

struct Route {
  bool runs;      // the receiver's operation for the kind runs
  uint32_t code;  // otherwise the call answers this code
};

Route routeOf(ReceiverSide side, Call call, uint32_t kind);

}  // namespace zeph::receiver
