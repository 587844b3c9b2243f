// Runs an Annex B stream through the NAL unit separator and the high-profile
// decoder's NAL dispatch and lists the pictures in the order they leave the
// output list (test and tool driver), with their samples where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_info.h"

namespace kvl_h264hp {

struct OrderedPicture {
  PictureDescription info;
  int32_t tickDelta = 0;  // clock ticks since the previous picture's output
  // Position in decoding order among the pictures output (the first field's for
  // a field pair).
  int32_t decodeIndex = 0;
  // With samples requested: the cropped picture as I420 (chroma 128 for
  // monochrome pictures), empty for a picture without samples (skipped).
  std::vector<uint8_t> i420;
  int32_t width = 0, height = 0;
};

struct PictureOrder {
  std::vector<OrderedPicture> pictures;
  int32_t units = 0;         // NAL units fed
  int32_t failedUnits = 0;   // units with a negative status
  int32_t damagedUnits = 0;  // of them: damaged or missing reference (-10)
  int32_t dead = 0;          // memory ran out
};

// chunk: bytes handed to the separator per call (0: all at once); samples:
// keep each picture's samples.
PictureOrder DecodePictureOrder(const uint8_t* data, size_t size, size_t chunk = 0,
                                bool samples = false);

}  // namespace kvl_h264hp
