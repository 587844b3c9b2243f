// Reconstruction of intra macroblocks: prediction with neighbour availability,
// scaling-list dequantisation and the inverse transforms; I_PCM samples; grey
// concealed macroblocks.
#include <algorithm>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "platform/ipp/h264_primitives.h"

namespace kvl_h264hp {

namespace {

namespace ipp = zeph::ipp;

// Which neighbouring samples intra prediction may use. The left column may
// come from two macroblocks (MBAFF frames), so its upper and lower halves and
// the samples above-left of each 4x4 row are told apart.
struct Neighbours {
  // Split in two because in MBAFF frames the upper and lower eight left rows can border different
  // macroblocks with different availability.
  bool leftUpper = false, leftLower = false;  // left of rows 0..7 and 8..15
  bool up = false, upRight = false, upLeft = false;
  bool upLeftRow[4] = {};  // left of and above 4x4 row r: (-1, 4r - 1)
};

// A neighbour counts when it exists, has a slice number of at least 0 and, under constrained intra
// prediction, is itself intra. Luma and Chroma both work from the flags gathered here once per
// macroblock.
Neighbours Available(const PictureWork& w, const MacroblockRecord& mb) {
  auto usable = [&](const MacroblockRecord* n) {
    return n && n->sliceNum >= 0 && (!w.constrainedIntraPred || IsIntraMb(*n));
  };
  int yM = 0;
  auto left = [&](int yN) { return usable(NeighbourLoc(w, mb, -1, yN, 16, &yM)); };
  Neighbours n;
  n.up = usable(NeighbourLoc(w, mb, 0, -1, 16, &yM));
  n.upRight = usable(NeighbourCorner(w, mb, true));
  n.upLeft = usable(NeighbourCorner(w, mb, false));
  n.upLeftRow[0] = n.upLeft;
  if (!w.mbaff) {
    // Outside MBAFF one macroblock borders the whole left side, so testing row 0 settles both
    // halves. The above-left samples of rows 1 to 3 also lie in that macroblock; row 0's lies in
    // the corner one.
    n.leftUpper = n.leftLower = left(0);
    n.upLeftRow[1] = n.upLeftRow[2] = n.upLeftRow[3] = n.leftUpper;
    return n;
  }
  // Frame macroblocks beside field pairs alternate between the left pair's
  // macroblocks line by line, field ones beside frame pairs at line 8.
  n.leftUpper = left(0) && left(1);
  // Two adjacent lines are tested because they can belong to different macroblocks of the left
  // pair, and the half is usable only if both are.
  n.leftLower = left(8) && left(9);
  n.upLeftRow[1] = left(3);
  n.upLeftRow[2] = left(7);
  n.upLeftRow[3] = left(11);
  return n;
}

// luma4x4BlkIdx-style decoding rank of a 4x4 block at (x, y).
int Rank(int x, int y) { return ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1); }

// Builds the availability mask for the 4x4 block in column bx and row by. Inside the macroblock,
// left and upper blocks are already reconstructed, so the neighbour flags matter only on its
// edges.
unsigned Avail4x4(const Neighbours& n, int bx, int by) {
  unsigned a = 0;
  if (by > 0 || n.up) a |= ipp::kAvailUp;
  if (bx > 0 || (by < 2 ? n.leftUpper : n.leftLower)) a |= ipp::kAvailLeft;
  if (bx > 0 ? (by > 0 || n.up) : n.upLeftRow[by]) a |= ipp::kAvailUpLeft;
  bool ur;
  if (by == 0) {
    ur = bx < 3 ? n.up : n.upRight;
  } else {
    // The above-right block helps only if it was decoded earlier. For (0,1) it is (1,0), rank 1
    // against 2, so usable; for (1,1) it is (2,0), rank 4 against 3, so not. Column 3 would reach
    // into the macroblock to the right.
    ur = bx < 3 && Rank(bx + 1, by - 1) < Rank(bx, by);
  }
  if (ur) a |= ipp::kAvailUpRight;
  return a;
}

// The 8x8 counterpart of Avail4x4. Above-right lies in the macroblock above for block 0, in the
// corner macroblock for block 1 and in the finished block 1 for block 2; block 3 has none.
unsigned Avail8x8(const Neighbours& n, int b8) {
  const int bx = b8 & 1, by = b8 >> 1;
  unsigned a = 0;
  if (by > 0 || n.up) a |= ipp::kAvailUp;
  if (bx > 0 || (by ? n.leftLower : n.leftUpper)) a |= ipp::kAvailLeft;
  if (bx ? (by || n.up) : n.upLeftRow[2 * by]) a |= ipp::kAvailUpLeft;
  const bool ur = b8 == 0 ? n.up : b8 == 1 ? n.upRight : b8 == 2;
  if (ur) a |= ipp::kAvailUpRight;
  return a;
}

// Left is reported only when both halves are usable. Chroma therefore hands the two halves over
// separately as well, so that one usable half is not lost.
unsigned AvailWhole(const Neighbours& n) {
  unsigned a = 0;
  if (n.up) a |= ipp::kAvailUp;
  if (n.leftUpper && n.leftLower) a |= ipp::kAvailLeft;
  if (n.upLeft) a |= ipp::kAvailUpLeft;
  return a;
}

void Fill(uint8_t* dst, int stride, int size, uint8_t v) {
  for (int y = 0; y < size; ++y) std::memset(dst + y * stride, v, size_t(size));
}

// Predicts and adds the residual according to the intra type. It returns false as soon as a
// predictor refuses the mode for the given availability, with earlier blocks already written to
// the picture.
bool Luma(const PictureWork& w, const MacroblockRecord& mb, const int16_t* coeffs, uint8_t* dst,
          int stride, const Neighbours& n) {
  // The scale tables are indexed by qp % 6 and the shift comes from qp / 6: qp 29 gives mod 5 and
  // div 4.
  const int qp = mb.qp, div = qp / 6, mod = qp % 6;
  if (mb.mbType == kMbI16x16) {
    if (!ipp::PredictIntra16x16(dst, stride, mb.i16PredMode, AvailWhole(n))) return false;
    int32_t dc[16] = {};
    // Bit 28 flags coded luma DC values; without it dc stays zero and blocks depend on their own
    // bits.
    if (mb.codedBlockFlags & (1u << 28))
      ipp::InverseLumaDc16x16(coeffs + kCoeffLumaDc, w.scales.scale4x4[0][mod][0], qp, dc);
    for (int k = 0; k < 16; ++k) {
      const int pos = kRasterOfBlkIdx[k];
      // Coefficients are stored in decoding order k, while dc and the coded flags use raster
      // position pos. A block with neither DC nor flag keeps its prediction.
      if (!dc[pos] && !(mb.codedBlockFlags & (1u << pos))) continue;
      int16_t block[16];
      std::memcpy(block, coeffs + kCoeffLuma + 16 * k, sizeof(block));
      ipp::ScaleResidual4x4Weighted(block, w.scales.scale4x4[0][mod], div, true);
      // The DC was already scaled in its own transform, so it is put in after the AC scaling; the
      // other order would risk scaling it twice.
      block[0] = static_cast<int16_t>(dc[pos]);
      ipp::InverseTransform4x4Add(dst + (pos >> 2) * 4 * stride + (pos & 3) * 4, stride, block);
    }
    return true;
  }
  if (mb.mbType == kMbI8x8) {
    for (int b8 = 0; b8 < 4; ++b8) {
      uint8_t* p = dst + (b8 >> 1) * 8 * stride + (b8 & 1) * 8;
      const int mode = mb.intraPredModes[(b8 >> 1) * 8 + (b8 & 1) * 2];
      // Prediction and residual alternate block by block, because later blocks predict from the
      // finished samples of earlier ones.
      if (!ipp::PredictIntra8x8(p, stride, mode, Avail8x8(n, b8))) return false;
      const int p0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
      // The mask 0x33 covers the 2x2 group of 4x4 flags at p0. For b8 = 1, p0 is 2 and bits 2, 3,
      // 6 and 7 are tested.
      if (!(mb.codedBlockFlags & (0x33u << p0))) continue;
      int32_t block[64];
      for (int i = 0; i < 64; ++i) block[i] = coeffs[kCoeffLuma + 64 * b8 + i];
      ipp::ScaleResidual8x8Weighted(block, w.scales.scale8x8[0][mod], div);
      ipp::InverseTransform8x8Add(p, stride, block);
    }
    return true;
  }
  for (int k = 0; k < 16; ++k) {
    const int pos = kRasterOfBlkIdx[k];
    const int bx = pos & 3, by = pos >> 2;
    uint8_t* p = dst + by * 4 * stride + bx * 4;
    if (!ipp::PredictIntra4x4(p, stride, mb.intraPredModes[pos], Avail4x4(n, bx, by))) return false;
    if (!(mb.codedBlockFlags & (1u << pos))) continue;
    int16_t block[16];
    std::memcpy(block, coeffs + kCoeffLuma + 16 * k, sizeof(block));
    ipp::ScaleResidual4x4Weighted(block, w.scales.scale4x4[0][mod], div, false);
    ipp::InverseTransform4x4Add(p, stride, block);
  }
  return true;
}

bool Chroma(const PictureWork& w, const MacroblockRecord& mb, const int16_t* coeffs, uint8_t* cb,
            uint8_t* cr, int stride, const Neighbours& n) {
  uint8_t* planes[2] = {cb, cr};
  for (int c = 0; c < 2; ++c) {
    if (!ipp::PredictIntraChroma8x8Halves(planes[c], stride, mb.chromaPredMode, AvailWhole(n),
                                          n.leftUpper, n.leftLower))
      return false;
    // Values below 16 have no chroma bits set, so the prediction is already the result.
    if (mb.cbp < 16) continue;
    const int qp = c ? mb.qpCr : mb.qpCb;
    // Scale list 0 serves luma, 1 serves Cb and 2 serves Cr, each with the qp of its own plane.
    const int32_t* scale = w.scales.scale4x4[1 + c][qp % 6];
    int32_t dc[4] = {};
    if (mb.codedBlockFlags & (1u << (24 + c)))
      ipp::InverseChromaDc2x2(coeffs + kCoeffChromaDc + 4 * c, scale[0], qp, dc);
    for (int b = 0; b < 4; ++b) {
      // Flags 16 to 19 belong to Cb and 20 to 23 to Cr; the DC flags follow at 24 and 25.
      if (!dc[b] && !(mb.codedBlockFlags & (1u << (16 + 4 * c + b)))) continue;
      int16_t block[16];
      std::memcpy(block, coeffs + kCoeffChromaAc + 64 * c + 16 * b, sizeof(block));
      ipp::ScaleResidual4x4Weighted(block, scale, qp / 6, true);
      block[0] = static_cast<int16_t>(dc[b]);
      ipp::InverseTransform4x4Add(planes[c] + (b >> 1) * 4 * stride + (b & 1) * 4, stride, block);
    }
  }
  return true;
}

}  // namespace

