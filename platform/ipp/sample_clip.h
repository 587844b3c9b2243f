// Clipping of computed values to the range of 8-bit samples.
#pragma once

#include <cstdint>

namespace zeph::ipp {

inline uint8_t Clip1(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

}  // namespace zeph::ipp
