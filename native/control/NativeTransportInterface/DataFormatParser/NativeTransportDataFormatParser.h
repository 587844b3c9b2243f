// Frame assembler of the tuner protocol: collects one frame at a time.
#pragma once

#include <cstdint>

#include "native/control/NativeTransportInterface/NtErrorCode.h"

namespace ntproto {
constexpr uint8_t kStartCode = 0xAC;
constexpr uint8_t kTypeCommand = 0x01;
constexpr uint8_t kTypeResponse = 0x81;
constexpr uint8_t kTypeEvent = 0x82;
constexpr uint8_t kTypeStreamData = 0x8A;
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kMaxFrameSize = 65535;
constexpr uint32_t kBadState = 0xFFFF;  // getRequiredDataLength after a bad header
}  // namespace ntproto

class NativeTransportDataFormatParser {
 public:
  enum ParseResult : int {
    kComplete = 0,
    kBadStartCode = 100,
    kHeaderIncomplete = 101,
    kBodyIncomplete = 102,
    kEmpty = 103,
    kBadLength = 104,  // total length of 4 or less: a frame with no body
  };

  NativeTransportDataFormatParser() = default;
  virtual ~NativeTransportDataFormatParser() = default;

  virtual int parse() const;
  virtual uint32_t getTheoriticalLength() const;
  virtual uint32_t getRequiredDataLength(bool* waitingHeader) const;
  virtual NtErrorCode_t addData(const uint8_t* bytes, uint32_t length);
  virtual uint8_t getMessageType() const;
  virtual NtErrorCode_t getMessageBody(uint8_t* buffer, uint32_t size, uint32_t* outLength) const;
  virtual void clean() { mHeld = 0; }

  uint32_t held() const { return mHeld; }

 private:
  uint8_t mBuffer[65536];
  uint16_t mHeld = 0;
};
