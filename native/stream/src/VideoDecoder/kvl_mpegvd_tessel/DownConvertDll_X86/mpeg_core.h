// Decoder core state and the stage functions shared by its sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvl_mpegvd {

// Shared between the handle and the core: reporting values, output geometry and the
// byte range the bit reader works on.
struct _VideoCtrl {
  int64_t pictureCodingType = 0;
  int64_t temporalReference = 0;
  int64_t topFieldFirst = 0;
  int32_t writerCode = -1;
  int32_t bitsPerPixel = 0;
  int32_t lineSize = 0;
  int32_t displayHeight = 0;
  const uint8_t* readPtr = nullptr;
  const uint8_t* endPtr = nullptr;
  int64_t padCount = 0;
  uint8_t* outBuffer = nullptr;
  uint64_t outBufSize = 0;  // bytes the writers may touch in outBuffer
};

// 64-bit bit register read from its most significant bit. Past the end of the data it
// delivers the cycle 00 00 01 B7 (a sequence end code), so every start-code search ends.
struct BitReader {
  uint64_t reg = 0;
  int count = 0;
  _VideoCtrl* ctrl = nullptr;

  // The next four bytes of the data (or of the padding cycle). Static, so that a copy of the
  // reader in a hot loop can stay in registers.
  static uint32_t Read32(_VideoCtrl* c) {
    const uint8_t* p = c->readPtr;
    if (c->endPtr - p > 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      c->readPtr = p + 4;
      return __builtin_bswap32(w);
    }
    return Read32Slow(c);
  }
  static uint32_t Read32Slow(_VideoCtrl* c) {
    static const uint8_t kPad[4] = {0x00, 0x00, 0x01, 0xB7};
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (c->readPtr < c->endPtr) {
        b = *c->readPtr++;
      } else {
        b = kPad[c->padCount & 3];
        ++c->padCount;
      }
      w = (w << 8) | b;
    }
    return w;
  }
  void Init(_VideoCtrl* c) {
    ctrl = c;
    ctrl->padCount = 0;
    reg = uint64_t(Read32(ctrl)) << 32;
    reg |= Read32(ctrl);
    count = 64;
  }
  // n in 1..32
  uint32_t Show(int n) const { return uint32_t(reg >> (64 - n)); }
  void Flush(int n) {
    reg <<= n;
    count -= n;
    if (count <= 32) {
      reg |= uint64_t(Read32(ctrl)) << (32 - count);
      count += 32;
    }
  }
  uint32_t Get(int n) {
    uint32_t v = Show(n);
    Flush(n);
    return v;
  }
  uint32_t Get1() { return Get(1); }
  // True when more padding has been delivered than is still unconsumed: a read beyond the data.
  bool ReadBeyond() const { return ctrl->padCount * 8 > count; }
};

struct FrameStore {
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;  // Cb followed by Cr
  bool damaged = false;
};

struct _MPEGVIDEO;
using PredictFn = void (*)(const struct stPrediction& p, int chroma_format, _MPEGVIDEO* m);
using WriterFn = void (*)(_MPEGVIDEO* m, uint8_t* const* frame);

struct _MPEGVIDEO {
  BitReader ld;

  // quantiser matrices (raster order) and premultiplied weight tables
  uint8_t intra_q[64], non_intra_q[64], chroma_intra_q[64], chroma_non_intra_q[64];
  uint32_t weight[4][2][32][64];  // [matrix][q_scale_type][code][pos]
  // The matrix each weight table was built from, so that an unchanged one is not built again.
  uint8_t weight_source[4][64] = {};
  bool weight_built[4] = {};

  // sequence
  int horizontal_size = 0, vertical_size = 0;
  int aspect_ratio_information = 0, frame_rate_code = 0;
  int64_t bit_rate_value = 0;
  int vbv_buffer_size = 0, constrained_parameters_flag = 0;
  int load_intra_quantiser_matrix = 0, load_non_intra_quantiser_matrix = 0;
  int mpeg2 = 0;
  int profile = 0, level = 0, progressive_sequence = 0, chroma_format = 1, low_delay = 0;
  int frame_rate_extension_n = 0, frame_rate_extension_d = 0;
  int video_format = 0, colour_description = 0, colour_primaries = 0;
  int transfer_characteristics = 0, matrix_coefficients = 0;
  int display_horizontal_size = 0, display_vertical_size = 0;
  int scalable_mode = 0, layer_id = 0;
  bool sequence_valid = false;  // the last sequence header holds values this decoder supports

