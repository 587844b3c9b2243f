/*
 * Keeps its own copy of one event body and reads the id from bytes 0 and 1 and the data from byte
 * 4 on.
 */
#include "native/control/NativeTransportInterface/EventParser/NativeTransportEventParser.h"

#include <cstring>

NativeTransportEventParser::NativeTransportEventParser(const uint8_t* body, uint32_t length) {
  // A refused body leaves mBody empty, so isValid() is false and the id reads 0.
  if (body != nullptr && length != 0 && length != 0xFFFF) mBody.assign(body, body + length);
}

uint16_t NativeTransportEventParser::getEventId() const {
  if (mBody.size() < 2) return 0;
  return static_cast<uint16_t>((mBody[0] << 8) | mBody[1]);
}

NtErrorCode_t NativeTransportEventParser::getEventBody(uint8_t* buffer, uint32_t size,
                                                       uint32_t* outLength) const {
  if (buffer == nullptr || outLength == nullptr || !isValid()) return kNtErrBadParameter;
  const uint32_t n = getEventBodyLength();
  if (n > size) return kNtErrBadParameter;
  if (n > 0) std::memcpy(buffer, mBody.data() + 4, n);
  *outLength = n;
  return kNtSuccess;
}
