/*
 * Collects one frame at a time and tells its caller how many bytes to read next. The caller
 * repeats getRequiredDataLength() and addData() until 0 is needed, then takes type and body, and
 * calls clean() before the next frame. The state is worked out afresh from the buffer and mHeld on
 * each call.
 */
#include "native/control/NativeTransportInterface/DataFormatParser/NativeTransportDataFormatParser.h"

#include <cstring>

int NativeTransportDataFormatParser::parse() const {
  if (mHeld == 0) return kEmpty;
  if (mBuffer[0] != ntproto::kStartCode) return kBadStartCode;
  if (mHeld < ntproto::kHeaderSize) return kHeaderIncomplete;
  const uint32_t total = getTheoriticalLength();
  if (total <= ntproto::kHeaderSize) return kBadLength;
  if (mHeld < total) return kBodyIncomplete;
  return kComplete;
}

uint32_t NativeTransportDataFormatParser::getTheoriticalLength() const {
  // The length bytes are not all there yet, so the largest value stands for unknown.
  if (mHeld < ntproto::kHeaderSize) return 0xFFFFFFFF;
  return (static_cast<uint32_t>(mBuffer[1]) << 8) | mBuffer[2];
}

uint32_t NativeTransportDataFormatParser::getRequiredDataLength(bool* waitingHeader) const {
  bool header = false;
  uint32_t need = 0;
  switch (parse()) {
    case kEmpty:
      header = true;
      need = ntproto::kHeaderSize;
      break;
    case kHeaderIncomplete:
      header = true;
      need = ntproto::kHeaderSize - mHeld;
      break;
    case kBodyIncomplete:
      // After the header AC 00 0E 01 the total is 14 and 4 bytes are held, so 10 are needed.
      need = getTheoriticalLength() - mHeld;
      break;
    case kComplete:
      need = 0;
      break;
    default:  // bad start code or a frame without a body
      need = ntproto::kBadState;
      break;
  }
  if (waitingHeader != nullptr) *waitingHeader = header;
  return need;
}

NtErrorCode_t NativeTransportDataFormatParser::addData(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return kNtErrBadParameter;
  const uint32_t need = getRequiredDataLength(nullptr);
  // Header and body must come in separate calls: an empty parser accepts at most 4 bytes. This
  // also keeps mHeld within 65535.
  if (need == ntproto::kBadState || length > need) return kNtErrBadParameter;
  std::memcpy(mBuffer + mHeld, bytes, length);
  mHeld = static_cast<uint16_t>(mHeld + length);
  return kNtSuccess;
}

uint8_t NativeTransportDataFormatParser::getMessageType() const {
  return mHeld >= ntproto::kHeaderSize ? mBuffer[3] : 0;
}

NtErrorCode_t NativeTransportDataFormatParser::getMessageBody(uint8_t* buffer, uint32_t size,
                                                              uint32_t* outLength) const {
  if (buffer == nullptr || outLength == nullptr) return kNtErrBadParameter;
  // Counts the bytes held so far, so call this only once parse() returns kComplete.
  const uint32_t body = mHeld > ntproto::kHeaderSize ? mHeld - ntproto::kHeaderSize : 0;
  if (body > size) return kNtErrBadParameter;
  std::memcpy(buffer, mBuffer + ntproto::kHeaderSize, body);
  *outLength = body;
  return kNtSuccess;
}
