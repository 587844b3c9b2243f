/*
 * Keeps its own copy of one response body and reads from it the 16-bit fields and the data after
 * the first 8 bytes.
 */
#include "native/control/NativeTransportInterface/ResponceParser/NativeTransportResponceParser.h"

#include <cstring>

NativeTransportResponceParser::NativeTransportResponceParser(const uint8_t* body, uint32_t length) {
  // A null, empty or overlong body leaves mBody empty, so isValid() is false and fields read as 0.
  if (body != nullptr && length >= 1 && length <= 65534) mBody.assign(body, body + length);
}

uint16_t NativeTransportResponceParser::read16(size_t offset) const {
  if (mBody.size() < offset + 2) return 0;
  // High byte first: 00 4D at offset 4 gives tag 77.
  return static_cast<uint16_t>((mBody[offset] << 8) | mBody[offset + 1]);
}

NtErrorCode_t NativeTransportResponceParser::getResponce(uint8_t* buffer, uint32_t size,
                                                         uint32_t* outLength) const {
  if (buffer == nullptr || outLength == nullptr || mBody.size() > size) return kNtErrBadParameter;
  if (!mBody.empty()) std::memcpy(buffer, mBody.data(), mBody.size());
  *outLength = static_cast<uint32_t>(mBody.size());
  return kNtSuccess;
}

NtErrorCode_t NativeTransportResponceParser::getResponceBody(uint8_t* buffer, uint32_t size,
                                                             uint32_t* outLength) const {
  if (buffer == nullptr || outLength == nullptr || !isValid()) return kNtErrBadParameter;
  // A 9-byte body gives n = 1. When the buffer is too small, outLength is left unchanged.
  const uint32_t n = getResponceBodyLength();
  if (n > size) return kNtErrBadParameter;
  if (n > 0) std::memcpy(buffer, mBody.data() + 8, n);
  *outLength = n;
  return kNtSuccess;
}
