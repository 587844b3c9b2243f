// Macroblock layer of CABAC slices: skip flags, macroblock and sub-macroblock
// types, intra modes, reference indices, motion vector differences, coded
// block pattern, QP changes and the residual blocks of every category, each
// with its contexts chosen from the neighbouring macroblocks of the slice.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/cabac.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"

namespace kvl_h264hp {

namespace {

// First context of each syntax element.
constexpr int kCtxMbTypeI = 3;
constexpr int kCtxSkipP = 11;
constexpr int kCtxMbTypeP = 14;
constexpr int kCtxMbTypePIntra = 17;
constexpr int kCtxSubTypeP = 21;
constexpr int kCtxSkipB = 24;
constexpr int kCtxMbTypeB = 27;
constexpr int kCtxMbTypeBIntra = 32;
constexpr int kCtxSubTypeB = 36;
constexpr int kCtxMvd[2] = {40, 47};
constexpr int kCtxRefIdx = 54;
constexpr int kCtxFieldFlag = 70;
constexpr int kCtxDeltaQp = 60;
constexpr int kCtxChromaPred = 64;
constexpr int kCtxPrevIntraPred = 68;
constexpr int kCtxRemIntraPred = 69;
constexpr int kCtxCbpLuma = 73;
constexpr int kCtxCbpChroma = 77;
constexpr int kCtxCodedBlockFlag = 85;
constexpr int kCtxTransform8x8 = 399;

// Residual block categories: luma DC of Intra_16x16, its AC blocks, luma 4x4,
// chroma DC, chroma AC, luma 8x8.
enum BlockCat { kCatLumaDc, kCatLumaAc, kCatLuma4x4, kCatChromaDc, kCatChromaAc, kCatLuma8x8 };
constexpr int kCbfCatOffset[5] = {0, 4, 8, 12, 16};
// Significance, last and level contexts per category; [0] frame, [1] field.
constexpr int kSigCtx[2][6] = {{105, 120, 134, 149, 152, 402}, {277, 292, 306, 321, 324, 436}};
constexpr int kLastCtx[2][6] = {{166, 181, 195, 210, 213, 417}, {338, 353, 367, 382, 385, 451}};
constexpr int kAbsCtx[6] = {227, 237, 247, 257, 266, 426};

// Context increments of the 8x8 significance map by scanning position:
// frame-coded, field-coded, and of last_significant_coeff_flag.
constexpr uint8_t kSig8x8Frame[63] = {0,  1,  2,  3,  4,  5,  5,  4, 4,  3,  3,  4,  4,  4,  5, 5,
                                      4,  4,  4,  4,  3,  3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
                                      7,  6,  11, 12, 13, 11, 6,  7, 8,  9,  14, 10, 9,  8,  6, 11,
                                      12, 13, 11, 6,  9,  14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kSig8x8Field[63] = {0, 1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,
                                      6, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11,
                                      9, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  13, 13, 9,
                                      9, 10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14};
constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                  4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// The longest values a conforming stream carries: mb_qp_delta in 53 bins,
// ref_idx in 32, Exp-Golomb escapes with a prefix below 16.
constexpr int kMaxDeltaQpBins = 53;
constexpr int kMaxRefIdx = 32;
constexpr int kMaxEscapePrefix = 16;

// Partition prediction lists of B macroblock types 1 to 21 (bit 0 list 0,
// bit 1 list 1).
constexpr uint8_t kPredB[22][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2},
                                   {1, 2}, {1, 2}, {2, 1}, {2, 1}, {1, 3}, {1, 3}, {2, 3}, {2, 3},
                                   {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};

using Part = PartRect;

// Partitions of quadrant q by shape: 0 8x8, 1 8x4, 2 4x8, 3 4x4.
inline int SubParts(int shape, int q, Part* out) { return SubPartitions(shape + 4, q, out); }

struct CabacSliceParser {
  PictureWork& w;
  const PpsRecord& pps;
  int32_t* error;
  const uint8_t* data;
  int32_t length;
  int32_t sliceType = 2;
  int32_t numRefIdxActive[2] = {};
  int32_t direct8x8Inference = 0;
  int32_t lastDQuant = 0;
  CabacEngine e;
  uint8_t ctx[kCabacContexts] = {};

  [[noreturn]] void Fail() { RaiseError(error, kErrMalformed); }
  int Bin(int c) { return e.DecodeDecision(ctx[c]); }
  int Bypass() { return e.DecodeBypass(); }

  // The neighbours of the macroblock being parsed, found once its field flag
  // is known: the 4x4 blocks left of each row of 4x4 luma and chroma blocks,
  // and the row of blocks above.
  struct Neighbours {
    BlockRef left4[4], left2[2];
    BlockRef up4, up2;
  } near{};

  void FindNeighbours(const MacroblockRecord& mb) {
    if (!w.mbaff) {
      // One macroblock on each side, its last row or column of blocks.
      const MacroblockRecord* a = NeighbourMb(w, mb, -1, 0);
      const MacroblockRecord* b = NeighbourMb(w, mb, 0, -1);
      for (int by = 0; by < 4; ++by) near.left4[by] = {a, 3, by};
      for (int by = 0; by < 2; ++by) near.left2[by] = {a, 1, by};
      near.up4 = {b, 0, 3};
      near.up2 = {b, 0, 1};
      return;
    }
    // Found into locals first: stores into the record would make the
    // compiler read the neighbouring pairs again for each block.
    Neighbours n;
    for (int by = 0; by < 4; ++by) n.left4[by] = LeftBlock(w, mb, 0, by, 4);
    for (int by = 0; by < 2; ++by) n.left2[by] = LeftBlock(w, mb, 0, by, 2);
    n.up4 = UpBlock(w, mb, 0, 0, 4);
    n.up2 = UpBlock(w, mb, 0, 0, 2);
    near = n;
  }
  // LeftBlock and UpBlock of the macroblock being parsed (grids of 4 or 2).
  BlockRef LeftOf(const MacroblockRecord& mb, int bx, int by, int n) const {
    if (bx > 0) return {&mb, bx - 1, by};
    return n == 4 ? near.left4[by] : near.left2[by];
  }
  BlockRef UpOf(const MacroblockRecord& mb, int bx, int by, int n) const {
    if (by > 0) return {&mb, bx, by - 1};
    const BlockRef& u = n == 4 ? near.up4 : near.up2;
    return {u.mb, bx, u.y};
  }
  const MacroblockRecord* Left(const MacroblockRecord&) const { return near.left4[0].mb; }
  const MacroblockRecord* Up(const MacroblockRecord&) const { return near.up4.mb; }

  // k-th order Exp-Golomb value in bypass bins of engine c.
  int ExpGolomb(int k, CabacEngine& c) {
    int v = 0, ones = 0;
    while (c.DecodeBypass()) {
      v += 1 << k;
      ++k;
      if (++ones >= kMaxEscapePrefix) Fail();
    }
    while (k--) v += c.DecodeBypass() << k;
    return v;
  }
  int ExpGolomb(int k) { return ExpGolomb(k, e); }

  bool SkipFlag(const MacroblockRecord& mb) {
    const MacroblockRecord* a = LeftMb(w, mb);
    const MacroblockRecord* b = UpMb(w, mb);
    const int inc = (a && !a->skipFlag) + (b && !b->skipFlag);
    return Bin((sliceType == 1 ? kCtxSkipB : kCtxSkipP) + inc) != 0;
  }

  // The I macroblock types (0 I_NxN, 1-24 Intra_16x16, 25 I_PCM); ctx0 is
  // the context of the first bin. In I slices the later bins have contexts of
  // their own; in P and B slices they share three.
  int MbTypeIntra(int ctx0, bool sliceI) {
    if (!Bin(ctx0)) return 0;
    if (e.DecodeTerminate()) return 25;
    const int luma = sliceI ? kCtxMbTypeI + 3 : ctx0 + 1;
    const int chroma = sliceI ? kCtxMbTypeI + 4 : ctx0 + 2;
    const int chroma2 = sliceI ? kCtxMbTypeI + 5 : ctx0 + 2;
    const int pred1 = sliceI ? kCtxMbTypeI + 6 : ctx0 + 3;
    const int pred2 = sliceI ? kCtxMbTypeI + 7 : ctx0 + 3;
    // Intra_16x16: luma pattern, chroma pattern, prediction mode.
    int type = 1 + 12 * Bin(luma);
    if (Bin(chroma)) type += 4 + 4 * Bin(chroma2);
    type += 2 * Bin(pred1);
    type += Bin(pred2);
    return type;
  }

  // Raw type: I 0-25; P 1-3 and 4 (P_8x8), intra 6-31; B 0-22, intra 23-48.
  int MbType(const MacroblockRecord& mb) {
    const MacroblockRecord* a = Left(mb);
    const MacroblockRecord* b = Up(mb);
    if (sliceType == 2) {
      auto cond = [](const MacroblockRecord* n) {
        return n && n->mbType != kMbI4x4 && n->mbType != kMbI8x8;
      };
      return MbTypeIntra(kCtxMbTypeI + cond(a) + cond(b), true);
    }
    if (sliceType == 0) {
      if (Bin(kCtxMbTypeP)) return 6 + MbTypeIntra(kCtxMbTypePIntra, false);
      if (!Bin(kCtxMbTypeP + 1)) return Bin(kCtxMbTypeP + 2) ? 4 : 1;
      return Bin(kCtxMbTypeP + 3) ? 2 : 3;
    }
    auto cond = [](const MacroblockRecord* n) { return n && !n->directMb; };
    if (!Bin(kCtxMbTypeB + cond(a) + cond(b))) return 0;
    if (!Bin(kCtxMbTypeB + 3)) return 1 + Bin(kCtxMbTypeB + 5);
    int bits = Bin(kCtxMbTypeB + 4) << 3;
    bits |= Bin(kCtxMbTypeB + 5) << 2;
    bits |= Bin(kCtxMbTypeB + 5) << 1;
    bits |= Bin(kCtxMbTypeB + 5);
    if (bits < 8) return bits + 3;
    if (bits == 13) return 23 + MbTypeIntra(kCtxMbTypeBIntra, false);
    if (bits == 14) return 11;
    if (bits == 15) return 22;
    return ((bits << 1) | Bin(kCtxMbTypeB + 5)) - 4;
  }

  int FieldFlag(const MacroblockRecord& mb) {
    const MacroblockRecord* a = NeighbourPair(w, mb, true);
    const MacroblockRecord* b = NeighbourPair(w, mb, false);
    return Bin(kCtxFieldFlag + (a && a->isFieldMb) + (b && b->isFieldMb));
  }

  // A skipped top macroblock whose bottom macroblock is coded takes the
  // bottom one's field flag: both are decoded ahead on copies of the engine
  // and the contexts, so that nothing is consumed.
  void LookAheadFieldFlag(MacroblockRecord& top) {
    MacroblockRecord& bottom = *(&top + 1);
    const CabacEngine savedEngine = e;
    uint8_t savedCtx[kCabacContexts];
    std::memcpy(savedCtx, ctx, sizeof(ctx));
    const int32_t savedSlice = bottom.sliceNum;
    bottom.sliceNum = top.sliceNum;
    bottom.isFieldMb = top.isFieldMb;
    if (!SkipFlag(bottom)) top.isFieldMb = static_cast<int8_t>(FieldFlag(bottom));
    bottom.sliceNum = savedSlice;
    e = savedEngine;
    std::memcpy(ctx, savedCtx, sizeof(ctx));
  }

  int SubTypeP() {
    if (Bin(kCtxSubTypeP)) return 0;
    if (!Bin(kCtxSubTypeP + 1)) return 1;
    return Bin(kCtxSubTypeP + 2) ? 2 : 3;
  }

  int SubTypeB() {
    if (!Bin(kCtxSubTypeB)) return 0;
    if (!Bin(kCtxSubTypeB + 1)) return 1 + Bin(kCtxSubTypeB + 3);
    int type = 3;
    if (Bin(kCtxSubTypeB + 2)) {
      if (Bin(kCtxSubTypeB + 3)) return 11 + Bin(kCtxSubTypeB + 3);
      type += 4;
    }
    type += 2 * Bin(kCtxSubTypeB + 3);
    type += Bin(kCtxSubTypeB + 3);
    return type;
  }

  int RefIdx(const MacroblockRecord& mb, int list, int b8) {
    const int bx = 2 * (b8 & 1), by = 2 * (b8 >> 1);
    // A neighbour counts when its index is above 0; above 1 for a field
    // neighbour of a frame macroblock, whose indices count fields.
    auto cond = [&](const BlockRef& r) -> int {
      if (!r.mb) return 0;
      const int ref = r.mb->refIdx[list][(r.y >> 1) * 2 + (r.x >> 1)];
      return ref > (w.mbaff && !mb.isFieldMb && r.mb->isFieldMb ? 1 : 0);
    };
    const int inc = cond(LeftOf(mb, bx, by, 4)) + 2 * cond(UpOf(mb, bx, by, 4));
    if (!Bin(kCtxRefIdx + inc)) return 0;
    if (!Bin(kCtxRefIdx + 4)) return 1;
    int v = 2;
    while (Bin(kCtxRefIdx + 5)) {
      if (++v >= kMaxRefIdx) Fail();
    }
    return v;
  }

  // The sums of the neighbours' absolute differences that select the first
  // context of each component.
  struct MvdSums {
    int s[2];
  };
  MvdSums NeighbourMvdSums(const MacroblockRecord& mb, int list, int x, int y) const {
    MvdSums sums{{0, 0}};
    // Vertical differences of neighbours count in the current macroblock's
    // frame or field lines.
    auto add = [&](const BlockRef& r) {
      if (!r.mb) return;
      const uint8_t* a = r.mb->absMvd[list][r.y * 4 + r.x];
      int v = a[1];
      if (w.mbaff && r.mb->isFieldMb != mb.isFieldMb) v = mb.isFieldMb ? v >> 1 : v * 2;
      sums.s[0] += a[0];
      sums.s[1] += v;
    };
    add(LeftOf(mb, x, y, 4));
    add(UpOf(mb, x, y, 4));
    return sums;
  }

  int Mvd(int comp, int sum) {
    const int base = kCtxMvd[comp];
    if (!Bin(base + (sum < 3 ? 0 : sum > 32 ? 2 : 1))) return 0;
    static constexpr uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int v = 1;
    while (v < 9 && Bin(base + kInc[v])) ++v;
    if (v >= 9) v += ExpGolomb(3);
    return Bypass() ? -v : v;
  }

  void StoreRef(MacroblockRecord& mb, int list, const Part& p, int ref) {
    for (int y = p.y / 2; y <= (p.y + p.h - 1) / 2; ++y)
      for (int x = p.x / 2; x <= (p.x + p.w - 1) / 2; ++x)
        mb.refIdx[list][y * 2 + x] = static_cast<int8_t>(ref);
  }

  void ReadMvds(MacroblockRecord& mb, int list, const Part& p) {
    const MvdSums sums = NeighbourMvdSums(mb, list, p.x, p.y);
    const int mx = Mvd(0, sums.s[0]);
    const int my = Mvd(1, sums.s[1]);
    if (mx < -32768 || mx > 32767 || my < -32768 || my > 32767) Fail();
    const uint8_t ax = static_cast<uint8_t>(std::min(mx < 0 ? -mx : mx, 127));
    const uint8_t ay = static_cast<uint8_t>(std::min(my < 0 ? -my : my, 127));
    // Each row of the partition in whole stores: the pair of one block
    // repeated across the row.
    uint8_t absRow[4][2];
    int16_t mvRow[4][2];
    for (int x = 0; x < 4; ++x) {
      absRow[x][0] = ax;
      absRow[x][1] = ay;
      mvRow[x][0] = static_cast<int16_t>(mx);
      mvRow[x][1] = static_cast<int16_t>(my);
    }
    auto rows = [&](auto width) {
      constexpr int kW = decltype(width)::value;
      for (int y = p.y; y < p.y + p.h; ++y) {
        std::memcpy(mb.absMvd[list][y * 4 + p.x], absRow, sizeof(absRow[0]) * kW);
        std::memcpy(mb.mv[list][y * 4 + p.x], mvRow, sizeof(mvRow[0]) * kW);
      }
    };
    if (p.w == 4) {
      rows(std::integral_constant<int, 4>());
    } else if (p.w == 2) {
      rows(std::integral_constant<int, 2>());
    } else {
      rows(std::integral_constant<int, 1>());
    }
  }

  void ReadRef(MacroblockRecord& mb, int list, const Part& p) {
    int ref = 0;
    const int active = numRefIdxActive[list] * (w.mbaff && mb.isFieldMb ? 2 : 1);
    if (active > 1) {
      ref = RefIdx(mb, list, (p.y / 2) * 2 + p.x / 2);
      if (ref >= active) Fail();
    }
    StoreRef(mb, list, p, ref);
  }

  // Prediction data of an inter macroblock of raw type c; false when its
  // partitions allow no 8x8 transform.
  bool InterPrediction(MacroblockRecord& mb, int c) {
    const bool b = sliceType == 1;
    if (b && c == 0) {
      mb.directMb = 1;
      SetDirectPartitions(mb, direct8x8Inference);
      return direct8x8Inference != 0;
    }
    const bool sub = b ? c == 22 : c == 4;
    if (!sub) {
      const int shape = b ? (c < 4 ? 0 : (c & 1) ? 2 : 1) : c - 1;  // 16x16, 16x8, 8x16
      Part parts[2];
      int n = 1;
      if (shape == 0) {
        parts[0] = {0, 0, 4, 4};
      } else if (shape == 1) {
        parts[0] = {0, 0, 4, 2};
        parts[1] = {0, 2, 4, 2};
        n = 2;
      } else {
        parts[0] = {0, 0, 2, 4};
        parts[1] = {2, 0, 2, 4};
        n = 2;
      }
      static constexpr uint8_t kListZero[2] = {1, 1};
      SetMbPartitions(mb, shape, b ? kPredB[c] : kListZero);
      auto uses = [&](int i, int list) {
        return b ? (kPredB[c][n == 1 ? 0 : i] >> list) & 1 : list == 0;
      };
      for (int list = 0; list < 2; ++list)
        for (int i = 0; i < n; ++i)
          if (uses(i, list)) ReadRef(mb, list, parts[i]);
      for (int list = 0; list < 2; ++list)
        for (int i = 0; i < n; ++i)
          if (uses(i, list)) ReadMvds(mb, list, parts[i]);
      return true;
    }
    bool ok8x8 = true;
    for (int q = 0; q < 4; ++q) {
      const int t = b ? SubTypeB() : SubTypeP();
      if (!SetB8Mode(mb, sliceType, static_cast<uint32_t>(t), q)) Fail();
      if (mb.b8Mode[q] == 0 ? !direct8x8Inference : mb.b8Mode[q] > 4) ok8x8 = false;
    }
    SetSubPartShape(mb, direct8x8Inference);
    auto uses = [&](int q, int list) {
      const int dir = mb.b8PredDir[q];
      return mb.b8Mode[q] != 0 && (dir == 2 || dir == list);
    };
    for (int list = 0; list < 2; ++list)
      for (int q = 0; q < 4; ++q)
        if (uses(q, list)) ReadRef(mb, list, {2 * (q & 1), 2 * (q >> 1), 2, 2});
    for (int list = 0; list < 2; ++list)
      for (int q = 0; q < 4; ++q) {
        if (!uses(q, list)) continue;
        Part parts[4];
        const int n = SubParts(mb.b8Mode[q] - 4, q, parts);
        for (int i = 0; i < n; ++i) ReadMvds(mb, list, parts[i]);
      }
    return ok8x8;
  }

  int CodedBlockPattern(const MacroblockRecord& mb) {
    const MacroblockRecord* a = Left(mb);
    const MacroblockRecord* b = Up(mb);
    int cbp = 0;
    // A neighbouring 8x8 block without coefficients counts; inside the
    // macroblock the bits decoded so far.
    auto cond = [&](const BlockRef& r) -> int {
      if (!r.mb) return 0;
      const int bits = r.mb == &mb ? cbp : r.mb->cbp;
      return !((bits >> ((r.y >> 1) * 2 + (r.x >> 1))) & 1);
    };
    for (int b8 = 0; b8 < 4; ++b8) {
      const int bx = 2 * (b8 & 1), by = 2 * (b8 >> 1);
      const int inc = cond(LeftOf(mb, bx, by, 4)) + 2 * cond(UpOf(mb, bx, by, 4));
      cbp |= Bin(kCtxCbpLuma + inc) << b8;
    }
    if (w.chromaFormat == 0) return cbp;
    const int a0 = a && a->cbp >= 16, b0 = b && b->cbp >= 16;
    if (!Bin(kCtxCbpChroma + a0 + 2 * b0)) return cbp;
    const int a1 = a && (a->cbp & 32), b1 = b && (b->cbp & 32);
    return cbp | (Bin(kCtxCbpChroma + 4 + a1 + 2 * b1) ? 32 : 16);
  }

  int DeltaQp() {
    if (!Bin(kCtxDeltaQp + (lastDQuant != 0))) return 0;
    int k = 1;
    int c = kCtxDeltaQp + 2;
    while (Bin(c)) {
      c = kCtxDeltaQp + 3;
      if (++k >= kMaxDeltaQpBins) Fail();
    }
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
  }

  // coded_block_flag of a block whose neighbours' flags are the bits
  // bitA / bitB of the neighbouring blocks' macroblocks; a missing neighbour
  // counts as coded for intra macroblocks.
  [[gnu::always_inline]] int CodedBlockFlag(const MacroblockRecord& mb, int cat,
                                            const MacroblockRecord* a, int bitA,
                                            const MacroblockRecord* b, int bitB) {
    const int intra = (mb.mbType & 0x10) ? 1 : 0;
    const int condA = a ? (a->cabacCbfBits >> bitA) & 1 : intra;
    const int condB = b ? (b->cabacCbfBits >> bitB) & 1 : intra;
    return Bin(kCtxCodedBlockFlag + kCbfCatOffset[cat] + condA + 2 * condB);
  }

  // Significance map and levels of one coded block of category Cat into dst,
  // raster order by scan (AC blocks start at scanning position 1).
  template <int Cat>
  void Levels(bool field, int16_t* dst, const uint8_t* scan) {
    CabacEngine en = e;  // a copy the compiler keeps in registers
    constexpr int first = Cat == kCatLumaAc || Cat == kCatChromaAc ? 1 : 0;
    constexpr int count = Cat == kCatChromaDc ? 4 : Cat == kCatLuma8x8 ? 64 : 16 - first;
    uint8_t pos[64];
    int n = 0;
    uint8_t* const sig = ctx + kSigCtx[field][Cat];
    uint8_t* const last = ctx + kLastCtx[field][Cat];
    const uint8_t* const sig8x8 = field ? kSig8x8Field : kSig8x8Frame;
    int i = 0;
    for (; i < count - 1; ++i) {
      int incSig = i, incLast = i;
      if constexpr (Cat == kCatChromaDc) {
        incSig = incLast = std::min(i, 2);
      } else if constexpr (Cat == kCatLuma8x8) {
        incSig = sig8x8[i];
        incLast = kLast8x8[i];
      }
      if (en.DecodeDecision(sig[incSig])) {
        pos[n++] = static_cast<uint8_t>(i);
        if (en.DecodeDecision(last[incLast])) break;
      }
    }
    if (i == count - 1) pos[n++] = static_cast<uint8_t>(count - 1);
    uint8_t* const abs = ctx + kAbsCtx[Cat];
    constexpr int kMaxGt1 = Cat == kCatChromaDc ? 3 : 4;
    const uint8_t* const at = scan + first;
    int eq1 = 0, gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
      int v = 1;
      if (en.DecodeDecision(abs[gt1 ? 0 : std::min(4, 1 + eq1)])) {
        // The run of bins on one context works on a copy held in a register.
        uint8_t& ctxGt1 = abs[5 + std::min(kMaxGt1, gt1)];
        uint8_t c = ctxGt1;
        v = 2;
        while (v < 15 && en.DecodeDecision(c)) ++v;
        ctxGt1 = c;
        if (v == 15) v += ExpGolomb(0, en);
        ++gt1;
      } else {
        ++eq1;
      }
      // Conforming levels fit 16 bits; larger ones of damaged data saturate.
      v = std::min(v, 32767);
      dst[at[pos[k]]] = static_cast<int16_t>(en.DecodeBypass() ? -v : v);
    }
    e.TakePosition(en);
  }

  void Residual(MacroblockRecord& mb, int16_t* coeffs) {
    // Only the parts of the store that blocks of this pattern may use are
    // cleared: later stages read nothing of a macroblock beyond them.
    if (mb.mbType == kMbI16x16) {
      std::memset(coeffs, 0, sizeof(int16_t) * kCoeffChromaDc);
    } else {
      for (int b8 = 0; b8 < 4; ++b8)
        if (mb.cbp & (1 << b8)) std::memset(coeffs + kCoeffLuma + 64 * b8, 0, 64 * sizeof(int16_t));
    }
    if (mb.cbp >= 16)
      std::memset(coeffs + kCoeffChromaDc, 0, sizeof(int16_t) * (kCoeffPerMb - kCoeffChromaDc));
    const bool field = FieldCoded(w, mb) != 0;
    const uint8_t* scan4 = kScan4x4[FieldCoded(w, mb)];
    auto luma4x4 = [&](int cat, int k, int first) {
      const int pos = kRasterOfBlkIdx[k];
      const int x = pos & 3, y = pos >> 2;
      const BlockRef a = LeftOf(mb, x, y, 4), b = UpOf(mb, x, y, 4);
      if (!CodedBlockFlag(mb, cat, a.mb, 1 + 4 * a.y + a.x, b.mb, 1 + 4 * b.y + b.x)) return;
      mb.cabacCbfBits |= 1u << (1 + pos);
      mb.codedBlockFlags |= 1u << pos;
      if (cat == kCatLumaAc)
        Levels<kCatLumaAc>(field, coeffs + kCoeffLuma + 16 * k, scan4);
      else
        Levels<kCatLuma4x4>(field, coeffs + kCoeffLuma + 16 * k, scan4);
    };
    if (mb.mbType == kMbI16x16) {
      if (CodedBlockFlag(mb, kCatLumaDc, Left(mb), 0, Up(mb), 0)) {
        mb.cabacCbfBits |= 1;
        mb.codedBlockFlags |= 1u << 28;
        Levels<kCatLumaDc>(field, coeffs + kCoeffLumaDc, scan4);
      }
      if (mb.cbp & 15)
        for (int k = 0; k < 16; ++k) luma4x4(kCatLumaAc, k, 1);
    } else if (mb.transform8x8Flag) {
      const uint8_t* scan8 = kScan8x8[FieldCoded(w, mb)];
      for (int b8 = 0; b8 < 4; ++b8) {
        if (!(mb.cbp & (1 << b8))) continue;
        const int p0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
        mb.cabacCbfBits |= 0x33u << (1 + p0);
        mb.codedBlockFlags |= 0x33u << p0;
        Levels<kCatLuma8x8>(field, coeffs + kCoeffLuma + 64 * b8, scan8);
      }
    } else {
      for (int k = 0; k < 16; ++k)
        if (mb.cbp & (1 << (k >> 2))) luma4x4(kCatLuma4x4, k, 0);
    }
    if (w.chromaFormat == 0 || mb.cbp < 16) return;
    static constexpr uint8_t kIdentity[4] = {0, 1, 2, 3};
    for (int c = 0; c < 2; ++c) {
      if (!CodedBlockFlag(mb, kCatChromaDc, Left(mb), 17 + c, Up(mb), 17 + c)) continue;
      mb.cabacCbfBits |= 1u << (17 + c);
      mb.codedBlockFlags |= 1u << (24 + c);
      Levels<kCatChromaDc>(field, coeffs + kCoeffChromaDc + 4 * c, kIdentity);
    }
    if (mb.cbp < 32) return;
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 4; ++b) {
        const int x = b & 1, y = b >> 1;
        const int base = 19 + 4 * c;
        const BlockRef na = LeftOf(mb, x, y, 2), nb = UpOf(mb, x, y, 2);
        if (!CodedBlockFlag(mb, kCatChromaAc, na.mb, base + 2 * na.y + na.x, nb.mb,
                            base + 2 * nb.y + nb.x))
          continue;
        mb.cabacCbfBits |= 1u << (base + b);
        mb.codedBlockFlags |= 1u << (16 + 4 * c + b);
        Levels<kCatChromaAc>(field, coeffs + kCoeffChromaAc + 64 * c + 16 * b, scan4);
      }
    }
  }

