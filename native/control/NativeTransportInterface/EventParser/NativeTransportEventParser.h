// Reader of one event body (the frame after its 4-byte header).
#pragma once

#include <cstdint>
#include <vector>

#include "native/control/NativeTransportInterface/NtErrorCode.h"

class NativeTransportEventParser {
 public:
  NativeTransportEventParser(const uint8_t* body, uint32_t length);
  virtual ~NativeTransportEventParser() = default;

  // True when the body holds at least the id and length fields.
  bool isValid() const { return mBody.size() >= 4; }
  virtual uint16_t getEventId() const;
  // The event data after the length field.
  virtual NtErrorCode_t getEventBody(uint8_t* buffer, uint32_t size, uint32_t* outLength) const;
  uint32_t getEventBodyLength() const { return isValid() ? mBody.size() - 4 : 0; }

 private:
  std::vector<uint8_t> mBody;
};
