// The drive icons of the recording volumes, drawn here, and their TIFF form.
#pragma once

#include <cstdint>
#include <vector>

namespace zeph::app {

enum class DriveIconKind { Internal, External };

// Straight (not premultiplied) RGBA pixels, rows top to bottom, `size` pixels square.
std::vector<uint8_t> drawDriveIcon(DriveIconKind kind, uint32_t size);

// A baseline TIFF (little-endian, one uncompressed strip, 8-bit RGBA with unassociated alpha,
// 72 dpi) of straight RGBA pixels.
std::vector<uint8_t> encodeTiffRgba(const std::vector<uint8_t>& rgba, uint32_t width,
                                    uint32_t height);

}  // namespace zeph::app
