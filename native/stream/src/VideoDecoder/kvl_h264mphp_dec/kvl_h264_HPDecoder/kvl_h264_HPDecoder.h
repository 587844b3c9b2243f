// The high-profile H.264 decoder's function interface: one NAL unit at a
// time in, decoded pictures out in display order (Lock, copy, Unlock).
#pragma once

#include <cstdint>

extern "C" {

// Opaque to callers: made by CreateHandle and released only through DestroyHandle.
typedef struct KvlH264HPDecHandle KvlH264HPDecHandle;
typedef int32_t KvlH264HPDecStat;

// Results.
#define KVL_H264HPDEC_OK 0
// The error codes have the top bit set and are therefore negative as int32_t.
#define KVL_H264HPDEC_E_FAIL ((KvlH264HPDecStat)0x80000000)
#define KVL_H264HPDEC_E_ARG ((KvlH264HPDecStat)0x80000001)
#define KVL_H264HPDEC_E_DEAD ((KvlH264HPDecStat)0x80000002)
#define KVL_H264HPDEC_E_UNSUPPORTED ((KvlH264HPDecStat)0x80000003)
// Lock found no picture at the head of the output list.
#define KVL_H264HPDEC_E_NOT_READY ((KvlH264HPDecStat)0x80000004)
#define KVL_H264HPDEC_E_NOT_LOCKED ((KvlH264HPDecStat)0x80000005)
#define KVL_H264HPDEC_E_IMAGING ((KvlH264HPDecStat)0x80000006)
#define KVL_H264HPDEC_E_PARAMETER_SET ((KvlH264HPDecStat)0x80000007)
// Worker failures in general; E_WORKER_FOUR is kept apart for one particular status.
#define KVL_H264HPDEC_E_WORKER ((KvlH264HPDecStat)0x80000008)
#define KVL_H264HPDEC_E_DAMAGED ((KvlH264HPDecStat)0x8000000A)
// Decode was called while a drain begun by FinishDecode had not ended.
#define KVL_H264HPDEC_E_DRAINING ((KvlH264HPDecStat)0x8000000B)
#define KVL_H264HPDEC_E_WORKER_FOUR ((KvlH264HPDecStat)0x8000000C)

typedef enum {
  KvlH264FrameProgressive = 0,
  KvlH264FrameTopFieldFirst = 1,
  KvlH264FrameBottomFieldFirst = 2,
  KvlH264FrameTopBottomTop = 3,
  KvlH264FrameBottomTopBottom = 4,
  KvlH264FrameDoubling = 5,
  KvlH264FrameTripling = 6,
} KvlH264FrameStructrue;

// SetBehaviors accepts 0 to 2 for each field and leaves a field unchanged when its new value is
// outside that range.
typedef struct {
  int32_t deblocking_mode;  // 0 every picture, 1 reference pictures only, 2 none
  int32_t reserved_behavior;
} KvlH264HPDecBehaviors;

typedef struct {
  int32_t aud_count;
  int32_t chroma_format_idc;
  // Cropped views into decoder memory, not copies: rows are a stride apart, and the pointers are
  // null when the picture has no image. Chroma is also null for monochrome.
  uint8_t* y_plane;
  uint8_t* u_plane;
  uint8_t* v_plane;
  int32_t y_width, y_height, y_stride;
  int32_t u_width, u_height, u_stride;
  int32_t v_width, v_height, v_stride;
  int32_t pan_scan_top, pan_scan_bottom, pan_scan_left, pan_scan_right;
  uint32_t aspect_x, aspect_y;
  // When 0, the tick, time scale and delta below are 0 as well and carry no meaning.
  int32_t timing_valid;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int32_t output_tick_delta;
  int32_t idr_flag;
  int32_t frame_poc;
  // Set together with is_broken when there is no image to show.
  int32_t is_skipped;
  int32_t frame_structure;  // KvlH264FrameStructrue
  int32_t is_broken;
  int32_t first_field_type, second_field_type;  // 0 I only, 1 P present, 2 B present
  int32_t side_by_side;
  // At least 1; the four values after it stay 0 for pictures without multiview data.
  int32_t view_count;
  int32_t view_order_index;
  int32_t priority_id;
  int32_t view_id;
  int32_t temporal_id;
} KvlH264HPDecPictureInfo;

KvlH264HPDecStat KvlH264HPDec_CreateHandle(KvlH264HPDecHandle** out);
KvlH264HPDecStat KvlH264HPDec_CreateHanldle(KvlH264HPDecHandle** out);
void KvlH264HPDec_DestroyHandle(KvlH264HPDecHandle* handle);
// ready receives the number of pictures that can be taken out and is set to 0 first, even when
// another argument is refused.
KvlH264HPDecStat KvlH264HPDec_Decode(KvlH264HPDecHandle* handle, const uint8_t* nal, int32_t length,
                                     int32_t* ready, int32_t skip_level);
KvlH264HPDecStat KvlH264HPDec_FinishDecode(KvlH264HPDecHandle* handle, uint32_t mode,
                                           int32_t* ready);
// Describes the head picture without removing it; each Lock is followed by one Unlock to reach the
// next picture.
KvlH264HPDecStat KvlH264HPDec_Lock(KvlH264HPDecHandle* handle, KvlH264HPDecPictureInfo* info);
KvlH264HPDecStat KvlH264HPDec_Unlock(KvlH264HPDecHandle* handle);
KvlH264HPDecStat KvlH264HPDec_Clear(KvlH264HPDecHandle* handle);
KvlH264HPDecStat KvlH264HPDec_GetDecoderType(KvlH264HPDecHandle* handle, int32_t* type);
KvlH264HPDecStat KvlH264HPDec_SetDecoderType(KvlH264HPDecHandle* handle, int32_t type);
KvlH264HPDecStat KvlH264HPDec_SetBehaviors(KvlH264HPDecHandle* handle, KvlH264HPDecBehaviors b);
KvlH264HPDecStat KvlH264HPDec_GetBehaviors(KvlH264HPDecHandle* handle, KvlH264HPDecBehaviors* out);
}
