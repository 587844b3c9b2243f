// The plain and vector forms of the inverse transforms with addition to the
// prediction. InverseTransform4x4Add and InverseTransform8x8Add call the form
// chosen once by simdLevel(); the forms are declared here so that tests can
// hold each vector form to its plain form.
#pragma once

#include <cstdint>

namespace zeph::ipp {

void InverseTransform4x4AddPlain(uint8_t* dst, int stride, const int16_t d[16]);
void InverseTransform8x8AddPlain(uint8_t* dst, int stride, const int32_t d[64]);

#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define ZEPH_IPP_RESIDUAL_SSE2 1
// 32-bit lanes, so the same results as the plain forms for any 16-bit
// coefficients (the 8x8 form: coefficients within -2^15 .. 2^15 - 1, as
// scaling leaves them).
void InverseTransform4x4AddSse2(uint8_t* dst, int stride, const int16_t d[16]);
void InverseTransform8x8AddSse2(uint8_t* dst, int stride, const int32_t d[64]);
#endif

}  // namespace zeph::ipp
