#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/sei.h"

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

namespace kvl_h264hp {

namespace {

constexpr int32_t kWalkOk = 1;
constexpr int32_t kWalkCut = -2;
constexpr int32_t kWalkNotApplied = -1;

BitReader OpenReader(DecoderContext& ctx, const uint8_t* payload, uint32_t size) {
  BitReader r;
  r.data = payload;
  r.byteLength = static_cast<int32_t>(size);
  r.errorCode = &ctx.errorCode;
  return r;
}

int32_t SignedBits(BitReader& r, int n) {
  if (n == 0) return 0;
  const uint32_t v = u_v(n, r);
  if (n < 32 && (v & (1u << (n - 1)))) return static_cast<int32_t>(v | (~0u << n));
  return static_cast<int32_t>(v);
}

int32_t BufferingPeriod(DecoderContext& ctx, BitReader& r) {
  const int32_t id = UeMax(r, 31);
  SpsRecord& sps = ctx.spsTable[id];
  if (!sps.valid) return kWalkNotApplied;
  activate_sps(ctx, &sps);
  if (sps.vui_parameters_present_flag) {
    for (const HrdRecord* hrd :
         {sps.vui.nal_hrd_parameters_present_flag ? &sps.vui.nal_hrd : nullptr,
          sps.vui.vcl_hrd_parameters_present_flag ? &sps.vui.vcl_hrd : nullptr}) {
      if (!hrd) continue;
      const int bits = hrd->initial_cpb_removal_delay_length_minus1 + 1;
      for (int i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
        u_v(bits, r);  // initial_cpb_removal_delay
        u_v(bits, r);  // initial_cpb_removal_delay_offset
      }
    }
  }
  ctx.bufferingPeriodReceived = 1;
  return kWalkOk;
}

// The SPS a picture timing message is read with: the active one; before the
// first slice of a stream activates one, the only SPS received (a stream that
// starts with its first access unit has exactly one then).
const SpsRecord* TimingSps(const DecoderContext& ctx) {
  if (ctx.activeSps) return ctx.activeSps;
  const SpsRecord* only = nullptr;
  for (const SpsRecord& s : ctx.spsTable) {
    if (!s.valid) continue;
    if (only) return nullptr;
    only = &s;
  }
  return only;
}

int32_t PictureTiming(DecoderContext& ctx, BitReader& r) {
  const SpsRecord* timingSps = TimingSps(ctx);
  if (!timingSps) return kWalkNotApplied;
  const SpsRecord& sps = *timingSps;
  PictureTimingRecord t;
  const VuiRecord* vui = sps.vui_parameters_present_flag ? &sps.vui : nullptr;
  const HrdRecord* delays = nullptr;
  if (vui && vui->nal_hrd_parameters_present_flag) {
    delays = &vui->nal_hrd;
  } else if (vui && vui->vcl_hrd_parameters_present_flag) {
    delays = &vui->vcl_hrd;
  }
  if (delays) {
    t.CpbDpbDelaysPresentFlag = 1;
    t.cpb_removal_delay = static_cast<int32_t>(u_v(delays->cpb_removal_delay_length_minus1 + 1, r));
    t.dpb_output_delay = static_cast<int32_t>(u_v(delays->dpb_output_delay_length_minus1 + 1, r));
  }
  t.pic_struct_present_flag = vui ? vui->pic_struct_present_flag : 0;
  if (t.pic_struct_present_flag) {
    t.pic_struct = static_cast<int32_t>(u_v(4, r));
    if (t.pic_struct > 8) RaiseError(r.errorCode, kErrMalformed);
    static constexpr int32_t kClockTs[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    t.NumClockTS = kClockTs[t.pic_struct];
    int timeOffsetLength = 24;
    if (vui->vcl_hrd_parameters_present_flag) {
      timeOffsetLength = vui->vcl_hrd.time_offset_length;
    } else if (vui->nal_hrd_parameters_present_flag) {
      timeOffsetLength = vui->nal_hrd.time_offset_length;
    }
    for (int i = 0; i < t.NumClockTS; ++i) {
      t.clock_timestamp_flag[i] = static_cast<int32_t>(u_1(r));
      if (!t.clock_timestamp_flag[i]) continue;
      t.ct_type[i] = static_cast<int32_t>(u_v(2, r));
      t.nuit_field_based_flag[i] = static_cast<int32_t>(u_1(r));
      t.counting_type[i] = static_cast<int32_t>(u_v(5, r));
      t.full_timestamp_flag[i] = static_cast<int32_t>(u_1(r));
      t.discontinuity_flag[i] = static_cast<int32_t>(u_1(r));
      t.cnt_dropped_flag[i] = static_cast<int32_t>(u_1(r));
      t.n_frames[i] = static_cast<int32_t>(u_v(8, r));
      if (t.full_timestamp_flag[i]) {
        t.seconds_value[i] = static_cast<int32_t>(u_v(6, r));
        t.minutes_value[i] = static_cast<int32_t>(u_v(6, r));
        t.hours_value[i] = static_cast<int32_t>(u_v(5, r));
        t.seconds_flag[i] = t.minutes_flag[i] = t.hours_flag[i] = 1;
      } else {
        t.seconds_flag[i] = static_cast<int32_t>(u_1(r));
        if (t.seconds_flag[i]) {
          t.seconds_value[i] = static_cast<int32_t>(u_v(6, r));
          t.minutes_flag[i] = static_cast<int32_t>(u_1(r));
          if (t.minutes_flag[i]) {
            t.minutes_value[i] = static_cast<int32_t>(u_v(6, r));
            t.hours_flag[i] = static_cast<int32_t>(u_1(r));
            if (t.hours_flag[i]) t.hours_value[i] = static_cast<int32_t>(u_v(5, r));
          }
        }
      }
      t.time_offset[i] = SignedBits(r, timeOffsetLength);
    }
  }
  t.received = 1;
  ctx.picTiming = t;
  return kWalkOk;
}

void PanScan(DecoderContext& ctx, BitReader& r) {
  PanScanRect rect;
  rect.pan_scan_rect_id = static_cast<int32_t>(ue_v(r));
  rect.pan_scan_rect_cancel_flag = static_cast<int32_t>(u_1(r));
  if (!rect.pan_scan_rect_cancel_flag) {
    rect.pan_scan_cnt = UeMax(r, 2) + 1;
    for (int i = 0; i < rect.pan_scan_cnt; ++i) {
      rect.pan_scan_rect_left_offset[i] = se_v(r);
      rect.pan_scan_rect_right_offset[i] = se_v(r);
      rect.pan_scan_rect_top_offset[i] = se_v(r);
      rect.pan_scan_rect_bottom_offset[i] = se_v(r);
    }
    rect.pan_scan_rect_repetition_period = UeMax(r, 16384);
  }
  if (ctx.decoderType != 0) return;
  if (rect.pan_scan_rect_cancel_flag) {
    ctx.panScan.received = 0;
    ctx.panScan.persisting = 0;
  } else {
    ctx.panScan.received = 1;
    ctx.panScan.persisting = 0;
    ctx.panScan.rect = rect;
  }
}

void RecoveryPoint(DecoderContext& ctx, BitReader& r) {
  ctx.recoveryPoint.recovery_frame_cnt = UeMax(r, 65535);
  u_1(r);     // exact_match_flag
  u_1(r);     // broken_link_flag
  u_v(2, r);  // changing_slice_group_idc
  ctx.recoveryPoint.received = 1;
}

// dec_ref_pic_marking() of a repeated marking, read for its syntax only.
void DecRefPicMarkingRepetition(DecoderContext& ctx, BitReader& r) {
  const uint32_t idr = u_1(r);  // original_idr_flag
  ue_v(r);                      // original_frame_num
  const bool frameMbsOnly = !ctx.activeSps || ctx.activeSps->frame_mbs_only_flag;
  if (!frameMbsOnly && u_1(r)) u_1(r);  // original_field_pic_flag, original_bottom_field_flag
  if (idr) {
    u_1(r);  // no_output_of_prior_pics_flag
    u_1(r);  // long_term_reference_flag
    return;
  }
  if (!u_1(r)) return;  // adaptive_ref_pic_marking_mode_flag
  for (;;) {
    const uint32_t op = UeMax(r, 6);
    if (op == 0) break;
    if (op == 1 || op == 3) ue_v(r);  // difference_of_pic_nums_minus1
    if (op == 2) ue_v(r);             // long_term_pic_num
    if (op == 3 || op == 6) ue_v(r);  // long_term_frame_idx
    if (op == 4) ue_v(r);             // max_long_term_frame_idx_plus1
  }
}

void SparePicture(DecoderContext& ctx, BitReader& r) {
  ue_v(r);  // target_frame_num
  const uint32_t spareField = u_1(r);
  if (spareField) u_1(r);  // target_bottom_field_flag
  const uint32_t count = ue_v(r);
  const SpsRecord* sps = ctx.activeSps;
  const int64_t mapUnits =
      sps ? int64_t{sps->pic_width_in_mbs_minus1 + 1} * (sps->pic_height_in_map_units_minus1 + 1)
          : 0;
  for (uint64_t i = 0; i <= count; ++i) {
    ue_v(r);  // delta_spare_frame_num
    if (spareField) u_1(r);
    const uint32_t idc = UeMax(r, 2);
    if (idc == 1) {
      for (int64_t j = 0; j < mapUnits; ++j) u_1(r);
    } else if (idc == 2) {
      for (int64_t n = 0; n < mapUnits;) n += int64_t{ue_v(r)} + 1;
    }
  }
}

void SceneInformation(BitReader& r) {
  if (!u_1(r)) return;  // scene_info_present_flag
  ue_v(r);              // scene_id
  if (ue_v(r) > 3) ue_v(r);
}

void SubSequenceInformation(BitReader& r) {
  ue_v(r);
  ue_v(r);
  u_v(3, r);
  if (u_1(r)) ue_v(r);
}

void SubSequenceLayers(BitReader& r) {
  const uint32_t layers = UeMax(r, 255);
  for (uint32_t i = 0; i <= layers; ++i) {
    u_1(r);
    u_v(16, r);
    u_v(16, r);
  }
}

void SubSequenceCharacteristics(BitReader& r) {
  ue_v(r);
  ue_v(r);
  if (u_1(r)) u_v(32, r);
  if (u_1(r)) {
    u_1(r);
    u_v(16, r);
    u_v(16, r);
  }
  const uint32_t refs = ue_v(r);
  for (uint64_t i = 0; i < refs; ++i) {
    ue_v(r);
    ue_v(r);
    u_1(r);
  }
}

void MotionConstrainedSliceGroups(BitReader& r) {
  const uint32_t minus1 = UeMax(r, 7);
  int bits = 0;
  while ((1u << bits) < minus1 + 1) ++bits;  // Ceil(Log2(n))
  for (uint32_t i = 0; i <= minus1; ++i) u_v(bits, r);
  u_1(r);
  if (u_1(r)) ue_v(r);
}

void FilmGrain(BitReader& r) {
  if (u_1(r)) return;  // cancel
  u_v(2, r);
  if (u_1(r)) {
    u_v(3, r);
    u_v(3, r);
    u_1(r);
    u_v(8, r);
    u_v(8, r);
    u_v(8, r);
  }
  u_v(2, r);
  u_v(4, r);
  uint32_t present[3];
  for (auto& p : present) p = u_1(r);
  for (int c = 0; c < 3; ++c) {
    if (!present[c]) continue;
    const uint32_t intervals = u_v(8, r);
    const uint32_t values = u_v(3, r);
    for (uint32_t i = 0; i <= intervals; ++i) {
      u_v(8, r);
      u_v(8, r);
      for (uint32_t j = 0; j <= values; ++j) se_v(r);
    }
  }
  ue_v(r);
}

void DeblockingDisplayPreference(BitReader& r) {
  if (u_1(r)) return;
  u_1(r);
  u_1(r);
  ue_v(r);
}

void StereoVideoInformation(BitReader& r) {
  if (u_1(r)) {
    u_1(r);
  } else {
    u_1(r);
    u_1(r);
  }
  u_1(r);
  u_1(r);
}

void FramePacking(DecoderContext& ctx, BitReader& r) {
  FramePackingValues v;
  v.frame_packing_arrangement_id = static_cast<int32_t>(ue_v(r));
  v.frame_packing_arrangement_cancel_flag = static_cast<int32_t>(u_1(r));
  if (!v.frame_packing_arrangement_cancel_flag) {
    v.frame_packing_arrangement_type = static_cast<int32_t>(u_v(7, r));
    v.quincunx_sampling_flag = static_cast<int32_t>(u_1(r));
    v.content_interpretation_type = static_cast<int32_t>(u_v(6, r));
    v.spatial_flipping_flag = static_cast<int32_t>(u_1(r));
    v.frame0_flipped_flag = static_cast<int32_t>(u_1(r));
    v.field_views_flag = static_cast<int32_t>(u_1(r));
    v.current_frame_is_frame0_flag = static_cast<int32_t>(u_1(r));
    v.frame0_self_contained_flag = static_cast<int32_t>(u_1(r));
    v.frame1_self_contained_flag = static_cast<int32_t>(u_1(r));
    if (!v.quincunx_sampling_flag && v.frame_packing_arrangement_type != 5) {
      v.frame0_grid_position_x = static_cast<int32_t>(u_v(4, r));
      v.frame0_grid_position_y = static_cast<int32_t>(u_v(4, r));
      v.frame1_grid_position_x = static_cast<int32_t>(u_v(4, r));
      v.frame1_grid_position_y = static_cast<int32_t>(u_v(4, r));
    }
    v.frame_packing_arrangement_reserved_byte = static_cast<int32_t>(u_v(8, r));
    v.frame_packing_arrangement_repetition_period = UeMax(r, 16384);
  }
  v.frame_packing_arrangement_extension_flag = static_cast<int32_t>(u_1(r));
  if (ctx.decoderType != 0) return;
  ctx.framePacking = v;
  ctx.framePackingReceived = 1;
  ctx.framePackingInAccessUnit = 1;
}

int32_t ReadMessage(DecoderContext& ctx, uint32_t type, const uint8_t* payload, uint32_t size) {
  BitReader r = OpenReader(ctx, payload, size);
  switch (type) {
    case 0:
      return BufferingPeriod(ctx, r);
    case 1:
      return PictureTiming(ctx, r);
    case 2:
      PanScan(ctx, r);
      break;
    case 6:
      RecoveryPoint(ctx, r);
      break;
    case 7:
      DecRefPicMarkingRepetition(ctx, r);
      break;
    case 8:
      SparePicture(ctx, r);
      break;
    case 9:
      SceneInformation(r);
      break;
    case 10:
      SubSequenceInformation(r);
      break;
    case 11:
      SubSequenceLayers(r);
      break;
    case 12:
      SubSequenceCharacteristics(r);
      break;
    case 15:
    case 17:
      ue_v(r);
      break;
    case 16:
      ue_v(r);
      ue_v(r);
      break;
    case 18:
      MotionConstrainedSliceGroups(r);
      break;
    case 19:
      FilmGrain(r);
      break;
    case 20:
      DeblockingDisplayPreference(r);
      break;
    case 21:
      StereoVideoInformation(r);
      break;
    case 45:
      FramePacking(ctx, r);
      break;
    default:
      break;  // filler, user data, freeze, reserved: skipped
  }
  return kWalkOk;
}

// Reads a payloadType or payloadSize value: 255 for each 0xFF byte plus the last byte.
bool ReadSeiValue(const uint8_t* p, uint32_t length, uint32_t& offset, uint32_t& value) {
  value = 0;
  while (offset < length && p[offset] == 0xFF) {
    value += 255;
    ++offset;
  }
  if (offset >= length) return false;
  value += p[offset++];
  return true;
}

}  // namespace

int32_t InterpretSEIMessage(DecoderContext& ctx, const uint8_t* payload, uint32_t length) {
  uint32_t offset = 0;
  for (;;) {
    uint32_t type = 0, size = 0;
    if (!ReadSeiValue(payload, length, offset, type)) return kWalkCut;
    if (!ReadSeiValue(payload, length, offset, size)) return kWalkCut;
    if (size > length - offset) return kWalkCut;
    const int32_t result = ReadMessage(ctx, type, payload + offset, size);
    if (result != kWalkOk) return result;
    offset += size;
    if (offset >= length) return kWalkCut;
    if (payload[offset] == 0x80) return kWalkOk;
  }
}

}  // namespace kvl_h264hp
