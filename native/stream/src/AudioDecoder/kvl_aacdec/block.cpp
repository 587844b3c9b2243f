// Filter bank: windows, inverse MDCT by a complex FFT, block switching and overlap-add;
// conversion of a decoded frame into 16-bit interleaved PCM with downmix and channel choice.
#include <cmath>
#include <cstdint>

#include "aacdec_internal.h"
#include "platform/ipp/cpu_features.h"

#ifdef KVL_AACDEC_FFT_SSE2
#include <emmintrin.h>
#endif

namespace kvl_aacdec {

namespace {

// Modified Bessel function I0 by its power series: each term is the previous one times (x / 2k)^2.
// It stops once a term no longer matters to the sum, after 59 terms at most.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-20 * sum) break;
  }
  return sum;
}

// Fills n / 2 complex roots and the bit-reversal table for an n-point FFT; n must be a power of
// two. For n = 8, index 1 maps to 4 and 3 maps to 6.
void build_fft(float* tw, uint16_t* rev, int n) {
  for (int j = 0; j < n / 2; ++j) {
    tw[2 * j] = float(std::cos(2.0 * M_PI * j / n));
    tw[2 * j + 1] = float(-std::sin(2.0 * M_PI * j / n));
  }
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    rev[i] = uint16_t(r);
  }
}

// In-place forward complex FFT (exp(-2 pi i nk / n)) of interleaved re/im data.
void fft(float* d, int n, const float* tw, const uint16_t* rev) {
  for (int i = 0; i < n; ++i) {
    int r = rev[i];
    // Swapping only when r > i handles each pair once; a second swap would undo the first.
    if (r > i) {
      float t0 = d[2 * i], t1 = d[2 * i + 1];
      d[2 * i] = d[2 * r];
      d[2 * i + 1] = d[2 * r + 1];
      d[2 * r] = t0;
      d[2 * r + 1] = t1;
    }
  }
  // first two stages without multiplications
  for (int i = 0; i < n; i += 4) {
    // Four complex points at a time: two butterflies of length 2, then one group of length 4, so
    // the later stages can start at length 8.
    float* a = d + 2 * i;
    const float r0 = a[0] + a[2], i0 = a[1] + a[3];
    const float r1 = a[0] - a[2], i1 = a[1] - a[3];
    const float r2 = a[4] + a[6], i2 = a[5] + a[7];
    const float r3 = a[4] - a[6], i3 = a[5] - a[7];
    a[0] = r0 + r2, a[1] = i0 + i2;
    a[4] = r0 - r2, a[5] = i0 - i2;
    // twiddle -i for the second butterfly
    a[2] = r1 + i3, a[3] = i1 - r3;
    a[6] = r1 - i3, a[7] = i1 + r3;
  }
  // The function-local static makes the choice on the first call and keeps it for all later ones.
  static const auto stages = [] {
#ifdef KVL_AACDEC_FFT_SSE2
    if (zeph::ipp::simdLevel() >= zeph::ipp::SimdLevel::kSse2) return fft_stages_sse2;
#endif
    return fft_stages_plain;
  }();
  stages(d, n, tw);
}

void build_twiddles(float* tw, int m) {
  // pre-twiddle exp(-i pi (k + 1/4) / m) and post-twiddle exp(-i pi k / m) / m, k < m/2
  for (int k = 0; k < m / 2; ++k) {
    tw[4 * k] = float(std::cos(M_PI * (k + 0.25) / m));
    tw[4 * k + 1] = float(-std::sin(M_PI * (k + 0.25) / m));
    // The 1 / m scale of the whole transform sits in the post-twiddle, so no separate scaling pass
    // is needed.
    tw[4 * k + 2] = float(std::cos(M_PI * k / m) / m);
    tw[4 * k + 3] = float(-std::sin(M_PI * k / m) / m);
  }
}

