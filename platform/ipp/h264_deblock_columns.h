// The sixteen lines of a luma edge as eight 16-byte columns p3 .. q3, and
// back: rows of a horizontal edge as they lie, rows of a vertical edge
// transposed. Shared by the vector forms of the edge filters.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zeph::ipp::deblock {

// along 1: lines are columns of a horizontal edge; otherwise across is 1 and
// the lines are rows of a vertical edge.
inline void LoadLumaColumns(const uint8_t* q0, int across, int along, __m128i c[8]) {
  if (along == 1) {
    for (int i = 0; i < 8; ++i)
      c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + (i - 4) * across));
    return;
  }
  const uint8_t* base = q0 - 4;
  __m128i a[8];
  for (int i = 0; i < 8; ++i) {
    const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + (2 * i) * along));
    const __m128i r1 =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + (2 * i + 1) * along));
    a[i] = _mm_unpacklo_epi8(r0, r1);
  }
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // 4 rows, samples 0..3
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // 4 rows, samples 4..7
  }
  for (int h = 0; h < 2; ++h) {
    const __m128i x01 = _mm_unpacklo_epi32(b[h], b[2 + h]);      // rows 0..7, samples 0,1 (+4h)
    const __m128i x23 = _mm_unpackhi_epi32(b[h], b[2 + h]);      // rows 0..7, samples 2,3
    const __m128i y01 = _mm_unpacklo_epi32(b[4 + h], b[6 + h]);  // rows 8..15
    const __m128i y23 = _mm_unpackhi_epi32(b[4 + h], b[6 + h]);
    c[4 * h + 0] = _mm_unpacklo_epi64(x01, y01);
    c[4 * h + 1] = _mm_unpackhi_epi64(x01, y01);
    c[4 * h + 2] = _mm_unpacklo_epi64(x23, y23);
    c[4 * h + 3] = _mm_unpackhi_epi64(x23, y23);
  }
}

// Writes back the filtered columns p2 .. q2 (c[1] .. c[6]).
inline void StoreLumaColumns(uint8_t* q0, int across, int along, const __m128i c[8]) {
  if (along == 1) {
    for (int i = 1; i < 7; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (i - 4) * across), c[i]);
    return;
  }
  uint8_t* base = q0 - 4;
  __m128i d[8];
  for (int i = 0; i < 4; ++i) {
    d[2 * i] = _mm_unpacklo_epi8(c[2 * i], c[2 * i + 1]);      // rows 0..7, samples 2i, 2i+1
    d[2 * i + 1] = _mm_unpackhi_epi8(c[2 * i], c[2 * i + 1]);  // rows 8..15
  }
  for (int h = 0; h < 2; ++h) {                                 // h: rows 0..7 or 8..15
    const __m128i e0 = _mm_unpacklo_epi16(d[h], d[2 + h]);      // rows 0..3, samples 0..3
    const __m128i e1 = _mm_unpackhi_epi16(d[h], d[2 + h]);      // rows 4..7, samples 0..3
    const __m128i f0 = _mm_unpacklo_epi16(d[4 + h], d[6 + h]);  // rows 0..3, samples 4..7
    const __m128i f1 = _mm_unpackhi_epi16(d[4 + h], d[6 + h]);
    const __m128i rows[4] = {_mm_unpacklo_epi32(e0, f0), _mm_unpackhi_epi32(e0, f0),
                             _mm_unpacklo_epi32(e1, f1), _mm_unpackhi_epi32(e1, f1)};
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = base + (8 * h + 2 * k) * along;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), rows[k]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + along), _mm_srli_si128(rows[k], 8));
    }
  }
}

}  // namespace zeph::ipp::deblock
