// Macroblock layer of CAVLC I slices: types, intra modes, coded block pattern,
// QP and the residual blocks with nC prediction; concealment of macroblocks
// that no slice covered.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"

#include <algorithm>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/mb/cavlc.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

namespace kvl_h264hp {

namespace {

using MbReader = zeph::h264b::BitReader;

// The longest level_prefix of an 8-bit level.
constexpr int kMaxLevelPrefix = 19;

// Parsing state of one slice. Macroblock sets refScale and mb_ before it calls InterPrediction,
// whose helpers RefIdx and Mvd write through mb_. The reader is shared by reference with the slice
// loop, so both advance the same bit position.
struct SliceParser {
  PictureWork& w;
  MbReader& r;
  int32_t* error;
  int32_t sliceNum;
  const PpsRecord& pps;
  int32_t sliceType = 2;  // 0 P, 1 B, 2 I
  int32_t numRefIdxActive[2] = {};
  int32_t direct8x8Inference = 0;
  int32_t refScale = 1;             // 2 for field macroblocks of MBAFF frames
  MacroblockRecord* mb_ = nullptr;  // the macroblock being parsed

  [[noreturn]] void Fail() { RaiseError(error, kErrMalformed); }
  void Check() {
    if (r.Failed()) Fail();
  }

  // nC of luma block (bx, by) or chroma block of component c (c >= 0).
  int Nc(const MacroblockRecord& mb, int bx, int by, int c) const {
    const int n = c < 0 ? 4 : 2;
    auto count = [&](const BlockRef& r) -> int {
      // -1 keeps a missing neighbour apart from one with no levels: 5 beside an empty block gives
      // nC 3, 5 beside a missing one gives 5.
      if (!r.mb) return -1;
      return c < 0 ? r.mb->nzLuma[r.y * 4 + r.x] : r.mb->nzChroma[c][r.y * 2 + r.x];
    };
    const int na = count(LeftBlock(w, mb, bx, by, n));
    const int nb = count(UpBlock(w, mb, bx, by, n));
    // The mean rounds up, so counts of 3 and 4 give 4.
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    if (na >= 0) return na;
    if (nb >= 0) return nb;
    return 0;
  }

  // One 4x4 block (max 16 or 15 levels) into dst at the scan positions of scan.
  int Block(int nc, int maxCoeff, int16_t* dst, const uint8_t* scan) {
    int16_t raster[16] = {};
    int total = 0;
    if (zeph::h264b::CavlcReadBlock(r, nc, maxCoeff, raster, &total, kMaxLevelPrefix)) Fail();
    // Looking the levels up through the zig-zag table turns raster positions back into scan order
    // k; scan then places them for frame or field coding. Zeros are not written, so dst must have
    // been cleared before.
    for (int k = 0; k < 16; ++k) {
      const int16_t v = raster[zeph::h264b::kZigzag4x4[k]];
      if (v) dst[scan[k]] = v;
    }
    return total;
  }

  int PredMode(const MacroblockRecord& mb, int bx, int by) const {
    return PredIntraMode(w, mb, bx, by);
  }

  // A set flag means the predicted mode. Otherwise three bits name one of the other eight modes,
  // skipping the predicted one: with pred 2, rem 1 stays 1 and rem 2 becomes 3.
  int ReadMode(int pred) {
    if (r.Flag()) return pred;
    const int rem = static_cast<int>(r.Get(3));
    return rem < pred ? rem : rem + 1;
  }

  // ref_idx te(v) of a list with n active entries, stored for the blocks of p.
  void RefIdx(int n, int list, const PartRect& p) {
    uint32_t v = 0;
    // With a single active entry the stream carries no index and 0 is stored.
    if (n > 1) {
      v = r.Te(static_cast<uint32_t>(n - 1));
      if (v >= static_cast<uint32_t>(n)) Fail();
    }
    // Halving turns 4x4 block units into quadrants: the lower 16x8 partition (y 2, h 2, w 4) fills
    // entries 2 and 3.
    for (int y = p.y / 2; y <= (p.y + p.h - 1) / 2; ++y)
      for (int x = p.x / 2; x <= (p.x + p.w - 1) / 2; ++x)
        mb_->refIdx[list][y * 2 + x] = static_cast<int8_t>(v);
  }
  // mvd_lX of partition p, stored in each of its blocks: -8192 to 8191.75
  // luma samples in quarter-sample units.
  void Mvd(int list, const PartRect& p) {
    // The horizontal difference comes first; each declarator is a full expression, so the two
    // reads keep this order.
    const int32_t mx = r.Se(), my = r.Se();
    // The limits are those of the int16 fields, so the casts below lose nothing.
    if (mx < -32768 || mx > 32767 || my < -32768 || my > 32767) Fail();
    for (int y = p.y; y < p.y + p.h; ++y)
      for (int x = p.x; x < p.x + p.w; ++x) {
        mb_->mv[list][y * 4 + x][0] = static_cast<int16_t>(mx);
        mb_->mv[list][y * 4 + x][1] = static_cast<int16_t>(my);
      }
  }

