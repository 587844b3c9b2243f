/*
 * Turns the BCD times of day of successive TOTs into elapsed seconds by remembering the previous
 * one.
 */
#include "native/control/tessel/Tessel/System/TesselTotClock.h"

namespace zeph::layer {

namespace {

int bcd(unsigned char b) {
  const int hi = b >> 4, lo = b & 0x0F;
  return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

}  // namespace

int32_t TotClock::step(const unsigned char jst[5]) {
  const int h = bcd(jst[2]), m = bcd(jst[3]), s = bcd(jst[4]);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return -1;
  const int32_t now = h * 3600 + m * 60 + s;
  const bool first = !has_;
  int32_t elapsed = now - seconds_;
  // From 23:59:50 (86390) to 00:00:05 (5) the difference is -86385, which becomes 15.
  if (elapsed < 0) elapsed += 86400;
  has_ = true;
  seconds_ = now;
  return first ? -1 : elapsed;
}

}  // namespace zeph::layer
