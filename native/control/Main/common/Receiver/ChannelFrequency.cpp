/*
 * Builds the terrestrial table at compile time by expanding a few channel ranges in 6 MHz steps,
 * and holds the other waves' values as literals. Both conversions read that one table through
 * sFrequencyTR: getFrequency indexes it, getChannelNumber searches it from channel 1 upwards. The
 * included header's extern declarations give the const arrays external linkage; without them they
 * would be private to this source file.
 */
#include "native/control/Main/common/Receiver/ChannelFrequency.h"

namespace {

// Centres lie 1/7 MHz above the 6 MHz channel centre.
constexpr uint32_t kStep = 6000000;
constexpr uint32_t kBandBelow = 3142857;  // band: [centre - below, centre + above)
constexpr uint32_t kBandAbove = 2857142;
constexpr uint32_t kLowest = 93142857;
constexpr uint32_t kHighest = 767142857;

struct Range {
  uint32_t first;  // channel number
  uint32_t last;
  uint32_t base;  // frequency of `first`
};
// The ranges must cover 1 to 117 without a gap, since a skipped number would keep frequency 0.
// Channel 62 is 473142857 + 49 * 6000000 = 767142857.
constexpr Range kRanges[] = {
    {1, 3, 93142857},    {4, 7, 173142857},   {8, 12, 195142857},   {13, 62, 473142857},
    {63, 71, 111142857}, {72, 72, 167142857}, {73, 113, 225142857}, {114, 117, 233142857},
};

struct Table {
  uint32_t f[117];
  constexpr Table() : f() {
    for (const Range& r : kRanges)
      for (uint32_t n = r.first; n <= r.last; ++n) f[n - 1] = r.base + kStep * (n - r.first);
  }
};
constexpr Table kTable;

}  // namespace

const uint32_t (&sFrequencyTR)[117] = kTable.f;

const uint32_t sFrequencyTmm[9] = {210428571, 216000000, 219000000, 219428571, 219857142,
                                   220285714, 220714285, 221142857, 221571428};
const uint32_t sFrequencyBS[2] = {1318000000, 1318000000};
const uint16_t sTransportStreamIdBS[2] = {0x40F1, 0x40F2};
const uint32_t sFrequencyCS[2] = {1613000000, 1653000000};
const uint16_t sTransportStreamIdCS[2] = {0x6020, 0x7040};

uint32_t getFrequency(uint32_t number) {
  if (number < 1 || number > 117) return 0;
  return sFrequencyTR[number - 1];
}

uint32_t getChannelNumber(uint32_t frequency) {
  if (frequency < kLowest || frequency > kHighest) return 0xFFFFFFFF;
  // Some bands overlap and the lowest number wins: 193000000 fits channels 7 and 8 and gives 7,
  // and channel 114's own centre, 233142857, gives 74.
  for (uint32_t i = 0; i < 117; ++i) {
    uint32_t centre = sFrequencyTR[i];
    if (frequency >= centre - kBandBelow && frequency < centre + kBandAbove) return i + 1;
  }
  return 0xFFFFFFFF;
}