  void SetQp(MacroblockRecord& mb, int32_t qp) {
    mb.qp = qp;
    mb.qpCb = ChromaQp(std::clamp(qp + w.chromaQpOffset[0], 0, 51));
    mb.qpCr = ChromaQp(std::clamp(qp + w.chromaQpOffset[1], 0, 51));
  }

  void ReadDeltaQp(int32_t& qp) {
    const int delta = DeltaQp();
    if (delta < -26 || delta > 25) Fail();
    lastDQuant = delta;
    qp = (qp + delta + 52) % 52;
  }

  void Pcm(MacroblockRecord& mb, int16_t* coeffs) {
    mb.mbType = kMbIPCM;
    const uint8_t* p = e.UnusedBytes();
    const int n = w.chromaFormat ? 384 : 256;
    if (data + length - p < n) Fail();
    for (int i = 0; i < 256; ++i) coeffs[kCoeffLuma + i] = p[i];
    if (w.chromaFormat)
      for (int i = 0; i < 128; ++i) coeffs[kCoeffChromaAc + i] = p[256 + i];
    e.Start(data, length, static_cast<int32_t>(p + n - data) * 8);
    mb.qp = 0;
    SetQp(mb, 0);
    mb.cbp = 63;
    mb.codedBlockFlags = 0xFFFFFFFFu;
    mb.cabacCbfBits = 0xFFFFFFFFu;
    lastDQuant = 0;
  }

