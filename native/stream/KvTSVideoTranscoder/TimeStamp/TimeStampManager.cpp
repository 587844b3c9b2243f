/*
 * Computes presentation and decoding times in 90 kHz ticks, wraps frames in PES headers and cuts
 * the result into transport packets. Video is handled by GOP: Initialize sets the base time,
 * StartGOPData moves the GOP start past the previous GOP, SetPictureData takes pictures in decode
 * order, and GetGOPTimeStamp then settles display order and repeated fields. Audio needs just a
 * running frame count. The PES and packet creators work on what they are given and share no state
 * with the time stamp managers.
 */
#include "TimeStamp/TimeStampManager.h"

#include <algorithm>
#include <cstring>

#include "Common/TSVResult.h"
#include "ESHeader/MP2VideoHeader.h"

namespace TSV_LIB {

int64_t AVCFrameDuration(uint32_t time_scale, uint32_t num_units_in_tick) {
  if (time_scale == 0 || num_units_in_tick == 0) return 0;
  // H.264 counts two ticks per frame, hence the factor 0.5: 60000 and 1001 give about 29.97 and so
  // 3003. The narrow windows absorb float rounding, and a rate between them yields 0.
  const float r = static_cast<float>(time_scale) * 0.5f / static_cast<float>(num_units_in_tick);
  const auto in = [r](float lo, float hi) { return r > lo && r < hi; };
  if (r < 14.986f) return 6006;
  if (in(14.99f, 15.01f)) return 6000;
  if (in(23.973f, 23.975f)) return 3754;
  if (in(23.99f, 24.01f)) return 3750;
  if (in(24.99f, 25.01f)) return 3600;
  if (in(29.96f, 29.98f)) return 3003;
  if (in(29.99f, 30.01f)) return 3000;
  if (in(49.99f, 50.01f)) return 1800;
  if (in(59.93f, 59.95f)) return 1502;
  if (in(59.99f, 60.01f)) return 1500;
  return 0;
}

int64_t MPEG2FrameDuration(uint8_t code) {
  // Indexed by frame_rate_code. Durations are whole ticks, so 23.976 Hz, exactly 3753.75, is
  // stored as 3754, and 59.94 Hz, exactly 1501.5, as 1502.
  static constexpr int64_t kTable[] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
  return code >= 1 && code <= 8 ? kTable[code] : 0;
}

// Ticks for 1024 samples at the rate of the index: 3 is 48 kHz, 1024 * 90000 / 48000 = 1920; 4 is
// 44.1 kHz, where 2089.8 is rounded to 2090.
int64_t AACFrameDuration(uint8_t index) {
  switch (index) {
    case 3:
      return 1920;
    case 4:
      return 2090;
    case 5:
      return 2880;
    case 6:
      return 3840;
    case 7:
      return 4180;
    case 8:
      return 5760;
    default:
      return 0;
  }
}

// Spreads the 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit.
// With prefix 2 a time of 90000 becomes 21 00 05 BF 21 in hex.
void WriteTimeStampField(uint8_t* out, uint8_t prefix, int64_t t) {
  const uint64_t v = static_cast<uint64_t>(WrapTimeStamp(t));
  out[0] = static_cast<uint8_t>((prefix << 4) | (((v >> 30) & 7) << 1) | 1);
  out[1] = static_cast<uint8_t>(v >> 22);
  out[2] = static_cast<uint8_t>((((v >> 15) & 0x7F) << 1) | 1);
  out[3] = static_cast<uint8_t>(v >> 7);
  out[4] = static_cast<uint8_t>(((v & 0x7F) << 1) | 1);
}

void CVideoTimeStampManager::Reset() {
  // -1 marks a time not set yet; Initialize and the first picture test for it.
  base_time_ = start_time = -1;
  frame_duration_ = 0;
  offset = start_offset = 0;
  gop_start_time_ = 0;
  picture_count_ = gop_count_ = half_frame_total_ = extra_fields_ = 0;
  gop_started = 0;
  stream_kind_ = 0;
  poc_type_ = 0;
  max_poc_lsb_ = 0;
  previous_lsb_ = -1;
  poc_wraps_ = 0;
  result_.clear();
  mpeg2_list_.clear();
  avc_list_.clear();
}

void CVideoTimeStampManager::Initialize(int64_t first_dts, uint16_t video_pid) {
  if (video_pid_ != 0 && video_pid != video_pid_) Reset();
  if (video_pid != 0) video_pid_ = video_pid;
  // Taken only while unset, so later calls for the same PID do not move the timeline.
  if (base_time_ == -1) base_time_ = first_dts;
}

// Duration of k fields. Half of an odd frame duration loses half a tick, which is given back when
// the fields of earlier GOPs add up to an odd number: with 3003, a single field lasts 1501 in one
// GOP and 1502 in the next, together one full frame.
int64_t CVideoTimeStampManager::HalfFrames(uint64_t k) const {
  const int64_t d = frame_duration_;
  int64_t t = d * static_cast<int64_t>(k / 2);
  if (k & 1) {
    t += d / 2;
    if ((d & 1) && (half_frame_total_ & 1)) t += 1;
  }
  return t;
}

void CVideoTimeStampManager::StartGOPData() {
  const uint64_t c = picture_count_;
  const uint64_t x = extra_fields_;
  // Uses the counts of the GOP just ended, so it must run before they are cleared: 15 pictures of
  // 3003 ticks move the start by 45045.
  gop_start_time_ = WrapTimeStamp(gop_start_time_ + frame_duration_ * static_cast<int64_t>(c) +
                                  HalfFrames(x) + offset);
  // The offset is applied once, but it is kept as long as no picture has fixed start_time.
  if (start_time != -1) offset = 0;
  picture_count_ = 0;
  mpeg2_list_.clear();
  avc_list_.clear();
  // Picture order starts afresh here, so order values compare only within one GOP.
  previous_lsb_ = 0;
  poc_wraps_ = 0;
  // Added only after HalfFrames has run, which needs the parity of the earlier GOPs.
  half_frame_total_ += x;
  extra_fields_ = 0;
  ++gop_count_;
  // This also empties the list whose reference GetGOPTimeStamp handed out.
  result_.clear();
  gop_started = 1;
}

uint64_t CVideoTimeStampManager::ExtraFields(uint8_t code) {
  switch (code) {
    case 1:
      return 1;  // MPEG-2 repeat_first_field
    case 5:
    case 6:
      return 1;
    case 7:
      return 2;
    case 8:
      return 4;
    default:
      return 0;
  }
}

// Keeps the list sorted by display order; pictures of equal order stay in the order they arrived.
void CVideoTimeStampManager::Insert(std::vector<Entry>* list, const Entry& e) {
  auto it =
      std::find_if(list->begin(), list->end(), [&](const Entry& o) { return o.order > e.order; });
  list->insert(it, e);
}

int CVideoTimeStampManager::SetPictureData(const uint8_t* picture, size_t length) {
  if (picture == nullptr || length < 4) return TSV_ERR_ARGUMENT;
  // The codec is judged from the leading start code until a frame duration is known, so an MPEG-2
  // stream has to begin with a sequence header (00 00 01 B3).
  if (frame_duration_ == 0) {
    stream_kind_ =
        (picture[0] == 0 && picture[1] == 0 && picture[2] == 1 && picture[3] == 0xB3) ? 0 : 1;
  }
  if (stream_kind_ == 0) return SetMPEG2Picture(picture, length);
  SetAVCPicture(picture, length);
  return TSV_OK;
}

int CVideoTimeStampManager::SetMPEG2Picture(const uint8_t* picture, size_t length) {
  TSV_MP2VIDEO::CGetSequenceHeaderInfo h;
  if (h.Parse(picture, length) != 0) return TSV_ERR_PARSE;
  if (frame_duration_ == 0 && h.sequence_header_read)
    frame_duration_ = MPEG2FrameDuration(h.sequence_header.frame_rate_code);
  if (!h.picture_header_read) return TSV_OK;
  const int64_t d = frame_duration_;
  const int64_t tr = h.picture_header.temporal_reference;
  const int64_t n = static_cast<int64_t>(picture_count_);
  if (start_time == -1) {
    // Chosen so that the first picture's PTS lands on the base time plus start_offset: with
    // temporal_reference 2 and 3003 ticks the start lies 9009 earlier, and the PTS below adds 9009
    // again.
    start_time = WrapTimeStamp(base_time_ + start_offset - d * (tr + 1));
    gop_start_time_ = start_time;
  }
  Entry e;
  e.decode_index = picture_count_;
  e.order = tr;
  const uint8_t type = h.picture_header.picture_coding_type;
  if (type == 1 || type == 2) {
    e.pts = WrapTimeStamp(gop_start_time_ + d * (tr + 1));
    e.dts = WrapTimeStamp(gop_start_time_ + d * n);
  } else {
    e.pts = WrapTimeStamp(gop_start_time_ + d * n);
    e.dts = -1;
  }
  if (h.picture_coding_ext_read && h.picture_coding_ext.repeat_first_field) {
    e.repeat = 1;
    ++extra_fields_;
  }
  Insert(&mpeg2_list_, e);
  // Provisional values; GetGOPTimeStamp replaces them once the repeated fields are known.
  result_.emplace_back(e.pts, e.dts);
  ++picture_count_;
  return TSV_OK;
}

int CVideoTimeStampManager::SetAVCPicture(const uint8_t* picture, size_t length) {
  const auto& nals = nal_scanner_.Parse(picture, length);
  if (nals.empty()) return TSV_OK;
  const TSV_MP4AVC::_stNalUnitInfo* sps = nal_scanner_.GetFirstSPSInfo();
  if (sps != nullptr && sps->has_sps) {
    if (frame_duration_ == 0 && sps->sps.vui.timing_info_present_flag)
      frame_duration_ = AVCFrameDuration(sps->sps.vui.time_scale, sps->sps.vui.num_units_in_tick);
    poc_type_ = static_cast<uint8_t>(sps->sps.pic_order_cnt_type);
    // The order count's low bits wrap at this value: a coded 4 means 8 bits, so 256.
    if (poc_type_ == 0)
      max_poc_lsb_ = uint64_t{1} << std::min(sps->sps.log2_max_pic_order_cnt_lsb_minus4 + 4, 32u);
  }
  const TSV_MP4AVC::_stNalUnitInfo* slice = nal_scanner_.GetFirstSliceInfo();
  // Data without a slice, such as parameter sets alone, does not count as a picture.
  if (slice == nullptr) return TSV_OK;
  if (start_time == -1) {
    start_time = WrapTimeStamp(base_time_ + start_offset);
    gop_start_time_ = start_time;
  }
  const int64_t d = frame_duration_;
  const int64_t n = static_cast<int64_t>(picture_count_);
  // With order count type 2, output order equals decoding order, so both times are the same and
  // final at once.
  if (poc_type_ == 2) {
    const int64_t t = WrapTimeStamp(gop_start_time_ + d * n);
    result_.emplace_back(t, t);
    ++picture_count_;
    return TSV_OK;
  }
  Entry e;
  e.decode_index = picture_count_;
  if (nal_scanner_.IsPicStructRead()) {
    const uint8_t ps = nal_scanner_.GetPicStruct();
    if (ExtraFields(ps) != 0 && ps >= 5) {
      e.repeat = ps;
      extra_fields_ += ExtraFields(ps);
    }
  }
  e.dts = WrapTimeStamp(gop_start_time_ + d * n);
  const int64_t b = slice->has_slice ? slice->slice.pic_order_cnt_lsb : 0;
  const int64_t m = static_cast<int64_t>(max_poc_lsb_);
  // Extends the wrapped low bits to a continuous order. With a modulus of 256, going from 250 to 4
  // is a drop of 246, at least half, so one wrap is added and the order becomes 260. A jump up by
  // more than half goes the other way and puts the picture before the wrap.
  if (previous_lsb_ >= 0 && m > 0) {
    if (b < previous_lsb_ && previous_lsb_ - b >= m / 2)
      ++poc_wraps_;
    else if (b > previous_lsb_ && b - previous_lsb_ > m / 2)
      --poc_wraps_;
  }
  e.order = b + m * poc_wraps_;
  Insert(&avc_list_, e);
  previous_lsb_ = b;
  ++picture_count_;
  return TSV_OK;
}

// Call once per GOP, after its last picture: for MPEG-2 the repeat shift is added to the stored
// PTS in place. The result is in decode order, matching the order in which pictures were passed
// in.
const std::vector<std::pair<int64_t, int64_t>>& CVideoTimeStampManager::GetGOPTimeStamp() {
  if (stream_kind_ == 1 && poc_type_ == 2) return result_;
  std::vector<Entry>& list = stream_kind_ == 0 ? mpeg2_list_ : avc_list_;
  const int64_t d = frame_duration_;
  // Display order: each picture moves by the extra fields of those shown before it.
  uint64_t k = 0;
  for (size_t pos = 0; pos < list.size(); ++pos) {
    Entry& e = list[pos];
    if (stream_kind_ == 0) {
      e.pts = WrapTimeStamp(e.pts + HalfFrames(k));
    } else {
      // One frame of delay keeps reordered pictures from being shown before decoding. Decoded as
      // I, P, B with orders 0, 4, 2, they get PTS of 1, 3 and 2 frames after the GOP start and DTS
      // of 0, 1 and 2.
      e.pts = WrapTimeStamp(gop_start_time_ + d * (static_cast<int64_t>(pos) + 1) + HalfFrames(k));
    }
    k += ExtraFields(e.repeat);
  }
  // Sorting a copy leaves the stored list in display order.
  std::vector<Entry> decode = list;
  std::sort(decode.begin(), decode.end(),
            [](const Entry& a, const Entry& b) { return a.decode_index < b.decode_index; });
  k = 0;
  result_.clear();
  for (size_t pos = 0; pos < decode.size(); ++pos) {
    Entry& e = decode[pos];
    // A DTS is delayed by the extra fields of pictures decoded before it, whereas the PTS follows
    // those displayed before it. Pictures without a DTS keep -1.
    if (e.dts != -1)
      e.dts = WrapTimeStamp(gop_start_time_ + d * static_cast<int64_t>(pos) + HalfFrames(k));
    k += ExtraFields(e.repeat);
    result_.emplace_back(e.pts, e.dts);
  }
  return result_;
}

int CAudioTimeStampManager::SetFrameData(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length < 4) return TSV_ERR_ARGUMENT;
  if (frame_duration_ == 0) {
    TSV_AAC::_stAACHeader h;
    if (h.SetData(frame, length) == 0)
      frame_duration_ = AACFrameDuration(h.sampling_frequency_index);
  }
  // Derived from the frame count and base_pts, so the position does not depend on earlier wrapped
  // results.
  pts_list.push_back(
      WrapTimeStamp(base_pts + frame_duration_ * static_cast<int64_t>(frame_count_)));
  ++frame_count_;
  return TSV_OK;
}

