// Motion-compensated prediction at full resolution and at half width, and macroblock
// reconstruction.
#include <emmintrin.h>

#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

// Loads and stores of 16, 8 or 4 samples.
template <int W>
inline __m128i load(const uint8_t* p) {
  // Unaligned access is required, because a motion vector can place the source at any byte
  // address.
  if constexpr (W == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (W == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    // The copy through an integer reads exactly four bytes and needs no alignment.
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
}

template <int W>
inline void store(uint8_t* p, __m128i v) {
  // Exactly W bytes are written, so the neighbouring block in the same row stays untouched.
  if constexpr (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  }
}

// (A + B + C + D + 2) >> 2 on unsigned bytes.
inline __m128i mean4(__m128i a, __m128i b, __m128i c, __m128i d) {
  // The sum is formed in 16 bits because four samples of 255 plus 2 make 1022. Cascaded byte
  // averages would round up twice: 0, 0, 0, 1 must give 0, but would give 1.
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

// One plane at full resolution: W samples per row, rows rows. Each vector parity and the
// averaging have their own loop.
template <int W, int kCase, bool kAvg>
void predict_rows(const uint8_t* src, ptrdiff_t lw, ptrdiff_t rs, uint8_t* dst, int rows) {
  // rs is the step from one predicted row to the next, while lw is the distance to the line used
  // for vertical interpolation. They differ when one field's rows are predicted from frame lines.
  for (int j = 0; j < rows; ++j, src += rs, dst += rs) {
    __m128i p;
    if constexpr (kCase == 0) {
      p = load<W>(src);
    } else if constexpr (kCase == 1) {
      p = _mm_avg_epu8(load<W>(src), load<W>(src + 1));
    } else if constexpr (kCase == 2) {
      p = _mm_avg_epu8(load<W>(src), load<W>(src + lw));
    } else {
      p = mean4(load<W>(src), load<W>(src + 1), load<W>(src + lw), load<W>(src + lw + 1));
    }
    // Averaging reads what an earlier prediction left in dst, so that prediction has to be written
    // first.
    if constexpr (kAvg) p = _mm_avg_epu8(load<W>(dst), p);
    store<W>(dst, p);
  }
}

template <int W>
void predict_plane(const uint8_t* src, ptrdiff_t lw, ptrdiff_t rs, uint8_t* dst, int rows, int vx,
                   int vy, bool average) {
  // The low bit of each component marks a half-sample position: bit 0 of c is horizontal and bit 1
  // vertical. This also works for negative vectors, as -1 & 1 is 1.
  const int c = (vx & 1) | ((vy & 1) << 1);
  using Fn = void (*)(const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*, int);
  // Picking the loop once per block keeps the tests out of the rows. The columns must stay in the
  // order of c, and the second row must be the averaging one.
  static constexpr Fn kFns[2][4] = {{predict_rows<W, 0, false>, predict_rows<W, 1, false>,
                                     predict_rows<W, 2, false>, predict_rows<W, 3, false>},
                                    {predict_rows<W, 0, true>, predict_rows<W, 1, true>,
                                     predict_rows<W, 2, true>, predict_rows<W, 3, true>}};
  kFns[average ? 1 : 0][c](src, lw, rs, dst, rows);
}

template <int W>
void component_full(const uint8_t* ref, uint8_t* tgt, const stPrediction& p, ptrdiff_t lw,
                    ptrdiff_t rs, int rows, ptrdiff_t x0, ptrdiff_t y0, int vx, int vy) {
  // In field requests rs spans two frame lines, so rs / 2 selects the second field. The shift
  // rounds down, which suits the half-sample bit: vy = -3 gives line -2 plus a half, that is -1.5.
  const uint8_t* src =
      ref + (p.reference_field ? rs / 2 : 0) + lw * (y0 + (vy >> 1)) + x0 + (vx >> 1);
  uint8_t* dst = tgt + (p.target_field ? rs / 2 : 0) + lw * y0 + x0;
  predict_plane<W>(src, lw, rs, dst, rows, vx, vy, p.average != 0);
}

// Half width: horizontal quarter positions by cascaded rounded means.
template <int W, int kQ>
inline __m128i hinterp(const uint8_t* r) {
  // With a = 10 and b = 20 the means give 10, 13, 15 and 18 for kQ 0 to 3. At kQ 0 the sample to
  // the right is not loaded, so no byte past the block is read.
  __m128i a = load<W>(r);
  if constexpr (kQ == 0) {
    return a;
  } else {
    __m128i b = load<W>(r + 1);
    __m128i ab = _mm_avg_epu8(a, b);
    if constexpr (kQ == 1) return _mm_avg_epu8(a, ab);
    if constexpr (kQ == 2) return ab;
    return _mm_avg_epu8(b, ab);
  }
}

template <int W, int kQ, bool kV, bool kAvg>
void predict_rows_half(const uint8_t* src, ptrdiff_t lw, ptrdiff_t rs, uint8_t* dst, int rows) {
  for (int j = 0; j < rows; ++j, src += rs, dst += rs) {
    __m128i p = hinterp<W, kQ>(src);
    // The vertical half position averages two rows that are already interpolated horizontally, so
    // both need the same kQ.
    if constexpr (kV) p = _mm_avg_epu8(p, hinterp<W, kQ>(src + lw));
    if constexpr (kAvg) p = _mm_avg_epu8(load<W>(dst), p);
    store<W>(dst, p);
  }
}

template <int W>
void predict_plane_half(const uint8_t* src, ptrdiff_t lw, ptrdiff_t rs, uint8_t* dst, int rows,
                        int q, bool vhalf, bool average) {
  using Fn = void (*)(const uint8_t*, ptrdiff_t, ptrdiff_t, uint8_t*, int);
// The four entries follow the index used in the call below: bit 0 for the vertical half position,
// bit 1 for averaging.
#define KVL_HALF_ROW(Q)                                                           \
  {                                                                               \
    predict_rows_half<W, Q, false, false>, predict_rows_half<W, Q, true, false>,  \
        predict_rows_half<W, Q, false, true>, predict_rows_half<W, Q, true, true> \
  }
  static constexpr Fn kFns[4][4] = {KVL_HALF_ROW(0), KVL_HALF_ROW(1), KVL_HALF_ROW(2),
                                    KVL_HALF_ROW(3)};
#undef KVL_HALF_ROW
  kFns[q][(vhalf ? 1 : 0) | (average ? 2 : 0)](src, lw, rs, dst, rows);
}

template <int W>
void component_half(const uint8_t* ref, uint8_t* tgt, const stPrediction& p, ptrdiff_t lw,
                    ptrdiff_t rs, ptrdiff_t f, int rows, ptrdiff_t x0, ptrdiff_t y0, int vx,
                    int vy) {
  // A half-sample step of the full-size plane is a quarter step at half width, hence the shift by
  // 2 and the mask 3: vx = 5 means 2.5 full samples, or 1.25 here, giving offset 1 and quarter 1.
  // Vertical resolution is unchanged, so vy is still in half samples.
  const uint8_t* src = ref + (p.reference_field ? f : 0) + lw * (y0 + (vy >> 1)) + x0 + (vx >> 2);
  uint8_t* dst = tgt + (p.target_field ? f : 0) + lw * y0 + x0;
  predict_plane_half<W>(src, lw, rs, dst, rows, vx & 3, vy & 1, p.average != 0);
}

// Division truncates toward zero where a shift would round down: -3 becomes -1, not -2. Chroma
// vectors in MPEG-2 need this rounding.
inline int half_toward_zero(int64_t v) { return int(v / 2); }

}  // namespace

// Predicts a 16-sample-wide luma block, then Cb and Cr at half that width. Chroma format 1 also
// halves the chroma height, row position and vertical vector; other values keep the luma ones.
void form_prediction_C(const stPrediction& p, int chroma_format, _MPEGVIDEO* m) {
  (void)m;
  int rows = int(p.block_height);
  component_full<16>(p.reference[0], p.target[0], p, p.line_width, p.row_step, rows, p.x, p.y,
                     int(p.mv_x), int(p.mv_y));
  ptrdiff_t lw = p.line_width / 2, rs = p.row_step / 2;
  int cvx = half_toward_zero(p.mv_x);
  int crows = chroma_format == 1 ? rows / 2 : rows;
  ptrdiff_t cy = chroma_format == 1 ? p.y / 2 : p.y;
  int cvy = chroma_format == 1 ? half_toward_zero(p.mv_y) : int(p.mv_y);
  for (int c = 1; c <= 2; ++c)
    component_full<8>(p.reference[c], p.target[c], p, lw, rs, crows, p.x / 2, cy, cvx, cvy);
}

// Takes the same full-resolution request as form_prediction_C and scales it here, so callers need
// not know which variant is installed. Horizontal vectors stay unscaled for luma, because
// component_half reads them as quarter samples.
void form_prediction_half_C(const stPrediction& p, int chroma_format, _MPEGVIDEO* m) {
  (void)m;
  int rows = int(p.block_height);
  component_half<8>(p.reference[0], p.target[0], p, p.line_width / 2, p.row_step / 2,
                    p.row_step / 4, rows, p.x / 2, p.y, int(p.mv_x), int(p.mv_y));
  // With a row step of 1440, chroma rows lie 360 bytes apart and the second field starts 180 bytes
  // in.
  ptrdiff_t lw = p.line_width / 4, rs = p.row_step / 4, f = p.row_step / 8;
  int cvx = half_toward_zero(p.mv_x);
  int crows = chroma_format == 1 ? rows / 2 : rows;
  ptrdiff_t cy = chroma_format == 1 ? p.y / 2 : p.y;
  int cvy = chroma_format == 1 ? half_toward_zero(p.mv_y) : int(p.mv_y);
  for (int c = 1; c <= 2; ++c)
    component_half<4>(p.reference[c], p.target[c], p, lw, rs, f, crows, p.x / 4, cy, cvx, cvy);
}

// Has to run before any macroblock is predicted, since Planner::issue calls m->predict without a
// test.
bool Setup_form_prediction_Functions(_MPEGVIDEO* m, bool half) {
  if (!m) return false;
  m->predict = half ? form_prediction_half_C : form_prediction_C;
  return true;
}

namespace {

struct Planner {
  _MPEGVIDEO* m;
  int W, H, bx, by;

  // Vector check; an outside vector becomes zero for the request and in the caller's array.
  bool accept(int hx, int hy, int hy_limit) const {
    // hx and hy are absolute positions in half samples. For W = 720 the horizontal limit is 1408,
    // or sample 704, where a 16-wide block ends exactly at the plane edge. An odd position is at
    // most 1407, so its extra right-hand sample still exists.
    return hx >= 0 && hx <= 2 * W - 32 && hy >= 0 && hy <= hy_limit;
  }

  // y counts lines of length lw, so field requests pass it in field lines. The request borrows the
  // plane pointers for the duration of the call.
  void issue(uint8_t* const* ref, int ref_field, int tgt_field, int lw, int rs, int height, int y,
             int mvx, int mvy, int average) {
    stPrediction p;
    p.reference = ref;
    p.reference_field = ref_field;
    p.target = m->current_frame;
    p.target_field = tgt_field;
    p.line_width = lw;
    p.row_step = rs;
    p.block_width = 16;
    p.block_height = height;
    p.x = bx;
    p.y = y;
    p.mv_x = mvx;
    p.mv_y = mvy;
    p.average = average;
    m->predict(p, m->chroma_format, m);
  }
};

}  // namespace

// Runs a forward pass and then a backward pass, turning each vector into one or more requests
// through Planner. The order matters, because later requests average onto the samples stored by
// earlier ones.
void DCD_form_predictions(_MPEGVIDEO* m, int bx, int by, int macroblock_type, int motion_type,
                          int PMV[2][2][2], int mvfs[2][2], const int* dmvector, int stwtype) {
  Planner pl{m, m->coded_width, m->coded_height, bx, by};
  const int W = pl.W, H = pl.H;
  // stwtype packs two modes, top plus three times bottom: 0 stores, 1 averages and 2 leaves that
  // field out in frame pictures. A value of 4 gives 1 and 1, averaging in both fields.
  int stwtop = stwtype % 3, stwbot = stwtype / 3;
  bool forward_done = false;
  const bool frame = m->picture_structure == 3;

  for (int s = 0; s < 2; ++s) {
    // In P pictures the forward pass runs even without bit 8. Such a macroblock falls back to
    // plain frame or field prediction below, with the vector found in PMV.
    bool run = s == 0 ? ((macroblock_type & 8) || m->picture_coding_type == 2)
                      : (macroblock_type & 4) != 0;
    if (!run) continue;
    uint8_t* const* ref = s == 0 ? m->forward_ref : m->backward_ref;
    // After a forward pass the backward prediction must be averaged onto it, whatever stwtype
    // asked for.
    if (s == 1 && forward_done) stwtop = stwbot = 1;
    int mt = motion_type;
    if (frame) {
      int kind;  // 2 frame, 1 field, 3 dual prime, 0 none
      if (s == 0) {
        kind = (mt == 2 || !(macroblock_type & 8)) ? 2 : mt == 1 ? 1 : mt == 3 ? 3 : 0;
      } else {
        kind = mt == 2 ? 2 : 1;
      }
      if (kind == 2) {
        int* v = PMV[0][s];
        if (!pl.accept(2 * bx + v[0], 2 * by + v[1], 2 * H - 32)) v[0] = v[1] = 0;
        // One 16-row request is enough when both fields are treated alike. Otherwise each field
        // gets 8 rows with a row step of 2 * W, while lw stays W so that interpolation still uses
        // adjacent frame lines.
        bool one = s == 0 ? stwtype == 0 : (stwtop == stwbot && stwtop < 2);
        if (one) {
          pl.issue(ref, 0, 0, W, W, 16, by, v[0], v[1], stwtop);
        } else {
          if (stwtop < 2) pl.issue(ref, 0, 0, W, 2 * W, 8, by, v[0], v[1], stwtop);
          if (stwbot < 2) pl.issue(ref, 1, 1, W, 2 * W, 8, by, v[0], v[1], stwbot);
        }
      } else if (kind == 1) {
        for (int r = 0; r < 2; ++r) {
          int wgt = r == 0 ? stwtop : stwbot;
          if (wgt >= 2) continue;
          int* v = PMV[r][s];
          // The vertical component is kept in frame units, so it is halved for a field, whose
          // lines lie twice as far apart.
          int vy = v[1] >> 1;
          if (!pl.accept(2 * bx + v[0], by + vy, H - 16)) {
            v[0] = v[1] = 0;
            // vy is a separate copy, so it has to be cleared along with the stored vector.
            vy = 0;
          }
          pl.issue(ref, mvfs[r][s], r, 2 * W, 2 * W, 8, by / 2, v[0], vy, wgt);
        }
      } else if (kind == 3) {
        int DMV[2][2];
        // The derived vectors are computed before the checks below, which may zero the vector they
        // come from.
        DCD_Dual_Prime_Arithmetic(m, DMV, dmvector, PMV[0][0][0], PMV[0][0][1] >> 1);
        int* v = PMV[0][0];
        for (int r = 0; r < 2; ++r) {
          int wgt = r == 0 ? stwtop : stwbot;
          if (wgt >= 2) continue;
          int vy = v[1] >> 1;
          if (!pl.accept(2 * bx + v[0], by + vy, H - 16)) {
            v[0] = v[1] = 0;
            vy = 0;
          }
          // Dual prime stores the same-parity prediction first and then averages in the opposite
          // parity with the derived vector. Swapping the two requests would average with stale
          // samples and then overwrite the result.
          pl.issue(ref, r, r, 2 * W, 2 * W, 8, by / 2, v[0], vy, 0);
          int* d = DMV[r];
          if (!pl.accept(2 * bx + d[0], by + d[1], H - 16)) d[0] = d[1] = 0;
          pl.issue(ref, 1 - r, r, 2 * W, 2 * W, 8, by / 2, d[0], d[1], 1);
        }
      }
    } else {
      // c is the parity of the field being decoded. The requests below pass target field 0, so
      // current_frame must already point at that field's first line.
      const int c = m->picture_structure == 2 ? 1 : 0;
      const bool second_p = s == 0 && m->picture_coding_type == 2 && m->second_field;
      auto ref_for = [&](int sel) -> uint8_t* const* {
        // The second field of a P frame may refer to the first field of the same frame, which has
        // the opposite parity; that reference is taken from backward_ref.
        return (second_p && sel != c) ? m->backward_ref : ref;
      };
      int kind;
      if (s == 0) {
        kind = (mt == 1 || !(macroblock_type & 8)) ? 1 : mt == 2 ? 2 : mt == 3 ? 3 : 0;
      } else {
        kind = mt == 1 ? 1 : mt == 2 ? 2 : 0;
      }
      if (kind == 1) {
        if (s == 1 || stwtop < 2) {
          int* v = PMV[0][s];
          if (!pl.accept(2 * bx + v[0], 2 * by + v[1], H - 32)) v[0] = v[1] = 0;
          pl.issue(ref_for(mvfs[0][s]), mvfs[0][s], 0, 2 * W, 2 * W, 16, by, v[0], v[1], stwtop);
        }
      } else if (kind == 2) {
        if (s == 1 || stwtop < 2) {
          for (int r = 0; r < 2; ++r) {
            int* v = PMV[r][s];
            // Two 16x8 halves have their own vectors. The lower one starts 8 lines down, which is
            // 16 half samples, and with 8 rows the limit rises to H - 16.
            if (!pl.accept(2 * bx + v[0], 2 * by + 16 * r + v[1], H - 16)) v[0] = v[1] = 0;
            pl.issue(ref_for(mvfs[r][s]), mvfs[r][s], 0, 2 * W, 2 * W, 8, by + 8 * r, v[0], v[1],
                     stwtop);
          }
        }
      } else if (kind == 3) {
        int DMV[2][2];
        // Vectors of field pictures are already in field lines, so the vertical component is
        // passed without halving.
        DCD_Dual_Prime_Arithmetic(m, DMV, dmvector, PMV[0][0][0], PMV[0][0][1]);
        int* v = PMV[0][0];
        if (!pl.accept(2 * bx + v[0], 2 * by + v[1], H - 32)) v[0] = v[1] = 0;
        pl.issue(m->forward_ref, c, 0, 2 * W, 2 * W, 16, by, v[0], v[1], 0);
        int* d = DMV[0];
        if (!pl.accept(2 * bx + d[0], 2 * by + d[1], H - 32)) d[0] = d[1] = 0;
        // For a second field the opposite parity is the first field of the same frame, hence
        // backward_ref.
        pl.issue(m->second_field ? m->backward_ref : m->forward_ref, 1 - c, 0, 2 * W, 2 * W, 16, by,
                 d[0], d[1], 1);
      }
    }
    if (s == 0) forward_done = true;
  }
}

// For non-intra macroblocks the prediction must be in the frame before the coded blocks are
// reconstructed on top of it. A skipped one ends after the prediction, and blocks marked in
// not_coded keep it unchanged.
void DCD_motion_compensation(_MPEGVIDEO* m, int macroblock_type, int motion_type, int PMV[2][2][2],
                             int mvfs[2][2], const int* dmvector, int stwtype, int dct_type,
                             int skipped, int bx, int by) {
  if (!(macroblock_type & 1)) {
    DCD_form_predictions(m, bx, by, macroblock_type, motion_type, PMV, mvfs, dmvector, stwtype);
    if (skipped) return;
    for (int i = 0; i < m->block_count; ++i)
      if (!m->not_coded[i]) Reconstruct_Block(m, i, bx, by, dct_type, false);
    return;
  }
  if (skipped) return;
  // Intra blocks have no prediction beneath them, so all are reconstructed without consulting
  // not_coded.
  for (int i = 0; i < m->block_count; ++i) Reconstruct_Block(m, i, bx, by, dct_type, true);
}

}  // namespace kvl_mpegvd
