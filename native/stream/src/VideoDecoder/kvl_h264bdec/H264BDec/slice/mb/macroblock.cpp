// macroblock_layer(): intra macroblocks, I_PCM, residual and reconstruction.
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/mb/cavlc.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"
#include "platform/ipp/h264_primitives.h"

namespace zeph::h264b {
namespace {

// Raster index of each luma4x4BlkIdx.
constexpr uint8_t kBlockOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// coded_block_pattern of me(v) code numbers (Table 9-4, 4:2:0): intra, inter.
constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
// The low four bits flag the luma 8x8 blocks and the bits above them give the chroma level 0 to 2.
// Code 1 yields 16: no luma residual, chroma DC only.
constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Indexed by luma QP plus offset, already limited to 0..51. Values up to 29 map to themselves,
// then the curve flattens so that 51 gives 39.
constexpr uint8_t kChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                   26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                   35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// v of position (0,0) for qp % 6.
constexpr int kV0[6] = {10, 11, 13, 14, 16, 18};

inline uint8_t Clip1(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

bool IntraUsable(const SliceContext& c, const MbState* n) {
  // Under constrained intra prediction, inter neighbours are refused, so that intra samples do not
  // depend on motion-compensated ones.
  return n && (!c.pps->constrained_intra_pred || n->Intra());
}

// nC of a luma block at raster index i.
int LumaNc(const SliceContext& c, int i) {
  // Averages the coefficient counts of the left and upper blocks, rounding up: 3 and 4 give 4. One
  // available neighbour is used alone, and none gives 0. Across the macroblock edge, i + 3 is the
  // rightmost block of the same row and i + 12 the bottom block of the same column.
  const int bx = i & 3, by = i >> 2;
  int na = 0, nb = 0;
  bool ha = false, hb = false;
  if (bx > 0) {
    na = c.mb->nz[i - 1];
    ha = true;
  } else if (c.nb_a) {
    na = c.nb_a->nz[i + 3];
    ha = true;
  }
  if (by > 0) {
    nb = c.mb->nz[i - 4];
    hb = true;
  } else if (c.nb_b) {
    nb = c.nb_b->nz[i + 12];
    hb = true;
  }
  if (ha && hb) return (na + nb + 1) >> 1;
  return ha ? na : (hb ? nb : 0);
}

int ChromaNc(const SliceContext& c, int plane, int i) {
  // Same rule as for luma, on the 2x2 grid of one chroma plane, so the edge offsets are + 1 and +
  // 2.
  const int bx = i & 1, by = i >> 1;
  int na = 0, nb = 0;
  bool ha = false, hb = false;
  if (bx > 0) {
    na = c.mb->nzc[plane][i - 1];
    ha = true;
  } else if (c.nb_a) {
    na = c.nb_a->nzc[plane][i + 1];
    ha = true;
  }
  if (by > 0) {
    nb = c.mb->nzc[plane][i - 2];
    hb = true;
  } else if (c.nb_b) {
    nb = c.nb_b->nzc[plane][i + 2];
    hb = true;
  }
  if (ha && hb) return (na + nb + 1) >> 1;
  return ha ? na : (hb ? nb : 0);
}

uint8_t* LumaBlock(const SliceContext& c, int i) {
  return c.pic->y + (c.mby * 16 + (i >> 2) * 4) * c.pic->stride + c.mbx * 16 + (i & 3) * 4;
}

int ReadQpDelta(SliceContext& c) {
  const int d = c.r->Se();
  if (d < -26 || d > 25) return -1;
  // c.qp runs on from macroblock to macroblock and wraps within 0..51: QP 50 with delta 5 becomes
  // 3. Adding 52 keeps the operand of % from going negative.
  c.qp = (c.qp + d + 52) % 52;
  return 0;
}

void SetQp(SliceContext& c) {
  // Must follow any QP delta and precede ChromaResidual, which takes its QP from mb->qpc.
  c.mb->qp = static_cast<uint8_t>(c.qp);
  c.mb->qpc = static_cast<uint8_t>(ChromaQp(c.qp, c.pps->chroma_qp_index_offset));
}

// Reads and reconstructs a residual 4x4 luma block at raster index i.
int LumaResidual(SliceContext& c, int i) {
  int total = 0;
  // The reader writes only the positions it decodes, so leftovers from the previous block would
  // otherwise be added to this one.
  std::memset(c.coeffs, 0, sizeof(c.coeffs));
  if (CavlcReadBlock(*c.r, LumaNc(c, i), 16, c.coeffs, &total)) return -1;
  // Stored even when zero, since blocks to the right and below derive their nC from it.
  c.mb->nz[i] = static_cast<uint8_t>(total);
  if (total) {
    uint8_t* dst = LumaBlock(c, i);
    ipp::DequantTransformResidualAndAdd(dst, c.pic->stride, c.coeffs, nullptr, dst, c.pic->stride,
                                        c.qp);
  }
  return 0;
}

void AddDc(uint8_t* dst, int stride, int dc) {
  // With only a DC value the inverse transform is flat, so one rounded offset serves all 16
  // samples. dc = 100 adds 2, and values from -32 to 31 add nothing.
  const int v = (dc + 32) >> 6;
  if (!v) return;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * stride + x] = Clip1(dst[y * stride + x] + v);
}

int ChromaResidual(SliceContext& c, int cbp_chroma) {
  // Cleared before the early return and the AC loop: blocks without AC data must count as 0, both
  // for later contexts and for the choice made during reconstruction.
  std::memset(c.mb->nzc, 0, sizeof(c.mb->nzc));
  if (cbp_chroma == 0) return 0;
  int16_t dc[2][4] = {{0}};
  // The stream carries the DC of both planes before any AC data, so parsing is finished for both
  // before either is reconstructed. A parse error therefore leaves the predicted chroma unchanged.
  for (int p = 0; p < 2; ++p) {
    int total = 0;
    if (CavlcReadChromaDc(*c.r, dc[p], &total)) return -1;
  }
  int16_t ac[2][4][16];
  std::memset(ac, 0, sizeof(ac));
  if (cbp_chroma == 2) {
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b) {
        int total = 0;
        if (CavlcReadBlock(*c.r, ChromaNc(c, p, b), 15, ac[p][b], &total)) return -1;
        c.mb->nzc[p][b] = static_cast<uint8_t>(total);
      }
  }
  const int qpc = c.mb->qpc;
  const int cs = c.pic->CStride();
  for (int p = 0; p < 2; ++p) {
    const int c0 = dc[p][0], c1 = dc[p][1], c2 = dc[p][2], c3 = dc[p][3];
    // 2x2 transform of the DC values in block order: 3, 1, 0, 0 gives 4, 2, 4, 2.
    const int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    uint8_t* plane = (p == 0 ? c.pic->cb : c.pic->cr) + c.mby * 8 * cs + c.mbx * 8;
    for (int b = 0; b < 4; ++b) {
      // Scales the DC to the precision of the 4x4 transform. With f = 1 and qpc = 28 this is (256
      // << 4) >> 5 = 128, which AddDc turns into an offset of 2.
      const int dcc = ((f[b] * 16 * kV0[qpc % 6]) << (qpc / 6)) >> 5;
      uint8_t* dst = plane + (b >> 1) * 4 * cs + (b & 1) * 4;
      // The AC count excludes the DC value, so a zero count still needs the flat offset. With AC
      // present, the DC is passed separately because the 15-coefficient read does not supply it.
      if (c.mb->nzc[p][b]) {
        const int16_t d = static_cast<int16_t>(dcc);
        ipp::DequantTransformResidualAndAdd(dst, cs, ac[p][b], &d, dst, cs, qpc);
      } else {
        AddDc(dst, cs, dcc);
      }
    }
  }
  return 0;
}

void PredictChroma(SliceContext& c, int mode) {
  unsigned avail = 0;
  if (IntraUsable(c, c.nb_b)) avail |= ipp::kAvailUp;
  if (IntraUsable(c, c.nb_a)) avail |= ipp::kAvailLeft;
  if (IntraUsable(c, c.nb_d)) avail |= ipp::kAvailUpLeft;
  const int cs = c.pic->CStride();
  const int off = c.mby * 8 * cs + c.mbx * 8;
  // Mode validity was checked before; an unavailable neighbour leaves the
  // samples as they are and marks nothing.
  ipp::PredictIntraChroma8x8(c.pic->cb + off, cs, mode, avail);
  ipp::PredictIntraChroma8x8(c.pic->cr + off, cs, mode, avail);
}

bool ChromaModeValid(const SliceContext& c, int mode) {
  const bool up = IntraUsable(c, c.nb_b), left = IntraUsable(c, c.nb_a),
             ul = IntraUsable(c, c.nb_d);
  // Mode 0 is DC, which works without neighbours; 1 is horizontal, 2 vertical and 3 plane, which
  // needs the corner as well.
  switch (mode) {
    case 0:
      return true;
    case 1:
      return left;
    case 2:
      return up;
    case 3:
      return up && left && ul;
    default:
      return false;
  }
}

void MarkIntraMotion(MbState* mb) {
  std::memset(mb->mv, 0, sizeof(mb->mv));
  // Filling the bytes with -1 sets each index to -1, meaning no reference, so motion prediction in
  // neighbouring macroblocks finds no match.
  std::memset(mb->ref, -1, sizeof(mb->ref));
  std::memset(mb->refpic, 0, sizeof(mb->refpic));
}

int DecodeIntra4x4(SliceContext& c) {
  MbState* mb = c.mb;
  mb->kind = kMbI4x4;
  MarkIntraMotion(mb);
  const bool cip = c.pps->constrained_intra_pred;
  // Neighbour modes: -1 marks "dcPredModePredictedFlag".
  auto nb_mode = [&](const MbState* n, int idx) -> int {
    // A result of -1 forces the predicted mode to DC whatever the other neighbour holds. Usable
    // neighbours of another kind merely count as mode 2, and the smaller mode can still win.
    if (!n || (cip && !n->Intra())) return -1;
    return n->kind == kMbI4x4 ? n->ipred[idx] : 2;
  };
  // Modes for all 16 blocks precede the residual data, so they are parsed in a loop of their own.
  // Decoding order ensures that the left and upper entries inside the macroblock are already set.
  for (int k = 0; k < 16; ++k) {
    const int i = kBlockOrder[k];
    const int bx = i & 3, by = i >> 2;
    const bool prev = c.r->Flag();
    int rem = 0;
    if (!prev) rem = static_cast<int>(c.r->Get(3));
    const int ma = bx > 0 ? mb->ipred[i - 1] : nb_mode(c.nb_a, i + 3);
    const int mbm = by > 0 ? mb->ipred[i - 4] : nb_mode(c.nb_b, i + 12);
    const int pred = (ma < 0 || mbm < 0) ? 2 : (ma < mbm ? ma : mbm);
    // The 3-bit remainder skips the predicted mode, since that one has its own flag. With
    // neighbour modes 1 and 4 the prediction is 1: remainder 0 means mode 0 and remainder 1 means
    // mode 2.
    mb->ipred[i] = static_cast<int8_t>(prev ? pred : (rem < pred ? rem : rem + 1));
  }
  const uint32_t chroma_mode = c.r->Ue();
  if (chroma_mode > 3 || !ChromaModeValid(c, static_cast<int>(chroma_mode))) return -1;
  const uint32_t code = c.r->Ue();
  if (code > 47 || c.r->Failed()) return -1;
  const int cbp = kCbpIntra[code];
  // A delta is present only when there is some residual; otherwise the running QP carries on.
  if (cbp) {
    if (ReadQpDelta(c)) return -1;
  }
  SetQp(c);
  // Blocks whose pattern bit is clear are never read, so their counts have to start at zero for
  // the nC of later blocks.
  std::memset(mb->nz, 0, sizeof(mb->nz));
  const bool up = IntraUsable(c, c.nb_b), left = IntraUsable(c, c.nb_a);
  const bool ul = IntraUsable(c, c.nb_d), ur = IntraUsable(c, c.nb_c);
  // Prediction and residual alternate block by block, because each block is predicted from the
  // finished samples of earlier ones. Two separate loops would give wrong results.
  for (int k = 0; k < 16; ++k) {
    const int i = kBlockOrder[k];
    const int bx = i & 3, by = i >> 2;
    unsigned avail = 0;
    if (by > 0 || up) avail |= ipp::kAvailUp;
    if (bx > 0 || left) avail |= ipp::kAvailLeft;
    if (bx > 0 && by > 0) avail |= ipp::kAvailUpLeft;
    if (bx > 0 && by == 0 && up) avail |= ipp::kAvailUpLeft;
    if (bx == 0 && by > 0 && left) avail |= ipp::kAvailUpLeft;
    if (bx == 0 && by == 0 && ul) avail |= ipp::kAvailUpLeft;
    // Upper right: inside the macroblock only where that block is already decoded.
    if (by == 0) {
      if (bx < 3 ? up : ur) avail |= ipp::kAvailUpRight;
    } else if (bx < 3 && i != 5 && i != 13 && i != 7 && i != 15 && i != 11) {
      avail |= ipp::kAvailUpRight;
    }
    if (!ipp::PredictIntra4x4(LumaBlock(c, i), c.pic->stride, mb->ipred[i], avail)) return -1;
    // One pattern bit covers four consecutive blocks in decoding order, which together form an 8x8
    // quadrant.
    if (cbp & (1 << (k >> 2))) {
      if (LumaResidual(c, i)) return -1;
    }
  }
  PredictChroma(c, static_cast<int>(chroma_mode));
  return ChromaResidual(c, cbp >> 4);
}

int DecodeIntra16x16(SliceContext& c, int mb_type) {
  MbState* mb = c.mb;
  mb->kind = kMbI16x16;
  MarkIntraMotion(mb);
  // The type packs three values. For 18, 17 % 4 gives prediction mode 1, (17 / 4) % 3 gives chroma
  // level 1, and being at least 13 means luma AC is present.
  const int pred_mode = (mb_type - 1) % 4;
  const int cbp_chroma = ((mb_type - 1) / 4) % 3;
  const bool luma_ac = mb_type >= 13;
  unsigned avail = 0;
  if (IntraUsable(c, c.nb_b)) avail |= ipp::kAvailUp;
  if (IntraUsable(c, c.nb_a)) avail |= ipp::kAvailLeft;
  if (IntraUsable(c, c.nb_d)) avail |= ipp::kAvailUpLeft;
  const uint32_t chroma_mode = c.r->Ue();
  if (chroma_mode > 3 || !ChromaModeValid(c, static_cast<int>(chroma_mode))) return -1;
  // Unlike the 4x4 case, the delta is read unconditionally, even when no AC or chroma residual
  // follows.
  if (ReadQpDelta(c)) return -1;
  SetQp(c);
  uint8_t* dst = c.pic->y + c.mby * 16 * c.pic->stride + c.mbx * 16;
  if (!ipp::PredictIntra16x16(dst, c.pic->stride, pred_mode, avail)) return -1;
  std::memset(mb->nz, 0, sizeof(mb->nz));
  // DC coefficients.
  int16_t dcl[16] = {0};
  int total = 0;
  // The DC block uses the context of block 0, but its count is not stored in nz; neighbours see AC
  // counts only.
  if (CavlcReadBlock(*c.r, LumaNc(c, 0), 16, dcl, &total)) return -1;
  int dcy[16];
  {
    int t[16];
    // A 4x4 Hadamard transform, rows here and columns below, turns the 16 DC coefficients into one
    // value per luma block.
    for (int i = 0; i < 4; ++i) {  // rows
      const int a = dcl[i * 4], b = dcl[i * 4 + 1], cc = dcl[i * 4 + 2], d = dcl[i * 4 + 3];
      t[i * 4] = a + b + cc + d;
      t[i * 4 + 1] = a + b - cc - d;
      t[i * 4 + 2] = a - b - cc + d;
      t[i * 4 + 3] = a - b + cc - d;
    }
    const int qp = c.qp, ls = 16 * kV0[qp % 6];
    for (int j = 0; j < 4; ++j) {  // columns
      const int a = t[j], b = t[4 + j], cc = t[8 + j], d = t[12 + j];
      const int f[4] = {a + b + cc + d, a + b - cc - d, a - b - cc + d, a - b + cc - d};
      for (int i = 0; i < 4; ++i) {
        const int v = f[i] * ls;
        // The shift is split at QP 36 to avoid a negative shift count; below it the result is
        // rounded. For f = 1 at QP 28, ls is 256 and (256 + 2) >> 2 gives 64.
        dcy[i * 4 + j] = qp >= 36 ? v << (qp / 6 - 6) : (v + (1 << (5 - qp / 6))) >> (6 - qp / 6);
      }
    }
  }
  for (int k = 0; k < 16; ++k) {
    const int i = kBlockOrder[k];
    uint8_t* b = LumaBlock(c, i);
    if (luma_ac) {
      std::memset(c.coeffs, 0, sizeof(c.coeffs));
      if (CavlcReadBlock(*c.r, LumaNc(c, i), 15, c.coeffs, &total)) return -1;
      mb->nz[i] = static_cast<uint8_t>(total);
      // With no AC coefficients, control falls through to AddDc, which also serves macroblocks
      // without any luma AC.
      if (total) {
        const int16_t d = static_cast<int16_t>(dcy[i]);
        ipp::DequantTransformResidualAndAdd(b, c.pic->stride, c.coeffs, &d, b, c.pic->stride, c.qp);
        continue;
      }
    }
    AddDc(b, c.pic->stride, dcy[i]);
  }
  PredictChroma(c, static_cast<int>(chroma_mode));
  return ChromaResidual(c, cbp_chroma);
}

int DecodePcm(SliceContext& c) {
  BitReader& r = *c.r;
  // Padding up to the byte boundary must be zero bits; a set bit rejects the macroblock.
  while (!r.ByteAligned()) {
    if (r.Get(1)) return -1;
  }
  // 256 luma and 2 x 64 chroma bytes are required up front, so truncated data is refused before
  // any sample or state is changed.
  if (r.BitsLeft() < 384 * 8) return -2;
  MbState* mb = c.mb;
  mb->kind = kMbIPCM;
  MarkIntraMotion(mb);
  const int s = c.pic->stride, cs = c.pic->CStride();
  uint8_t* y = c.pic->y + c.mby * 16 * s + c.mbx * 16;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) y[j * s + i] = static_cast<uint8_t>(r.Get(8));
  for (uint8_t* plane : {c.pic->cb, c.pic->cr}) {
    uint8_t* p = plane + c.mby * 8 * cs + c.mbx * 8;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) p[j * cs + i] = static_cast<uint8_t>(r.Get(8));
  }
  // Raw samples have no coefficient counts, so 16 is recorded as the context for neighbouring
  // blocks.
  std::memset(mb->nz, 16, sizeof(mb->nz));
  std::memset(mb->nzc, 16, sizeof(mb->nzc));
  // Only the macroblock's own QP becomes 0. c.qp is left alone, so the next delta builds on the QP
  // from before this macroblock.
  mb->qp = 0;
  mb->qpc = static_cast<uint8_t>(ChromaQp(0, c.pps->chroma_qp_index_offset));
  return 0;
}

}  // namespace

