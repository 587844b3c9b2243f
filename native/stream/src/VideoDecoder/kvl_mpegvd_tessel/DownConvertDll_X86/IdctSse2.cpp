// SSE2 forms of the full 8x8 and the reduced 4x8 transforms: the reference arithmetic
// exactly, 16-bit pair products summed in 32 bits, row results kept to 16 bits. The loops over
// the eight rows are unrolled, so that the rows stay in registers.
#include <emmintrin.h>
#include <immintrin.h>

#include "mpeg_core.h"

namespace kvl_mpegvd {

namespace {

// Computes the full 8x8 transform with SSE2 or AVX2 and the reduced 4x8 one with SSE2, giving the
// same pixels as the scalar code. Coefficients are loaded by row and transposed, so that one
// vector holds the same coefficient of all eight rows and a single pass transforms them together;
// a second transpose sets up the column pass. The pass8 functions pair the inputs for multiply-add
// and hand them to the pass4 functions, which hold the arithmetic. A change to the arithmetic has
// to be made in the scalar, SSE2 and AVX2 versions alike, or the picture will depend on the
// processor.
constexpr int16_t SimdW1 = 2841, SimdW2 = 2676, SimdW3 = 2408, SimdW5 = 1609, SimdW6 = 1108,
                  SimdW7 = 565;

// _mm_set_epi16 takes the highest lane first, so a lands in the even lanes. With x and y
// interleaved, _mm_madd_epi16 then yields x * a + y * b in each 32-bit lane.
inline __m128i pair(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }

// Works in place in three stages, interleaving 16-, 32- and then 64-bit units. After the second
// stage b0 holds columns 0 and 1 of rows 0..3, and b4 the same columns of rows 4..7.
inline void transpose8(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// SSE2 has no 32-bit low multiply, hence shifts and adds. They wrap modulo 2^32, just as the
// unsigned product in rot181 does.
inline __m128i mul181(__m128i x) {
  // 181 = 128 + 32 + 16 + 4 + 1
  __m128i s = _mm_add_epi32(_mm_slli_epi32(x, 7), _mm_slli_epi32(x, 5));
  s = _mm_add_epi32(s, _mm_slli_epi32(x, 4));
  s = _mm_add_epi32(s, _mm_slli_epi32(x, 2));
  return _mm_add_epi32(s, x);
}

// One 8-point pass over four lanes held as 32-bit values; x0..x7 interleaved as pairs.
// kRow selects the row pass (constants for 2048 scaling, >> 8) or the column pass.
template <bool kRow>
inline void pass4(__m128i p04, __m128i p26, __m128i p17, __m128i p35, __m128i y[8]) {
  // The pair (2048, -2048) forms 2048 * (x0 - x4) in one multiply-add, so the difference is never
  // held in 16 bits, where it could overflow.
  const __m128i k_e0 = kRow ? pair(2048, 2048) : pair(256, 256);
  const __m128i k_e1 = kRow ? pair(2048, -2048) : pair(256, -256);
  __m128i e0 = _mm_madd_epi16(p04, k_e0), e1 = _mm_madd_epi16(p04, k_e1);
  __m128i t = _mm_madd_epi16(p26, pair(SimdW2, SimdW6)),
          s = _mm_madd_epi16(p26, pair(SimdW6, -SimdW2));
  __m128i o1 = _mm_madd_epi16(p17, pair(SimdW1, SimdW7)),
          o2 = _mm_madd_epi16(p17, pair(SimdW7, -SimdW1));
  // The inputs come as (x3, x5), so o4 = W3 * x5 - W5 * x3 needs the negative factor first.
  __m128i o3 = _mm_madd_epi16(p35, pair(SimdW3, SimdW5)),
          o4 = _mm_madd_epi16(p35, pair(-SimdW5, SimdW3));
  if (kRow) {
    // Half of the divisor 256, for rounding in the final >> 8.
    const __m128i r128 = _mm_set1_epi32(128);
    e0 = _mm_add_epi32(e0, r128);
    e1 = _mm_add_epi32(e1, r128);
  } else {
    // 8192 is half of 2^14, for the final shift; 4 rounds the >> 3 that brings the odd and even
    // products to the 256 scale of e0 and e1.
    const __m128i r8192 = _mm_set1_epi32(8192), r4 = _mm_set1_epi32(4);
    e0 = _mm_add_epi32(e0, r8192);
    e1 = _mm_add_epi32(e1, r8192);
    t = _mm_srai_epi32(_mm_add_epi32(t, r4), 3);
    s = _mm_srai_epi32(_mm_add_epi32(s, r4), 3);
    o1 = _mm_srai_epi32(_mm_add_epi32(o1, r4), 3);
    o2 = _mm_srai_epi32(_mm_add_epi32(o2, r4), 3);
    o3 = _mm_srai_epi32(_mm_add_epi32(o3, r4), 3);
    o4 = _mm_srai_epi32(_mm_add_epi32(o4, r4), 3);
  }
  const __m128i r128 = _mm_set1_epi32(128);
  // d13 + d24 is o1 - o3 + o2 - o4 and d13 - d24 is o1 - o3 - o2 + o4, the two sums the scalar
  // code passes to rot181. 181 / 256 approximates 1 / sqrt(2).
  __m128i d13 = _mm_sub_epi32(o1, o3), d24 = _mm_sub_epi32(o2, o4);
  __m128i v = _mm_srai_epi32(_mm_add_epi32(mul181(_mm_add_epi32(d13, d24)), r128), 8);
  __m128i w = _mm_srai_epi32(_mm_add_epi32(mul181(_mm_sub_epi32(d13, d24)), r128), 8);
  __m128i a = _mm_add_epi32(e0, t), b = _mm_sub_epi32(e0, t);
  __m128i c = _mm_add_epi32(e1, s), d = _mm_sub_epi32(e1, s);
  __m128i s13 = _mm_add_epi32(o1, o3), s24 = _mm_add_epi32(o2, o4);
  constexpr int sh = kRow ? 8 : 14;
  y[0] = _mm_srai_epi32(_mm_add_epi32(a, s13), sh);
  y[1] = _mm_srai_epi32(_mm_add_epi32(c, v), sh);
  y[2] = _mm_srai_epi32(_mm_add_epi32(d, w), sh);
  y[3] = _mm_srai_epi32(_mm_add_epi32(b, s24), sh);
  y[4] = _mm_srai_epi32(_mm_sub_epi32(b, s24), sh);
  y[5] = _mm_srai_epi32(_mm_sub_epi32(d, w), sh);
  y[6] = _mm_srai_epi32(_mm_sub_epi32(c, v), sh);
  y[7] = _mm_srai_epi32(_mm_sub_epi32(a, s13), sh);
}

// 8-point pass on eight lanes of 16-bit values x[0..7] (each a vector over lanes).
template <bool kRow>
inline void pass8(const __m128i x[8], __m128i out[8]) {
  __m128i lo[8], hi[8];
  // The low unpacks carry lanes 0..3 and the high ones lanes 4..7. The pairing 0-4, 2-6, 1-7, 3-5
  // must match the parameter order of pass4.
  pass4<kRow>(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]),
              _mm_unpacklo_epi16(x[1], x[7]), _mm_unpacklo_epi16(x[3], x[5]), lo);
  pass4<kRow>(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]),
              _mm_unpackhi_epi16(x[1], x[7]), _mm_unpackhi_epi16(x[3], x[5]), hi);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    if (kRow) {  // the row pass keeps the low 16 bits, as the reference does
      // Shifting up and back sign-extends the low half, so the pack below cannot saturate: 40000
      // becomes -25536, as a cast to int16_t gives, where the pack alone would yield 32767.
      lo[i] = _mm_srai_epi32(_mm_slli_epi32(lo[i], 16), 16);
      hi[i] = _mm_srai_epi32(_mm_slli_epi32(hi[i], 16), 16);
    }
    // In the column pass this may saturate where the scalar code keeps a full int. The pixel is
    // the same, since such values lie far outside the 8-bit range either way.
    out[i] = _mm_packs_epi32(lo[i], hi[i]);
  }
}

