// Output writers: copy a decoded frame into the caller's buffer in the configured layout.
// Every writer is bound to the allocated frame-store geometry and to the output buffer size.
#include <algorithm>

#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

struct Out {
  uint8_t* buf;
  uint64_t size;
  // The row of `len` bytes at `offset`, or null when it does not fit the buffer.
  uint8_t* row(uint64_t offset, uint64_t len) const {
    // The length is compared with the space left after offset, not with offset + len, because that
    // sum could wrap in 64 bits and pass the test.
    if (!buf || offset > size || len > size - offset) return nullptr;
    return buf + offset;
  }
};

Out out_of(_MPEGVIDEO* m) { return Out{m->ld.ctrl->outBuffer, m->ld.ctrl->outBufSize}; }

// Gives the step between source lines as a truncated quotient, at least 1: 480 lines shown at 240
// give 2, and 480 at 1080 give 0, raised to 1.
int decimation(const _MPEGVIDEO* m, int display_height) {
  int d = display_height > 0 ? m->vertical_size / display_height : 1;
  return d < 1 ? 1 : d;
}

// Rounds halves up, so 1 and 2 give 2.
inline uint8_t avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

}  // namespace

// Writes H luma rows, then H / 2 chroma rows from row H on. Each chroma row holds a Cb line
// directly followed by its Cr line, so one stride serves both planes.
void OutputFrameBuffer_YV12_Weave_C(_MPEGVIDEO* m, uint8_t* const* frame) {
  const int H = m->ld.ctrl->displayHeight;
  if (H <= 0) return;
  Out out = out_of(m);
  const uint64_t S = m->textureStride;
  const int d = decimation(m, H);
  const int W = std::min<int>(m->alloc_luma_w, int(S));
  const int lines = m->alloc_luma_h, clines = m->alloc_chroma_h;
  for (int y = 0; y < H; ++y) {
    // When d * y runs past the stored lines, the last line is repeated instead of reading beyond
    // the plane.
    int src = std::min(d * y, lines - 1);
    if (uint8_t* o = out.row(y * S, W)) std::memcpy(o, frame[0] + size_t(src) * m->alloc_luma_w, W);
  }
  // Each chroma half is limited to half the stride, so Cb and Cr together stay inside one output
  // row.
  const int CW = std::min<int>(m->alloc_chroma_w, int(S / 2));
  for (int i = 0; i < H / 2; ++i) {
    int src = std::min(d * i, clines - 1);
    uint8_t* o = out.row((H + i) * S, 2 * uint64_t(CW));
    // Offsets grow with i, so once a row does not fit no later one can, and the loop may end.
    if (!o) break;
    std::memcpy(o, frame[1] + size_t(src) * m->alloc_chroma_w, CW);
    std::memcpy(o + CW, frame[2] + size_t(src) * m->alloc_chroma_w, CW);
  }
}

void OutputFrameBufferDS_YV12_Progressive_C(_MPEGVIDEO* m, uint8_t* const* frame) {
  const int V = m->vertical_size;
  if (V < 2) return;
  Out out = out_of(m);
  const uint64_t S = m->textureStride;
  const int H = m->ld.ctrl->displayHeight;
  const int X = std::min<int>({m->horizontal_size / 2, m->alloc_luma_w, int(S)});
  const int rows = std::min(V / 2, m->alloc_luma_h / 2);
  for (int y = 0; y < rows; ++y) {
    // Every second half-width line.
    if (uint8_t* o = out.row(y * S, X))
      std::memcpy(o, frame[0] + size_t(2 * y) * m->alloc_luma_w, X);
  }
  const int CX = std::min<int>(X / 2, m->alloc_chroma_w);
  const int crows = std::min(V / 4, m->alloc_chroma_h / 2);
  for (int i = 0; i < crows; ++i) {
    uint8_t* o = out.row((uint64_t(H) + i) * S, 2 * uint64_t(CX));
    if (!o) break;
    std::memcpy(o, frame[1] + size_t(2 * i) * m->alloc_chroma_w, CX);
    std::memcpy(o + CX, frame[2] + size_t(2 * i) * m->alloc_chroma_w, CX);
  }
}