  // The prediction part of an inter macroblock; false when its partitions
  // allow no 8x8 transform.
  bool InterPrediction(uint32_t type) {
    // A field macroblock refers to single fields, so 3 active frames give 6 possible indices.
    const int n0 = numRefIdxActive[0] * refScale, n1 = numRefIdxActive[1] * refScale;
    MacroblockRecord& mb = *mb_;
    if (sliceType == 0) {  // P
      if (type < 3) {
        static constexpr uint8_t kListZero[2] = {1, 1};
        SetMbPartitions(mb, static_cast<int>(type), kListZero);
        PartRect parts[2];
        const int n = MbPartitions(static_cast<int>(type), parts);
        // All reference indices precede the first vector difference in the stream, so the two
        // loops cannot be merged.
        for (int i = 0; i < n; ++i) RefIdx(n0, 0, parts[i]);
        for (int i = 0; i < n; ++i) Mvd(0, parts[i]);
        return true;
      }
      // The four sub-macroblock types come before any index or vector, and SetSubPartShape needs
      // all four modes.
      for (int q = 0; q < 4; ++q) {
        if (!SetB8Mode(mb, 0, r.Ue(), q)) Fail();
      }
      SetSubPartShape(mb, direct8x8Inference);
      // P_8x8ref0 (type 4) carries no indices: all are 0.
      for (int q = 0; q < 4; ++q) RefIdx(type == 3 ? n0 : 1, 0, {2 * (q & 1), 2 * (q >> 1), 2, 2});
      bool small = false;
      for (int q = 0; q < 4; ++q) {
        PartRect parts[4];
        const int n = SubPartitions(mb.b8Mode[q], q, parts);
        for (int i = 0; i < n; ++i) Mvd(0, parts[i]);
        small |= mb.b8Mode[q] != 4;
      }
      return !small;
    }
    // B: prediction lists of the partitions (bit 0 list 0, bit 1 list 1).
    static constexpr uint8_t kPred16[22][2] = {
        {0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {2, 1},
        {2, 1}, {1, 3}, {1, 3}, {2, 3}, {2, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};
    // No index or vector is read for this type. The 8x8 transform is possible only when direct
    // motion is inferred per 8x8 block.
    if (type == 0) {  // B_Direct_16x16
      SetDirectPartitions(mb, direct8x8Inference);
      return direct8x8Inference != 0;
    }
    if (type < 22) {
      // Types 1 to 3 are 16x16; from 4 on, even types are 16x8 and odd ones 8x16. Type 13 is thus
      // 8x16, its first partition using list 0 and its second both lists.
      const int shape = type < 4 ? 0 : (type & 1) ? 2 : 1;
      SetMbPartitions(mb, shape, kPred16[type]);
      PartRect parts[2];
      const int n = MbPartitions(shape, parts);
      // Stream order is list 0 indices, list 1 indices, list 0 vectors, list 1 vectors.
      for (int l = 0; l < 2; ++l)
        for (int i = 0; i < n; ++i)
          if (kPred16[type][i] & (1 << l)) RefIdx(l ? n1 : n0, l, parts[i]);
      for (int l = 0; l < 2; ++l)
        for (int i = 0; i < n; ++i)
          if (kPred16[type][i] & (1 << l)) Mvd(l, parts[i]);
      return true;
    }
    bool ok8x8 = true;
    for (int q = 0; q < 4; ++q) {
      const uint32_t t = r.Ue();
      if (!SetB8Mode(mb, 1, t, q)) Fail();
      // A direct quadrant permits the 8x8 transform only with direct 8x8 inference, the others
      // only when not split below 8x8.
      if (t == 0 ? !direct8x8Inference : mb.b8Mode[q] > 4) ok8x8 = false;
    }
    SetSubPartShape(mb, direct8x8Inference);
    // Direct quadrants (mode 0) carry neither indices nor vectors, so they are left out whatever
    // their prediction direction says.
    auto uses = [&](int q, int l) {
      return mb.b8Mode[q] != 0 && (mb.b8PredDir[q] == 2 || mb.b8PredDir[q] == l);
    };
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 4; ++q)
        if (uses(q, l)) RefIdx(l ? n1 : n0, l, {2 * (q & 1), 2 * (q >> 1), 2, 2});
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 4; ++q) {
        if (!uses(q, l)) continue;
        PartRect parts[4];
        const int n = SubPartitions(mb.b8Mode[q], q, parts);
        for (int i = 0; i < n; ++i) Mvd(l, parts[i]);
      }
    return ok8x8;
  }