// Expects y within -256..255: the 16-bit additions wrap, and a value near 32767 plus 128 would
// turn negative and come out black instead of white.
inline void store_row8(uint8_t* dst, __m128i y, bool intra) {
  __m128i v;
  if (intra) {
    v = _mm_add_epi16(y, _mm_set1_epi16(128));
  } else {
    __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                     _mm_setzero_si128());
    v = _mm_add_epi16(y, pred);
  }
  // The unsigned pack does the clipping to 0..255; only the low eight bytes are stored, so the
  // repeated operand has no effect.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
}

// Enables AVX2 per function, so the SSE2 code in the same source is not built with instructions an
// older processor lacks. Every helper that uses 256-bit intrinsics needs it too, or the compiler
// refuses to inline them.
#define KVL_AVX2 __attribute__((target("avx2")))

KVL_AVX2 inline __m256i pair256(int16_t a, int16_t b) {
  return _mm256_set_epi16(b, a, b, a, b, a, b, a, b, a, b, a, b, a, b, a);
}

// Overload of the 128-bit version, with the same wrap-around in each lane.
KVL_AVX2 inline __m256i mul181(__m256i x) {
  __m256i s = _mm256_add_epi32(_mm256_slli_epi32(x, 7), _mm256_slli_epi32(x, 5));
  s = _mm256_add_epi32(s, _mm256_slli_epi32(x, 4));
  s = _mm256_add_epi32(s, _mm256_slli_epi32(x, 2));
  return _mm256_add_epi32(s, x);
}