int ChromaQp(int qp, int offset) {
  int q = qp + offset;
  // Limits the sum to the table's range: QP 40 with offset 2 looks up 42 and gives 37, while 50
  // with offset 6 is held at 51 and gives 39.
  q = q < 0 ? 0 : (q > 51 ? 51 : q);
  return kChromaQp[q];
}

void SliceContext::SetMacroblock(int address) {
  addr = address;
  mbx = address % width_mbs;
  mby = address / width_mbs;
  mb = mbs + address;
  const int s = sh->slice_num;
  // A neighbour counts only if it was completed in the same slice, so a null pointer covers the
  // picture edge, other slices and failed macroblocks alike. For width 10 and address 23, the
  // neighbours are 22, 13, 14 and 12.
  auto avail = [&](int a) -> const MbState* { return mbs[a].slice_num == s ? mbs + a : nullptr; };
  nb_a = mbx > 0 ? avail(address - 1) : nullptr;
  nb_b = mby > 0 ? avail(address - width_mbs) : nullptr;
  nb_c = (mby > 0 && mbx < width_mbs - 1) ? avail(address - width_mbs + 1) : nullptr;
  nb_d = (mby > 0 && mbx > 0) ? avail(address - width_mbs - 1) : nullptr;
  // Stays at -1 until decoding succeeds; a number left from earlier use could otherwise make an
  // unfinished macroblock look available.
  mb->slice_num = -1;
  // Deblocking settings are copied into the macroblock, so they remain known after the slice
  // header changes.
  mb->deblock_idc = static_cast<uint8_t>(sh->disable_deblocking);
  mb->filter_a = static_cast<int8_t>(sh->filter_a);
  mb->filter_b = static_cast<int8_t>(sh->filter_b);
}