  // PredIntraMode through the neighbours found for the macroblock.
  int PredMode(const MacroblockRecord& mb, int bx, int by) const {
    auto modeOf = [this](const BlockRef& r) -> int {
      if (!r.mb || (w.constrainedIntraPred && IsInterMb(r.mb->mbType))) return -1;
      if (r.mb->mbType != kMbI4x4 && r.mb->mbType != kMbI8x8) return 2;
      return r.mb->intraPredModes[r.y * 4 + r.x];
    };
    const int a = modeOf(LeftOf(mb, bx, by, 4));
    const int b = modeOf(UpOf(mb, bx, by, 4));
    if (a < 0 || b < 0) return 2;
    return a < b ? a : b;
  }

  void Intra(MacroblockRecord& mb, int type, int16_t* coeffs, int32_t& qp) {
    if (type == 25) {
      Pcm(mb, coeffs);
      return;
    }
    const MacroblockRecord* a = Left(mb);
    const MacroblockRecord* b = Up(mb);
    if (type == 0) {
      if (pps.transform_8x8_mode_flag)
        mb.transform8x8Flag =
            Bin(kCtxTransform8x8 + (a && a->transform8x8Flag) + (b && b->transform8x8Flag));
      mb.mbType = mb.transform8x8Flag ? kMbI8x8 : kMbI4x4;
      const int step = mb.transform8x8Flag ? 4 : 1;
      for (int k = 0; k < 16; k += step) {
        const int pos = kRasterOfBlkIdx[k];
        const int pred = PredMode(mb, pos & 3, pos >> 2);
        int mode = pred;
        if (!Bin(kCtxPrevIntraPred)) {
          int rem = Bin(kCtxRemIntraPred);
          rem |= Bin(kCtxRemIntraPred) << 1;
          rem |= Bin(kCtxRemIntraPred) << 2;
          mode = rem < pred ? rem : rem + 1;
        }
        if (step == 1) {
          mb.intraPredModes[pos] = static_cast<int8_t>(mode);
        } else {
          for (int j : {0, 1, 4, 5}) mb.intraPredModes[pos + j] = static_cast<int8_t>(mode);
        }
      }
    } else {
      mb.mbType = kMbI16x16;
      mb.i16PredMode = (type - 1) % 4;
      mb.cbp = ((type - 1) / 4) % 3 * 16 + (type >= 13 ? 15 : 0);
      std::fill(std::begin(mb.intraPredModes), std::end(mb.intraPredModes), 2);
    }
    if (w.chromaFormat) {
      const int inc = (a && a->chromaPredMode) + (b && b->chromaPredMode);
      int m = 0;
      if (Bin(kCtxChromaPred + inc)) {
        m = 1;
        while (m < 3 && Bin(kCtxChromaPred + 3)) ++m;
      }
      mb.chromaPredMode = m;
    }
    if (mb.mbType != kMbI16x16) mb.cbp = CodedBlockPattern(mb);
    if (mb.cbp > 0 || mb.mbType == kMbI16x16) {
      ReadDeltaQp(qp);
    } else {
      lastDQuant = 0;
    }
    SetQp(mb, qp);
    Residual(mb, coeffs);
  }