  // derived sizes (fixed by DCD_Initialize_Sequence)
  int mb_width = 0, mb_height = 0, coded_width = 0, coded_height = 0;
  int chroma_width = 0, chroma_height = 0, block_count = 6;
  int alloc_luma_w = 0, alloc_luma_h = 0, alloc_chroma_w = 0, alloc_chroma_h = 0;
  bool alloc_half = false;

  // group of pictures
  int drop_flag = 0, hour = 0, minute = 0, sec = 0, frame = 0, closed_gop = 0, broken_link = 0;

  // picture
  int temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0;
  int full_pel_forward_vector = 0, forward_f_code = 0, full_pel_backward_vector = 0,
      backward_f_code = 0;
  int f_code[2][2] = {{15, 15}, {15, 15}};
  int intra_dc_precision = 0, picture_structure = 3, top_field_first = 0;
  int frame_pred_frame_dct = 1, concealment_motion_vectors = 0, q_scale_type = 0;
  int intra_vlc_format = 0, alternate_scan = 0, repeat_first_field = 0, chroma_420_type = 0;
  int progressive_frame = 1, composite_display_flag = 0;
  int frame_centre_horizontal_offset[3] = {0, 0, 0};
  int frame_centre_vertical_offset[3] = {0, 0, 0};
  bool picture_valid = true;  // header values are decodable (no reserved values)

  // slice / macroblock
  int quantiser_scale = 0, quantiser_scale_code = 0;
  const uint32_t* w_intra = nullptr;
  const uint32_t* w_non_intra = nullptr;
  const uint32_t* w_chroma_intra = nullptr;
  const uint32_t* w_chroma_non_intra = nullptr;
  int intra_slice = 0, priority_breakpoint = 0;
  int fault = 0;
  int not_coded[12] = {};

  // frame stores
  FrameStore store[3];
  uint8_t* backward_ref[3] = {};
  uint8_t* forward_ref[3] = {};
  uint8_t* auxframe[3] = {};
  uint8_t* current_frame[3] = {};
  FrameStore* backward_store = nullptr;
  FrameStore* forward_store = nullptr;
  FrameStore* aux_store = nullptr;
  FrameStore* current_store = nullptr;
  int second_field = 0;
  int mb_decoded = 0;  // macroblocks reconstructed in the current picture (both fields)

  // block memory: twelve 64-coefficient blocks and a scratch area
  int16_t* blocks = nullptr;  // 16-byte aligned, 12 x 64
  void* block_mem = nullptr;

  // sample-clip table for -384..639
  uint8_t clip_store[1024];
  const uint8_t* clip = nullptr;

  // slots
  WriterFn writer = nullptr;
  PredictFn predict = nullptr;
  int (*decode_intra_block)(_MPEGVIDEO* m, int comp, int* dc_dct_pred) = nullptr;
  int (*decode_non_intra_block)(_MPEGVIDEO* m, int comp) = nullptr;

  // configuration
  uint8_t downScaleHori = 0, downScaleVert = 0;
  uint32_t textureStride = 0;
  uint32_t unit_bits = 0x80;
  int yuv_format = 0, soc_flag = 0, renderer_flag = 0;
  bool half = false;            // configured horizontal down-scaling (variants installed)
  bool half_vert = false;       // configured vertical down-scaling (variants installed)
  bool output_enabled = true;   // false: decode without writing (reference-only)
  bool write_current = false;   // I-only output: an I picture writes itself
  bool output_written = false;  // a writer ran during the last stage call
  bool output_damaged = false;  // the picture last written was damaged
};

// Prediction request; coordinates and sizes are those of the full-resolution luma plane.
struct stPrediction {
  uint8_t* const* reference;
  int64_t reference_field;
  uint8_t* const* target;
  int64_t target_field;
  int64_t line_width;
  int64_t row_step;
  int64_t block_width;
  int64_t block_height;
  int64_t x;
  int64_t y;
  int64_t mv_x;
  int64_t mv_y;
  int64_t average;
};

