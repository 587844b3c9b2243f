// The plain and vector forms of residual scaling and of the inverse transforms
// with addition to the prediction. The operations of h264_primitives.h call the
// form chosen once by simdLevel(); the forms are declared here so that tests can
// hold each vector form to its plain form.
#pragma once

#include <cstdint>

namespace zeph::ipp {

void InverseTransform4x4AddPlain(uint8_t* dst, int stride, const int16_t d[16]);
void InverseTransform8x8AddPlain(uint8_t* dst, int stride, const int32_t d[64]);
void ScaleResidual4x4Plain(int16_t coeffs[16], int qp, bool skip_dc);
void ScaleResidual4x4WeightedPlain(int16_t coeffs[16], const int32_t level_scale[16], int qp_div6,
                                   bool skip_dc);
void ScaleResidual8x8WeightedPlain(int32_t coeffs[64], const int32_t level_scale[64], int qp_div6);

#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define ZEPH_IPP_RESIDUAL_SSE2 1
// 32-bit lanes, so the same results as the plain forms for any 16-bit
// coefficients (the 8x8 form: coefficients within -2^15 .. 2^15 - 1, as
// scaling leaves them).
void InverseTransform4x4AddSse2(uint8_t* dst, int stride, const int16_t d[16]);
void InverseTransform8x8AddSse2(uint8_t* dst, int stride, const int32_t d[64]);
// The same 16-bit products, shifted in 16 bits as the plain form keeps them; qp
// outside 0..51 goes to the plain form.
void ScaleResidual4x4Sse2(int16_t coeffs[16], int qp, bool skip_dc);
// Same results as the plain forms; level scales or coefficients outside 16
// bits, or shifts beyond 14, go to the plain forms.
void ScaleResidual4x4WeightedSse2(int16_t coeffs[16], const int32_t level_scale[16], int qp_div6,
                                  bool skip_dc);
void ScaleResidual8x8WeightedSse2(int32_t coeffs[64], const int32_t level_scale[64], int qp_div6);
#endif

}  // namespace zeph::ipp
