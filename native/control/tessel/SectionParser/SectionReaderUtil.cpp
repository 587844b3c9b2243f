// Shared steps of the section and descriptor readers.
#include "SectionReaderUtil.h"

#include "DescriptorParser.h"
#include "native/control/tessel/lib/base/KV_Crc.h"

namespace tessel_sp {

bool crcIntact(const u8* s, unsigned sectionLength) {
  // The added 3 covers the bytes up to and including the length field. No buffer size is passed,
  // so the caller must first check that sectionLength + 3 bytes are readable.
  return KV_ComputeCrc32(KV_ComputeCrc32(0, nullptr, 0), s, sectionLength + 3u) == 0;
}

int countDescriptorsExact(const u8* loop, unsigned loopLength) {
  unsigned pos = 0;
  int n = 0;
  while (pos < loopLength) {
    int valid = -1;
    if (Descriptor_checkValidity(loop + pos, loopLength - pos, &valid) != 0 || valid != 0)
      return -1;
    pos += loop[pos + 1] + 2u;
    ++n;
  }
  return n;
}

int countDescriptorsLoose(const u8* loop, unsigned loopLength) {
  if (loopLength > 0 && !loop) return -1;
  unsigned pos = 0;
  int n = 0;
  // pos never passes loopLength, because next is checked before it is stored, so this unsigned
  // subtraction cannot wrap.
  while (loopLength - pos >= 2) {
    unsigned next = pos + 2 + loop[pos + 1];
    if (next > loopLength) return -1;
    pos = next;
    ++n;
  }
  return n;
}

int nthDescriptor(const u8* loop, unsigned loopLength, int n, const u8** out,
                  unsigned int* outLength) {
  if (!loop || !out || !outLength || n < 0) return -1;
  unsigned pos = 0;
  for (int k = 0; k < n; ++k) {
    if (loopLength - pos < 2) return -1;
    pos += 2 + loop[pos + 1];
    // A length byte can carry pos past the end. Stopping here keeps the next loopLength - pos from
    // wrapping to a huge value.
    if (pos >= loopLength) return -1;
  }
  if (loopLength - pos < 2) return -1;
  unsigned size = 2u + loop[pos + 1];
  if (size > loopLength - pos) return -1;
  *out = loop + pos;
  *outLength = size;
  return 0;
}

}  // namespace tessel_sp
