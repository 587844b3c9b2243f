// The plain and vector forms of inter prediction: luma and chroma
// interpolation, explicit weighting and averaging. The operations of
// h264_primitives.h call the form chosen once by simdLevel(); the forms are
// declared here so that tests can hold each vector form to its plain form.
#pragma once

#include <cstdint>

namespace zeph::ipp {

void InterpolateLumaPlain(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                          int dy, int width, int height);
void InterpolateChromaPlain(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                            int dx, int dy, int width, int height);
void InterpolateChromaPairPlain(const uint8_t* cb, const uint8_t* cr, int src_stride, uint8_t* dcb,
                                uint8_t* dcr, int dst_stride, int dx, int dy, int width,
                                int height);
void UniDirWeightBlockPlain(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                            int width, int height);
void BiDirWeightBlockPlain(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int src_pitch,
                           int dst_pitch, int log2_denom, int w0, int o0, int w1, int o1, int width,
                           int height);
void AverageBlockPlain(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int width,
                       int height, int pitch0, int pitch1, int dst_pitch);

#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define ZEPH_IPP_INTER_SSE2 1
// Same results as the plain forms, reading no sample the plain forms do not
// read. Luma blocks 4, 8 or 16 samples wide, chroma blocks 4 or 8 wide; other
// widths go to the plain forms.
void InterpolateLumaSse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                         int dy, int width, int height);
void InterpolateChromaSse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                           int dy, int width, int height);
void UniDirWeightBlockSse2(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                           int width, int height);
void BiDirWeightBlockSse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int src_pitch,
                          int dst_pitch, int log2_denom, int w0, int o0, int w1, int o1, int width,
                          int height);
void AverageBlockSse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int width, int height,
                      int pitch0, int pitch1, int dst_pitch);
#if defined(__x86_64__)
#define ZEPH_IPP_INTER_AVX2 1
// The same for processors with AVX2: luma blocks 16 wide, and 8 wide of an
// even height, and chroma blocks 4 or 8 wide of both planes at once; other
// blocks go to the SSE2 forms.
void InterpolateLumaAvx2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                         int dy, int width, int height);
void InterpolateChromaPairAvx2(const uint8_t* cb, const uint8_t* cr, int src_stride, uint8_t* dcb,
                               uint8_t* dcr, int dst_stride, int dx, int dy, int width, int height);
#endif
#endif

}  // namespace zeph::ipp
