/*
 * Fills a caller's buffer with a fixed 16-byte identifier, rejecting a null or short buffer before
 * writing anything.
 */
#include "DeviceUuid.h"

#include <cstring>

namespace iOS_Utility {

uint32_t getUuidOfDevice(uint8_t* buffer, uint32_t length, uint32_t* written) {
  constexpr uint32_t kUuidBytes = 16;
  if (!buffer || length < kUuidBytes) return 0xFFFFFFFF;
  std::memset(buffer, 0, kUuidBytes);
  if (written) *written = kUuidBytes;
  return 0;
}

}  // namespace iOS_Utility
