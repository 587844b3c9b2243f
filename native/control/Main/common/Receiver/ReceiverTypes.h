// Records shared by every part of the receiver control: the creation record, the segment
// states, the internal note message and the note sink.
#pragma once

#include <cstdint>

#include "native/control/Main/common/Receiver/ReceiverResult.h"

// How a receiver is created.
struct ReceiverInitParam {
  uint32_t sourceType = 257;          // stream-source type, 257 to 20485
  uint32_t fullSegment = 0;           // 1: a full-segment receiver
  uint32_t sub = 0;                   // 1 while this receiver's segment is not the one shown
  uint32_t fullSegDataBroadcast = 0;  // 1: engine presentation for full-segment live
  uint32_t standard = 0;              // 0 terrestrial television, 2 terrestrial multimedia
};

// Which segment a receiver shows and which it receives behind it.
typedef int32_t SegmentState;
enum : int32_t {
  SEGMENT_STATE_ONESEG = 0,                  // one segment only
  SEGMENT_STATE_FULLSEG = 1,                 // full segment only
  SEGMENT_STATE_COMPOSITE_ONESEG = 10,       // one segment only, in the composite receiver
  SEGMENT_STATE_ONESEG_FULLSEG_BEHIND = 11,  // one segment shown, full segment behind
  SEGMENT_STATE_FULLSEG_ONESEG_BEHIND = 12,  // full segment shown, one segment behind
  SEGMENT_STATE_COMPOSITE_FULLSEG = 13,      // full segment only, in the composite receiver
};

namespace zeph::receiver {
// True for the six states a receiver accepts.
constexpr bool isValidSegmentState(int32_t state) {
  return state == 0 || state == 1 || (state >= 10 && state <= 13);
}
// States 0, 10 and 11 show the one segment; all others the full segment.
constexpr bool selectsFullSegment(int32_t state) {
  return state != 0 && state != 10 && state != 11;
}
}  // namespace zeph::receiver

// The message a sender puts into a receiver's note queue, copied by value (40 bytes).
struct note_msg_t {
  uint32_t kind = 0;  // which handler runs; 0 ends the receiver's thread
  uint32_t type = 0;  // sub-kind, often 100 (message) or 101 (warning or recovery)
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  uint32_t param4 = 0;
  uint64_t param5 = 0;
  // Block allocated with array-new by the sender (32-bit values for kinds 1, 20 and 21);
  // the receiver owns it once the note is handed over.
  void* data = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(note_msg_t) == 40, "note_msg_t is 40 bytes");

// The receiver's note sink: copies the message into the receiver's queue.
class IReceiverObserver {
 public:
  virtual ~IReceiverObserver() {}
  virtual void notify(const note_msg_t* message) = 0;
};