int CPESCreator::CreateVideoPES(const uint8_t* es, size_t length, int64_t pts, int64_t dts,
                                const uint8_t** pes, uint64_t* pes_length) {
  if (es == nullptr || length == 0 || pts < 0) return TSV_ERR_ARGUMENT;
  // PES_packet_length stays 0, which transport streams allow for video, so a picture of any size
  // fits. The header data length is 10 with or without a DTS.
  uint8_t h[19] = {0, 0, 1, 0xE0, 0, 0, 0x81, static_cast<uint8_t>(dts >= 0 ? 0xC0 : 0x80), 10};
  WriteTimeStampField(h + 9, dts >= 0 ? 3 : 2, pts);
  if (dts >= 0) {
    WriteTimeStampField(h + 14, 1, dts);
  } else {
    // Stuffing takes the place of the missing DTS, so the header is 19 bytes either way.
    std::memset(h + 14, 0xFF, 5);
  }
  if (int rc = video_.SetData(h, sizeof h, false); rc != TSV_OK) return rc;
  if (int rc = video_.SetData(es, length, true); rc != TSV_OK) return rc;
  if (pes != nullptr) *pes = video_.GetData();
  if (pes_length != nullptr) *pes_length = video_.GetUsedSize();
  return TSV_OK;
}