// Inverse MDCT of m coefficients into 2m time values (scaled by 2 / 2m).
void imdct(DecoderHandle* h, const float* x, float* y, int m) {
  // Any size other than 1024 gets the short tables, so m must be 1024 or 128. The work area
  // belongs to the handle, so one handle can run only one transform at a time.
  const bool is_long = m == 1024;
  imdct_core(x, y, m, is_long ? h->twiddle_long : h->twiddle_short,
             is_long ? h->fft_tw_long : h->fft_tw_short, is_long ? h->bitrev_long : h->bitrev_short,
             h->fft_work);
}

// Shape 0 selects the sine window, anything else the Kaiser-Bessel derived one.
inline const float* long_win(const DecoderHandle* h, int shape) {
  return shape ? h->kbd_long : h->sine_long;
}
inline const float* short_win(const DecoderHandle* h, int shape) {
  return shape ? h->kbd_short : h->sine_short;
}

}  // namespace

void fft_stages_plain(float* d, int n, const float* tw) {
  for (int len = 8; len <= n; len <<= 1) {
    const int half = len >> 1;
    // The table holds the roots for n points, and shorter stages pick every step-th one: for n =
    // 512 and len = 8 the step is 64.
    const int step = n / len;
    for (int j = 0; j < half; ++j) {
      const float wr = tw[2 * j * step], wi = tw[2 * j * step + 1];
      for (int i = 0; i < n; i += len) {
        float* a = d + 2 * (i + j);
        float* b = d + 2 * (i + j + half);
        const float xr = b[0] * wr - b[1] * wi;
        const float xi = b[0] * wi + b[1] * wr;
        b[0] = a[0] - xr;
        b[1] = a[1] - xi;
        a[0] += xr;
        a[1] += xi;
      }
    }
  }
}

#ifdef KVL_AACDEC_FFT_SSE2
void fft_stages_sse2(float* d, int n, const float* tw) {
  // Two butterflies per step: b' = a - w b, a' = a + w b for j and j + 1. The products and
  // sums are those of the plain form (a - x is a + (-x), and the sum in xi is commutative).
  const __m128 negate_re = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  for (int len = 8; len <= n; len <<= 1) {
    const int half = len >> 1;
    const int step = n / len;
    for (int i = 0; i < n; i += len) {
      // half is at least 4 and a power of two, so steps of two cover it with no remainder.
      for (int j = 0; j < half; j += 2) {
        float* a = d + 2 * (i + j);
        float* b = a + 2 * half;
        __m128 w =
            _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(tw + 2 * j * step));
        w = _mm_loadh_pi(w, reinterpret_cast<const __m64*>(tw + 2 * (j + 1) * step));
        // Real parts are doubled into wr and imaginary parts into wi, one pair for each butterfly,
        // to multiply both halves of a complex value at once.
        const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 vb = _mm_loadu_ps(b), va = _mm_loadu_ps(a);
        // Exchanges re and im within each value for the cross products; flipping the sign of the
        // real lanes then turns the addition into the needed subtraction.
        const __m128 swapped = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1));
        // re: b.re wr - b.im wi; im: b.im wr + b.re wi
        const __m128 x =
            _mm_add_ps(_mm_mul_ps(vb, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), negate_re));
        _mm_storeu_ps(b, _mm_sub_ps(va, x));
        _mm_storeu_ps(a, _mm_add_ps(va, x));
      }
    }
  }
}
#endif

// Rising half of the Kaiser-Bessel derived window of length n (n/2 values).
void kbd_window(float* w, int n, double alpha) {
  // The kernel array has 1025 entries, which limits n to 2048.
  const int half = n / 2;
  double kernel[1025];
  double total = 0.0;
  for (int i = 0; i <= half; ++i) {
    double r = (i - half / 2.0) / (half / 2.0);
    // fmax keeps a rounding error at the edges from giving the square root a negative argument.
    kernel[i] = bessel_i0(M_PI * alpha * std::sqrt(std::fmax(0.0, 1.0 - r * r)));
    total += kernel[i];
  }
  double acc = 0.0;
  for (int i = 0; i < half; ++i) {
    acc += kernel[i];
    // The total includes the kernel's middle-symmetric last entry, so w[i]^2 + w[half - 1 - i]^2 =
    // 1, which overlapping halves need to add up to the original signal.
    w[i] = float(std::sqrt(acc / total));
  }
}

