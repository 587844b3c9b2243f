// Reader of one response body (the frame after its 4-byte header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/control/NativeTransportInterface/NtErrorCode.h"

class NativeTransportResponceParser {
 public:
  NativeTransportResponceParser(const uint8_t* body, uint32_t length);
  virtual ~NativeTransportResponceParser() = default;

  // True when the body holds at least the id, length, tag and status fields.
  bool isValid() const { return mBody.size() >= 8; }

  virtual uint16_t getResponceId() const { return read16(0); }
  virtual uint16_t getTagValue() const { return read16(4); }
  virtual uint16_t getStatusValue() const { return read16(6); }
  virtual uint16_t getExpandedResponceId() const { return read16(0); }
  virtual uint16_t getExpandedTagValue() const { return read16(8); }
  virtual uint16_t getExpandedStatusValue() const { return read16(12); }
  // The whole body.
  virtual NtErrorCode_t getResponce(uint8_t* buffer, uint32_t size, uint32_t* outLength) const;
  // The response data after the status field.
  virtual NtErrorCode_t getResponceBody(uint8_t* buffer, uint32_t size, uint32_t* outLength) const;
  uint32_t getResponceBodyLength() const { return isValid() ? mBody.size() - 8 : 0; }

 private:
  // Fields past the end of a short body read as 0.
  uint16_t read16(size_t offset) const;
  std::vector<uint8_t> mBody;
};