// Gives the first sample and line step of a macroblock in each plane. Callers have to use the
// returned steps, not the view's pitch, since field macroblocks in MBAFF frames skip every other
// line.
MbSamples SamplesOf(const PictureWork& w, const MacroblockRecord& mb, const ImageView& view) {
  MbSamples s;
  int32_t line = mb.posY;
  s.yStep = view.yPitch;
  s.cStep = view.cbPitch;
  if (w.mbaff && mb.isFieldMb) {
    // The pair's lines of one parity, from the pair's first or second line.
    line = (mb.posY & ~31) + (mb.mbAddr & 1);
    s.yStep *= 2;
    s.cStep *= 2;
  }
  s.y = view.y + line * view.yPitch + mb.posX;
  if (w.chromaFormat != 0) {
    const int32_t cline = (line & ~1) / 2 + (line & 1);
    s.cb = view.cb + cline * view.cbPitch + mb.posX / 2;
    s.cr = view.cr + cline * view.crPitch + mb.posX / 2;
  }
  return s;
}

// Handles macroblocks first to end - 1 in order, since intra prediction reads earlier neighbours,
// and stops at the first one whose prediction fails.
bool ReconstructMacroblocks(PictureWork& w, const ImageView& view, size_t first, size_t end) {
  const bool chroma = w.chromaFormat != 0;
  const size_t count = w.mbs.size();
  for (size_t i = first; i < end; ++i) {
    const MacroblockRecord& mb = w.mbs[i];
    // Records and coefficients a few macroblocks ahead, and the next macroblock's
    // reference samples, are fetched while this one is made.
    PrefetchRecordAhead(w, i);
    if (i + kRecordsAhead < count)
      PrefetchBytes(w.coeffs.data() + (i + kRecordsAhead) * kCoeffPerMb,
                    kCoeffPerMb * sizeof(int16_t));
    if (i + 1 < count && IsInterMb(w.mbs[i + 1].mbType)) PrefetchInterMacroblock(w, w.mbs[i + 1]);
    const MbSamples s = SamplesOf(w, mb, view);
    uint8_t* y = s.y;
    uint8_t* cb = s.cb;
    uint8_t* cr = s.cr;
    const int16_t* coeffs = w.coeffs.data() + size_t(mb.mbAddr) * kCoeffPerMb;
    if (mb.mbType == kMbConcealed) {
      Fill(y, s.yStep, 16, 128);
      if (chroma) {
        Fill(cb, s.cStep, 8, 128);
        Fill(cr, s.cStep, 8, 128);
      }
      continue;
    }
    if (mb.mbType == kMbIPCM) {
      // The coefficient area holds plain samples in raster order here, so they are copied without
      // prediction or transform.
      for (int i = 0; i < 256; ++i)
        y[(i >> 4) * s.yStep + (i & 15)] = static_cast<uint8_t>(coeffs[kCoeffLuma + i]);
      if (chroma) {
        for (int i = 0; i < 64; ++i) {
          cb[(i >> 3) * s.cStep + (i & 7)] = static_cast<uint8_t>(coeffs[kCoeffChromaAc + i]);
          cr[(i >> 3) * s.cStep + (i & 7)] = static_cast<uint8_t>(coeffs[kCoeffChromaAc + 64 + i]);
        }
      }
      continue;
    }
    if (IsInterMb(mb.mbType)) {
      PredictInterMacroblock(w, mb, view);
      ReconstructResidualInter(w, mb, view);
      continue;
    }
    const Neighbours n = Available(w, mb);
    if (!Luma(w, mb, coeffs, y, s.yStep, n)) return false;
    if (chroma && !Chroma(w, mb, coeffs, cb, cr, s.cStep, n)) return false;
  }
  return true;
}

// Deblocking trails reconstruction by one row, because intra prediction of the next row needs the
// unfiltered samples of the row just made.
bool ReconstructPicture(PictureWork& w, const ImageView& view, bool deblock, bool fieldPicture) {
  // In MBAFF frames a row consists of macroblock pairs, hence twice the width.
  const size_t row = size_t(w.widthInMbs) * (w.mbaff ? 2 : 1);
  const size_t count = w.mbs.size();
  size_t filtered = 0;  // macroblocks deblocked so far
  bool ok = true;
  for (size_t first = 0; first < count && ok; first += row) {
    ok = ReconstructMacroblocks(w, view, first, std::min(first + row, count));
    // With rows of 4 and 12 macroblocks, nothing is filtered after the first row, 0 to 3 after the
    // second, 4 to 7 after the third and 8 to 11 after the loop.
    if (ok && deblock && first > filtered) {
      DeblockMacroblocks(w, view, fieldPicture, filtered, first);
      filtered = first;
    }
  }
  if (deblock) DeblockMacroblocks(w, view, fieldPicture, filtered, count);
  return ok;
}

}  // namespace kvl_h264hp