// pass4 on eight lanes at once: lanes 0..3 in the low half, 4..7 in the high half. The
// same operations per lane as pass4.
template <bool kRow>
KVL_AVX2 inline void pass4_avx2(__m256i p04, __m256i p26, __m256i p17, __m256i p35, __m256i y[8]) {
  // As in pass4, the row pass scales by 2048 and the column pass by 256.
  const __m256i k_e0 = kRow ? pair256(2048, 2048) : pair256(256, 256);
  const __m256i k_e1 = kRow ? pair256(2048, -2048) : pair256(256, -256);
  __m256i e0 = _mm256_madd_epi16(p04, k_e0), e1 = _mm256_madd_epi16(p04, k_e1);
  __m256i t = _mm256_madd_epi16(p26, pair256(SimdW2, SimdW6)),
          s = _mm256_madd_epi16(p26, pair256(SimdW6, -SimdW2));
  __m256i o1 = _mm256_madd_epi16(p17, pair256(SimdW1, SimdW7)),
          o2 = _mm256_madd_epi16(p17, pair256(SimdW7, -SimdW1));
  __m256i o3 = _mm256_madd_epi16(p35, pair256(SimdW3, SimdW5)),
          o4 = _mm256_madd_epi16(p35, pair256(-SimdW5, SimdW3));
  if (kRow) {
    const __m256i r128 = _mm256_set1_epi32(128);
    e0 = _mm256_add_epi32(e0, r128);
    e1 = _mm256_add_epi32(e1, r128);
  } else {
    const __m256i r8192 = _mm256_set1_epi32(8192), r4 = _mm256_set1_epi32(4);
    e0 = _mm256_add_epi32(e0, r8192);
    e1 = _mm256_add_epi32(e1, r8192);
    // Only the column pass rounds and shifts here; the row pass keeps the products at full
    // precision until its final >> 8.
    t = _mm256_srai_epi32(_mm256_add_epi32(t, r4), 3);
    s = _mm256_srai_epi32(_mm256_add_epi32(s, r4), 3);
    o1 = _mm256_srai_epi32(_mm256_add_epi32(o1, r4), 3);
    o2 = _mm256_srai_epi32(_mm256_add_epi32(o2, r4), 3);
    o3 = _mm256_srai_epi32(_mm256_add_epi32(o3, r4), 3);
    o4 = _mm256_srai_epi32(_mm256_add_epi32(o4, r4), 3);
  }
  const __m256i r128 = _mm256_set1_epi32(128);
  // Shared by outputs 1, 2, 5 and 6; outputs 0, 3, 4 and 7 use the plain sums s13 and s24.
  __m256i d13 = _mm256_sub_epi32(o1, o3), d24 = _mm256_sub_epi32(o2, o4);
  __m256i v = _mm256_srai_epi32(_mm256_add_epi32(mul181(_mm256_add_epi32(d13, d24)), r128), 8);
  __m256i w = _mm256_srai_epi32(_mm256_add_epi32(mul181(_mm256_sub_epi32(d13, d24)), r128), 8);
  __m256i a = _mm256_add_epi32(e0, t), b = _mm256_sub_epi32(e0, t);
  __m256i c = _mm256_add_epi32(e1, s), d = _mm256_sub_epi32(e1, s);
  __m256i s13 = _mm256_add_epi32(o1, o3), s24 = _mm256_add_epi32(o2, o4);
  constexpr int sh = kRow ? 8 : 14;
  y[0] = _mm256_srai_epi32(_mm256_add_epi32(a, s13), sh);
  y[1] = _mm256_srai_epi32(_mm256_add_epi32(c, v), sh);
  y[2] = _mm256_srai_epi32(_mm256_add_epi32(d, w), sh);
  y[3] = _mm256_srai_epi32(_mm256_add_epi32(b, s24), sh);
  y[4] = _mm256_srai_epi32(_mm256_sub_epi32(b, s24), sh);
  y[5] = _mm256_srai_epi32(_mm256_sub_epi32(d, w), sh);
  y[6] = _mm256_srai_epi32(_mm256_sub_epi32(c, v), sh);
  y[7] = _mm256_srai_epi32(_mm256_sub_epi32(a, s13), sh);
}

