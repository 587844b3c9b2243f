// Bounds-checked byte access shared by the section and descriptor readers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel_sp {

using u8 = unsigned char;

// True when n bytes starting at offset lie inside a buffer of len bytes.
inline bool fits(uint64_t len, uint64_t offset, uint64_t n) { return offset + n <= len; }

inline unsigned rd8(const u8* p, size_t off) { return p[off]; }
inline unsigned rd16(const u8* p, size_t off) {
  return (static_cast<unsigned>(p[off]) << 8) | p[off + 1];
}
inline unsigned rd24(const u8* p, size_t off) {
  return (static_cast<unsigned>(p[off]) << 16) | (static_cast<unsigned>(p[off + 1]) << 8) |
         p[off + 2];
}
inline uint32_t rd32(const u8* p, size_t off) {
  return (static_cast<uint32_t>(p[off]) << 24) | (static_cast<uint32_t>(p[off + 1]) << 16) |
         (static_cast<uint32_t>(p[off + 2]) << 8) | p[off + 3];
}
inline unsigned rd12(const u8* p, size_t off) { return rd16(p, off) & 0x0FFF; }
inline unsigned rd13(const u8* p, size_t off) { return rd16(p, off) & 0x1FFF; }

// section_length of a section whose first three bytes are readable.
inline unsigned sectionLength(const u8* s) { return rd12(s, 1); }

// True when the CRC-32 over section_length + 3 bytes (CRC field included) is zero.
bool crcIntact(const u8* s, unsigned sectionLength);

// Counts the descriptors of a loop that must be filled exactly; -1 when it is not.
int countDescriptorsExact(const u8* loop, unsigned loopLength);

// Counts the descriptors of a loop while two bytes remain; a single trailing byte is
// ignored; -1 when a descriptor runs past the loop.
int countDescriptorsLoose(const u8* loop, unsigned loopLength);

// The n-th descriptor of a table loop that lies wholly inside the buffer.
int nthDescriptor(const u8* loop, unsigned loopLength, int n, const u8** out,
                  unsigned int* outLength);

}  // namespace tessel_sp
