/*
 * Translates the caller's two kinds of transcode settings into one inner parameter record. Each
 * translation resets the output record, copies what the caller may choose, then settles picture
 * size, aspect ratio, bit rates and frame rate, with later rules overriding earlier ones. One path
 * starts from the source's own size, the other picks from fixed presets. No state is kept between
 * calls, so the result depends on the arguments alone. A small helper then caps the H.264 level
 * used for multiplexing.
 */
#include "Controller/VideoTranscodeChecker.h"

#include <algorithm>

#include "Common/TSVResult.h"
#include "native/stream/KvTSVideoTranscoder/kvl_h264_hwenc/kvl_h264_hwenc.h"

namespace TSV_LIB {

namespace {

// Exact pairs only: a coded size such as 1920x1088 counts as non-standard, which is what makes the
// standard_size rule below replace it.
bool IsStandardSize(uint32_t w, uint32_t h) {
  return (w == 720 && h == 480) || (w == 720 && h == 576) || (w == 1280 && h == 720) ||
         (w == 1440 && h == 1080) || (w == 1920 && h == 1080);
}

}  // namespace

int CVideoTranscodeChecker::TransformFullsegToInnerTraconParam(
    _stVideoTranscodeParams* out, const _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER* in,
    bool source_is_h264, uint16_t source_height, uint16_t source_width, bool source_wide,
    bool source_progressive, bool source_59_94hz) {
  if (!out || !in) return TSV_ERR_NULL_PARAMETER;
  *out = _stVideoTranscodeParams{};
  out->source_is_h264 = source_is_h264 ? 1 : 0;
  out->output_video_type = in->output_video_type;
  out->first_word = in->first_word;
  out->second_word = in->second_word;
  out->video_profile = in->video_profile;
  out->mpeg2_level = in->mpeg2_level;
  out->h264_level = in->h264_level;
  out->encoder_option = in->encoder_option;
  out->max_bit_rate = in->max_bit_rate;
  out->average_bit_rate = in->average_bit_rate;
  out->frame_rate = 29970;
  for (int i = 0; i < 6; ++i) out->reserved[i] = in->reserved[i];
  // An aspect ratio of 0 leaves the choice to the source: 2 when it is wide, else 1.
  out->aspect_ratio = in->aspect_ratio != 0 ? in->aspect_ratio : (source_wide ? 2 : 1);
  uint32_t w = source_width, h = source_height;
  // A size code outside 1 to 9 keeps the source's size.
  switch (in->picture_size_code) {
    case 1:
    case 2:
      w = 720;
      h = 480;
      break;
    case 3:
    case 4:
      w = 720;
      h = 576;
      break;
    case 5:
      w = 1280;
      h = 720;
      break;
    case 6:
    case 7:
      w = 1440;
      h = 1080;
      break;
    case 8:
    case 9:
      w = 1920;
      h = 1080;
      break;
    default:
      break;
  }
  // Looks at the size after the switch, so a 720x480 source with size code 0 qualifies too. Rates
  // are only lowered: 15000 and 8000 kbit/s become 9800 and 8000.
  if (in->sd_limit == 1 && in->output_video_type == 0 && w == 720 && h == 480) {
    out->encoder_option = 0;
    out->video_profile = 0;
    out->mpeg2_level = 1;
    if (out->max_bit_rate > 9800) out->max_bit_rate = 9800;
    if (out->average_bit_rate > 9800) out->average_bit_rate = 9800;
  }
  // The source size decides whether to adjust, but the width chosen so far decides the result.
  // With size code 0, a 1440x1088 source becomes 1440x1080 and a 544x480 source becomes 720x480.
  if (in->standard_size == 1 && in->output_video_type == 1) {
    if (!IsStandardSize(source_width, source_height)) {
      switch (w) {
        case 1440:
          h = 1080;
          break;
        case 1280:
          h = 720;
          break;
        case 1920:
          h = 1080;
          break;
        default:
          w = 720;
          h = 480;
          break;
      }
    }
    if (!source_progressive && w == 1280 && h == 720 && source_59_94hz) out->frame_rate = 59940;
  }
  out->width = uint16_t(w);
  out->height = uint16_t(h);
  return TSV_OK;
}

int CVideoTranscodeChecker::TransformCheckoutToInnerTraconParam(
    _stVideoTranscodeParams* out, const _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER* in,
    bool source_is_h264, bool first_aspect_wide) {
  if (!out || !in) return TSV_ERR_NULL_PARAMETER;
  *out = _stVideoTranscodeParams{};
  const uint32_t a = in->aspect_ratio != 0 ? in->aspect_ratio : (first_aspect_wide ? 2 : 1);
  out->aspect_ratio = a;
  out->encoder_option = 1;
  out->source_is_h264 = source_is_h264 ? 1 : 0;
  out->frame_rate = 29970;
  out->first_word = in->first_word;
  out->second_word = in->second_word;
  for (int i = 0; i < 6; ++i) out->reserved[i] = in->reserved[i];
  auto set = [&](uint32_t w, uint32_t h, uint32_t level, uint64_t max, uint64_t avg) {
    out->width = uint16_t(w);
    out->height = uint16_t(h);
    out->h264_level = level;
    out->max_bit_rate = max;
    out->average_bit_rate = avg;
  };
  // This form has just two fixed outputs. Its code 2 gives 720x480 for both aspect ratios, with
  // the shape carried by aspect_ratio and not by the pixel count.
  if (in->checkout_form == 1) {
    out->output_video_type = 1;
    out->mpeg2_level = 0;
    if (in->fixed_form_code == 2) {
      out->square_pixels = 0;
      out->video_profile = 0;
      set(720, 480, 30, 9000, 6000);
    } else if (in->fixed_form_code == 1) {
      out->square_pixels = 1;
      out->video_profile = 2;
      set(320, a == 1 ? 240 : 180, 13, 512, 500);
    } else {
      return TSV_ERR_NOT_SUPPORTED;
    }
    return TSV_OK;
  }
  struct Preset {
    uint32_t w43, h43, w169, h169, level, max, avg;
  };
  static const Preset kPresets[8] = {
      {320, 240, 320, 180, 13, 512, 500},   {320, 240, 320, 180, 20, 1000, 900},
      {480, 360, 640, 360, 30, 1000, 900},  {480, 360, 640, 360, 30, 1500, 1400},
      {640, 480, 640, 360, 30, 2000, 1900}, {640, 480, 640, 360, 30, 3000, 2900},
      {960, 540, 960, 540, 31, 4000, 3900}, {960, 540, 960, 540, 31, 6000, 5900},
  };
  // Checked before the table is indexed with size_preset - 1. On this failure out has already been
  // reset and partly filled, so a caller must go by the return value.
  if (in->size_preset < 1 || in->size_preset > 8) return TSV_ERR_NOT_SUPPORTED;
  const Preset& p = kPresets[in->size_preset - 1];
  out->output_video_type = 1;
  out->square_pixels = 1;
  out->video_profile = 2;
  out->mpeg2_level = 0;
  if (a == 1)
    set(p.w43, p.h43, p.level, p.max, p.avg);
  else
    set(p.w169, p.h169, p.level, p.max, p.avg);
  // Presets 7 and 8 are 960x540 in both columns; with square pixels that is 16:9, so a request for
  // 4:3 is overridden here.
  if (in->size_preset >= 7) out->aspect_ratio = 2;
  return TSV_OK;
}

}  // namespace TSV_LIB

namespace zeph::tsv {

// A lower requested level is kept as it is, so a record whose h264_level is still 0 gives 0.
uint32_t MultiplexedH264Level(const TSV_LIB::_stVideoTranscodeParams& params) {
  return std::min(params.h264_level, zeph::hwenc::kEncodedLevel);
}

}  // namespace zeph::tsv