  void Inter(MacroblockRecord& mb, int type, int16_t* coeffs, int32_t& qp) {
    mb.mbType = kMbInter;
    const bool may8x8 = InterPrediction(mb, type);
    mb.cbp = CodedBlockPattern(mb);
    if ((mb.cbp & 15) && pps.transform_8x8_mode_flag && may8x8) {
      const MacroblockRecord* a = Left(mb);
      const MacroblockRecord* b = Up(mb);
      mb.transform8x8Flag =
          Bin(kCtxTransform8x8 + (a && a->transform8x8Flag) + (b && b->transform8x8Flag));
    }
    if (mb.cbp > 0) {
      ReadDeltaQp(qp);
    } else {
      lastDQuant = 0;
    }
    SetQp(mb, qp);
    Residual(mb, coeffs);
  }

  void Macroblock(MacroblockRecord& mb, int16_t* coeffs, int32_t& qp) {
    mb.skipFlag = 0;
    mb.directMb = 0;
    mb.cabacCbfBits = 0;
    mb.codedBlockFlags = 0;
    mb.transform8x8Flag = 0;
    mb.chromaPredMode = 0;
    mb.cbp = 0;
    std::memset(mb.refIdx, -1, sizeof(mb.refIdx));
    std::memset(mb.absMvd, 0, sizeof(mb.absMvd));
    std::memset(mb.mv, 0, sizeof(mb.mv));
    std::memset(mb.intraPredModes, 0, sizeof(mb.intraPredModes));
    const bool top = (mb.mbAddr & 1) == 0;
    // In MBAFF frames the flag comes with the top macroblock, or with the
    // bottom one when the top one was skipped; until it is read the pair
    // takes the inferred value.
    const bool fieldFlagHere = w.mbaff && (top || (&mb - 1)->skipFlag);
    if (fieldFlagHere && sliceType != 2) mb.isFieldMb = InferFieldFlag(w, mb);
    if (sliceType != 2 && SkipFlag(mb)) {
      mb.mbType = kMbSkip;
      mb.skipFlag = 1;
      mb.directMb = sliceType == 1;
      mb.transform8x8Flag = 0;
      std::memset(mb.nzLuma, 0, sizeof(mb.nzLuma));
      std::memset(mb.nzChroma, 0, sizeof(mb.nzChroma));
      lastDQuant = 0;
      SetQp(mb, qp);
      if (w.mbaff && top) LookAheadFieldFlag(mb);
      return;
    }
    if (fieldFlagHere) mb.isFieldMb = static_cast<int8_t>(FieldFlag(mb));
    FindNeighbours(mb);
    const int type = MbType(mb);
    const int intraBase = sliceType == 0 ? 6 : sliceType == 1 ? 23 : 0;
    if (type >= intraBase) {
      Intra(mb, type - intraBase, coeffs, qp);
    } else {
      Inter(mb, type, coeffs, qp);
    }
  }

