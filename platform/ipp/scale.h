// Resizing of one 8-bit picture plane.
#pragma once

#include <cstdint>

namespace zeph::ipp {

// Bilinear resize of a src_width x src_height plane to dst_width x dst_height, sample
// centres aligned. Sizes must be at least 1.
void ResizePlaneBilinear(const uint8_t* src, int src_stride, int src_width, int src_height,
                         uint8_t* dst, int dst_stride, int dst_width, int dst_height);

}  // namespace zeph::ipp
