// Header parsers: sequence, group of pictures, picture, slice, extensions and user data.
#include "mpeg_core.h"

namespace kvl_mpegvd {

// Maps a position in the coded order to a raster position; the first index is alternate_scan.
// Position 2 is raster 8 in the first order and 16 in the second. Matrices use the first order
// whatever alternate_scan says.
const uint8_t gScanTable[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63}};

// Already in raster order, so Load_Matrix_Zigzag copies it without reordering.
const uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Indexed by the five-bit quantiser code when q_scale_type is set. Steps are fine at low codes and
// coarse at high ones: code 31 gives 112, where the linear scale gives 62.
const uint8_t kNonLinearQuant[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                     14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                     48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Stores 64 zigzag-ordered values at their raster positions; null gives the default intra matrix.
void Load_Matrix_Zigzag(uint8_t* dst, const uint8_t* zigzag_values) {
  if (!zigzag_values) {
    std::memcpy(dst, kDefaultIntraMatrix, 64);
    return;
  }
  // The third value sent, for example, goes to dst[8].
  for (int i = 0; i < 64; ++i) dst[gScanTable[0][i]] = zigzag_values[i];
}

namespace {

void read_matrix(_MPEGVIDEO* m, uint8_t* dst) {
  uint8_t v[64];
  for (int i = 0; i < 64; ++i) {
    v[i] = uint8_t(m->ld.Get(8));
    // A zero weight is forbidden; keep it from zeroing the whole coefficient.
    if (v[i] == 0) v[i] = 1;
  }
  Load_Matrix_Zigzag(dst, v);
}

// Each 1 bit announces eight more bits, which are dropped. The 0 bit that ends the list is
// consumed by the loop condition.
void extra_bit_information(_MPEGVIDEO* m) {
  // Bounded: a damaged stream delivers at most a few thousand such bytes per header.
  for (int guard = 0; m->ld.Get1() && guard < 1 << 20; ++guard) m->ld.Flush(8);
}

// Finding this extension is what turns a sequence into MPEG-2, because DCD_sequence_header clears
// the flag first. It adds high-order bits to values that header has read, so it relies on running
// after it.
void sequence_extension(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  m->mpeg2 = 1;
  int pli = ld.Get(8);
  // With the top bit set, the byte does not split into profile and level. Low bits of 5 select one
  // fixed pair; other values leave both fields as they were.
  if (!(pli & 0x80)) {
    m->profile = (pli >> 4) & 7;
    m->level = pli & 15;
  } else if ((pli & 15) == 5) {
    m->profile = 133;
    m->level = 8;
  }
  m->progressive_sequence = ld.Get1();
  m->chroma_format = ld.Get(2);
  int hext = ld.Get(2), vext = ld.Get(2);
  // The extension supplies bits 12 and 13: 3584 in the header with an extension of 1 makes 7680.
  // Masking first means a repeated extension replaces those bits instead of adding to them.
  m->horizontal_size = (m->horizontal_size & 0xfff) | (hext << 12);
  m->vertical_size = (m->vertical_size & 0xfff) | (vext << 12);
  m->bit_rate_value = (m->bit_rate_value & 0x3ffff) | (int64_t(ld.Get(12)) << 18);
  ld.Flush(1);
  m->vbv_buffer_size = (m->vbv_buffer_size & 0x3ff) | (ld.Get(8) << 10);
  m->low_delay = ld.Get1();
  m->frame_rate_extension_n = ld.Get(2);
  m->frame_rate_extension_d = ld.Get(5);
  // Only 4:2:0 is decoded; other chroma formats (and the reserved 0) leave the sequence unusable.
  if (m->chroma_format != 1) m->sequence_valid = false;
}

void sequence_display_extension(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  m->video_format = ld.Get(3);
  m->colour_description = ld.Get1();
  // Without a colour description these three fields keep their earlier values.
  if (m->colour_description) {
    m->colour_primaries = ld.Get(8);
    m->transfer_characteristics = ld.Get(8);
    m->matrix_coefficients = ld.Get(8);
  }
  m->display_horizontal_size = ld.Get(14);
  ld.Flush(1);
  m->display_vertical_size = ld.Get(14);
}

// The order matters: a new luma matrix also becomes the chroma matrix, and a chroma matrix sent
// afterwards overrides that copy. The weights are rebuilt last so the next slice uses the new
// values.
void quant_matrix_extension(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  if (ld.Get1()) {
    read_matrix(m, m->intra_q);
    std::memcpy(m->chroma_intra_q, m->intra_q, 64);
  }
  if (ld.Get1()) {
    read_matrix(m, m->non_intra_q);
    std::memcpy(m->chroma_non_intra_q, m->non_intra_q, 64);
  }
  if (ld.Get1()) read_matrix(m, m->chroma_intra_q);
  if (ld.Get1()) read_matrix(m, m->chroma_non_intra_q);
  DCD_Rebuild_Weights(m);
}

// The number of offsets is not coded; it follows from the picture's field flags. A progressive
// sequence with repeat_first_field and top_field_first both set has three. Those flags come from
// picture_coding_extension, which must have been parsed before this.
void picture_display_extension(_MPEGVIDEO* m) {
  int n;
  if (m->progressive_sequence) {
    n = m->repeat_first_field ? (m->top_field_first ? 3 : 2) : 1;
  } else {
    n = (m->picture_structure != 3) ? 1 : (m->repeat_first_field ? 3 : 2);
  }
  for (int i = 0; i < n; ++i) {
    // The cast restores the sign of a 16-bit offset. A marker bit follows each value.
    m->frame_centre_horizontal_offset[i] = int16_t(m->ld.Get(16));
    m->ld.Flush(1);
    m->frame_centre_vertical_offset[i] = int16_t(m->ld.Get(16));
    m->ld.Flush(1);
  }
}

void picture_coding_extension(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  // The first index is the direction, forward then backward, and the second is horizontal then
  // vertical. decode_slice uses each value less one as the number of residual bits.
  m->f_code[0][0] = ld.Get(4);
  m->f_code[0][1] = ld.Get(4);
  m->f_code[1][0] = ld.Get(4);
  m->f_code[1][1] = ld.Get(4);
  m->intra_dc_precision = ld.Get(2);
  m->picture_structure = ld.Get(2);
  m->top_field_first = ld.Get1();
  m->frame_pred_frame_dct = ld.Get1();
  m->concealment_motion_vectors = ld.Get1();
  m->q_scale_type = ld.Get1();
  m->intra_vlc_format = ld.Get1();
  m->alternate_scan = ld.Get1();
  m->repeat_first_field = ld.Get1();
  m->chroma_420_type = ld.Get1();
  m->progressive_frame = ld.Get1();
  m->composite_display_flag = ld.Get1();
  if (m->composite_display_flag) ld.Flush(20);
}

void sequence_scalable_extension(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  int mode = ld.Get(2);
  // Stored one higher than coded, because 0 stands for a sequence without this extension.
  m->scalable_mode = mode + 1;
  m->layer_id = ld.Get(4);
  if (mode == 1) {  // spatial
    ld.Flush(14 + 1 + 14 + 5 + 5 + 5 + 5);
  } else if (mode == 3) {  // temporal
    if (ld.Get1()) ld.Flush(3 + 5 + 5);
  }
  // Scalable layers are not decoded.
  m->sequence_valid = false;
}

// Consumes extensions and user data until some other start code appears, and leaves that code
// unread for the caller. Realigning after each extension means a parser need not read its payload
// to the end.
void extension_and_user_data(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  DCD_next_start_code(m);
  for (;;) {
    uint32_t code = ld.Show(32);
    if (code == 0x1B5) {
      ld.Flush(32);
      int id = ld.Get(4);
      switch (id) {
        case 1:
          sequence_extension(m);
          break;
        case 2:
          sequence_display_extension(m);
          break;
        case 3:
          quant_matrix_extension(m);
          break;
        case 5:
          sequence_scalable_extension(m);
          break;
        case 7:
          picture_display_extension(m);
          break;
        case 8:
          picture_coding_extension(m);
          break;
        default:
          break;  // copyright, spatial scalable and unknown extensions are skipped
      }
      DCD_next_start_code(m);
    } else if (code == 0x1B2) {
      ld.Flush(32);
      DCD_next_start_code(m);
    } else {
      break;
    }
  }
}

}  // namespace

// The code must lie in 0 to 31, as it indexes the tables directly. Code 10 means 20 on the linear
// scale and 12 on the non-linear one. Only MPEG-2 selects prepared weights; MPEG-1 block decoding
// multiplies by quantiser_scale itself. q_scale_type must already be set for the current picture.
void Set_Quantiser_Scale(_MPEGVIDEO* m, int code) {
  m->quantiser_scale_code = code;
  if (m->mpeg2) {
    m->quantiser_scale = m->q_scale_type ? kNonLinearQuant[code] : 2 * code;
    int t = m->q_scale_type ? 1 : 0;
    m->w_intra = m->weight[0][t][code];
    m->w_non_intra = m->weight[1][t][code];
    m->w_chroma_intra = m->weight[2][t][code];
    m->w_chroma_non_intra = m->weight[3][t][code];
  } else {
    m->quantiser_scale = code;
  }
}

void DCD_next_start_code(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  // Drops the bits left in a partly read byte, since start codes are byte aligned.
  ld.Flush(ld.count & 7);
  while (ld.Show(24) != 1) {
    // A prefix 00 00 01 starting at the second or third byte needs the third byte to be zero. If
    // it is not, all three bytes can go at once; otherwise only one may be dropped. The prefix
    // itself stays unread.
    if (ld.Show(24) & 0xff)
      ld.Flush(24);
    else
      ld.Flush(8);
  }
}

void DCD_sequence_header(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  // Assume MPEG-1 until a sequence extension says otherwise.
  m->mpeg2 = 0;
  m->sequence_valid = true;
  m->scalable_mode = 0;
  m->horizontal_size = ld.Get(12);
  m->vertical_size = ld.Get(12);
  m->aspect_ratio_information = ld.Get(4);
  m->frame_rate_code = ld.Get(4);
  m->bit_rate_value = ld.Get(18);
  ld.Flush(1);
  m->vbv_buffer_size = ld.Get(10);
  m->constrained_parameters_flag = ld.Get1();
  m->load_intra_quantiser_matrix = ld.Get1();
  if (m->load_intra_quantiser_matrix)
    read_matrix(m, m->intra_q);
  else
    Load_Matrix_Zigzag(m->intra_q, nullptr);
  m->load_non_intra_quantiser_matrix = ld.Get1();
  if (m->load_non_intra_quantiser_matrix)
    read_matrix(m, m->non_intra_q);
  else
    std::memset(m->non_intra_q, 16, 64);
  std::memcpy(m->chroma_intra_q, m->intra_q, 64);
  std::memcpy(m->chroma_non_intra_q, m->non_intra_q, 64);
  // Needed even when no quant matrix extension follows; if one does, it rebuilds what it changes.
  DCD_Rebuild_Weights(m);
  m->chroma_format = 1;
  extension_and_user_data(m);
  // Tested only after the extensions, because a width of 4096 has twelve zero bits in the header
  // and gets its only set bit from the extension.
  if (m->horizontal_size == 0 || m->vertical_size == 0) m->sequence_valid = false;
}

void DCD_group_of_pictures_header(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  m->drop_flag = ld.Get1();
  m->hour = ld.Get(5);
  m->minute = ld.Get(6);
  ld.Flush(1);
  m->sec = ld.Get(6);
  m->frame = ld.Get(6);
  m->closed_gop = ld.Get1();
  m->broken_link = ld.Get1();
  extension_and_user_data(m);
}

// An invalid field only clears picture_valid. Parsing goes on regardless, so the reader still ends
// at the next start code.
void DCD_picture_header(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  m->picture_valid = true;
  m->temporal_reference = ld.Get(10);
  m->picture_coding_type = ld.Get(3);
  m->vbv_delay = ld.Get(16);
  if (m->picture_coding_type == 2 || m->picture_coding_type == 3) {
    m->full_pel_forward_vector = ld.Get1();
    m->forward_f_code = ld.Get(3);
    // The code less one is a bit count in decode_slice, so 0 would make it negative.
    if (m->forward_f_code == 0) m->picture_valid = false;
  }
  if (m->picture_coding_type == 3) {
    m->full_pel_backward_vector = ld.Get1();
    m->backward_f_code = ld.Get(3);
    if (m->backward_f_code == 0) m->picture_valid = false;
  }
  // Reserved coding types (0, 5..7) are refused; D pictures only exist in MPEG-1.
  if (m->picture_coding_type < 1 || m->picture_coding_type > 4) m->picture_valid = false;
  extra_bit_information(m);
  extension_and_user_data(m);
  if (m->mpeg2 && m->picture_coding_type == 4) m->picture_valid = false;
  // Reserved picture_structure 0, and f_code 0 (the shift r_size would be negative), are
  // refused; the values may also be left over from an earlier picture's extension.
  if (m->mpeg2) {
    if (m->picture_structure == 0) m->picture_valid = false;
    for (auto& a : m->f_code)
      for (int v : a)
        if (v == 0) m->picture_valid = false;
  }
  // Clears what an earlier MPEG-2 picture may have left. With these values macroblock_modes reads
  // no motion type and no dct_type bit, neither of which exists in MPEG-1.
  if (!m->mpeg2) {
    m->picture_structure = 3;
    m->frame_pred_frame_dct = 1;
    m->progressive_frame = 1;
    m->intra_vlc_format = 0;
    m->alternate_scan = 0;
    m->concealment_motion_vectors = 0;
    m->q_scale_type = 0;
    m->intra_dc_precision = 0;
    m->top_field_first = 0;
  }
}

// Returns the high bits of the slice's vertical position, or 0. A slice start code can number only
// 175 rows, which is 2800 lines, so taller MPEG-2 pictures send three more bits.
int DCD_slice_header(_MPEGVIDEO* m) {
  BitReader& ld = m->ld;
  int ext = (m->mpeg2 && m->vertical_size > 2800) ? int(ld.Get(3)) : 0;
  if (m->scalable_mode == 1 + 0) m->priority_breakpoint = ld.Get(7);  // data partitioning
  // Must come before any macroblock, since it also selects the MPEG-2 weights for the slice.
  Set_Quantiser_Scale(m, int(ld.Get(5)));
  if (ld.Get1()) {
    m->intra_slice = ld.Get1();
    // In MPEG-1 the flag and these seven bits together are one byte of extra information, so both
    // standards stay in step.
    ld.Flush(7);
    extra_bit_information(m);
  } else {
    m->intra_slice = 0;
  }
  return ext;
}

}  // namespace kvl_mpegvd
