/*
 * Splits an SEI unit into messages and keeps the latest buffering period, picture timing and
 * pan-scan message until they are taken. Parse reads type and size, lets ParsePayload decode the
 * body, then moves to the end the size announced. Several field widths come from a sequence
 * parameter set, so the set must be known before the message that depends on it. A message is
 * built aside and replaces the held one only once it has been read without error.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/sei.h"

namespace zeph::h264b {
namespace {

// Splits widths above 16 into two reads, high part first: 24 bits are read as 8 and then 16.
uint32_t GetLong(BitReader& r, int bits) {
  if (bits <= 16) return r.Get(bits);
  const uint32_t hi = r.Get(bits - 16);
  return (hi << 16) | r.Get(16);
}

}  // namespace

int SeiManager::Parse(BitReader& r) {
  // Messages of earlier SEI units of the same access unit stay held: a later
  // message of the same kind replaces its predecessor.
  do {
    // Type and size are sums of bytes, where 255 means that another byte follows: 255, 255, 4
    // gives 514.
    int type = 0;
    uint32_t b;
    while ((b = r.Get(8)) == 255) type += 255;
    type += static_cast<int>(b);
    if (r.Failed()) return kReadError;
    uint32_t size = 0;
    while ((b = r.Get(8)) == 255) size += 255;
    size += b;
    // Data that ends within the size ends the unit without an error, and messages already held
    // stay.
    if (r.Failed()) return kOk;
    if (size > r.BitsLeft() / 8) return kRefused;
    const size_t end = r.Position() + size * 8;
    const int rc = ParsePayload(r, type, size);
    if (rc) return rc;
    // Continue at the end of the payload whatever the message read.
    if (r.Position() < end) r.Skip(static_cast<int>(end - r.Position()));
    // Reached with another position if the message read past its announced size or the skip fell
    // short.
    if (r.Position() != end) return kRefused;
  } while (r.MoreRbspData());
  return kOk;
}

int SeiManager::ParsePayload(BitReader& r, int type, uint32_t size) {
  switch (type) {
    case 0: {
      auto bp = std::make_unique<BufferingPeriod>();
      const uint32_t id = r.Ue();
      // The range is checked before the lookup, so by_id_ is called with 0 to 31 only.
      const Sps* sps = id <= 31 ? by_id_(static_cast<int>(id)) : nullptr;
      if (!sps) return kRefused;
      bp->sps_id = static_cast<int>(id);
      if (sps->vui) {
        for (const Hrd* h : {sps->vui->nal_hrd.get(), sps->vui->vcl_hrd.get()}) {
          if (!h) continue;
          for (int i = 0; i < h->cpb_cnt; ++i) {
            // Each buffer sends a delay and an offset of the same width. Both are dropped; reading
            // them shows whether the payload is complete.
            GetLong(r, h->initial_cpb_removal_delay_length);
            GetLong(r, h->initial_cpb_removal_delay_length);
          }
        }
      }
      if (r.Failed()) return kRefused;
      held_.buffering_period = std::move(bp);
      return kOk;
    }
    case 1: {
      // Picture timing names no parameter set, so the latest one supplies the widths.
      const Sps* sps = latest_();
      if (!sps) return kRefused;
      auto pt = std::make_unique<PictureTiming>();
      const Vui* vui = sps->vui.get();
      if (vui) {
        const Hrd* h = vui->DelayHrd();
        if (vui->cpb_dpb_delays_present && h) {
          pt->cpb_removal_delay = GetLong(r, h->cpb_removal_delay_length);
          pt->dpb_output_delay = GetLong(r, h->dpb_output_delay_length);
        }
        if (vui->pic_struct_present) {
          pt->pic_struct = static_cast<int>(r.Get(4));
          // Only 0, a whole frame, is accepted, so there is a single clock timestamp to read.
          if (pt->pic_struct != 0) return kRefused;
          if (r.Flag()) {  // clock_timestamp_flag
            r.Get(2);
            r.Get(1);
            r.Get(5);
            const bool full = r.Flag();
            r.Get(1);
            r.Get(1);
            r.Get(8);
            if (full) {
              r.Get(6);
              r.Get(6);
              r.Get(5);
            } else if (r.Flag()) {
              if (r.Get(6) > 59) return kRefused;
              if (r.Flag()) {
                if (r.Get(6) > 59) return kRefused;
                // The && keeps the hours from being read when their flag is clear.
                if (r.Flag() && r.Get(5) > 23) return kRefused;
              }
            }
            if (h && h->time_offset_length > 0) GetLong(r, h->time_offset_length);
          }
        }
      }
      if (r.Failed()) return kRefused;
      held_.picture_timing = std::move(pt);
      return kOk;
    }
    case 2: {
      auto ps = std::make_unique<PanScanRect>();
      ps->id = static_cast<int>(r.Ue());
      ps->cancel = r.Flag() ? 1 : 0;
      if (!ps->cancel) {
        // The count is coded minus one, so 0 means exactly one rectangle.
        if (r.Ue() != 0) return kRefused;
        ps->left = r.Se();
        ps->right = r.Se();
        ps->top = r.Se();
        ps->bottom = r.Se();
        ps->repetition_period = static_cast<int>(r.Ue());
      }
      if (r.Failed()) return kRefused;
      held_.pan_scan = std::move(ps);
      return kOk;
    }
    default:
      r.Skip(static_cast<int>(size * 8));
      return kOk;
  }
}

}  // namespace zeph::h264b