// Decode (core lifetime)
int DCD_InitVideoDecoder(_MPEGVIDEO** core);
void DCD_DisposeVideoDecoder(_MPEGVIDEO** core);
// Replaces a core by a new one as DCD_InitVideoDecoder makes it; the new one takes over the old
// one's frame stores and weight tables, which a stream of the same geometry uses again.
int DCD_ResetVideoDecoder(_MPEGVIDEO** core);
int DCD_Initialize_Sequence(_MPEGVIDEO* m);
uint32_t setupUNIT();
void DCD_Initialize_Buffer(_MPEGVIDEO* m, _VideoCtrl* ctrl);
void DCD_Rebuild_Weights(_MPEGVIDEO* m);
bool Sequence_Needs_Realloc(const _MPEGVIDEO* m);

// Gethdr
void DCD_next_start_code(_MPEGVIDEO* m);
void DCD_sequence_header(_MPEGVIDEO* m);
void DCD_group_of_pictures_header(_MPEGVIDEO* m);
void DCD_picture_header(_MPEGVIDEO* m);
int DCD_slice_header(_MPEGVIDEO* m);
void Set_Quantiser_Scale(_MPEGVIDEO* m, int code);
void Load_Matrix_Zigzag(uint8_t* dst, const uint8_t* zigzag_values);
extern const uint8_t kDefaultIntraMatrix[64];
extern const uint8_t gScanTable[2][64];
extern const uint8_t kNonLinearQuant[32];

// Getpic
int DCD_Decode_Picture(_MPEGVIDEO* m);
void DCD_Flush_Picture(_MPEGVIDEO* m);
void DCD_Dual_Prime_Arithmetic(_MPEGVIDEO* m, int DMV[2][2], const int* dmvector, int mvx, int mvy);

// Recon / Output
bool Setup_form_prediction_Functions(_MPEGVIDEO* m, bool half);
void DCD_form_predictions(_MPEGVIDEO* m, int bx, int by, int macroblock_type, int motion_type,
                          int PMV[2][2][2], int mvfs[2][2], const int* dmvector, int stwtype);
void DCD_motion_compensation(_MPEGVIDEO* m, int macroblock_type, int motion_type, int PMV[2][2][2],
                             int mvfs[2][2], const int* dmvector, int stwtype, int dct_type,
                             int skipped, int bx, int by);
void form_prediction_C(const stPrediction& p, int chroma_format, _MPEGVIDEO* m);
void form_prediction_half_C(const stPrediction& p, int chroma_format, _MPEGVIDEO* m);

// Getblk
bool Setup_Decode_Block_Functions(_MPEGVIDEO* m, bool half);

// Idct
bool Setup_IDCT_Functions(_MPEGVIDEO* m, bool horizontal, bool vertical);
void idct_8x8_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
void Idct4x8_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
void Idct4x4_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
void idct_8x8_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
// The full transform in 256-bit registers (needs a processor with AVX2); same results.
void idct_8x8_avx2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
void Idct4x8_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra);
void Reconstruct_Block(_MPEGVIDEO* m, int comp, int bx, int by, int dct_type, bool intra);

// OutputFormat
bool Setup_OutputFrameBuffer_Functions(_MPEGVIDEO* m, int writer_code, bool horizontal,
                                       bool vertical);
void OutputFrameBuffer_YV12_Weave_C(_MPEGVIDEO* m, uint8_t* const* frame);
void OutputFrameBufferDS_YV12_Progressive_C(_MPEGVIDEO* m, uint8_t* const* frame);
void OutputFrameBuffer_NV12_Bob(_MPEGVIDEO* m, uint8_t* const* frame);
void OutputFrameBufferDS_YUY2_Progressive(_MPEGVIDEO* m, uint8_t* const* frame);

// The handle's control record, reachable from the writers.
_VideoCtrl* Core_Ctrl(_MPEGVIDEO* m);

}  // namespace kvl_mpegvd