void OutputFrameBuffer_NV12_Bob(_MPEGVIDEO* m, uint8_t* const* frame) {
  const int H = m->ld.ctrl->displayHeight;
  if (H <= 0) return;
  Out out = out_of(m);
  const uint64_t L = uint64_t(m->ld.ctrl->lineSize);
  const int d = decimation(m, H);
  const int X = int(std::min<uint64_t>(std::min(m->horizontal_size, m->alloc_luma_w), L));
  const ptrdiff_t lw = m->alloc_luma_w, cw = m->alloc_chroma_w;
  const int lines = m->alloc_luma_h, clines = m->alloc_chroma_h;
  for (int y = 0; y < H; ++y) {
    uint8_t* o = out.row(y * L, X);
    if (!o) break;
    int line = std::min(d * y, lines - 1);
    const uint8_t* cur = frame[0] + line * lw;
    // The filter below reads the lines directly above and below, so the first and last source
    // lines must be copied plainly. The first and last output rows are copied as well.
    if (y == 0 || y == H - 1 || line == 0 || line == lines - 1) {
      std::memcpy(o, cur, X);
    } else {
      // Weights are about 1-2-1 over three adjacent source lines, with both steps rounding up:
      // above 10, below 20 and current 30 give 15, then 23.
      for (int i = 0; i < X; ++i) o[i] = avg(avg(cur[i - lw], cur[i + lw]), cur[i]);
    }
  }
  const int CH = H / 2;
  // Chroma gets its own step from the halved heights: 480 lines at a display height of 240 give
  // 240 / 120 = 2.
  const int dc = std::max(1, CH > 0 ? (m->vertical_size / 2) / CH : 1);
  const int CX = std::min<int>(X / 2, int(cw));
  for (int i = 0; i < CH; ++i) {
    uint8_t* o = out.row((uint64_t(H) + i) * L, 2 * uint64_t(CX));
    if (!o) break;
    int line = std::min(dc * i, clines - 1);
    const uint8_t* cb = frame[1] + line * cw;
    const uint8_t* cr = frame[2] + line * cw;
    // Same edge rule as for luma, decided once per row, since cb[k - cw] and cb[k + cw] must exist
    // for the filter.
    bool plain = i == 0 || i == CH - 1 || line == 0 || line == clines - 1;
    for (int k = 0; k < CX; ++k) {
      if (plain) {
        o[2 * k] = cb[k];
        o[2 * k + 1] = cr[k];
      } else {
        o[2 * k] = avg(avg(cb[k - cw], cb[k + cw]), cb[k]);
        o[2 * k + 1] = avg(avg(cr[k - cw], cr[k + cw]), cr[k]);
      }
    }
  }
}

void OutputFrameBufferDS_YUY2_Progressive(_MPEGVIDEO* m, uint8_t* const* frame) {
  const int H = m->ld.ctrl->displayHeight;
  if (H <= 0) return;
  Out out = out_of(m);
  // The row pitch is rounded down to a multiple of 8, so a lineSize of 1444 places rows 1440 bytes
  // apart.
  const uint64_t L = uint64_t(m->ld.ctrl->lineSize) & ~uint64_t(7);
  const int d = decimation(m, H);
  // The width must be even because two pixels share one Cb and Cr pair in the four-byte group
  // written below.
  const int pixels = std::min(m->horizontal_size / 2, m->alloc_luma_w) & ~1;
  const ptrdiff_t lw = m->alloc_luma_w, cw = m->alloc_chroma_w;
  const int lines = m->alloc_luma_h, clines = m->alloc_chroma_h;
  const bool progressive = m->progressive_sequence || m->progressive_frame;
  auto chroma_line = [&](int c) { return std::clamp(c * d, 0, clines - 1); };
  int c = 0;
  for (int y = 0; y < H; ++y) {
    uint8_t* o = out.row(y * L, 2 * uint64_t(pixels));
    if (!o) break;
    const uint8_t* luma = frame[0] + std::min(d * y, lines - 1) * lw;
    int la, lb = -1;  // chroma lines (in units of d); lb >= 0 means the mean of la and lb
    if (progressive) {
      la = y / 2;
    } else if (y < 2) {
      la = y;
      c = 2;
    } else if (y >= H - 2) {
      la = y == H - 2 ? c - 2 : c - 1;
    } else {
      int k = y % 4;
      la = c;
      if (k == 1 || k == 2) lb = c - 2;
      c += k == 2 ? -1 : 1;
    }
    const uint8_t* cb = frame[1] + chroma_line(la) * cw;
    const uint8_t* cr = frame[2] + chroma_line(la) * cw;
    const uint8_t* cb2 = lb >= 0 ? frame[1] + chroma_line(lb) * cw : nullptr;
    const uint8_t* cr2 = lb >= 0 ? frame[2] + chroma_line(lb) * cw : nullptr;
    for (int p = 0; p < pixels / 2; ++p) {
      uint8_t u = cb[p], v = cr[p];
      if (cb2) {
        u = avg(u, cb2[p]);
        v = avg(v, cr2[p]);
      }
      o[4 * p] = luma[2 * p];
      o[4 * p + 1] = u;
      o[4 * p + 2] = luma[2 * p + 1];
      o[4 * p + 3] = v;
    }
  }
}

// Installs prediction, IDCT and block decoding with the same horizontal flag as the writer, since
// these stages must agree on the width of the stored planes. A writer code other than 0 or 12
// leaves m->writer as it was.
bool Setup_OutputFrameBuffer_Functions(_MPEGVIDEO* m, int writer_code, bool horizontal,
                                       bool vertical) {
  if (!m) return false;
  Setup_form_prediction_Functions(m, horizontal);
  Setup_IDCT_Functions(m, horizontal, vertical);
  Setup_Decode_Block_Functions(m, horizontal);
  if (writer_code == 12)
    m->writer =
        horizontal ? OutputFrameBufferDS_YV12_Progressive_C : OutputFrameBuffer_YV12_Weave_C;
  else if (writer_code == 0)
    m->writer = horizontal ? OutputFrameBufferDS_YUY2_Progressive : OutputFrameBuffer_NV12_Bob;
  return true;
}

}  // namespace kvl_mpegvd
