// H.264 pixel primitives: intra prediction, residual reconstruction, inter
// interpolation and the in-loop deblocking filter, for 8-bit 4:2:0 pictures.
// Each operation computes exactly what ITU-T H.264 defines for it.
#pragma once

#include <cstdint>

namespace zeph::ipp {

// Neighbour availability bits for intra prediction.
enum IntraAvailability : unsigned {
  kAvailUp = 1,
  kAvailLeft = 2,
  kAvailUpLeft = 32,
  kAvailUpRight = 64,
};

// Intra_4x4 prediction (modes 0..8) of the block at dst; the neighbours are
// read around dst (row above, column left). A missing upper-right is
// replaced by the last upper sample. Returns false, writing nothing, for a
// mode outside 0..8 or one that needs an unavailable neighbour.
bool PredictIntra4x4(uint8_t* dst, int stride, int mode, unsigned avail);

// Intra_16x16 prediction (modes 0..3: vertical, horizontal, DC, plane).
bool PredictIntra16x16(uint8_t* dst, int stride, int mode, unsigned avail);

// Chroma intra prediction of one 8x8 block (4:2:0; modes 0..3: DC,
// horizontal, vertical, plane).
bool PredictIntraChroma8x8(uint8_t* dst, int stride, int mode, unsigned avail);

// The same with a left column taken from two macroblocks (a field macroblock
// beside a frame pair): left_upper and left_lower say whether rows 0..3 and
// rows 4..7 have their left samples (the kAvailLeft bit of avail is ignored).
// DC blocks use their own half; horizontal and plane need both halves.
bool PredictIntraChroma8x8Halves(uint8_t* dst, int stride, int mode, unsigned avail,
                                 bool left_upper, bool left_lower);

// Flat-weight scaling of a 4x4 block of levels (raster order) by qp, in place.
// With skip_dc the element 0 is left as it is (it already holds a scaled DC).
void ScaleResidual4x4(int16_t coeffs[16], int qp, bool skip_dc);

// The 4x4 inverse transform of scaled coefficients (raster order) with the
// final (x + 32) >> 6, added to the block at dst and clipped to 0..255.
void InverseTransform4x4Add(uint8_t* dst, int stride, const int16_t d[16]);

// Scaling with flat weights, inverse transform and addition to a prediction.
// coeffs: levels in raster order (element 0 ignored when dc is given, which
// then is the already scaled DC). Writes pred + residual to dst. The coefficient
// block is zeroed afterwards so that it can be reused.
void DequantTransformResidualAndAdd(const uint8_t* pred, int pred_stride, int16_t coeffs[16],
                                    const int16_t* dc, uint8_t* dst, int dst_stride, int qp);

// Luma sample interpolation: src points at the integer sample position of the
// block's top-left in the reference (the caller guarantees samples from
// src - 2 rows/columns to src + size + 3 are readable); dx, dy are the
// quarter-sample fractions 0..3. Block sizes up to 16x16.
void InterpolateLuma(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                     int dy, int width, int height);

// Chroma sample interpolation with eighth-sample fractions dx, dy (0..7);
// reads one sample beyond the block to the right and below. Up to 8x8.
void InterpolateChroma(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int dx,
                       int dy, int width, int height);

// The chroma interpolation of the same block of both chroma planes, which
// share the stride: cb into dcb, cr into dcr.
void InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int src_stride, uint8_t* dcb,
                           uint8_t* dcr, int dst_stride, int dx, int dy, int width, int height);

// The same interpolations for blocks whose reference rows reach above the
// first or below the last row of the plane, by any number of rows: row0
// points at row 0 of the plane in the block's integer column, y is the
// block's integer row (any value) and plane_height the plane's row count.
// Rows outside the plane are the nearest edge row, as the standard's clamping
// of reference sample positions gives; columns are read as the plain forms
// read them. No row outside the plane is addressed.
void InterpolateLumaClamped(const uint8_t* row0, int src_stride, int plane_height, int y,
                            uint8_t* dst, int dst_stride, int dx, int dy, int width, int height);
void InterpolateChromaClamped(const uint8_t* row0, int src_stride, int plane_height, int y,
                              uint8_t* dst, int dst_stride, int dx, int dy, int width, int height);

// Explicit weighting of one prediction block in place:
// Clip1(((p * weight + 2^(log2_denom - 1)) >> log2_denom) + offset), or
// Clip1(p * weight + offset) for a denominator of 1.
void UniDirWeightBlock(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                       int width, int height);
// Weighted bi-prediction of two blocks into dst:
// Clip1(((p0 * w0 + p1 * w1 + 2^log2_denom) >> (log2_denom + 1)) + ((o0 + o1 + 1) >> 1)).
void BiDirWeightBlock(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int src_pitch,
                      int dst_pitch, int log2_denom, int w0, int o0, int w1, int o1, int width,
                      int height);
