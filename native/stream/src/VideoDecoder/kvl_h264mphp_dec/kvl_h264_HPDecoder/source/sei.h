// SEI messages of the high-profile decoder.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"

namespace kvl_h264hp {

// Walks the sei_message()s of one SEI NAL unit payload: 1 when they end with the
// trailing byte 0x80; -2 when a message runs past the end or the trailing byte
// is missing (earlier messages keep their effect); -1 when a buffering period
// names a missing SPS or picture timing comes without an active SPS. Refused
// values unwind with -3 (ctx.errorCode).
int32_t InterpretSEIMessage(DecoderContext& ctx, const uint8_t* payload, uint32_t length);

}  // namespace kvl_h264hp