int DecodeInterResidual(SliceContext& c, int cbp) {
  MbState* mb = c.mb;
  std::memset(mb->nz, 0, sizeof(mb->nz));
  // Without residual no QP delta is present, but both QPs and the zero counts must still be
  // recorded.
  if (cbp == 0) {
    std::memset(mb->nzc, 0, sizeof(mb->nzc));
    SetQp(c);
    return 0;
  }
  if (ReadQpDelta(c)) return -1;
  SetQp(c);
  for (int k = 0; k < 16; ++k) {
    if (cbp & (1 << (k >> 2))) {
      if (LumaResidual(c, kBlockOrder[k])) return -1;
    }
  }
  return ChromaResidual(c, cbp >> 4);
}

int DecodeMacroblock(SliceContext& c) {
  uint32_t mb_type = c.r->Ue();
  // 30 is the highest P-slice type: 5 inter types followed by intra types 0 to 25. In other
  // slices, 26 to 30 pass this check and are rejected below.
  if (c.r->Failed() || mb_type > 30) return -1;
  int rc;
  if (c.sh->slice_type == kSliceP) {
    if (mb_type < 5) {
      rc = DecodeInterMacroblock(c, static_cast<int>(mb_type));
      // A macroblock that decoded without error but read past the end of the data is turned into a
      // failure before it can be marked complete.
      if (rc == 0 && c.r->Overrun()) rc = -2;
      if (rc == 0) c.mb->slice_num = c.sh->slice_num;
      return rc;
    }
    mb_type -= 5;
  }
  if (mb_type == 0)
    rc = DecodeIntra4x4(c);
  else if (mb_type <= 24)
    rc = DecodeIntra16x16(c, static_cast<int>(mb_type));
  else if (mb_type == 25)
    rc = DecodePcm(c);
  else
    rc = -1;
  if (rc == 0 && c.r->Overrun()) rc = -2;
  // Set last and only on success, which makes the macroblock visible as a neighbour to the rest of
  // the slice.
  if (rc == 0) c.mb->slice_num = c.sh->slice_num;
  return rc;
}

int ReadInterCbp(SliceContext& c) {
  const uint32_t code = c.r->Ue();
  // The bound keeps the code within the 48-entry table, and a failed read is not mistaken for a
  // valid code.
  if (code > 47 || c.r->Failed()) return -1;
  return kCbpInter[code];
}

}  // namespace zeph::h264b
