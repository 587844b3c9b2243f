// Reconstruction of intra macroblocks: prediction with neighbour availability,
// scaling-list dequantisation and the inverse transforms; I_PCM samples; grey
// concealed macroblocks.
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "platform/ipp/h264_primitives.h"

namespace kvl_h264hp {

namespace {

namespace ipp = zeph::ipp;

constexpr uint8_t kRasterOfBlkIdx[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// The neighbouring macroblocks A (left), B (above), C (above right) and D
// (above left) when they are available for intra prediction.
struct Neighbours {
  bool a = false, b = false, c = false, d = false;
};

Neighbours Available(const PictureWork& w, const MacroblockRecord& mb) {
  const int x = mb.posX / 16, y = mb.posY / 16;
  auto usable = [&](int dx, int dy) {
    const int nx = x + dx, ny = y + dy;
    if (nx < 0 || ny < 0 || nx >= w.widthInMbs) return false;
    const MacroblockRecord& n = w.mbs[size_t(ny) * w.widthInMbs + nx];
    // With constrained intra prediction, inter neighbours are not used.
    if (w.constrainedIntraPred && IsInterMb(n.mbType)) return false;
    return n.sliceNum == mb.sliceNum && n.sliceNum >= 0;
  };
  return {usable(-1, 0), usable(0, -1), usable(1, -1), usable(-1, -1)};
}

// luma4x4BlkIdx-style decoding rank of a 4x4 block at (x, y).
int Rank(int x, int y) { return ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1); }

unsigned Avail4x4(const Neighbours& n, int bx, int by) {
  unsigned a = 0;
  if (by > 0 || n.b) a |= ipp::kAvailUp;
  if (bx > 0 || n.a) a |= ipp::kAvailLeft;
  if ((bx > 0 && by > 0) || (by == 0 && bx > 0 && n.b) || (bx == 0 && by > 0 && n.a) ||
      (bx == 0 && by == 0 && n.d))
    a |= ipp::kAvailUpLeft;
  bool ur;
  if (by == 0) {
    ur = bx < 3 ? n.b : n.c;
  } else {
    ur = bx < 3 && Rank(bx + 1, by - 1) < Rank(bx, by);
  }
  if (ur) a |= ipp::kAvailUpRight;
  return a;
}

unsigned Avail8x8(const Neighbours& n, int b8) {
  const int bx = b8 & 1, by = b8 >> 1;
  unsigned a = 0;
  if (by > 0 || n.b) a |= ipp::kAvailUp;
  if (bx > 0 || n.a) a |= ipp::kAvailLeft;
  if ((bx && by) || (!by && bx && n.b) || (!bx && by && n.a) || (!bx && !by && n.d))
    a |= ipp::kAvailUpLeft;
  const bool ur = b8 == 0 ? n.b : b8 == 1 ? n.c : b8 == 2;
  if (ur) a |= ipp::kAvailUpRight;
  return a;
}

void Fill(uint8_t* dst, int stride, int size, uint8_t v) {
  for (int y = 0; y < size; ++y) std::memset(dst + y * stride, v, size_t(size));
}

bool Luma(const PictureWork& w, const MacroblockRecord& mb, const int16_t* coeffs, uint8_t* dst,
          int stride, const Neighbours& n) {
  const int qp = mb.qp, div = qp / 6, mod = qp % 6;
  if (mb.mbType == kMbI16x16) {
    unsigned a = 0;
    if (n.b) a |= ipp::kAvailUp;
    if (n.a) a |= ipp::kAvailLeft;
    if (n.d) a |= ipp::kAvailUpLeft;
    if (!ipp::PredictIntra16x16(dst, stride, mb.i16PredMode, a)) return false;
    int32_t dc[16] = {};
    if (mb.codedBlockFlags & (1u << 28))
      ipp::InverseLumaDc16x16(coeffs + kCoeffLumaDc, w.scales.scale4x4[0][mod][0], qp, dc);
    for (int k = 0; k < 16; ++k) {
      const int pos = kRasterOfBlkIdx[k];
      if (!dc[pos] && !(mb.codedBlockFlags & (1u << pos))) continue;
      int16_t block[16];
      std::memcpy(block, coeffs + kCoeffLuma + 16 * k, sizeof(block));
      ipp::ScaleResidual4x4Weighted(block, w.scales.scale4x4[0][mod], div, true);
      block[0] = static_cast<int16_t>(dc[pos]);
      ipp::InverseTransform4x4Add(dst + (pos >> 2) * 4 * stride + (pos & 3) * 4, stride, block);
    }
    return true;
  }
  if (mb.mbType == kMbI8x8) {
    for (int b8 = 0; b8 < 4; ++b8) {
      uint8_t* p = dst + (b8 >> 1) * 8 * stride + (b8 & 1) * 8;
      const int mode = mb.intraPredModes[(b8 >> 1) * 8 + (b8 & 1) * 2];
      if (!ipp::PredictIntra8x8(p, stride, mode, Avail8x8(n, b8))) return false;
      const int p0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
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
  unsigned a = 0;
  if (n.b) a |= ipp::kAvailUp;
  if (n.a) a |= ipp::kAvailLeft;
  if (n.d) a |= ipp::kAvailUpLeft;
  uint8_t* planes[2] = {cb, cr};
  for (int c = 0; c < 2; ++c) {
    if (!ipp::PredictIntraChroma8x8(planes[c], stride, mb.chromaPredMode, a)) return false;
    if (mb.cbp < 16) continue;
    const int qp = c ? mb.qpCr : mb.qpCb;
    const int32_t* scale = w.scales.scale4x4[1 + c][qp % 6];
    int32_t dc[4] = {};
    if (mb.codedBlockFlags & (1u << (24 + c)))
      ipp::InverseChromaDc2x2(coeffs + kCoeffChromaDc + 4 * c, scale[0], qp, dc);
    for (int b = 0; b < 4; ++b) {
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

bool ReconstructPicture(PictureWork& w, const ImageView& view) {
  const bool chroma = w.chromaFormat != 0;
  for (const MacroblockRecord& mb : w.mbs) {
    uint8_t* y = view.y + mb.posY * view.yPitch + mb.posX;
    uint8_t* cb = chroma ? view.cb + (mb.posY / 2) * view.cbPitch + mb.posX / 2 : nullptr;
    uint8_t* cr = chroma ? view.cr + (mb.posY / 2) * view.crPitch + mb.posX / 2 : nullptr;
    const int16_t* coeffs = w.coeffs.data() + size_t(mb.mbAddr) * kCoeffPerMb;
    if (mb.mbType == kMbConcealed) {
      Fill(y, view.yPitch, 16, 128);
      if (chroma) {
        Fill(cb, view.cbPitch, 8, 128);
        Fill(cr, view.crPitch, 8, 128);
      }
      continue;
    }
    if (mb.mbType == kMbIPCM) {
      for (int i = 0; i < 256; ++i)
        y[(i >> 4) * view.yPitch + (i & 15)] = static_cast<uint8_t>(coeffs[kCoeffLuma + i]);
      if (chroma) {
        for (int i = 0; i < 64; ++i) {
          cb[(i >> 3) * view.cbPitch + (i & 7)] = static_cast<uint8_t>(coeffs[kCoeffChromaAc + i]);
          cr[(i >> 3) * view.crPitch + (i & 7)] =
              static_cast<uint8_t>(coeffs[kCoeffChromaAc + 64 + i]);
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
    if (!Luma(w, mb, coeffs, y, view.yPitch, n)) return false;
    if (chroma && !Chroma(w, mb, coeffs, cb, cr, view.cbPitch, n)) return false;
  }
  return true;
}

}  // namespace kvl_h264hp
