/*
 * Turns H.264 bytes into pictures waiting in output_. Decode feeds the splitter, and DecodeNalu
 * stores parameter sets and SEI or hands a slice to DecodeSlice. A picture has no end mark of its
 * own: it is finished when a slice header differs from the previous one or a delimiter arrives,
 * and FinishPicture then conceals, deblocks, marks references and queues it. pictures_ owns the
 * pictures; dpb_, delayed_, output_, free_, cur_ and last_ hold plain pointers into it. Frame
 * number and order count state passes from one picture to the next, so slices must come in stream
 * order.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/H264BaselineDec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/cc/colour.h"

namespace zeph::h264b {
namespace {

// Background colours by type: Y, Cb, Cr.
void BackgroundOf(int type, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  // An unlisted type falls to the default, luma 0 with neutral chroma 128, so the three outputs
  // are written whatever the type.
  switch (type) {
    case 1:
      *y = 80, *cb = 255, *cr = 128;
      return;
    case 2:
      *y = 80, *cb = 128, *cr = 255;
      return;
    case 4:
      *y = 80, *cb = 0, *cr = 0;
      return;
    case 7:
      *y = 255, *cb = 128, *cr = 128;
      return;
    case 8:
      *y = 128, *cb = 128, *cr = 128;
      return;
    default:
      *y = 0, *cb = 128, *cr = 128;
  }
}

// Writes just what the set provides, so the caller must pass a cleared structure. A sample aspect
// ratio counts when both halves are non-zero; otherwise it stays 1:1.
void FillStreamInfo(const Sps& sps, KvH264BDecPictureInfo* info) {
  info->width = sps.CroppedWidth();
  info->height = sps.CroppedHeight();
  info->sarWidth = 1;
  info->sarHeight = 1;
  if (sps.vui) {
    const Vui& v = *sps.vui;
    info->hasVui = 1;
    if (v.sar_width && v.sar_height) {
      info->sarWidth = v.sar_width;
      info->sarHeight = v.sar_height;
    }
    if (v.has_timing) {
      info->numUnitsInTick = v.num_units_in_tick;
      info->timeScale = v.time_scale;
      info->fixedFrameRateFlag = v.fixed_frame_rate ? 1 : 0;
    }
  }
}

// Messages that did not arrive leave their fields and has-flags alone, so these too rely on a
// cleared structure.
void FillSeiInfo(const SeiMessages& m, KvH264BDecPictureInfo* info) {
  if (m.buffering_period) info->hasBufferingPeriod = 1;
  if (m.picture_timing) {
    info->hasPictureTiming = 1;
    info->cpbRemovalDelay = m.picture_timing->cpb_removal_delay;
    info->dpbOutputDelay = m.picture_timing->dpb_output_delay;
  }
  if (m.pan_scan) {
    info->hasPanScanRect = 1;
    info->panScanRectId = m.pan_scan->id;
    info->panScanLeftOffset = m.pan_scan->left;
    info->panScanRectFlag = m.pan_scan->cancel;
    info->panScanRepetitionPeriod = m.pan_scan->repetition_period;
  }
}

}  // namespace

// The SEI parser gets lookups instead of pointers because parameter sets are replaced while the
// stream runs. Both lookups capture this, so they are tied to the address of this object.
BaselineDecoder::BaselineDecoder(int analyze_type)
    : analyze_type_(analyze_type),
      splitter_(std::make_unique<NaluSplitter>(analyze_type != 0)),
      sei_([this](int id) -> const Sps* { return id >= 0 && id < 32 ? sps_[id].get() : nullptr; },
           [this]() -> const Sps* { return latest_sps_.get(); }) {}

BaselineDecoder::~BaselineDecoder() = default;

// The colour is read later, by Acquire when it fills a picture and by FinishPicture when it has no
// reference to conceal from. Samples already written do not change.
void BaselineDecoder::SetBackground(int type) {
  bg_type = type;
  BackgroundOf(type, &bg_y_, &bg_cb_, &bg_cr_);
}

// Clearing pictures_ destroys the pictures, so every list and pointer into it has to be emptied in
// the same go. Pictures still waiting for output are lost. serial_ and picture_counter_ are left
// as they are, so numbering runs on.
void BaselineDecoder::ResetPictureStore() {
  for (auto& sp : sps_) sp.reset();
  for (auto& pp : pps_) pp.reset();
  latest_sps_.reset();
  sei_.Clear();
  pictures_.clear();
  free_.clear();
  dpb_.clear();
  delayed_.clear();
  output_.clear();
  cur_ = last_ = nullptr;
  headers_.clear();
  active_sps_.reset();
  max_long_term_idx_ = -1;
  prev_ref_frame_num_ = -1;
  prev_ref_poc_msb_ = prev_ref_poc_lsb_ = 0;
  prev_ref_mmco5_ = prev_mmco5_ = false;
  prev_frame_num_ = prev_frame_num_offset_ = 0;
  slice_count_ = 0;
}

// A change of type discards buffered bytes, parameter sets and waiting pictures; the same type
// again does nothing. The new splitter is made first, so a failed allocation leaves the old state
// in place.
void BaselineDecoder::SetAnalyzeType(int type) {
  if (type == analyze_type_) return;
  splitter_ = std::make_unique<NaluSplitter>(type != 0);
  ResetPictureStore();
  analyze_type_ = type;
}

// ---------------------------------------------------------------------------
// Decode loop and NAL dispatch.

int BaselineDecoder::Decode(const uint8_t* data, size_t size, bool analysis) {
  // An empty input outside analysis feeds nothing and just reports the state of the output queue.
  if (size == 0) {
    if (analysis) return kInnerNone;
  } else {
    if (!data) return kInnerBadArgument;
    int remembered = kInnerNone;
    try {
      if (!splitter_->Add(data, size)) {
        splitter_->DropAll();
        return kInnerNoMemory;
      }
      // The unit stays at the front of the splitter while it is decoded and is popped afterwards.
      // Of the failures, only lack of memory ends the loop; a unit that fails to parse is passed
      // over and the next one is tried.
      while (Nalu* n = splitter_->Front()) {
        const int rc = DecodeNalu(*n, analysis);
        if (rc == kInnerNoMemory) {
          splitter_->DropAll();
          return kInnerNoMemory;
        }
        if (analysis && rc == kInnerSpsStored) remembered = kInnerSpsStored;
        splitter_->PopFront();
      }
      if (analysis) return remembered;
      // Type 2 closes the picture at the end of the call instead of waiting for the next slice to
      // show a change. A further slice of that picture in a later call would start another one.
      if (analyze_type_ == 2) FinishPicture();
    } catch (const std::bad_alloc&) {
      splitter_->DropAll();
      // With cur_ cleared, the next slice starts a new picture and does not go on with the
      // interrupted one.
      cur_ = nullptr;
      return kInnerNoMemory;
    }
  }
  if (output_.empty()) return splitter_->HasOpenUnit() ? kInnerNone : kInnerNeedMore;
  // The result describes the picture WriteNext will hand out next, which need not be the one just
  // decoded.
  return output_.front()->damaged ? kInnerReadyDamaged : kInnerReady;
}

int BaselineDecoder::DecodeNalu(Nalu& n, bool analysis) {
  switch (n.type) {
    case 1:
    case 5:
    case 19:
      if (analysis) return 0;
      // A refused or unsupported slice still counts as handled, so one bad slice does not stop the
      // stream.
      return DecodeSlice(n) == kNoMemory ? kInnerNoMemory : 0;
    case 6: {
      BitReader r = n.Reader();
      const int rc = sei_.Parse(r);
      return rc == 0 ? 0 : (rc == kNoMemory ? kInnerNoMemory : kInnerFailed);
    }
    case 7: {
      std::shared_ptr<Sps> s;
      const int rc = ParseSps(n.payload.data(), n.size, &s);
      if (rc) return rc == kNoMemory ? kInnerNoMemory : kInnerFailed;
      // A set that a picture in progress uses stays alive through its slices.
      sps_[s->id] = s;
      latest_sps_ = s;
      return analysis ? kInnerSpsStored : 0;
    }
    case 8: {
      std::shared_ptr<Pps> p;
      const int rc = ParsePps(n.payload.data(), n.size, &p);
      if (rc) return rc == kNoMemory ? kInnerNoMemory : kInnerFailed;
      pps_[p->id] = p;
      return 0;
    }
    case 9:
      FinishPicture();
      return 0;
    // End of stream. The current picture is finished first because FinishPicture still needs
    // active_sps_ for its output window, and so that ReleaseAllForOutput sends it out with the
    // others. Without an active set, the next picture is treated as the start of a new sequence.
    case 11:
      FinishPicture();
      for (auto& sp : sps_) sp.reset();
      for (auto& pp : pps_) pp.reset();
      ReleaseAllForOutput();
      active_sps_.reset();
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Slices.

int BaselineDecoder::ParseSliceHeader(BitReader& r, const Nalu& n, SliceHeader* sh) {
  // Reads the fields in bitstream order. The presence or width of many of them depends on the two
  // parameter sets, so a header whose sets have not arrived cannot be read further and is refused.
  sh->nal_type = n.type;
  sh->nal_ref_idc = n.ref_idc;
  sh->idr = n.type == 5;
  sh->first_mb = static_cast<int>(r.Ue());
  const uint32_t type = r.Ue();
  if (type > 9) return kRefused;
  sh->slice_type = static_cast<int>(type % 5);
  if (sh->slice_type != kSliceP && sh->slice_type != kSliceI) return kUnsupported;
  if (sh->idr && sh->slice_type != kSliceI) return kRefused;
  const uint32_t pps_id = r.Ue();
  if (pps_id > 255 || !pps_[pps_id]) return kRefused;
  std::shared_ptr<const Pps> pps = pps_[pps_id];
  std::shared_ptr<const Sps> sps = sps_[pps->sps_id];
  if (!sps) return kRefused;
  sh->pps_id = static_cast<int>(pps_id);
  sh->frame_num = static_cast<int>(r.Get(sps->log2_max_frame_num));
  if (sh->idr) sh->idr_pic_id = static_cast<int>(r.Ue());
  if (sps->poc_type == 0) {
    sh->poc_lsb = static_cast<int>(r.Get(sps->log2_max_poc_lsb));
    if (pps->pic_order_present) sh->delta_poc_bottom = r.Se();
  } else if (sps->poc_type == 1 && !sps->delta_pic_order_always_zero) {
    sh->delta_poc[0] = r.Se();
    if (pps->pic_order_present) sh->delta_poc[1] = r.Se();
  }
  if (pps->redundant_pic_cnt_present) sh->redundant_pic_cnt = static_cast<int>(r.Ue());
  sh->num_ref_idx_active = pps->num_ref_idx_l0_active;
  if (sh->slice_type == kSliceP) {
    if (r.Flag()) {
      const uint32_t v = r.Ue();
      if (v > 31) return kRefused;
      sh->num_ref_idx_active = static_cast<int>(v) + 1;
    }
    if (r.Flag()) {  // ref_pic_list_reordering_flag_l0
      for (int i = 0;; ++i) {
        const uint32_t idc = r.Ue();
        if (idc == 3) break;
        // The count limit and the reader's failure flag end the loop when the closing code 3 does
        // not come.
        if (idc > 3 || i > sh->num_ref_idx_active || r.Failed()) return kRefused;
        sh->reordering.emplace_back(static_cast<int>(idc), r.Ue());
      }
    }
  }
  if (n.ref_idc) {
    if (sh->idr) {
      r.Get(1);  // no_output_of_prior_pics_flag
      sh->long_term_reference = r.Flag();
    } else if ((sh->adaptive_marking = r.Flag())) {
      for (int i = 0;; ++i) {
        const uint32_t op = r.Ue();
        if (op == 0) break;
        if (op > 6 || i > 66 || r.Failed()) return kRefused;
        // Operand a is a picture number difference, a long-term number or a new index limit, and b
        // is the long-term index to assign. MarkReference interprets them by the same operation
        // codes.
        Mmco m;
        m.op = static_cast<int>(op);
        if (op == 1 || op == 3) m.a = r.Ue();
        if (op == 2) m.a = r.Ue();
        if (op == 3 || op == 6) m.b = r.Ue();
        if (op == 4) m.a = r.Ue();
        if (op == 5) sh->has_mmco5 = true;
        sh->mmcos.push_back(m);
      }
    }
  }
  sh->slice_qp_delta = r.Se();
  const int qp = pps->init_qp + sh->slice_qp_delta;
  if (qp < 0 || qp > 51) return kRefused;
  if (pps->deblocking_filter_control_present) {
    const uint32_t idc = r.Ue();
    if (idc > 2) return kRefused;
    sh->disable_deblocking = static_cast<int>(idc);
    if (idc != 1) {
      const int a = r.Se(), b = r.Se();
      if (a < -6 || a > 6 || b < -6 || b > 6) return kRefused;
      // The stream codes the offsets in halves, so -6 to 6 becomes -12 to 12.
      sh->filter_a = 2 * a;
      sh->filter_b = 2 * b;
    }
  }
  if (r.Failed()) return kReadError;
  // The header takes shared ownership of its sets, so one that is replaced in mid-picture stays
  // alive for the slices already using it.
  sh->pps = std::move(pps);
  sh->sps = std::move(sps);
  return kOk;
}

// Compares the previous slice header with the new one; first_mb plays no part. For the reference
// level only zero against non-zero matters, so 1 followed by 3 is still the same picture.
bool BaselineDecoder::IsNewPicture(const SliceHeader& p, const SliceHeader& s) const {
  if (p.frame_num != s.frame_num || p.pps_id != s.pps_id) return true;
  if ((p.nal_ref_idc == 0) != (s.nal_ref_idc == 0)) return true;
  if (p.idr != s.idr) return true;
  if (p.idr && s.idr && p.idr_pic_id != s.idr_pic_id) return true;
  // An SPS that is sent again gets a new object with the same bytes. Comparing raw keeps such a
  // repeat from splitting a picture.
  if (p.sps != s.sps && p.sps->raw != s.sps->raw) return true;
  const int poc_type = s.sps->poc_type;
  if (poc_type == 0 && (p.poc_lsb != s.poc_lsb || p.delta_poc_bottom != s.delta_poc_bottom))
    return true;
  if (poc_type == 1 && (p.delta_poc[0] != s.delta_poc[0] || p.delta_poc[1] != s.delta_poc[1]))
    return true;
  return false;
}

int BaselineDecoder::DecodeSlice(Nalu& n) {
  auto sh = std::make_unique<SliceHeader>();
  BitReader r = n.Reader();
  const int rc = ParseSliceHeader(r, n, sh.get());
  if (rc) return rc;
  // Redundant coded pictures are not needed while the primary one arrives.
  if (sh->redundant_pic_cnt > 0) return kOk;
  if (!cur_ || headers_.empty() || IsNewPicture(*headers_.back(), *sh)) {
    // The old picture must be finished before the new one starts: its reference marking and frame
    // number state feed the gap check and the reference list of the new one.
    FinishPicture();
    if (sh->pps->num_slice_groups_minus1 > 0) return kRefused;
    const int src = StartPicture(*sh);
    if (src) return src;
  }
  sh->slice_num = slice_count_++;
  if (sh->slice_type == kSliceP) BuildRefList(*sh);
  // headers_ keeps the header until FinishPicture, which takes the concealment reference and the
  // marking commands from the last one.
  headers_.push_back(std::move(sh));
  DecodeSliceData(*headers_.back(), r);
  return kOk;
}

// Errors are not returned. They set damaged on the picture and end the slice, and FinishPicture
// conceals the macroblocks that were not reached.
void BaselineDecoder::DecodeSliceData(SliceHeader& sh, BitReader& r) {
  SliceContext c;
  c.sh = &sh;
  c.sps = sh.sps.get();
  c.pps = sh.pps.get();
  c.pic = cur_;
  c.mbs = mbs_.data();
  c.width_mbs = mb_w_;
  c.height_mbs = mb_h_;
  c.r = &r;
  c.qp = c.pps->init_qp + sh.slice_qp_delta;
  const int total = mb_w_ * mb_h_;
  int addr = sh.first_mb;
  if (addr >= total) {
    cur_->damaged = true;
    return;
  }
  bool more = true;
  while (more) {
    if (sh.slice_type == kSliceP) {
      const uint32_t run = r.Ue();
      // A run may end exactly at the last macroblock. With 99 macroblocks and addr 97, a run of 2
      // passes and a run of 3 marks the picture damaged.
      if (r.Failed() || run > static_cast<uint32_t>(total - addr)) {
        cur_->damaged = true;
        return;
      }
      for (uint32_t i = 0; i < run; ++i, ++addr) {
        c.SetMacroblock(addr);
        if (DecodeSkipMacroblock(c)) {
          cur_->damaged = true;
          return;
        }
      }
      if (run > 0) {
        // A P slice may end in skipped macroblocks, so after a run there need not be a coded one.
        // A run of 0 is always followed by one.
        more = r.MoreRbspData();
        if (!more) break;
      }
    }
    if (addr >= total) {
      cur_->damaged = true;
      return;
    }
    c.SetMacroblock(addr);
    if (DecodeMacroblock(c)) {
      cur_->damaged = true;
      return;
    }
    ++addr;
    more = r.MoreRbspData();
    if (more && addr >= total) {
      cur_->damaged = true;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Pictures.

Picture* BaselineDecoder::Acquire(int w_mbs, int h_mbs) {
  // A free picture of the right size is preferred, then the first free one, which is allocated
  // anew, and last a new picture. If allocation fails the picture goes back to free_, so it can be
  // tried again.
  Picture* p = nullptr;
  for (size_t i = 0; i < free_.size(); ++i) {
    if (free_[i]->width_mbs == w_mbs && free_[i]->height_mbs == h_mbs) {
      p = free_[i];
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (!p && !free_.empty()) {
    p = free_.front();
    free_.erase(free_.begin());
  }
  if (!p) {
    pictures_.push_back(std::make_unique<Picture>());
    p = pictures_.back().get();
  }
  if (!p->Allocate(w_mbs, h_mbs)) {
    free_.push_back(p);
    return nullptr;
  }
  if (!p->reused) p->Fill(bg_y_, bg_cb_, bg_cr_);
  // A recycled picture still has the flags of its last use. They must be cleared before it enters
  // a list, or Release would take it for one in use.
  p->short_term = p->long_term = p->non_existing = false;
  p->finished = p->waiting_output = p->damaged = false;
  p->mmco5 = false;
  p->info = KvH264BDecPictureInfo{};
  return p;
}

// Each holder calls this when it lets go, and the call takes effect once no other hold is left.
// The search in free_ makes a second call harmless. last_ is not a hold, so the picture it points
// to can be recycled, and its users compare it with the picture at hand.
void BaselineDecoder::Release(Picture* p) {
  if (!p || p->IsRef() || p->waiting_output || p == cur_) return;
  if (std::find(delayed_.begin(), delayed_.end(), p) != delayed_.end()) return;
  if (std::find(free_.begin(), free_.end(), p) == free_.end()) free_.push_back(p);
}

// Erases from dpb_, so a loop that unmarks several pictures has to run over a copy of that list.
void BaselineDecoder::Unmark(Picture* p) {
  p->short_term = p->long_term = false;
  dpb_.erase(std::remove(dpb_.begin(), dpb_.end(), p), dpb_.end());
  Release(p);
}

void BaselineDecoder::Emit(Picture* p) {
  if (p->non_existing) {
    Release(p);
    return;
  }
  // waiting_output keeps Release from recycling the picture until DropNext clears it. Beyond
  // kMaxWaitingOutput the oldest waiting pictures are dropped, so a caller that does not fetch
  // loses the earliest ones.
  p->waiting_output = true;
  output_.push_back(p);
  while (output_.size() > kMaxWaitingOutput) DropNext();
}

void BaselineDecoder::ReleaseAllForOutput() {
  while (!delayed_.empty()) {
    Picture* p = delayed_.front();
    delayed_.pop_front();
    Emit(p);
  }
  std::vector<Picture*> refs = dpb_;
  for (Picture* p : refs) Unmark(p);
}

int BaselineDecoder::StartPicture(SliceHeader& sh) {
  const Sps& sps = *sh.sps;
  // The comparison is by content, so a repeated identical SPS keeps the references.
  if (!active_sps_ || active_sps_->raw != sps.raw) {
    // Another sequence: every picture of the old one is released.
    ReleaseAllForOutput();
    active_sps_ = sh.sps;
    // -1 means that no reference came before, which turns off the gap check for the next picture.
    prev_ref_frame_num_ = -1;
  }
  // Pictures from before an IDR go out ahead of it. Its frame number starts afresh, so there is no
  // gap to fill. For other pictures the gap is filled before Acquire, because frames sliding out
  // of the window can free a buffer.
  if (sh.idr) {
    while (!delayed_.empty()) {
      Picture* p = delayed_.front();
      delayed_.pop_front();
      Emit(p);
    }
  } else {
    FillFrameNumGap(sh);
  }
  Picture* p = Acquire(sps.width_mbs, sps.height_mbs);
  if (!p) return kNoMemory;
  if (mb_w_ != sps.width_mbs || mb_h_ != sps.height_mbs) {
    mbs_.assign(size_t(sps.MbCount()), MbState());
    mb_w_ = sps.width_mbs;
    mb_h_ = sps.height_mbs;
  }
  // -1 marks a macroblock as not decoded, which is what FinishPicture looks for when it conceals.
  for (MbState& m : mbs_) m.slice_num = -1;
  headers_.clear();
  p->serial = ++serial_;
  p->number = picture_counter_++;
  p->frame_num = sh.frame_num;
  p->idr = sh.idr;
  p->is_reference = sh.nal_ref_idc != 0;
  // The crop values count pairs of luma samples: a crop_bottom of 4 takes 8 rows off, as from 1088
  // to 1080.
  p->crop_left = 2 * sps.crop_left;
  p->crop_right = 2 * sps.crop_right;
  p->crop_top = 2 * sps.crop_top;
  p->crop_bottom = 2 * sps.crop_bottom;
  KvH264BDecPictureInfo& info = p->info;
  FillStreamInfo(sps, &info);
  const SeiMessages sei = sei_.Take();
  FillSeiInfo(sei, &info);
  info.pictureNumber = p->number;
  info.isIdr = sh.idr ? 1 : 0;
  ComputePoc(sh, p);
  // Set last, so a failed Acquire leaves no current picture and the next slice tries again.
  cur_ = p;
  return kOk;
}

void BaselineDecoder::ComputePoc(const SliceHeader& sh, Picture* p) {
  const Sps& sps = *sh.sps;
  // The offset grows by max_frame_num when frame_num wraps. With a maximum of 16, frame 15
  // followed by frame 0 gives an offset of 16, so the count goes on from 15 to 16.
  int frame_num_offset = 0;
  if (sps.poc_type != 0 && !sh.idr) {
    const int prev_offset = prev_mmco5_ ? 0 : prev_frame_num_offset_;
    frame_num_offset =
        prev_frame_num_ > sh.frame_num ? prev_offset + sps.max_frame_num : prev_offset;
  }
  if (sps.poc_type == 0) {
    int prev_msb = 0, prev_lsb = 0;
    if (!sh.idr) {
      if (prev_ref_mmco5_) {
        prev_lsb = prev_ref_top_poc_;
      } else {
        prev_msb = prev_ref_poc_msb_;
        prev_lsb = prev_ref_poc_lsb_;
      }
    }
    // The high part is chosen so that the count moves by the shorter way. With max 16 and a high
    // part of 0, low part 14 followed by 1 gives 16 + 1 = 17, while 1 followed by 14 gives -16 +
    // 14 = -2.
    const int max = sps.max_poc_lsb, lsb = sh.poc_lsb;
    int msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max / 2)
      msb = prev_msb + max;
    else if (lsb > prev_lsb && lsb - prev_lsb > max / 2)
      msb = prev_msb - max;
    else
      msb = prev_msb;
    p->top_poc = msb + lsb;
    p->bottom_poc = p->top_poc + sh.delta_poc_bottom;
    // Only reference pictures move the base, so losing a non-reference picture does not disturb
    // later counts.
    if (sh.nal_ref_idc) {
      prev_ref_poc_msb_ = msb;
      prev_ref_poc_lsb_ = lsb;
    }
  } else if (sps.poc_type == 1) {
    const int n = static_cast<int>(sps.offset_for_ref_frame.size());
    int abs_frame_num = n ? frame_num_offset + sh.frame_num : 0;
    if (sh.nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
    int expected = 0;
    if (abs_frame_num > 0) {
      int delta = 0;
      for (int v : sps.offset_for_ref_frame) delta += v;
      // With offsets {2, 4} and abs_frame_num 3, cycle is 1 and in_cycle is 0, so expected is 6 +
      // 2 = 8. An empty offset list made abs_frame_num 0 above, which keeps n = 0 out of the
      // division.
      const int cycle = (abs_frame_num - 1) / n, in_cycle = (abs_frame_num - 1) % n;
      expected = cycle * delta;
      for (int i = 0; i <= in_cycle; ++i) expected += sps.offset_for_ref_frame[size_t(i)];
    }
    if (sh.nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
    p->top_poc = expected + sh.delta_poc[0];
    p->bottom_poc = p->top_poc + sps.offset_for_top_to_bottom_field + sh.delta_poc[1];
  } else {
    int t = 0;
    // Output follows decoding order here: frame 3 gets 6 as a reference and 5 otherwise.
    if (!sh.idr) t = 2 * (frame_num_offset + sh.frame_num) - (sh.nal_ref_idc == 0 ? 1 : 0);
    p->top_poc = p->bottom_poc = t;
  }
  p->poc = std::min(p->top_poc, p->bottom_poc);
  cur_frame_num_offset_ = frame_num_offset;
}

void BaselineDecoder::FillFrameNumGap(const SliceHeader& sh) {
  const int max = sh.sps->max_frame_num;
  if (prev_ref_frame_num_ < 0 || sh.frame_num == prev_ref_frame_num_ ||
      sh.frame_num == (prev_ref_frame_num_ + 1) % max)
    return;
  const int max_refs = std::max(sh.sps->num_ref_frames, 1);
  // With a maximum of 16, a previous reference 14 and frame_num 2, count is (2 - 14 - 1 + 16) % 16
  // = 3, for frames 15, 0 and 1. If max_refs is 2, the start moves on to 0 and just 0 and 1 are
  // made.
  int count = (sh.frame_num - prev_ref_frame_num_ - 1 + max) % max;
  int next = (prev_ref_frame_num_ + 1) % max;
  if (count > max_refs) {
    // Only the last frames of a long gap can stay in the window.
    std::vector<Picture*> shorts;
    for (Picture* p : dpb_)
      if (p->short_term) shorts.push_back(p);
    for (Picture* p : shorts) Unmark(p);
    next = (next + count - max_refs) % max;
    count = max_refs;
  }
  const Picture* source = last_;
  for (int i = 0; i < count; ++i) {
    Picture* p = Acquire(sh.sps->width_mbs, sh.sps->height_mbs);
    if (!p) return;
    if (source && source != p) p->CopySamples(*source);
    p->ExpandEdges();
    p->serial = ++serial_;
    p->frame_num = next;
    p->non_existing = true;
    p->finished = true;
    p->is_reference = true;
    // The window must slide before the new frame is added, since it makes room for one more.
    SlidingWindow(max_refs, next, max);
    p->short_term = true;
    dpb_.push_back(p);
    prev_ref_frame_num_ = next;
    prev_frame_num_ = next;
    next = (next + 1) % max;
  }
}

// Numbers above the current one belong to the time before the wrap: with a maximum of 16 and
// current frame 2, frame 15 becomes -1 and so is older than 0. Long-term pictures take up room but
// are not removed here.
void BaselineDecoder::SlidingWindow(int max_refs, int frame_num, int max_frame_num) {
  int shorts = 0, longs = 0;
  for (Picture* p : dpb_) {
    (p->long_term ? longs : shorts)++;
    p->frame_num_wrap = p->frame_num > frame_num ? p->frame_num - max_frame_num : p->frame_num;
  }
  while (shorts > 0 && shorts + longs >= max_refs) {
    Picture* oldest = nullptr;
    for (Picture* p : dpb_) {
      if (!p->short_term) continue;
      if (!oldest || p->frame_num_wrap < oldest->frame_num_wrap) oldest = p;
    }
    if (!oldest) break;
    Unmark(oldest);
    --shorts;
  }
}

// The starting order is short-term pictures from newest to oldest, then long-term ones by rising
// index. The reordering commands of the slice then move chosen pictures to the front one after
// another.
void BaselineDecoder::BuildRefList(SliceHeader& sh) {
  const int cur = sh.frame_num, max = sh.sps->max_frame_num;
  std::vector<Picture*> shorts, longs;
  for (Picture* p : dpb_) {
    if (p->short_term) {
      p->frame_num_wrap = p->frame_num > cur ? p->frame_num - max : p->frame_num;
      shorts.push_back(p);
    } else if (p->long_term) {
      longs.push_back(p);
    }
  }
  std::stable_sort(shorts.begin(), shorts.end(), [](const Picture* a, const Picture* b) {
    return a->frame_num_wrap > b->frame_num_wrap;
  });
  std::stable_sort(longs.begin(), longs.end(), [](const Picture* a, const Picture* b) {
    return a->long_term_idx < b->long_term_idx;
  });
  const size_t n = size_t(sh.num_ref_idx_active);
  std::vector<Picture*> list(shorts);
  list.insert(list.end(), longs.begin(), longs.end());
  // The extra slot takes the entry pushed out when a picture is inserted. It is cleared because a
  // longer list would leave a real picture there.
  list.resize(n + 1, nullptr);
  list[n] = nullptr;
  int pred = cur;
  size_t idx = 0;
  for (const auto& [idc, value] : sh.reordering) {
    if (idx >= n) break;
    Picture* target = nullptr;
    if (idc < 2) {
      const int diff = static_cast<int>(std::min<uint32_t>(value, uint32_t(max))) + 1;
      int no_wrap = idc == 0 ? pred - diff : pred + diff;
      if (no_wrap < 0) no_wrap += max;
      if (no_wrap >= max) no_wrap -= max;
      // The prediction moves on even if no picture has that number, because later commands are
      // coded relative to it. With cur 2, max 16 and value 2, the result is 2 - 3 = -1, then 15,
      // which is looked up as picture number -1.
      pred = no_wrap;
      const int pic_num = no_wrap > cur ? no_wrap - max : no_wrap;
      for (Picture* p : shorts)
        if (p->frame_num_wrap == pic_num) target = p;
      if (!target) continue;
      // Makes room at idx, puts the target in and closes the gap left by its old place. Moving C
      // to the front of A, B, C gives C, A, B, C and then C, A, B.
      for (size_t k = n; k > idx; --k) list[k] = list[k - 1];
      list[idx++] = target;
      size_t m = idx;
      for (size_t k = idx; k <= n; ++k)
        if (!(list[k] && list[k]->short_term && list[k]->frame_num_wrap == pic_num))
          list[m++] = list[k];
    } else {
      for (Picture* p : longs)
        if (p->long_term_idx == static_cast<int>(value)) target = p;
      if (!target) continue;
      for (size_t k = n; k > idx; --k) list[k] = list[k - 1];
      list[idx++] = target;
      size_t m = idx;
      for (size_t k = idx; k <= n; ++k)
        if (!(list[k] && list[k]->long_term && list[k]->long_term_idx == static_cast<int>(value)))
          list[m++] = list[k];
    }
  }
  // If there are fewer pictures than active entries, the rest stay null, so users of ref_list have
  // to test an entry first.
  list.resize(n);
  sh.ref_list = std::move(list);
}

// Updates the marks of the older references first and adds p to dpb_ last, so the commands do not
// find p in the list.
void BaselineDecoder::MarkReference(Picture* p, const SliceHeader& sh) {
  const int max_refs = std::max(sh.sps->num_ref_frames, 1);
  if (sh.idr) {
    std::vector<Picture*> refs = dpb_;
    for (Picture* q : refs) Unmark(q);
    if (sh.long_term_reference) {
      p->long_term = true;
      p->long_term_idx = 0;
      max_long_term_idx_ = 0;
    } else {
      p->short_term = true;
      max_long_term_idx_ = -1;
    }
  } else if (sh.adaptive_marking) {
    const int cur = sh.frame_num, max = sh.sps->max_frame_num;
    for (Picture* q : dpb_)
      if (q->short_term) q->frame_num_wrap = q->frame_num > cur ? q->frame_num - max : q->frame_num;
    auto short_by_num = [&](int pic_num) -> Picture* {
      for (Picture* q : dpb_)
        if (q->short_term && q->frame_num_wrap == pic_num) return q;
      return nullptr;
    };
    auto long_by_idx = [&](int idx) -> Picture* {
      for (Picture* q : dpb_)
        if (q->long_term && q->long_term_idx == idx) return q;
      return nullptr;
    };
    for (const Mmco& m : sh.mmcos) {
      // The operand is the distance minus one: cur 5 and a 1 name picture number 3. The cap keeps
      // a huge operand from overflowing the subtraction.
      const int pic_num_x = cur - static_cast<int>(std::min<uint32_t>(m.a, 1u << 20)) - 1;
      switch (m.op) {
        case 1:
          if (Picture* q = short_by_num(pic_num_x)) Unmark(q);
          break;
        case 2:
          if (Picture* q = long_by_idx(static_cast<int>(std::min<uint32_t>(m.a, 1u << 20))))
            Unmark(q);
          break;
        case 3: {
          Picture* q = short_by_num(pic_num_x);
          Picture* old = long_by_idx(static_cast<int>(std::min<uint32_t>(m.b, 1u << 20)));
          // A picture that already holds the index gives it up, so that an index names one
          // picture.
          if (old && old != q) Unmark(old);
          if (q) {
            q->short_term = false;
            q->long_term = true;
            q->long_term_idx = static_cast<int>(m.b);
          }
          break;
        }
        case 4: {
          // The operand is the limit plus one: 2 keeps indices 0 and 1, and 0 removes the
          // long-term pictures altogether.
          max_long_term_idx_ = static_cast<int>(std::min<uint32_t>(m.a, 1u << 20)) - 1;
          std::vector<Picture*> refs = dpb_;
          for (Picture* q : refs)
            if (q->long_term && q->long_term_idx > max_long_term_idx_) Unmark(q);
          break;
        }
        case 5: {
          std::vector<Picture*> refs = dpb_;
          for (Picture* q : refs) Unmark(q);
          max_long_term_idx_ = -1;
          // FinishPicture reads this flag and records frame number 0 for the picture, as if it had
          // begun a new sequence.
          p->mmco5 = true;
          break;
        }
        case 6: {
          if (Picture* old = long_by_idx(static_cast<int>(std::min<uint32_t>(m.b, 1u << 20))))
            Unmark(old);
          p->long_term = true;
          p->long_term_idx = static_cast<int>(m.b);
          break;
        }
      }
    }
    if (!p->long_term) p->short_term = true;
  } else {
    SlidingWindow(max_refs, sh.frame_num, sh.sps->max_frame_num);
    p->short_term = true;
  }
  dpb_.push_back(p);
  // A stream that marks more frames than it declared loses its oldest ones.
  while (static_cast<int>(dpb_.size()) > max_refs) {
    Picture* victim = nullptr;
    for (Picture* q : dpb_)
      if (q != p && q->short_term) {
        victim = q;
        break;
      }
    // Without another short-term picture a long-term one has to go; the picture just added is
    // spared.
    if (!victim) victim = dpb_.front() != p ? dpb_.front() : dpb_.back();
    if (victim == p) break;
    Unmark(victim);
  }
}

void BaselineDecoder::FinishPicture() {
  // Calling this without a current picture does nothing, so delimiters and new slices can call it
  // freely.
  if (!cur_) return;
  Picture* p = cur_;
  const SliceHeader* last = headers_.empty() ? nullptr : headers_.back().get();
  // Conceal the macroblocks that no slice decoded.
  if (last) {
    SliceContext c;
    c.sh = const_cast<SliceHeader*>(last);
    c.pps = last->pps.get();
    c.sps = last->sps.get();
    c.pic = p;
    c.mbs = mbs_.data();
    c.width_mbs = mb_w_;
    c.height_mbs = mb_h_;
    c.qp = last->pps->init_qp + last->slice_qp_delta;
    // The first reference of a P slice is preferred, otherwise the last finished picture. It must
    // have the same size and must not be p itself, which happens when the buffer of last_ was
    // recycled for p; without one, the background colour is written.
    const Picture* ref = last_;
    if (last->slice_type == kSliceP && !last->ref_list.empty() && last->ref_list[0])
      ref = last->ref_list[0];
    if (ref == p) ref = nullptr;
    for (int a = 0; a < mb_w_ * mb_h_; ++a) {
      if (mbs_[size_t(a)].slice_num >= 0) continue;
      c.addr = a;
      c.mbx = a % mb_w_;
      c.mby = a / mb_w_;
      c.mb = &mbs_[size_t(a)];
      ConcealMacroblock(c,
                        ref && ref->width == p->width && ref->height == p->height ? ref : nullptr);
      if (!ref || ref->width != p->width || ref->height != p->height) {
        for (int y = 0; y < 16; ++y)
          std::memset(p->y + (c.mby * 16 + y) * p->stride + c.mbx * 16, bg_y_, 16);
        for (int y = 0; y < 8; ++y) {
          std::memset(p->cb + (c.mby * 8 + y) * p->CStride() + c.mbx * 8, bg_cb_, 8);
          std::memset(p->cr + (c.mby * 8 + y) * p->CStride() + c.mbx * 8, bg_cr_, 8);
        }
      }
    }
  }
  // Deblocking comes after concealment and before ExpandEdges, so the border repeats the final
  // samples that later pictures predict from.
  if (deblocking_mode == 0) DeblockPicture(*p, mbs_.data(), mb_w_, mb_h_);
  p->ExpandEdges();
  p->finished = true;
  // Cleared before the steps below, because Release refuses the current picture.
  cur_ = nullptr;
  if (last) {
    if (p->is_reference) {
      MarkReference(p, *last);
      prev_ref_frame_num_ = p->mmco5 ? 0 : p->frame_num;
      prev_ref_mmco5_ = p->mmco5;
      // After operation 5 the order counts are rebased so that the smaller one is 0: top 10 and
      // bottom 8 leave 2 for the next picture to start from.
      if (p->mmco5) prev_ref_top_poc_ = p->top_poc - std::min(p->top_poc, p->bottom_poc);
    }
    prev_mmco5_ = p->mmco5;
    prev_frame_num_ = p->mmco5 ? 0 : p->frame_num;
    prev_frame_num_offset_ = cur_frame_num_offset_;
  }
  last_ = p;
  headers_.clear();
  if (analyze_type_ == 0) {
    delayed_.push_back(p);
    // Type 0 holds back as many pictures as the stream has reference frames and sends them out in
    // decoding order. With 2 reference frames, the third finished picture pushes out the first.
    // Other types send a picture out at once.
    const size_t window = size_t(std::max(active_sps_ ? active_sps_->num_ref_frames : 1, 1));
    while (delayed_.size() > window) {
      Picture* q = delayed_.front();
      delayed_.pop_front();
      Emit(q);
    }
  } else {
    Emit(p);
  }
  // Takes effect if the picture is neither a reference nor waiting, for example when Emit has
  // already dropped it.
  Release(p);
}

// ---------------------------------------------------------------------------
// Output.

void BaselineDecoder::WriteNext(uint8_t* dst, int stride, int32_t* number) {
  // The queue must not be empty, so call this after Decode has reported a ready picture. The
  // picture is dropped after it is written, and number may be null.
  Picture* p = output_.front();
  WritePicture(*p, colour_space, dst, stride);
  if (number) *number = p->number;
  DropNext();
}

void BaselineDecoder::DropNext() {
  if (output_.empty()) return;
  Picture* p = output_.front();
  output_.pop_front();
  p->waiting_output = false;
  if (p == last_ && !p->IsRef()) {
    // Kept for concealment of the next picture until it is reused.
  }
  // The picture returns to free_ here unless it is still a reference; in that case Unmark releases
  // it later.
  Release(p);
}

// Describes the newest SPS received, which may be ahead of the one the current picture uses.
// Without an SPS the structure is still cleared, and the result is false.
bool BaselineDecoder::LatestInfo(KvH264BDecPictureInfo* info) {
  *info = KvH264BDecPictureInfo{};
  if (!latest_sps_) return false;
  FillStreamInfo(*latest_sps_, info);
  const SeiMessages sei = sei_.Take();
  FillSeiInfo(sei, info);
  return true;
}

}  // namespace zeph::h264b
