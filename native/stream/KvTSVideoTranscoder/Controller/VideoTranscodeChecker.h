// Internal transcode parameters and their translation from the caller's parameter records.
#pragma once

#include <cstdint>

#include "KvTSVideoTranscoder.h"

namespace TSV_LIB {

struct _stVideoTranscodeParams {
  uint32_t source_is_h264 = 0;
  uint32_t output_video_type = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  uint32_t first_word = 0;
  uint32_t second_word = 0;
  uint32_t video_profile = 0;
  uint32_t mpeg2_level = 0;
  uint32_t h264_level = 0;
  uint32_t encoder_option = 0;
  uint64_t max_bit_rate = 0;      // kbit/s
  uint64_t average_bit_rate = 0;  // kbit/s
  uint32_t frame_rate = 0;        // thousandths of a frame per second
  uint8_t square_pixels = 0;
  uint32_t aspect_ratio = 0;  // 1 4:3, 2 16:9
  uint64_t reserved[6] = {};
};

class CVideoTranscodeChecker {
 public:
  // 0 or -10002.
  static int TransformFullsegToInnerTraconParam(_stVideoTranscodeParams* out,
                                                const _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER* in,
                                                bool source_is_h264, uint16_t source_height,
                                                uint16_t source_width, bool source_wide,
                                                bool source_progressive, bool source_59_94hz);
  // 0, -10002 or -10003.
  static int TransformCheckoutToInnerTraconParam(_stVideoTranscodeParams* out,
                                                 const _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER* in,
                                                 bool source_is_h264, bool first_aspect_wide);
};

}  // namespace TSV_LIB

namespace zeph::tsv {

// The H.264 level whose receiver buffers the multiplexer paces the video for: the level the
// settings ask for, but never above the level the encoded stream declares, since a receiver
// sizes its buffers by the declared level.
uint32_t MultiplexedH264Level(const TSV_LIB::_stVideoTranscodeParams& params);

}  // namespace zeph::tsv

namespace TSV_LIB {}  // namespace TSV_LIB