// The cast leaves the upper half undefined; the insert then fills it, so no undefined bits remain.
KVL_AVX2 inline __m256i halves(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Does in one pass4_avx2 call what pass8 does in two pass4 calls. Unpacking in 128 bits and then
// joining keeps lanes 0..7 in order, which a 256-bit unpack would not, as it works within each
// half.
template <bool kRow>
KVL_AVX2 inline void pass8_avx2(const __m128i x[8], __m128i out[8]) {
  __m256i y[8];
  pass4_avx2<kRow>(halves(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[0], x[4])),
                   halves(_mm_unpacklo_epi16(x[2], x[6]), _mm_unpackhi_epi16(x[2], x[6])),
                   halves(_mm_unpacklo_epi16(x[1], x[7]), _mm_unpackhi_epi16(x[1], x[7])),
                   halves(_mm_unpacklo_epi16(x[3], x[5]), _mm_unpackhi_epi16(x[3], x[5])), y);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    // Wraps row results to 16 bits, as pass8 does.
    if (kRow) y[i] = _mm256_srai_epi32(_mm256_slli_epi32(y[i], 16), 16);
    // Packing the two halves as 128-bit operands keeps the lane order; a 256-bit pack would
    // interleave the halves.
    out[i] = _mm_packs_epi32(_mm256_castsi256_si128(y[i]), _mm256_extracti128_si256(y[i], 1));
  }
}

}  // namespace

// Same sequence as idct_8x8_sse2; only the two passes use 256-bit registers, while transposes and
// pixel access stay at 128 bits. Neither block nor dst needs alignment.
KVL_AVX2 void idct_8x8_avx2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  transpose8(r);
  __m128i y[8];
  pass8_avx2<true>(r, y);
  transpose8(y);
  __m128i z[8];
  pass8_avx2<false>(y, z);
  // These limits keep the wrapping additions in store_row8 in range: the sums stay within
  // -256..510.
  const __m128i lo = _mm_set1_epi16(-256), hi = _mm_set1_epi16(255);
  // The kind of block decides once, not per row.
  if (intra) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      store_row8(dst + j * stride, _mm_min_epi16(_mm_max_epi16(z[j], lo), hi), true);
  } else {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      store_row8(dst + j * stride, _mm_min_epi16(_mm_max_epi16(z[j], lo), hi), false);
  }
}