void build_imdct_tables(int m, float* twiddle, float* fft_tw, uint16_t* bitrev) {
  build_twiddles(twiddle, m);
  build_fft(fft_tw, bitrev, m / 2);
}

// Folds m real coefficients into m / 2 complex values, so a half-size FFT between two twiddle
// passes yields an m-point DCT-IV. The 2m outputs are that DCT mirrored with signs. z must hold m
// floats and is overwritten.
void imdct_core(const float* x, float* y, int m, const float* tw, const float* fft_tw,
                const uint16_t* bitrev, float* z) {
  const int n2 = m / 2;
  for (int k = 0; k < n2; ++k) {
    const float re = x[2 * k], im = x[m - 1 - 2 * k];
    const float cr = tw[4 * k], ci = tw[4 * k + 1];
    z[2 * k] = re * cr - im * ci;
    z[2 * k + 1] = re * ci + im * cr;
  }
  fft(z, n2, fft_tw, bitrev);
  float dct[1024];
  for (int k = 0; k < n2; ++k) {
    const float cr = tw[4 * k + 2], ci = tw[4 * k + 3];
    const float vr = z[2 * k] * cr - z[2 * k + 1] * ci;
    const float vi = z[2 * k] * ci + z[2 * k + 1] * cr;
    dct[2 * k] = vr;
    dct[m - 1 - 2 * k] = -vi;
  }
  const int q = m / 2;
  // Unfolding for m = 1024: y[0..511] is dct[512..1023], y[512..1535] is the negated dct read
  // backwards from 1023 to 0, and y[1536..2047] is negated dct[0..511].
  for (int n = 0; n < q; ++n) y[n] = dct[n + q];
  for (int n = q; n < 3 * q; ++n) y[n] = -dct[3 * q - 1 - n];
  for (int n = 3 * q; n < 2 * m; ++n) y[n] = -dct[n - 3 * q];
}

// Fills the handle's windows and transform tables once; filterbank reads them, so this has to come
// first. FFT sizes are half the coefficient counts: 512 for 1024 and 64 for 128.
void build_windows(DecoderHandle* h) {
  if (h->windows_built) return;
  for (int i = 0; i < 1024; ++i) h->sine_long[i] = float(std::sin((i + 0.5) * M_PI / 2048.0));
  for (int i = 0; i < 128; ++i) h->sine_short[i] = float(std::sin((i + 0.5) * M_PI / 256.0));
  kbd_window(h->kbd_long, 2048, 4.0);
  kbd_window(h->kbd_short, 256, 6.0);
  build_twiddles(h->twiddle_long, 1024);
  build_twiddles(h->twiddle_short, 128);
  build_fft(h->fft_tw_long, h->bitrev_long, 512);
  build_fft(h->fft_tw_short, h->bitrev_short, 64);
  h->windows_built = true;
}

