// Sequence, picture and subset sequence parameter sets: parsing, storage by id,
// replacement and activation.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

namespace kvl_h264hp {

// Parse one parameter-set NAL unit and store it in its slot. A malformed set
// unwinds with -3 (ctx.errorCode) and leaves the slot untouched.
void ProcessSPS(DecoderContext& ctx, const NalUnitRecord& nal);
void ProcessPPS(DecoderContext& ctx, const NalUnitRecord& nal);
void ProcessSubSPS(DecoderContext& ctx, const NalUnitRecord& nal);

// Parse into a record; return the bits read. Unwind with -3 on any refusal.
int32_t InterpretSPS(DecoderContext* ctx, BitReader& r, SpsRecord& sps);
int32_t InterpretPPS(DecoderContext* ctx, BitReader& r, PpsRecord& pps);
int32_t InterpretSubSPS(DecoderContext* ctx, BitReader& r, SubsetSpsRecord& subset);

// Selects and activates the parameter sets of a slice: 1, or 0 when they are
// missing; unsupported values unwind with -3.
int32_t UseParameterSet(DecoderContext& ctx, uint32_t picParameterSetId, const NalUnitRecord& nal);
void activate_sps(DecoderContext& ctx, SpsRecord* sps);
void activate_pps(DecoderContext& ctx, PpsRecord* pps);

void ClearParmeterSet(DecoderContext& ctx);
int32_t GetMaxViewNum(const DecoderContext& ctx);
int32_t IsMvcProfile(int32_t profileIdc);
// 1 the same record, 2 same size and compatible profile, 0 otherwise.
int32_t IsSameSPS(const SpsRecord* next, const SpsRecord* active);

// Largest frame the decoder takes, in luma samples.
constexpr int32_t kMaxWidth = 7680;
constexpr int32_t kMaxHeight = 4352;

}  // namespace kvl_h264hp