int CPESCreator::CreateAudioPES(const uint8_t* es, size_t length, int64_t pts, const uint8_t** pes,
                                uint64_t* pes_length) {
  if (es == nullptr || length == 0 || pts < 0) return TSV_ERR_ARGUMENT;
  if (length > 0xFFFF - 8) return TSV_ERR_ARGUMENT;  // PES_packet_length is 16 bits
  // The 8 counts what follows the length field: three header bytes and the five-byte PTS. A frame
  // of 100 bytes gives 108.
  const uint16_t pes_len = static_cast<uint16_t>(length + 8);
  uint8_t h[14] = {
      0,    0,    1, 0xC0, static_cast<uint8_t>(pes_len >> 8), static_cast<uint8_t>(pes_len),
      0x81, 0x80, 5};
  WriteTimeStampField(h + 9, 2, pts);
  if (int rc = audio_.SetData(h, sizeof h, false); rc != TSV_OK) return rc;
  if (int rc = audio_.SetData(es, length, true); rc != TSV_OK) return rc;
  if (pes != nullptr) *pes = audio_.GetData();
  if (pes_length != nullptr) *pes_length = audio_.GetUsedSize();
  return TSV_OK;
}

// Appends to the packets already held and continues their continuity count, so several PES packets
// can be queued one after another.
int CTSPacketCreator::InputData(const uint8_t* pes, size_t length) {
  if (pes == nullptr || length == 0) return TSV_OK;
  const size_t count = (length + 183) / 184;
  if (int rc = packets_.SetMemorySize(packets_.GetUsedSize() + count * 188); rc != TSV_OK)
    return rc;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t p[188];
    const size_t remaining = length - pos;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((i == 0 ? 0x40 : 0) | ((pid_ >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid_);
    if (remaining >= 184) {
      p[3] = static_cast<uint8_t>(0x10 | continuity_counter_);
      std::memcpy(p + 4, pes + pos, 184);
      pos += 184;
    } else {
      p[3] = static_cast<uint8_t>(0x30 | continuity_counter_);
      // Short data is padded through the adaptation field, because PES payload has no filler of
      // its own. Ten bytes left give a field of 173, and 4 + 1 + 173 + 10 = 188. With 183 bytes
      // left the length is 0 and its own byte is the whole padding.
      const size_t af = 183 - remaining;
      p[4] = static_cast<uint8_t>(af);
      if (af != 0) {
        p[5] = 0x00;
        // The first byte of the field holds the flags, so one less is left for stuffing.
        std::memset(p + 6, 0xFF, af - 1);
      }
      std::memcpy(p + 5 + af, pes + pos, remaining);
      pos += remaining;
    }
    continuity_counter_ = (continuity_counter_ + 1) & 0x0F;
    if (int rc = packets_.SetData(p, 188, true); rc != TSV_OK) return rc;
  }
  return TSV_OK;
}

}  // namespace TSV_LIB
