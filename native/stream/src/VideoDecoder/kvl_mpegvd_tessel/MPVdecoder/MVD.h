// MPEG-1/MPEG-2 video decoder: flat handle interface.
#pragma once

#include <cstdint>

extern "C" {

typedef void* MVD_HANDLE;
typedef uint32_t MVD_RESULT;

enum : uint32_t {
  MVD_OK = 0,
  MVD_NEED_DATA = 1,
  MVD_ERR_ARG = 2,
  MVD_ERR_MEMORY = 3,
  MVD_ERR_KEY = 5,
  MVD_ERR_STATE = 7,
};

// Configuration keys.
enum : uint32_t {
  MVD_KEY_VERSION = 0,
  MVD_KEY_OUTPUT_FORMAT = 1,
  MVD_KEY_DISPLAY_SIZE = 2,
  MVD_KEY_OUTPUT_PICT_TYPE = 3,
  MVD_KEY_DECODE_FREE = 4,
  MVD_KEY_PICTURE_SIZE = 5,
  MVD_KEY_REF_DECODE_ON = 6,
  MVD_KEY_REF_DECODE_OFF = 7,
  MVD_KEY_OUTPUT_BUFFER_SIZE = 8,
  MVD_KEY_SKIP_B = 9,
  MVD_KEY_END_OF_DATA_MODE = 15,
  MVD_KEY_TEMPORAL_REFERENCE = 33,
  MVD_KEY_PICTURE_CODING_TYPE = 34,
  MVD_KEY_TOP_FIELD_FIRST = 35,
  MVD_KEY_FRAME_CENTRE_OFFSET = 36,
  MVD_KEY_DISPLAY_EXTENSION_SIZE = 37,
  // 1 when the picture last written to the output buffer is damaged (a slice was
  // abandoned, macroblocks are missing, or a picture it was predicted from was damaged).
  MVD_KEY_PICTURE_DAMAGED = 38,
  MVD_KEY_HALF_HORIZONTAL = 40,
  MVD_KEY_TEXTURE_STRIDE = 41,
  MVD_KEY_YUV_FORMAT = 42,
  MVD_KEY_SOC_TYPE = 43,
  MVD_KEY_HALF_VERTICAL = 44,
  MVD_KEY_RENDERER_TYPE = 45,
};

enum : int32_t {
  MVD_PICT_I_ONLY = 12,
  MVD_PICT_ALL = 13,
  MVD_EOD_FLUSH = 16,
  MVD_EOD_NO_FLUSH = 17,
  MVD_FORMAT_NV12_BOB = 11,
  MVD_FORMAT_YV12_TEXTURE = 14,
  MVD_FORMAT_PACKED = 22,
};

// Sequence values a caller may prime the decoder with (keys 4 and 6).
struct tagSequenceInfo {
  int32_t horizontal_size;
  int32_t vertical_size;
  int32_t aspect_ratio_information;
  int32_t frame_rate_code;
  int32_t bit_rate_value;
  int32_t vbv_buffer_size;
  int32_t constrained_parameters_flag;
  int32_t load_intra_quantiser_matrix;
  int32_t load_non_intra_quantiser_matrix;
  uint8_t intra_quantiser_matrix[64];      // zigzag order
  uint8_t non_intra_quantiser_matrix[64];  // zigzag order
  // sequence extension
  int32_t profile_and_level_indication;
  int32_t progressive_sequence;
  int32_t chroma_format;
  int32_t horizontal_size_extension;
  int32_t vertical_size_extension;
  int32_t bit_rate_extension;
  int32_t vbv_buffer_size_extension;
  int32_t low_delay;
  int32_t frame_rate_extension_n;
  int32_t frame_rate_extension_d;
  // sequence display extension
  int32_t video_format;
  int32_t colour_description;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t display_horizontal_size;
  int32_t display_vertical_size;
  // sequence scalable extension
  int32_t scalable_mode;
  int32_t layer_id;
  uint32_t flags;  // bit 0 sequence extension, bit 1 display extension, bit 2 scalable extension
};

MVD_RESULT MVD_createHandle(MVD_HANDLE* handle);
MVD_RESULT MVD_deleteHandle(MVD_HANDLE handle);
MVD_RESULT MVD_setConfigure(MVD_HANDLE handle, uint32_t key, void* first, void* second);
MVD_RESULT MVD_getConfigure(MVD_HANDLE handle, uint32_t key, void* first, void* second);
MVD_RESULT MVD_detectConfigure(MVD_HANDLE handle);
MVD_RESULT MVD_decode(MVD_HANDLE handle, const uint8_t* input, uint32_t length, uint8_t* output);
MVD_RESULT MVD_releaseConfigure(MVD_HANDLE handle);

}  // extern "C"