  // A skipped macroblock: no levels, the current QP.
  void Skipped(MacroblockRecord& mb, int32_t qp) {
    mb.sliceNum = sliceNum;
    mb.mbType = kMbSkip;
    mb.skipFlag = 1;
    mb.directMb = sliceType == 1;
    std::memset(mb.refIdx, -1, sizeof(mb.refIdx));
    std::memset(mb.mv, 0, sizeof(mb.mv));
    mb.cbp = 0;
    mb.codedBlockFlags = 0;
    mb.transform8x8Flag = 0;
    // Nc still treats a skipped macroblock as an available neighbour, one with 0 levels.
    std::memset(mb.nzLuma, 0, sizeof(mb.nzLuma));
    std::memset(mb.nzChroma, 0, sizeof(mb.nzChroma));
    mb.qp = qp;
    mb.qpCb = ChromaQp(qp + w.chromaQpOffset[0]);
    mb.qpCr = ChromaQp(qp + w.chromaQpOffset[1]);
  }

  // Reads the elements in stream order: type, prediction, coded block pattern, QP delta, residual.
  // qp is both input and output, carrying the running QP from one macroblock to the next. I_PCM
  // leaves it alone, so the delta after it builds on the QP from before.
  void Macroblock(MacroblockRecord& mb, int16_t* coeffs, int32_t& qp) {
    uint32_t type = r.Ue();
    Check();
    // Inter types come first in P and B slices; intra types follow.
    const uint32_t intraBase = sliceType == 0 ? 5 : sliceType == 1 ? 23 : 0;
    const bool inter = type < intraBase;
    if (!inter) type -= intraBase;
    // In a P slice, type 30 becomes 25 (I_PCM), while 31 becomes 26 and fails.
    if (type > 25) Fail();
    mb.sliceNum = sliceNum;
    // The residual code stores only nonzero levels and skips uncoded blocks, so the rest has to be
    // zero already.
    std::memset(coeffs, 0, sizeof(int16_t) * kCoeffPerMb);
    std::memset(mb.nzLuma, 0, sizeof(mb.nzLuma));
    std::memset(mb.nzChroma, 0, sizeof(mb.nzChroma));
    std::memset(mb.intraPredModes, 0, sizeof(mb.intraPredModes));
    mb.codedBlockFlags = 0;
    mb.transform8x8Flag = 0;
    mb.skipFlag = 0;
    mb.directMb = 0;
    std::memset(mb.refIdx, -1, sizeof(mb.refIdx));
    std::memset(mb.mv, 0, sizeof(mb.mv));
    const bool chroma = w.chromaFormat != 0;
    // isFieldMb must be set by the caller before this point; it also steers the neighbour lookups
    // and the choice of scan.
    refScale = w.mbaff && mb.isFieldMb ? 2 : 1;
    mb_ = &mb;
    if (inter) {
      mb.mbType = kMbInter;
      const bool may8x8 = InterPrediction(type);
      const uint32_t code = r.Ue();
      // Without chroma only the 16 luma patterns exist, so the codes end at 15.
      if (code > (chroma ? 47u : 15u)) Fail();
      mb.cbp = NCBPex[chroma ? 3 : 1][code];
      // The flag is present only when all three conditions hold; reading it at any other time
      // would shift every later element.
      if ((mb.cbp & 15) && pps.transform_8x8_mode_flag && may8x8)
        mb.transform8x8Flag = r.Flag() ? 1 : 0;
      // With nothing coded there is no delta, and the macroblock takes over the running QP.
      if (mb.cbp > 0) {
        const int32_t delta = r.Se();
        Check();
        if (delta < -26 || delta > 25) Fail();
        // QP wraps within 0 to 51: 50 with delta 5 gives 3, and 3 with delta -10 gives 45. Adding
        // 52 keeps the dividend from going negative.
        qp = (qp + delta + 52) % 52;
      }
      mb.qp = qp;
      mb.qpCb = ChromaQp(qp + w.chromaQpOffset[0]);
      mb.qpCr = ChromaQp(qp + w.chromaQpOffset[1]);
      Residual(mb, coeffs);
      Check();
      return;
    }
    if (type == 25) {
      mb.mbType = kMbIPCM;
      // The samples start on a byte boundary; the bits skipped to reach it must be zero.
      while (!r.ByteAligned()) {
        if (r.Get(1)) Fail();
      }
      for (int i = 0; i < 256; ++i) coeffs[kCoeffLuma + i] = static_cast<int16_t>(r.Get(8));
      if (chroma) {
        // The 128 chroma samples, Cb then Cr, fill the store from 280 to its last entry, 407.
        for (int i = 0; i < 128; ++i) coeffs[kCoeffChromaAc + i] = static_cast<int16_t>(r.Get(8));
      }
      Check();
      // Only the record gets QP 0; the running qp stays as it was.
      mb.qp = 0;
      mb.qpCb = ChromaQp(w.chromaQpOffset[0]);
      mb.qpCr = ChromaQp(w.chromaQpOffset[1]);
      mb.cbp = 63;
      mb.codedBlockFlags = 0xFFFFFFFFu;
      // Neighbouring blocks then see 16 levels in each I_PCM block when Nc forms their context.
      std::fill(std::begin(mb.nzLuma), std::end(mb.nzLuma), 16);
      std::fill(&mb.nzChroma[0][0], &mb.nzChroma[0][0] + 8, 16);
      return;
    }
    if (type == 0) {
      if (pps.transform_8x8_mode_flag) mb.transform8x8Flag = r.Flag() ? 1 : 0;
      // Has to be set before the modes are read: PredIntraMode checks this type for neighbours
      // inside the same macroblock too, and would count them as DC otherwise.
      mb.mbType = mb.transform8x8Flag ? kMbI8x8 : kMbI4x4;
      if (mb.transform8x8Flag) {
        // Each mode is copied to its four 4x4 entries, because prediction looks neighbours up per
        // 4x4 block.
        for (int b8 = 0; b8 < 4; ++b8) {
          const int bx = (b8 & 1) * 2, by = (b8 >> 1) * 2;
          const int m = ReadMode(PredMode(mb, bx, by));
          for (int k = 0; k < 4; ++k)
            mb.intraPredModes[(by + (k >> 1)) * 4 + bx + (k & 1)] = static_cast<int8_t>(m);
        }
      } else {
        // Blocks go in coding order, not raster order, so that the left and upper modes inside the
        // macroblock are known when needed: index 2 is raster position 4, below block 0.
        for (int k = 0; k < 16; ++k) {
          const int pos = kRasterOfBlkIdx[k];
          mb.intraPredModes[pos] = static_cast<int8_t>(ReadMode(PredMode(mb, pos & 3, pos >> 2)));
        }
      }
    } else {
      mb.mbType = kMbI16x16;
      mb.i16PredMode = static_cast<int32_t>((type - 1) % 4);
      // The type itself encodes mode and pattern. For type 18, 17 % 4 gives mode 1, (17 / 4) % 3
      // gives chroma 16, and luma adds 15, so cbp is 31.
      mb.cbp = static_cast<int32_t>(((type - 1) / 4) % 3) * 16 + (type >= 13 ? 15 : 0);
    }
    mb.chromaPredMode = 0;
    if (chroma) {
      const uint32_t m = r.Ue();
      if (m > 3) Fail();
      mb.chromaPredMode = static_cast<int32_t>(m);
    }
    // Intra_16x16 has its pattern from the type, so no code is read for it.
    if (mb.mbType != kMbI16x16) {
      const uint32_t code = r.Ue();
      if (code > (chroma ? 47u : 15u)) Fail();
      mb.cbp = NCBPex[chroma ? 2 : 0][code];
    }
    Check();
    // Intra_16x16 carries a delta even with cbp 0, since its luma DC block is always parsed.
    if (mb.cbp > 0 || mb.mbType == kMbI16x16) {
      const int32_t delta = r.Se();
      Check();
      if (delta < -26 || delta > 25) Fail();
      qp = (qp + delta + 52) % 52;
    }
    mb.qp = qp;
    mb.qpCb = ChromaQp(qp + w.chromaQpOffset[0]);
    mb.qpCr = ChromaQp(qp + w.chromaQpOffset[1]);
    Residual(mb, coeffs);
    Check();
  }

