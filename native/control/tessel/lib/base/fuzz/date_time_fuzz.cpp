// Feeds arbitrary bytes to the MJD/BCD readers as the SI readers would, window by window.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CUDateTime.h"
#include "KV_Crc.h"
#include "MjdBcd.h"
#include "TesselUtil.h"

// Each pass needs 5 bytes because the longest form, MJD plus BCD time, takes 2 + 3; the shorter
// forms read from the same start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  unsigned int left = static_cast<unsigned int>(size);
  while (left >= 5) {
    int y, mo, d, wd, h, mi, s;
    MJD_BCD_getDateTime(p, &y, &mo, &d, &wd, &h, &mi, &s);
    const CUDateTime dt(p, CUDateType_MJD_BCD);
    const CUDateTime t(p, CUDateType_BCD);
    const CUDate date(p, CUDateType_MJD);
    (void)(dt.isValid() && t.isValid() && date.isValid());
    const char* text = MJD_BCDtoDateTimeString(p);
    if (std::strlen(text) >= 100) __builtin_trap();
    BCDtoTimeOffsetString(p);
    // The step is 1 plus the low two bits of the current byte, so 0xC6 moves on by 3; windows
    // overlap and start at varying offsets.
    if (util_skipBuffer(&p, &left, 1 + (p[0] & 3)) != 0) break;
  }
  KV_ComputeCrc32(0xFFFFFFFF, data, static_cast<uint32_t>(size));
  KV_ComputeCrc16(0, data, static_cast<uint32_t>(size));
  return 0;
}
