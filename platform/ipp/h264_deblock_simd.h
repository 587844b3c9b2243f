// The plain and vector forms of the deblocking edge filters. FilterLumaEdge
// and FilterChromaEdge call the form chosen once by simdLevel(); the forms are
// declared here so that tests can hold each vector form to its plain form.
#pragma once

#include <cstdint>

namespace zeph::ipp {

void FilterLumaEdgePlain(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                         int beta, const int8_t tc0[4]);
void FilterChromaEdgePlain(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                           int beta, const int8_t tc0[4]);

#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define ZEPH_IPP_DEBLOCK_SSE2 1
// Same results as the plain forms for any across and along; edges whose lines
// are neither rows (along 1) nor columns (across 1) go to the plain form.
void FilterLumaEdgeSse2(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                        int beta, const int8_t tc0[4]);
void FilterChromaEdgeSse2(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                          int beta, const int8_t tc0[4]);
#if defined(__x86_64__)
#define ZEPH_IPP_DEBLOCK_AVX2 1
// The same with all sixteen lines in one pass; for processors with AVX2.
void FilterLumaEdgeAvx2(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                        int beta, const int8_t tc0[4]);
// The Cb and Cr edges at the same place (FilterChromaEdgePair) in one pass of
// sixteen lines.
void FilterChromaEdgePairAvx2(uint8_t* cb, uint8_t* cr, int across, int along, const uint8_t bs[4],
                              const int alpha[2], const int beta[2], const int8_t tc0[2][4]);
#endif
#endif

}  // namespace zeph::ipp