// Turns one frame of coefficients into 1024 samples by adding the saved second half of the
// previous frame. Each channel needs its own overlap, passed in frame order. Out-of-range sequence
// or shape values return -1 before out or overlap is touched.
int filterbank(DecoderHandle* h, const IcsInfo& ics, int prev_shape, const float* spec,
               float* overlap, float* out) {
  const int seq = ics.window_sequence, shape = ics.window_shape;
  if (seq < 0 || seq > 3 || shape < 0 || shape > 1 || prev_shape < 0 || prev_shape > 1) return -1;
  float buf[2048];
  if (seq == EIGHT_SHORT) {
    float blk[256];
    std::memset(buf, 0, sizeof(buf));
    for (int w = 0; w < 8; ++w) {
      imdct(h, spec + 128 * w, blk, 128);
      // Only the first short window overlaps the previous frame, so only it rises with that
      // frame's shape.
      const float* left = short_win(h, w == 0 ? prev_shape : shape);
      const float* right = short_win(h, shape);
      // The eight windows of 256 values start 128 apart from offset 448, so the last ends at 1600;
      // the cleared buffer supplies the zeros on both sides.
      float* dst = buf + 448 + 128 * w;
      for (int i = 0; i < 128; ++i) dst[i] += blk[i] * left[i];
      for (int i = 0; i < 128; ++i) dst[128 + i] += blk[128 + i] * right[127 - i];
    }
  } else {
    imdct(h, spec, buf, 1024);
    if (seq == LONG_STOP) {
      const float* sw = short_win(h, prev_shape);
      // After a short-window frame the rise is confined to 448..575: zeros before it, and
      // unchanged values from 576 to 1023.
      for (int i = 0; i < 448; ++i) buf[i] = 0.0f;
      for (int i = 0; i < 128; ++i) buf[448 + i] *= sw[i];
    } else {
      const float* lw = long_win(h, prev_shape);
      for (int i = 0; i < 1024; ++i) buf[i] *= lw[i];
    }
    if (seq == LONG_START) {
      const float* sw = short_win(h, shape);
      // The mirror case before short windows: 1024..1471 stay unchanged, 1472..1599 fall with the
      // short window, and the rest is zero.
      for (int i = 0; i < 128; ++i) buf[1024 + 448 + i] *= sw[127 - i];
      for (int i = 1024 + 576; i < 2048; ++i) buf[i] = 0.0f;
    } else {
      const float* lw = long_win(h, shape);
      for (int i = 0; i < 1024; ++i) buf[1024 + i] *= lw[1023 - i];
    }
  }
  // The sum must be taken before the next line replaces overlap with this frame's second half.
  for (int i = 0; i < 1024; ++i) out[i] = overlap[i] + buf[i];
  std::memcpy(overlap, buf + 1024, 1024 * sizeof(float));
  return 0;
}

// ---- PCM ----
namespace {
inline int16_t to_pcm(float v) {
  // Rounds halves away from zero. The limits are checked before the cast, since converting a float
  // outside the integer range is undefined.
  float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return int16_t(int(r));
}
}  // namespace

// Upper limit in bytes of what convert_pcm can return under the current settings: 2048 * 2 * 6 =
// 24576 with SBR and no downmix, 4096 with neither SBR nor multichannel output.
uint32_t frame_pcm_bound(const DecoderHandle* h) {
  return (h->sbr_enabled ? 2048u : 1024u) * 2u * (h->no_downmix ? 6u : 2u);
}

