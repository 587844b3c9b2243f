// A device identifier for pairing records: this system answers the all-zero UUID.
#pragma once

#include <cstdint>

namespace iOS_Utility {

// Writes the 16 bytes of the all-zero UUID and, when given a place, 16 as the length written;
// 0xFFFFFFFF (and nothing written) for a buffer shorter than 16 bytes.
uint32_t getUuidOfDevice(uint8_t* buffer, uint32_t length, uint32_t* written);

}  // namespace iOS_Utility