  // The slice data ends with the terminating bin just read: the engine's
  // last byte holds the stop bit at or after the decoder's position, and only
  // zero bytes follow.
  bool EndsExactly() const {
    const uint8_t* p = e.UnusedBytes();
    for (const uint8_t* q = p; q < data + length; ++q)
      if (*q) return false;
    return (p[-1] & ((2u << e.terminateLookahead) - 1)) != 0;
  }
};

}  // namespace

void DecodeOneSliceCabac(PictureWork& w, const uint8_t* data, int32_t length,
                         const MbSliceParams& s, const PpsRecord& pps, int32_t* error) {
  CabacSliceParser p{w, pps, error, data, length, 2, {}, 0, 0, {}, {}};
  p.sliceType = s.sliceType;
  p.numRefIdxActive[0] = s.numRefIdxActive[0];
  p.numRefIdxActive[1] = s.numRefIdxActive[1];
  p.direct8x8Inference = s.direct8x8Inference;
  p.e.errorCode = error;
  p.e.Start(data, length, s.bitOffset);
  InitCabacContexts(p.ctx, s.sliceType, s.cabacInitIdc, s.sliceQp);
  const int32_t numMbs = w.widthInMbs * w.heightInMbs;
  // The slice continues the macroblocks decoded so far, without a gap.
  if (s.firstMb > 0 && w.mbs[size_t(s.firstMb) - 1].sliceNum < 0) p.Fail();
  int32_t qp = s.sliceQp;
  for (int32_t addr = s.firstMb;; ++addr) {
    if (addr >= numMbs) p.Fail();
    MacroblockRecord& mb = w.mbs[size_t(addr)];
    if (mb.sliceNum >= 0) p.Fail();
    mb.sliceNum = s.sliceNum;
    mb.disableDeblocking = s.disableDeblocking;
    mb.filterOffsetA = s.filterOffsetA;
    mb.filterOffsetB = s.filterOffsetB;
    if (w.mbaff && (addr & 1)) mb.isFieldMb = w.mbs[size_t(addr) - 1].isFieldMb;
    p.Macroblock(mb, w.coeffs.data() + size_t(addr) * kCoeffPerMb, qp);
    // In MBAFF frames a slice ends after a bottom macroblock only.
    if ((!w.mbaff || (addr & 1)) && p.e.DecodeTerminate()) break;
  }
  if (!p.EndsExactly()) p.Fail();
}

}  // namespace kvl_h264hp
