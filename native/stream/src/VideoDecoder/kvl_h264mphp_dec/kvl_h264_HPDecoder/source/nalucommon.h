// NAL unit header of the high-profile decoder, with the MVC header extension.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

namespace kvl_h264hp {

struct NalUnitRecord {
  uint32_t payloadLength = 0;
  int32_t nalUnitType = -1;
  int32_t nalRefIdc = -1;
  int32_t reserved = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadCapacity = 0;
  int32_t hasMvcExtension = 0;
  int32_t non_idr_flag = 0;
  int32_t priority_id = 0;
  int32_t view_id = 0;
  int32_t temporal_id = 0;
  int32_t anchor_pic_flag = 0;
  int32_t inter_view_flag = 0;
  int32_t reserved_one_bit = 0;
};

// The MVC extension saved from a prefix unit for the slice that follows it.
struct PendingPrefix {
  bool pending = false;
  NalUnitRecord fields;
};

// Fills the record from one NAL unit (header byte first): 1, or 0 for an empty
// unit or a type 14/20 unit too short for its extension.
int32_t ConvertRBSPtoNALU(const uint8_t* bytes, uint32_t length, NalUnitRecord& record);
// Carries a prefix unit's MVC extension over to the slice (type 1 or 5) right after it.
void ProcessPrevPrefix(PendingPrefix& prefix, NalUnitRecord& record);
void ConvertNALUtoBitstream(const NalUnitRecord& record, BitReader& reader);

}  // namespace kvl_h264hp