// Default bi-prediction: (p0 + p1 + 1) >> 1.
void AverageBlock(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int width, int height,
                  int pitch0, int pitch1, int dst_pitch);

// Deblocking thresholds: alpha' and beta' by indexA / indexB (0..51), and tC0'
// by indexA and bS (1..3).
int DeblockAlpha(int index_a);
int DeblockBeta(int index_b);
int DeblockTc0(int index_a, int bs);

// Filters one luma edge of 16 lines. q0 points at the first sample on the q
// side of the first line; across is the step from p0 to q0 (1 for a vertical
// edge, the stride for a horizontal one), along the step between lines.
// bs holds one strength per four lines, tc0 one clipping value per four lines.
void FilterLumaEdge(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha, int beta,
                    const int8_t tc0[4]);

// Filters one chroma edge of 8 lines (4:2:0); bs and tc0 per two lines.
void FilterChromaEdge(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha, int beta,
                      const int8_t tc0[4]);

// The chroma edges of both planes at the same place (cb and cr), with the
// same strengths and each plane's thresholds and clipping values ([0] Cb,
// [1] Cr): what FilterChromaEdge gives on each.
void FilterChromaEdgePair(uint8_t* cb, uint8_t* cr, int across, int along, const uint8_t bs[4],
                          const int alpha[2], const int beta[2], const int8_t tc0[2][4]);

// Halves of a vertical macroblock edge between a frame and a field pair: 8
// luma lines with bs and tc0 per two lines, or 4 chroma lines with bs and tc0
// per line; along is the step between the lines (twice the stride).
void FilterLumaVerEdgeMbaff(uint8_t* q0, int along, const uint8_t bs[4], int alpha, int beta,
                            const int8_t tc0[4]);
void FilterChromaVerEdgeMbaff(uint8_t* q0, int along, const uint8_t bs[4], int alpha, int beta,
                              const int8_t tc0[4]);

// Whole-macroblock forms: the four vertical (or horizontal) luma edges at
// 0, 4, 8, 12. alpha/beta: [0] for the macroblock edge, [1] for inner edges;
// tc0 and bs: four values per edge, edge after edge. A bS of 0 leaves lines
// unfiltered.
void FilterDeblockingLumaVerEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                 const uint8_t beta[2], const int8_t tc0[16], const uint8_t bs[16]);
void FilterDeblockingLumaHorEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                 const uint8_t beta[2], const int8_t tc0[16], const uint8_t bs[16]);
// Chroma 8x8: edges 0 and 4 using the strengths of luma edges 0 and 2
// (bs[0..3] and bs[8..11]); tc0: four values for each of the two edges.
void FilterDeblockingChromaVerEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                   const uint8_t beta[2], const int8_t tc0[8],
                                   const uint8_t bs[16]);
void FilterDeblockingChromaHorEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                   const uint8_t beta[2], const int8_t tc0[8],
                                   const uint8_t bs[16]);

// Scaling-list dequantisation. level_scale holds LevelScale(qp % 6, i) of the
// block in raster order (weightScale times the normalisation); qp_div6 is qp / 6.
// 4x4 blocks: with skip_dc the element 0 is left as it is. 8x8 blocks: all 64.
void ScaleResidual4x4Weighted(int16_t coeffs[16], const int32_t level_scale[16], int qp_div6,
                              bool skip_dc);
void ScaleResidual8x8Weighted(int32_t coeffs[64], const int32_t level_scale[64], int qp_div6);

// Intra_16x16 DC: the inverse Hadamard transform of the 16 DC levels (raster
// order of the 4x4 blocks) and their scaling with LevelScale(qp % 6, 0, 0).
void InverseLumaDc16x16(const int16_t levels[16], int32_t level_scale0, int qp, int32_t dc[16]);
// 4:2:0 chroma DC: the 2x2 transform of c[4] and scaling, for the chroma qp.
void InverseChromaDc2x2(const int16_t levels[4], int32_t level_scale0, int qp, int32_t dc[4]);

// The 8x8 inverse transform of scaled coefficients (raster order) with the
// final (x + 32) >> 6, added to the block at dst and clipped to 0..255.
void InverseTransform8x8Add(uint8_t* dst, int stride, const int32_t d[64]);

// Intra_8x8 prediction (modes 0..8) of the block at dst with the reference
// sample filtering; neighbours are read around dst. Returns false, writing
// nothing, for a mode outside 0..8 or one whose neighbours are unavailable.
bool PredictIntra8x8(uint8_t* dst, int stride, int mode, unsigned avail);

}  // namespace zeph::ipp
