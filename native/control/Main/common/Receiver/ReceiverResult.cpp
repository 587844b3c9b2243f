/*
 * Sorts engine results by range first and by their low 16 bits second, so 35 is success but
 * 0x80000023 becomes kBusy.
 */
#include "native/control/Main/common/Receiver/ReceiverResult.h"

uint32_t receiverErrorFromTesselError(uint32_t result) {
  using namespace zeph::receiver;
  if (result < 0x40000000u) return kOk;
  switch (result & 0xFFFFu) {
    case 1:
      return kNotImplemented;
    case 2:
      return kNotSupported;
    case 4:
      return kBadParameter;
    case 8:
      return kNoObject;
    case 35:
      return kBusy;
    default:
      return kFailure;
  }
}
