// residual_block_cavlc(): coeff_token, levels, total_zeros and run_before.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"

namespace zeph::h264b {

// Raster position of each coefficient in zig-zag scan order (4x4 frame scan).
extern const uint8_t kZigzag4x4[16];

// Reads one 4x4 block (max_coeff 16) or AC block (max_coeff 15) with the
// context nC into coeffs (raster order; only written positions change, the
// caller provides a zeroed block). Returns 0 or -1; *total_coeff receives
// TotalCoeff.
// max_level_prefix: 15 for the baseline profile; the high profiles allow the
// longer level_prefix escapes of 8-bit levels (up to 19).
int CavlcReadBlock(BitReader& r, int nc, int max_coeff, int16_t coeffs[16], int* total_coeff,
                   int max_level_prefix = 15);

// Reads a chroma DC block of 4:2:0 (nC = -1) into c[0..3].
int CavlcReadChromaDc(BitReader& r, int16_t c[4], int* total_coeff, int max_level_prefix = 15);

}  // namespace zeph::h264b
