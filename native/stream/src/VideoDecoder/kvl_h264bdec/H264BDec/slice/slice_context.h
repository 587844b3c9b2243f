// State shared by the slice, macroblock, inter prediction and deblocking
// code of the baseline decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/parameter_sets.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"

namespace zeph::h264b {

enum SliceType { kSliceP = 0, kSliceI = 2 };

struct Mmco {
  int op = 0;
  uint32_t a = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max idx + 1
  uint32_t b = 0;  // long_term_frame_idx for operation 3
};

struct SliceHeader {
  int nal_type = 0;
  int nal_ref_idc = 0;
  bool idr = false;
  int first_mb = 0;
  int slice_type = kSliceI;
  int pps_id = 0;
  std::shared_ptr<const Pps> pps;
  std::shared_ptr<const Sps> sps;
  int frame_num = 0;
  int idr_pic_id = -1;
  int poc_lsb = 0;
  int delta_poc_bottom = 0;
  int delta_poc[2] = {0, 0};
  int redundant_pic_cnt = 0;
  int num_ref_idx_active = 1;
  std::vector<std::pair<int, uint32_t>> reordering;  // (idc, value)
  bool long_term_reference = false;
  bool adaptive_marking = false;
  std::vector<Mmco> mmcos;
  bool has_mmco5 = false;
  int slice_qp_delta = 0;
  int disable_deblocking = 0;
  int filter_a = 0, filter_b = 0;
  int slice_num = 0;
  std::vector<Picture*> ref_list;
};

enum MbKind : uint8_t { kMbI4x4, kMbI16x16, kMbIPCM, kMbInter, kMbSkip, kMbConcealed };

struct MbState {
  int slice_num = -1;  // -1: not decoded in the current picture
  uint8_t kind = kMbConcealed;
  uint8_t qp = 0, qpc = 0;  // quantisers used by the loop filter
  uint8_t deblock_idc = 1;
  int8_t filter_a = 0, filter_b = 0;
  int8_t chroma_qp_offset = 0;
  uint8_t nz[16] = {0};       // total_coeff of the luma blocks, raster order
  uint8_t nzc[2][4] = {{0}};  // total_coeff of the chroma AC blocks
  int8_t ipred[16] = {0};     // Intra4x4PredMode, raster order
  int16_t mv[16][2] = {{0}};
  int8_t ref[16] = {0};       // list-0 index, -1 for intra
  uint32_t refpic[16] = {0};  // serial of the reference picture, 0 for intra

  bool Intra() const { return kind == kMbI4x4 || kind == kMbI16x16 || kind == kMbIPCM; }
};

// Everything one slice's macroblocks need.
struct SliceContext {
  SliceHeader* sh = nullptr;
  const Sps* sps = nullptr;
  const Pps* pps = nullptr;
  Picture* pic = nullptr;
  MbState* mbs = nullptr;
  int width_mbs = 0, height_mbs = 0;
  BitReader* r = nullptr;
  int qp = 26;  // running QP_Y
  // The current macroblock.
  int addr = 0, mbx = 0, mby = 0;
  MbState* mb = nullptr;
  const MbState* nb_a = nullptr;  // left, above, above right, above left (null: unavailable)
  const MbState* nb_b = nullptr;
  const MbState* nb_c = nullptr;
  const MbState* nb_d = nullptr;
  alignas(16) int16_t coeffs[16] = {0};

  void SetMacroblock(int address);
};

// Decoders of one macroblock; 0 or a negative error.
int DecodeMacroblock(SliceContext& c);
int DecodeSkipMacroblock(SliceContext& c);
int DecodeInterMacroblock(SliceContext& c, int mb_type);
// coded_block_pattern of an inter macroblock, or -1.
int ReadInterCbp(SliceContext& c);
// Decodes the residual of an inter macroblock after its prediction.
int DecodeInterResidual(SliceContext& c, int cbp);
// Conceals a macroblock by copying the co-located samples of ref (if any).
void ConcealMacroblock(SliceContext& c, const Picture* ref);

// Quantiser of chroma from QP_Y and the offset (Table 8-15).
int ChromaQp(int qp, int offset);

// The loop filter over a whole picture.
void DeblockPicture(Picture& pic, const MbState* mbs, int width_mbs, int height_mbs);

}  // namespace zeph::h264b