// Returns the size in bytes of the interleaved frame, or 0 without channels. With write false it
// only computes the size and leaves out untouched. The number of present slots among the first six
// decides the layout.
uint32_t convert_pcm(DecoderHandle* h, uint8_t* out, bool write) {
  const int n = (h->sbr_enabled && h->sbr_present_frame && h->sbr_double) ? 2048 : 1024;
  int present[6];
  int count = 0;
  for (int s = 0; s < 6; ++s)
    if (h->slot[s].present) present[count++] = s;
  const int channels = h->num_channels;
  if (count == 0 || channels == 0) return 0;
  const float k = 0.70710677f;
  static const float kSurround[4] = {0.70710677f, 0.5f, 0.35355338f, 0.0f};
  const float c = (!h->default_config && h->pce.matrix_mixdown_present)
                      ? kSurround[h->pce.matrix_mixdown_idx & 3]
                      : 0.70710677f;
  auto T = [&](int s) -> const float* { return h->ch[s]->time; };
  int16_t* o = reinterpret_cast<int16_t*>(out);
  auto put = [&](int idx, float v) {
    int16_t s = to_pcm(v);
    // memcpy lets out have any alignment.
    std::memcpy(o + idx, &s, 2);
  };

  if (count == 1) {
    if (write) {
      const float* a = T(present[0]);
      for (int i = 0; i < n; ++i) put(i, a[i]);
    }
    return uint32_t(n) * 2;
  }
  if (count == 2) {
    int a = present[0], b = present[1];
    int choice = 0;
    if (h->only_two_sce)
      choice = h->dual_mono;
    else if (h->slot[a].paired)
      choice = h->stereo_choice;
    // Choice 1 puts the first channel on both outputs and 2 the second; other values keep the two
    // apart.
    if (choice == 1)
      b = a;
    else if (choice == 2)
      a = b;
    if (write) {
      const float* l = T(a);
      const float* r = T(b);
      for (int i = 0; i < n; ++i) {
        put(2 * i, l[i]);
        put(2 * i + 1, r[i]);
      }
    }
    return uint32_t(n) * 4;
  }
  const bool has[6] = {h->slot[0].present, h->slot[1].present, h->slot[2].present,
                       h->slot[3].present, h->slot[4].present, h->slot[5].present};
  static const float kZero[2048] = {};
  // An absent slot reads as silence, so the mixing loops need no checks; kZero has 2048 entries to
  // cover an SBR-doubled frame.
  auto S = [&](int s) -> const float* { return has[s] ? T(s) : kZero; };
  if (!h->no_downmix) {
    const float *C = S(0), *L = S(1), *R = S(2), *Ls = S(3), *Rs = S(4);
    if (write) {
      if (count == 3) {
        // 0.5857864 is 1 / (1 + 0.7071), so full-scale left and centre together just reach full
        // scale.
        for (int i = 0; i < n; ++i) {
          put(2 * i, (L[i] + k * C[i]) * 0.5857864f);
          put(2 * i + 1, (R[i] + k * C[i]) * 0.5857864f);
        }
      } else if (count == 4) {
        // The single surround channel feeds both sides. This sum can exceed full scale, and to_pcm
        // then clamps it.
        for (int i = 0; i < n; ++i) {
          put(2 * i, (L[i] + k * C[i] + c * Ls[i]) * k);
          put(2 * i + 1, (R[i] + k * C[i] + c * Ls[i]) * k);
        }
      } else {
        // Slot 5 takes no part in the stereo mix.
        for (int i = 0; i < n; ++i) {
          put(2 * i, (L[i] + k * C[i] + c * Ls[i]) * k);
          put(2 * i + 1, (R[i] + k * C[i] + c * Rs[i]) * k);
        }
      }
    }
    return uint32_t(n) * 4;
  }
  // Output position to slot: the pair in slots 1 and 2 comes first, then slot 0, and with six
  // channels slot 5 goes ahead of 3 and 4.
  int order[6];
  int m = 0;
  if (count == 3) {
    order[0] = 1, order[1] = 2, order[2] = 0, m = 3;
  } else if (count == 4) {
    order[0] = 1, order[1] = 2, order[2] = 0, order[3] = 3, m = 4;
  } else if (count == 5) {
    order[0] = 1, order[1] = 2, order[2] = 0, order[3] = 3, order[4] = 4, m = 5;
  } else {
    order[0] = 1, order[1] = 2, order[2] = 0, order[3] = 5, order[4] = 3, order[5] = 4, m = 6;
  }
  if (write) {
    for (int j = 0; j < m; ++j) {
      const float* src = S(order[j]);
      for (int i = 0; i < n; ++i) put(i * m + j, src[i]);
    }
  }
  // Six channels of 1024 samples give 1024 * 2 * 6 = 12288 bytes.
  return uint32_t(n) * 2 * uint32_t(m);
}

}  // namespace kvl_aacdec
