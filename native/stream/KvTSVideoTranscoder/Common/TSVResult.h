// Result codes of the TS video transcoder: 0 is success, every failure is negative.
#pragma once

#include <cstdint>

namespace TSV_LIB {

enum TSVResult : int32_t {
  TSV_OK = 0,
  TSV_ERR_NO_MEMORY = -10000,        // no memory; GOP editor fixed without a video stage
  TSV_ERR_ARGUMENT = -10001,         // null handle, null or out-of-range argument
  TSV_ERR_NULL_PARAMETER = -10002,   // null parameter record given to a translation
  TSV_ERR_NOT_SUPPORTED = -10003,    // unsupported type, kind, profile, preset or parse time
  TSV_ERR_NOT_CONFIGURED = -10004,   // settings incomplete, or used before being fixed
  TSV_ERR_ALREADY_DECIDED = -10005,  // the resolution checker takes no more data
  TSV_ERR_NO_DATA = -10006,          // not 188/192-byte TS, no information yet, bad packet
  TSV_ERR_VIDEO_STAGE = -10200,      // the video ES stage failed
  TSV_ERR_AAC_STAGE = -10300,        // the AAC stage failed
  TSV_ERR_PARSE = -10400,            // a TS packet, PSI section or video header failed to parse
  TSV_ERR_INPUT_LIMIT = -10600,      // too much input held without a GOP
  TSV_ERR_PACKETIZER = -10700,       // the source packetizer failed
};

}  // namespace TSV_LIB