  // Parses the levels in stream order: luma, both chroma DC blocks, then chroma AC. Each count is
  // stored before the next block is read, because Nc may ask for it at once. Blocks left out by
  // cbp keep the count 0 set in Macroblock.
  void Residual(MacroblockRecord& mb, int16_t* coeffs) {
    const uint8_t* scan4 = kScan4x4[FieldCoded(w, mb)];
    if (mb.mbType == kMbI16x16) {
      // The DC block borrows the context of block 0. Its own count goes only into flag bit 28, not
      // into nzLuma, so it does not influence later contexts.
      if (Block(Nc(mb, 0, 0, -1), 16, coeffs + kCoeffLumaDc, scan4)) mb.codedBlockFlags |= 1u << 28;
      if (mb.cbp & 15) {
        for (int k = 0; k < 16; ++k) {
          const int pos = kRasterOfBlkIdx[k];
          const int n =
              Block(Nc(mb, pos & 3, pos >> 2, -1), 15, coeffs + kCoeffLuma + 16 * k, scan4);
          mb.nzLuma[pos] = static_cast<uint8_t>(n);
          if (n) mb.codedBlockFlags |= 1u << pos;
        }
      }
    } else if (mb.transform8x8Flag) {
      const uint8_t* scan8 = kScan8x8[FieldCoded(w, mb)];
      for (int b8 = 0; b8 < 4; ++b8) {
        if (!(mb.cbp & (1 << b8))) continue;
        int16_t* dst = coeffs + kCoeffLuma + 64 * b8;
        for (int k = 0; k < 4; ++k) {
          const int pos = kRasterOfBlkIdx[4 * b8 + k];
          int16_t raster[16] = {};
          int total = 0;
          if (zeph::h264b::CavlcReadBlock(r, Nc(mb, pos & 3, pos >> 2, -1), 16, raster, &total,
                                          kMaxLevelPrefix))
            Fail();
          for (int i = 0; i < 16; ++i) {
            const int16_t v = raster[zeph::h264b::kZigzag4x4[i]];
            // An 8x8 block arrives as four interleaved 4x4 blocks: level i of block k belongs to
            // scan position 4i + k, so i 2 of block 1 lands at position 9.
            if (v) dst[scan8[4 * i + k]] = v;
          }
          mb.nzLuma[pos] = static_cast<uint8_t>(total);
        }
        const int p0 = kRasterOfBlkIdx[4 * b8];
        // One transform covers the quadrant, so levels in any part flag all four blocks. 0x33 is
        // bits 0, 1, 4 and 5; for quadrant 1, p0 is 2 and the mask becomes 0xCC.
        if (mb.nzLuma[p0] | mb.nzLuma[p0 + 1] | mb.nzLuma[p0 + 4] | mb.nzLuma[p0 + 5])
          mb.codedBlockFlags |= 0x33u << p0;
      }
    } else {
      for (int k = 0; k < 16; ++k) {
        // Four consecutive indices share a quadrant: block 6 depends on cbp bit 1.
        if (!(mb.cbp & (1 << (k >> 2)))) continue;
        const int pos = kRasterOfBlkIdx[k];
        const int n = Block(Nc(mb, pos & 3, pos >> 2, -1), 16, coeffs + kCoeffLuma + 16 * k, scan4);
        mb.nzLuma[pos] = static_cast<uint8_t>(n);
        if (n) mb.codedBlockFlags |= 1u << pos;
      }
    }
    // Values below 16 hold luma bits only.
    if (w.chromaFormat == 0 || mb.cbp < 16) return;
    for (int c = 0; c < 2; ++c) {
      int16_t* dc = coeffs + kCoeffChromaDc + 4 * c;
      int total = 0;
      if (zeph::h264b::CavlcReadChromaDc(r, dc, &total, kMaxLevelPrefix)) Fail();
      if (total) mb.codedBlockFlags |= 1u << (24 + c);
    }
    if (mb.cbp < 32) return;
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 4; ++b) {
        const int n =
            Block(Nc(mb, b & 1, b >> 1, c), 15, coeffs + kCoeffChromaAc + 64 * c + 16 * b, scan4);
        mb.nzChroma[c][b] = static_cast<uint8_t>(n);
        // Block 2 of the second component sets bit 22.
        if (n) mb.codedBlockFlags |= 1u << (16 + 4 * c + b);
      }
    }
  }
};

}  // namespace

