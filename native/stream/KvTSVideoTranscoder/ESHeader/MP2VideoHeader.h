// MPEG-2 video header readers: sequence header and extensions, picture header and its
// coding extension.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TSV_MP2VIDEO {

// In MPEG-2 the two size values are the low 12 bits of the picture size, and stSequenceExt
// supplies two more bits above them. A width of 1920 has extension 0, while 4096 is value 0 with
// extension 1.
struct _stSequenceHeader {
  uint16_t horizontal_size_value = 0;
  uint16_t vertical_size_value = 0;
  uint8_t aspect_ratio_information = 0;
  uint8_t frame_rate_code = 0;
  // Counted in units of 400 bit/s; bit_rate_extension of stSequenceExt sits above these 18 bits.
  uint32_t bit_rate_value = 0;
  uint16_t vbv_buffer_size_value = 0;
  uint8_t constrained_parameters_flag = 0;
  uint8_t load_intra_quantiser_matrix = 0;
  // The bitstream carries these 64 entries in zigzag scan order, and only when the load flag
  // before them is 1.
  uint8_t intra_quantiser_matrix[64] = {};
  uint8_t load_non_intra_quantiser_matrix = 0;
  uint8_t non_intra_quantiser_matrix[64] = {};

  // From the start code 00 00 01 B3; 0 or -1.
  int setData(const uint8_t* data, size_t length);
};

struct stSequenceExt {
  uint8_t extension_start_code_identifier = 0;
  uint8_t profile_and_level_indication = 0;
  uint8_t progressive_sequence = 0;
  // 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
  uint8_t chroma_format = 0;
  uint8_t horizontal_size_extension = 0;
  uint8_t vertical_size_extension = 0;
  uint16_t bit_rate_extension = 0;
  uint8_t vbv_buffer_size_extension = 0;
  uint8_t low_delay = 0;
  // The rate given by frame_rate_code is multiplied by (n + 1) / (d + 1), so two zeros leave it
  // unchanged.
  uint8_t frame_rate_extension_n = 0;
  uint8_t frame_rate_extension_d = 0;

  int setData(const uint8_t* data, size_t length);
};

struct stSequenceDispEx {
  uint8_t extension_start_code_identifier = 0;
  uint8_t video_format = 0;
  uint8_t colour_description = 0;
  // This and the next two fields are in the stream only when colour_description is 1.
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint16_t display_horizontal_size = 0;
  uint16_t display_vertical_size = 0;

  int setData(const uint8_t* data, size_t length);
};

struct _stPictureHeader {
  // Display order of the picture within its GOP, a 10-bit count that wraps at 1024.
  uint16_t temporal_reference = 0;
  uint8_t picture_coding_type = 0;

  int setData(const uint8_t* data, size_t length);
};

struct stPictureCodingExt {
  uint8_t extension_start_code_identifier = 0;
  // The first index is 0 for forward and 1 for backward, the second 0 for horizontal and 1 for
  // vertical.
  uint8_t f_code[2][2] = {};
  // 0 to 3 stand for 8 to 11 bits.
  uint8_t intra_dc_precision = 0;
  // 1 is a top field, 2 a bottom field and 3 a whole frame.
  uint8_t picture_structure = 0;
  uint8_t top_field_first = 0;
  uint8_t frame_pred_frame_dct = 0;
  uint8_t concealment_motion_vectors = 0;
  uint8_t q_scale_type = 0;
  uint8_t intra_vlc_format = 0;
  uint8_t alternate_scan = 0;
  uint8_t repeat_first_field = 0;
  uint8_t chroma_420_type = 0;
  uint8_t progressive_frame = 0;

  int setData(const uint8_t* data, size_t length);
};

class CGetSequenceHeaderInfo {
 public:
  // Reads the headers of the buffer up to the first picture's coding extension; 0 or -1.
  int Parse(const uint8_t* es, size_t length);

  _stSequenceHeader sequence_header;
  stSequenceExt sequence_ext;
  stSequenceDispEx sequence_disp_ext;
  _stPictureHeader picture_header;
  stPictureCodingExt picture_coding_ext;
  uint8_t sequence_header_read = 0;
  uint8_t sequence_ext_read = 0;
  uint8_t sequence_disp_ext_read = 0;
  uint8_t picture_header_read = 0;
  uint8_t picture_coding_ext_read = 0;
};

}  // namespace TSV_MP2VIDEO

namespace TSV_AAC {

struct _stAACHeader {
  uint16_t syncword = 0;
  uint8_t ID = 0;
  uint8_t layer = 0;
  // 1 means no CRC follows, so the header takes 7 bytes; with 0 it takes 9.
  uint8_t protection_absent = 0;
  uint8_t profile = 0;
  uint8_t sampling_frequency_index = 0;
  uint8_t private_bit = 0;
  uint8_t channel_configuration = 0;
  uint8_t original_copy = 0;
  uint8_t home = 0;
  uint8_t copyright_identification_bit = 0;
  uint8_t copyright_identification_start = 0;
  // Counts the header as well as the payload, so adding it to a frame's start gives the start of
  // the next frame.
  uint16_t aac_frame_length = 0;
  uint16_t adts_buffer_fullness = 0;
  // Coded as the number of blocks less one, so 0 means one block.
  uint8_t number_of_raw_data_blocks_in_frame = 0;

  // 0; -1 for null or fewer than 7 bytes; -2 for a bad syncword, layer or channel_configuration 7.
  int SetData(const uint8_t* data, size_t length);
};

}  // namespace TSV_AAC
