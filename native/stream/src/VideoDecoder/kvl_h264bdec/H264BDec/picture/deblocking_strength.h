// Boundary strengths of one direction of a macroblock's luma edges: a plain
// form and, beside it, an SSE2 form; DeblockPicture uses the form chosen once
// by zeph::ipp::simdLevel().
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"

namespace zeph::h264b {

// bs[4e + k]: edge e (0 the macroblock edge), segment k; dir 0 vertical
// edges (p left of q), 1 horizontal ones (p above q). p is the neighbouring
// macroblock, used when filterEdge; without it the macroblock edge is 0.
void EdgeStrengthsPlain(const MbState& q, const MbState* p, bool filterEdge, int dir,
                        uint8_t bs[16]);

#if defined(ZEPH_IPP_SIMD) && defined(__SSE2__)
#define ZEPH_H264B_STRENGTH_SSE2 1
void EdgeStrengthsSse2(const MbState& q, const MbState* p, bool filterEdge, int dir,
                       uint8_t bs[16]);
#endif

}  // namespace zeph::h264b
