// Scaling with flat weights and the 4x4 inverse transform of residual blocks.
#include <cstring>

#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_primitives.h"
#include "platform/ipp/h264_residual_simd.h"
#include "platform/ipp/sample_clip.h"

namespace zeph::ipp {
namespace {

// v of the normalisation for qp % 6: positions (even,even), (odd,odd), others.
constexpr int kV[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// i is the raster index of a 4x4 block: index 5 is row 1, column 1 and gives 1, index 6 is row 1,
// column 2 and gives 2.
inline int VClass(int i) {
  const int r = i >> 2, c = i & 3;
  if ((r & 1) == 0 && (c & 1) == 0) return 0;
  if ((r & 1) == 1 && (c & 1) == 1) return 1;
  return 2;
}

}  // namespace

// qp / 6 sets the left shift and qp % 6 the row of kV, so qp must not be negative. With qp 28, a
// coefficient 3 at index 0 becomes (3 * 16) << 4 = 768. With skip_dc, coeffs[0] stays as it is.
void ScaleResidual4x4Plain(int16_t coeffs[16], int qp, bool skip_dc) {
  const int shift = qp / 6;
  const int* v = kV[qp % 6];
  for (int i = skip_dc ? 1 : 0; i < 16; ++i) {
    if (coeffs[i]) coeffs[i] = static_cast<int16_t>((coeffs[i] * v[VClass(i)]) << shift);
  }
}

// Adds to the samples already in dst, so the prediction must be there before the call. With d[0] =
// 64 alone, both passes carry 64 to all sixteen positions, and (64 + 32) >> 6 raises each sample
// by 1 before clipping.
void InverseTransform4x4AddPlain(uint8_t* dst, int stride, const int16_t d[16]) {
  int f[16];
  for (int i = 0; i < 4; ++i) {  // rows
    const int d0 = d[i * 4], d1 = d[i * 4 + 1], d2 = d[i * 4 + 2], d3 = d[i * 4 + 3];
    const int e = d0 + d2, ff = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    f[i * 4] = e + h;
    f[i * 4 + 1] = ff + g;
    f[i * 4 + 2] = ff - g;
    f[i * 4 + 3] = e - h;
  }
  for (int j = 0; j < 4; ++j) {  // columns
    const int f0 = f[j], f1 = f[4 + j], f2 = f[8 + j], f3 = f[12 + j];
    const int g0 = f0 + f2, g1 = f0 - f2, g2 = (f1 >> 1) - f3, g3 = f1 + (f3 >> 1);
    const int r[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = dst + i * stride + j;
      *p = Clip1(*p + ((r[i] + 32) >> 6));
    }
  }
}

void ScaleResidual4x4(int16_t coeffs[16], int qp, bool skip_dc) {
  using Form = void (*)(int16_t*, int, bool);
  // The choice is made at the first call and kept, as a function-local static is initialised once,
  // even with several threads.
  static const Form form = [] {
#ifdef ZEPH_IPP_RESIDUAL_SSE2
    if (simdLevel() >= SimdLevel::kSse2) return Form{ScaleResidual4x4Sse2};
#endif
    return Form{ScaleResidual4x4Plain};
  }();
  form(coeffs, qp, skip_dc);
}

void InverseTransform4x4Add(uint8_t* dst, int stride, const int16_t d[16]) {
  using Form = void (*)(uint8_t*, int, const int16_t*);
  static const Form form = [] {
#ifdef ZEPH_IPP_RESIDUAL_SSE2
    if (simdLevel() >= SimdLevel::kSse2) return Form{InverseTransform4x4AddSse2};
#endif
    return Form{InverseTransform4x4AddPlain};
  }();
  form(dst, stride, d);
}

void DequantTransformResidualAndAdd(const uint8_t* pred, int pred_stride, int16_t coeffs[16],
                                    const int16_t* dc, uint8_t* dst, int dst_stride, int qp) {
  // A given dc is already scaled: coeffs[0] is left out of the scaling and then replaced by *dc.
  ScaleResidual4x4(coeffs, qp, dc != nullptr);
  if (dc) coeffs[0] = *dc;
  // The transform adds in place, so a prediction held elsewhere is copied to dst first. When pred
  // equals dst, pred_stride is not used.
  if (pred != dst) {
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dst_stride, pred + y * pred_stride, 4);
  }
  InverseTransform4x4Add(dst, dst_stride, coeffs);
  // The block is handed back cleared, so the caller can't read the coefficients after this call.
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

}  // namespace zeph::ipp
