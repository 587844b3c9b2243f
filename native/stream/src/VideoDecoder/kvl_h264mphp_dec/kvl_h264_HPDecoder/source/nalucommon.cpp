/*
 * Splits a NAL unit into header fields and payload, lets a slice inherit the MVC fields of the
 * prefix unit before it, and points a bit reader at the payload. The header must be parsed first,
 * since both later steps read the record it fills. No bytes are copied, so the input buffer must
 * outlive the record.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/nalucommon.h"

namespace kvl_h264hp {

int32_t ConvertRBSPtoNALU(const uint8_t* bytes, uint32_t length, NalUnitRecord& record) {
  record.payload = bytes;
  record.payloadLength = length;
  record.payloadCapacity = length;
  if (length == 0 || bytes == nullptr) return 0;
  record.nalRefIdc = (bytes[0] >> 5) & 3;
  record.nalUnitType = bytes[0] & 0x1F;
  if (record.nalUnitType != 14 && record.nalUnitType != 20) {
    record.hasMvcExtension = 0;
    record.non_idr_flag = record.priority_id = record.view_id = record.temporal_id = 0;
    record.anchor_pic_flag = record.inter_view_flag = record.reserved_one_bit = 0;
    record.payload = bytes + 1;
    record.payloadLength = record.payloadCapacity = length - 1;
    return 1;
  }
  // The extension fills bytes 1 to 3, so a four-byte unit passes with an empty payload; a shorter
  // one fails with the payload still at its header.
  if (length <= 3) return 0;
  if ((bytes[1] & 0x80) == 0) {
    record.non_idr_flag = (bytes[1] >> 6) & 1;
    record.priority_id = bytes[1] & 0x3F;
    // Ten bits span two bytes: 0x01 then 0x40 gives 1 * 4 + 1 = 5.
    record.view_id = bytes[2] * 4 + (bytes[3] >> 6);
    record.temporal_id = (bytes[3] >> 3) & 7;
    record.anchor_pic_flag = (bytes[3] >> 2) & 1;
    record.inter_view_flag = (bytes[3] >> 1) & 1;
    record.reserved_one_bit = bytes[3] & 1;
    record.hasMvcExtension = 1;
  }
  record.payload = bytes + 4;
  record.payloadLength = record.payloadCapacity = length - 4;
  return 1;
}

void ProcessPrevPrefix(PendingPrefix& prefix, NalUnitRecord& record) {
  if ((record.nalUnitType == 1 || record.nalUnitType == 5) && prefix.pending) {
    const NalUnitRecord& f = prefix.fields;
    record.non_idr_flag = f.non_idr_flag;
    record.priority_id = f.priority_id;
    record.view_id = f.view_id;
    record.temporal_id = f.temporal_id;
    record.anchor_pic_flag = f.anchor_pic_flag;
    record.inter_view_flag = f.inter_view_flag;
    record.reserved_one_bit = f.reserved_one_bit;
    record.hasMvcExtension = 1;
  }
  // Any type but another prefix ends the wait, so a later slice cannot inherit stale fields.
  if (record.nalUnitType != 14) prefix.pending = false;
}

void ConvertNALUtoBitstream(const NalUnitRecord& record, BitReader& reader) {
  reader.bitOffset = 0;
  reader.byteLength = static_cast<int32_t>(record.payloadLength);
  reader.data = record.payload;
}

}  // namespace kvl_h264hp
