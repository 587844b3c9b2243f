// Splits an H.264 Annex B byte stream into access units, following the
// rules for the first NAL unit of a new access unit (ITU-T H.264 7.4.1.2.3)
// and for the first slice of a new primary picture (7.4.1.2.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeph::h264tool {

struct AccessUnit {
  size_t offset = 0;  // into the stream, start code included
  size_t size = 0;
};

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size);

}  // namespace zeph::h264tool
