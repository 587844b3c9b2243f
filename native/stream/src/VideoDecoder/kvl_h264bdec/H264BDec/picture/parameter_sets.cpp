/*
 * Decodes the RBSP bytes of sequence and picture parameter sets into Sps and Pps objects and turns
 * down streams outside the supported range. Fields have no markers, so each syntax element has to
 * be read in stream order, even those whose value is dropped. Reads are not checked one by one;
 * Failed() is consulted at checkpoints and before the result is handed over. Each parser fills a
 * local object and moves it into *out as its last step, so after an error the caller's pointer is
 * unchanged. ParseSps hands the optional VUI part to ParseVui, which calls ParseHrd up to twice,
 * and error codes pass up as they are.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/parameter_sets.h"

namespace zeph::h264b {
namespace {

// Sample aspect ratios of aspect_ratio_idc 1..16.
constexpr int kAspect[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// The high half is read in a statement of its own because C++ does not fix the evaluation order of
// the operands of |. Halves 0x0001 and 0x86A0 give 0x186A0, which is 100000.
uint32_t Get32(BitReader& r) {
  const uint32_t hi = r.Get(16);
  return (hi << 16) | r.Get(16);
}

int ParseHrd(BitReader& r, std::unique_ptr<Hrd>* out) {
  auto h = std::make_unique<Hrd>();
  // The count is coded minus one, and the three arrays get one entry per pass of the loop below,
  // so they stay equally long.
  const uint32_t cnt = r.Ue() + 1;
  if (cnt > 32) return kRefused;
  h->cpb_cnt = static_cast<int>(cnt);
  h->bit_rate_scale = static_cast<int>(r.Get(4));
  h->cpb_size_scale = static_cast<int>(r.Get(4));
  for (uint32_t i = 0; i < cnt; ++i) {
    h->bit_rate_value_minus1.push_back(r.Ue());
    h->cpb_size_value_minus1.push_back(r.Ue());
    h->cbr_flag.push_back(static_cast<uint8_t>(r.Get(1)));
  }
  // These three lengths are coded minus one: 5 bits give 1 to 32. The time offset length is coded
  // as it stands, 0 to 31, and 0 means that no time offset is sent.
  h->initial_cpb_removal_delay_length = static_cast<int>(r.Get(5)) + 1;
  h->cpb_removal_delay_length = static_cast<int>(r.Get(5)) + 1;
  h->dpb_output_delay_length = static_cast<int>(r.Get(5)) + 1;
  h->time_offset_length = static_cast<int>(r.Get(5));
  if (r.Failed()) return kRefused;
  *out = std::move(h);
  return kOk;
}

int ParseVui(BitReader& r, std::unique_ptr<Vui>* out) {
  auto v = std::make_unique<Vui>();
  if (r.Flag()) {  // aspect_ratio_info_present_flag
    const uint32_t idc = r.Get(8);
    // 255 announces an explicit width and height, and 0 to 16 index the table. Other values leave
    // the ratio at 0:0, the same as index 0.
    if (idc == 255) {
      v->sar_width = static_cast<int>(r.Get(16));
      v->sar_height = static_cast<int>(r.Get(16));
    } else if (idc <= 16) {
      v->sar_width = kAspect[idc][0];
      v->sar_height = kAspect[idc][1];
    }
  }
  // The second flag is in the stream only when the first is set, so the two reads must stay
  // nested.
  if (r.Flag()) v->overscan_appropriate = r.Flag();
  if (r.Flag()) {  // video_signal_type_present_flag
    // The signal type is not kept, but its bits must be consumed: 3 + 1, and 24 more when the
    // colour description flag is set.
    r.Get(3);
    r.Get(1);
    if (r.Flag()) r.Get(24);
  }
  if (r.Flag()) {  // chroma_loc_info_present_flag
    r.Ue();
    r.Ue();
  }
  if (r.Flag()) {  // timing_info_present_flag
    v->has_timing = true;
    v->num_units_in_tick = Get32(r);
    v->time_scale = Get32(r);
    v->fixed_frame_rate = r.Flag();
  }
  if (r.Failed()) return kRefused;
  const bool nal = r.Flag();
  if (nal) {
    int rc = ParseHrd(r, &v->nal_hrd);
    if (rc) return rc;
  }
  const bool vcl = r.Flag();
  if (vcl) {
    int rc = ParseHrd(r, &v->vcl_hrd);
    if (rc) return rc;
  }
  // Both HRDs share this flag, and the low delay bit is in the stream only if at least one of them
  // was sent. Reading it unconditionally would shift all later fields by one bit.
  v->cpb_dpb_delays_present = nal || vcl;
  if (nal || vcl) v->low_delay_hrd = r.Flag();
  v->pic_struct_present = r.Flag();
  if (r.Flag()) {  // bitstream_restriction_flag
    v->has_restriction = true;
    // These five values are read only to reach the two buffer counts behind them.
    r.Get(1);
    r.Ue();
    r.Ue();
    r.Ue();
    r.Ue();
    v->num_reorder_frames = static_cast<int>(r.Ue());
    v->max_dec_frame_buffering = static_cast<int>(r.Ue());
  }
  if (r.Failed()) return kRefused;
  *out = std::move(v);
  return kOk;
}

}  // namespace

int ParseSps(const uint8_t* rbsp, size_t size, std::shared_ptr<Sps>* out) {
  BitReader r(rbsp, size);
  auto s = std::make_shared<Sps>();
  s->profile_idc = static_cast<int>(r.Get(8));
  const bool cs0 = r.Flag();
  // Accepts Baseline (66), or another profile whose constraint_set0 flag declares that the stream
  // also keeps to Baseline.
  if (s->profile_idc != 66 && !cs0) return kRefused;
  r.Get(3);  // constraint_set1..3
  if (r.Get(4) != 0) return kRefused;
  s->level_idc = static_cast<int>(r.Get(8));
  if (s->level_idc > 30) return kUnsupported;
  const uint32_t id = r.Ue();
  if (id > 31) return kRefused;
  s->id = static_cast<int>(id);
  const uint32_t lmfn = r.Ue();
  if (lmfn > 12) return kRefused;
  // Coded minus 4, so 0 to 12 stands for 4 to 16 bits and max_frame_num lies between 16 and 65536.
  // The POC LSB size below follows the same rule.
  s->log2_max_frame_num = static_cast<int>(lmfn) + 4;
  s->max_frame_num = 1 << s->log2_max_frame_num;
  const uint32_t poc_type = r.Ue();
  if (poc_type > 2) return kRefused;
  s->poc_type = static_cast<int>(poc_type);
  if (poc_type == 0) {
    const uint32_t l = r.Ue();
    if (l > 12) return kRefused;
    s->log2_max_poc_lsb = static_cast<int>(l) + 4;
    s->max_poc_lsb = 1 << s->log2_max_poc_lsb;
  } else if (poc_type == 1) {
    s->delta_pic_order_always_zero = r.Flag();
    s->offset_for_non_ref_pic = r.Se();
    s->offset_for_top_to_bottom_field = r.Se();
    const uint32_t n = r.Ue();
    if (n > 255) return kRefused;
    // Stops at the first failed read, so truncated data does not fill the list up to n entries.
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) s->offset_for_ref_frame.push_back(r.Se());
  }
  const uint32_t refs = r.Ue();
  if (refs > 16) return kRefused;
  s->num_ref_frames = static_cast<int>(refs);
  s->gaps_allowed = r.Flag();
  const uint32_t w = r.Ue() + 1, h = r.Ue() + 1;
  if (!r.Flag()) return kRefused;  // frame_mbs_only_flag: fields are not decoded
  // Each dimension is bounded before the product is formed.
  if (r.Failed() || w > kMaxMacroblocks || h > kMaxMacroblocks || w * h > kMaxMacroblocks)
    return r.Failed() ? kReadError : kUnsupported;
  s->width_mbs = static_cast<int>(w);
  s->height_mbs = static_cast<int>(h);
  r.Get(1);  // direct_8x8_inference_flag
  if (r.Flag()) {
    // A braced initialiser is evaluated from left to right, which keeps the four reads in stream
    // order: left, right, top, bottom.
    const uint32_t c[4] = {r.Ue(), r.Ue(), r.Ue(), r.Ue()};
    // Crop offsets count units of two luma samples, so 8 * w units equal the full width of 16 * w.
    // For example, 23 macroblock rows are 368 lines, and a bottom crop of 4 leaves 360.
    if (c[0] + c[1] > 8 * w || c[2] + c[3] > 8 * h) return kRefused;
    s->crop_left = static_cast<int>(c[0]);
    s->crop_right = static_cast<int>(c[1]);
    s->crop_top = static_cast<int>(c[2]);
    s->crop_bottom = static_cast<int>(c[3]);
    // At least two luma samples, one chroma sample, must remain in each direction.
    if (s->CroppedWidth() < 2 || s->CroppedHeight() < 2) return kRefused;
  }
  if (r.Flag()) {
    const int rc = ParseVui(r, &s->vui);
    if (rc) return rc;
  }
  // Checked before the trailing bits so that truncated data is reported as kReadError and not as
  // kRefused.
  if (r.Failed()) return kReadError;
  if (!r.TrailingBits()) return kRefused;
  s->raw.assign(rbsp, rbsp + size);
  *out = std::move(s);
  return kOk;
}

int ParsePps(const uint8_t* rbsp, size_t size, std::shared_ptr<Pps>* out) {
  BitReader r(rbsp, size);
  auto p = std::make_shared<Pps>();
  const uint32_t id = r.Ue(), sps_id = r.Ue();
  // The ids are only range-checked; whether a sequence set with sps_id exists is not looked up
  // here.
  if (id > 255 || sps_id > 31) return kRefused;
  p->id = static_cast<int>(id);
  p->sps_id = static_cast<int>(sps_id);
  if (r.Flag()) return kRefused;  // CABAC
  p->pic_order_present = r.Flag();
  const uint32_t groups = r.Ue();
  if (groups > 7) return kRefused;
  p->num_slice_groups_minus1 = static_cast<int>(groups);
  if (groups > 0) {
    const uint32_t type = r.Ue();
    if (type > 6) return kRefused;
    p->slice_group_map_type = static_cast<int>(type);
    if (type == 0) {
      // groups is the number of slice groups minus one, hence <= here: each group has a run
      // length. Type 2 below uses < because it sends two corners for each group but the last.
      for (uint32_t i = 0; i <= groups; ++i) r.Ue();
    } else if (type == 2) {
      for (uint32_t i = 0; i < groups; ++i) {
        r.Ue();
        r.Ue();
      }
    } else if (type >= 3 && type <= 5) {
      r.Get(1);
      p->slice_group_change_rate_minus1 = static_cast<int>(r.Ue());
    } else if (type == 6) {
      const uint32_t n = r.Ue() + 1;
      if (n > kMaxMacroblocks) return kRefused;
      // Finds the smallest width that can number all groups: with groups = 4 there are five, and
      // 1, 2 and 4 are too small, so bits becomes 3. Each of the n map units then carries an id of
      // that width.
      int bits = 0;
      while ((1u << bits) < groups + 1) ++bits;
      for (uint32_t i = 0; i < n; ++i) r.Get(bits);
    }
  }
  // Both counts are checked, but only the list 0 count is kept.
  const uint32_t l0 = r.Ue() + 1, l1 = r.Ue() + 1;
  if (l0 > 32 || l1 > 32) return kRefused;
  p->num_ref_idx_l0_active = static_cast<int>(l0);
  if (r.Flag()) return kRefused;  // weighted_pred_flag
  if (r.Get(2) == 3) return kRefused;
  const int qp = r.Se(), qs = r.Se(), cqp = r.Se();
  // init_qp is coded relative to 26, so -26 to 25 gives a QP of 0 to 51.
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25 || cqp < -12 || cqp > 12) return kRefused;
  p->init_qp = 26 + qp;
  p->chroma_qp_index_offset = cqp;
  p->deblocking_filter_control_present = r.Flag();
  p->constrained_intra_pred = r.Flag();
  p->redundant_pic_cnt_present = r.Flag();
  if (r.Failed()) return kReadError;
  if (!r.TrailingBits()) return kRefused;
  p->raw.assign(rbsp, rbsp + size);
  *out = std::move(p);
  return kOk;
}

}  // namespace zeph::h264b
