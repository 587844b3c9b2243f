// Table-driven CRCs of MPEG sections (CRC-32/MPEG-2) and caption data groups (CRC-16/XMODEM).
#pragma once

#include <cstdint>

// CRC-32, polynomial 0x04C11DB7, most significant bit first.
extern const uint32_t crctable[256];
// Low 16 bits: CRC-16, polynomial 0x1021, most significant bit first.
extern const uint32_t crctable16[256];

// No final XOR. Null data gives 0xFFFFFFFF, the start value of the section check;
// over a whole intact section including its CRC_32 the result is 0.
uint32_t KV_ComputeCrc32(uint32_t crc, const unsigned char* data, uint32_t length);
// Null data gives 0, the start value of the data-group check; over an intact data
// group including its CRC_16 the result is 0.
uint16_t KV_ComputeCrc16(uint16_t crc, const unsigned char* data, uint32_t length);