void DecodeOneSliceCavlc(PictureWork& w, const uint8_t* data, int32_t length,
                         const MbSliceParams& s, const PpsRecord& pps, int32_t* error) {
  MbReader r(data, static_cast<size_t>(length));
  r.Skip(s.bitOffset);
  SliceParser p{w, r, error, s.sliceNum, pps};
  p.sliceType = s.sliceType;
  p.numRefIdxActive[0] = s.numRefIdxActive[0];
  p.numRefIdxActive[1] = s.numRefIdxActive[1];
  p.direct8x8Inference = s.direct8x8Inference;
  const int32_t numMbs = w.widthInMbs * w.heightInMbs;
  int32_t qp = s.sliceQp;
  int32_t addr = s.firstMb;
  // The next macroblock, checked: inside the picture and not yet decoded.
  auto next = [&]() -> MacroblockRecord& {
    if (addr >= numMbs) p.Fail();
    MacroblockRecord& mb = w.mbs[size_t(addr)];
    if (mb.sliceNum >= 0) p.Fail();
    // Set before any parsing, because the neighbour lookups, InferFieldFlag among them, accept
    // only macroblocks whose sliceNum equals this one.
    mb.sliceNum = s.sliceNum;
    mb.disableDeblocking = s.disableDeblocking;
    mb.filterOffsetA = s.filterOffsetA;
    mb.filterOffsetB = s.filterOffsetB;
    return mb;
  };
  bool more = true;
  while (more) {
    if (s.sliceType != 2) {
      const uint32_t run = r.Ue();
      if (r.Failed() || run > static_cast<uint32_t>(numMbs)) p.Fail();
      for (uint32_t i = 0; i < run; ++i) {
        MacroblockRecord& mb = next();
        if (w.mbaff) {
          if (addr & 1) {
            mb.isFieldMb = w.mbs[size_t(addr) - 1].isFieldMb;
          } else if (i + 1 == run && r.MoreRbspData()) {
            // The bit is only peeked: the run ends on this top macroblock, so the coded bottom one
            // reads the same flag again below.
            mb.isFieldMb = static_cast<int8_t>(r.Peek(1));  // the coded bottom's flag
          } else {
            // No flag is coded for a fully skipped pair; the top macroblock infers it and the
            // bottom one copies it.
            mb.isFieldMb = InferFieldFlag(w, mb);
          }
        }
        p.Skipped(mb, qp);
        ++addr;
      }
      // A slice may end with skipped macroblocks, in which case no coded one follows the run.
      if (run > 0 && !r.MoreRbspData()) break;
    }
    MacroblockRecord& mb = next();
    if (w.mbaff) {
      // The flag comes with the top macroblock, or with the bottom one when
      // the top one was skipped.
      if (!(addr & 1) || w.mbs[size_t(addr) - 1].mbType == kMbSkip) {
        mb.isFieldMb = static_cast<int8_t>(r.Flag());
      } else {
        mb.isFieldMb = w.mbs[size_t(addr) - 1].isFieldMb;
      }
    }
    p.Macroblock(mb, w.coeffs.data() + size_t(addr) * kCoeffPerMb, qp);
    ++addr;
    more = r.MoreRbspData();
  }
  // The last macroblock ends right at the stop bit; a cut slice leaves it short
  // or reading into the zeros after it.
  if (r.Failed() || !r.TrailingBits()) p.Fail();
}

// Belongs after the last slice of the picture, as a negative sliceNum is taken to mean that none
// covered the macroblock. The number stays -1, so lookups from a slice numbered 0 or higher do not
// accept these records as neighbours.
void CompleteSkippedMB(PictureWork& w) {
  for (MacroblockRecord& mb : w.mbs) {
    if (mb.sliceNum >= 0) continue;
    mb.mbType = kMbConcealed;
    mb.qp = 12;
    mb.qpCb = mb.qpCr = 12;
    mb.cbp = 0;
    mb.codedBlockFlags = 0;
    mb.transform8x8Flag = 0;
    std::memset(mb.nzLuma, 0, sizeof(mb.nzLuma));
    std::memset(mb.nzChroma, 0, sizeof(mb.nzChroma));
    std::fill(std::begin(mb.intraPredModes), std::end(mb.intraPredModes), 2);
    // Slice values were never copied into this record, so the deblocking choice is set here.
    mb.disableDeblocking = 1;
  }
}

}  // namespace kvl_h264hp