void idct_8x8_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  // The transpose lets the row pass run vertically, with one row per lane.
  transpose8(r);  // r[k]: coefficient k of every row
  __m128i y[8];
  pass8<true>(r, y);  // y[k]: output k of every row
  transpose8(y);      // y[j]: row j of the row-pass result
  __m128i z[8];
  pass8<false>(y, z);  // z[j]: output row j
  // Vector counterpart of limit256. It has to come before store_row8, whose additions do not
  // saturate.
  const __m128i lo = _mm_set1_epi16(-256), hi = _mm_set1_epi16(255);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j)
    store_row8(dst + j * stride, _mm_min_epi16(_mm_max_epi16(z[j], lo), hi), intra);
}

void Idct4x8_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  __m128i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  transpose8(r);  // r[k]: coefficient k of every row (only k < 4 are read)
  // Reduced row pass: e = 2048 (b0 + b2), o = 2048 (b0 - b2), p, q; no rounding offset.
  __m128i y[8];
  // Handles rows 0..3, then rows 4..7, because the 32-bit sums fit only four lanes to a register.
  for (int half = 0; half < 2; ++half) {
    __m128i p02 = half ? _mm_unpackhi_epi16(r[0], r[2]) : _mm_unpacklo_epi16(r[0], r[2]);
    __m128i p13 = half ? _mm_unpackhi_epi16(r[1], r[3]) : _mm_unpacklo_epi16(r[1], r[3]);
    __m128i e = _mm_madd_epi16(p02, pair(2048, 2048)), o = _mm_madd_epi16(p02, pair(2048, -2048));
    __m128i p = _mm_madd_epi16(p13, pair(SimdW2, SimdW6)),
            q = _mm_madd_epi16(p13, pair(SimdW6, -SimdW2));
    __m128i* out = y + 4 * half;
    // The plain >> 8 rounds down, as idctrow4 does; adding 128 here would break the match with it.
    out[0] = _mm_srai_epi32(_mm_add_epi32(e, p), 8);
    out[1] = _mm_srai_epi32(_mm_add_epi32(o, q), 8);
    out[2] = _mm_srai_epi32(_mm_sub_epi32(o, q), 8);
    out[3] = _mm_srai_epi32(_mm_sub_epi32(e, p), 8);
  }
  // y[0..3]: outputs 0..3 of rows 0..3; y[4..7]: of rows 4..7. Rows of the result, 4 lanes:
  __m128i o[8];
  // Reproduces the int16_t cast of the scalar row pass, so the pack below has nothing to saturate.
  auto low16 = [](__m128i x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); };
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k)
    o[k] = _mm_packs_epi32(low16(y[k]), low16(y[4 + k]));  // output k, rows 0..7
  // The reduced rows have just four values. Zeros in the other places become lanes 4..7 after the
  // transpose, stay zero through the column pass and are not stored.
  o[4] = o[5] = o[6] = o[7] = _mm_setzero_si128();
  transpose8(o);  // o[j]: row j, lanes 0..3 = outputs 0..3
  __m128i z[8];
  pass8<false>(o, z);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    int32_t pred;
    // Reads exactly four bytes at any alignment. The read also happens for intra blocks, where the
    // value goes unused, so dst must be readable in both cases.
    std::memcpy(&pred, dst + j * stride, 4);
    __m128i base = intra ? _mm_set1_epi16(128)
                         : _mm_unpacklo_epi8(_mm_cvtsi32_si128(pred), _mm_setzero_si128());
    // The saturating add replaces the clamp of the full transform: 32767 + 128 stays 32767 and
    // packs to 255.
    __m128i v = _mm_adds_epi16(z[j], base);
    int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    // Four bytes per line, so the pixels of the block to the right stay untouched.
    std::memcpy(dst + j * stride, &px, 4);
  }
}

}  // namespace kvl_mpegvd

#undef KVL_AVX2
