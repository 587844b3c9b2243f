/*
 * Splits a transport stream, packet by packet, into GOPs and keeps the bytes, time stamps and
 * attributes collected for them. InputData hands a packet to ProcessPacket, which updates the
 * tables and then picks the video, audio or system path. A video packet that starts a GOP closes
 * the current one: it is parked in pending_, and the next InputData call replays it to open the
 * new GOP. The caller therefore has to call GetGOPData after each InputData, before the replay
 * empties the buffers that the record points into.
 */
#include "GOPManager/GOPDataContainer.h"

#include <algorithm>

#include "Common/TSVResult.h"
#include "platform/log/log.h"

namespace TSV_LIB {

namespace {
constexpr size_t kPacket = 188;

// Offset of the payload in a packet, or 188 when it has none.
size_t PayloadOffset(const uint8_t* p, const _BD_TS_PACKET_INFO& info) {
  if (info.adaptation_field_control == 1) return 4;
  // Byte 4 holds the length of the adaptation field, so a length of 7 puts the payload at offset
  // 12. The clamp turns lengths of 183 and more into 188, which callers read as no payload.
  if (info.adaptation_field_control == 3) return std::min<size_t>(kPacket, 5u + p[4]);
  return kPacket;
}
}  // namespace

int64_t CalcPTSField(const uint8_t* f, size_t length) {
  if (f == nullptr || length < 5) return 0;
  // The 33 bits lie in groups of 3, 8, 7, 8 and 7, separated by marker bits that the shifts
  // remove. For example, 0x21 0x00 0x05 0xBF 0x21 gives 65536 + 24448 + 16 = 90000, one second at
  // 90 kHz.
  return (int64_t{(f[0] >> 1) & 7} << 30) | (int64_t{f[1]} << 22) | (int64_t{f[2] >> 1} << 15) |
         (int64_t{f[3]} << 7) | (f[4] >> 1);
}

CGOPDataContainer::CGOPDataContainer() { InitParams(); }

// Resets the owner's switches as well as the collected state, so they have to be set again after
// ReleaseClass. The packet and ES buffers are not touched here.
void CGOPDataContainer::InitParams() {
  table_.InitParams();
  picture_offsets_.clear();
  private_pids_.clear();
  gop_complete_ = gop_open_ = 0;
  gop_number_ = closing_starts_ = input_count_ = 0;
  // 255 lies outside the 4-bit counter range and means that no video packet has been seen, so
  // ProcessVideo has nothing to compare the first one with.
  last_cc_ = 255;
  cc_check_ = discontinuity_ = overflow_ = 0;
  dropped_gops_ = 0;
  // Durations are in 90 kHz ticks: 3003 is one frame at 29.97 Hz.
  frame_duration_ = 3003;
  is_59_94hz_ = 0;
  expected_next_dts_ = -1;
  previous_video_pid_ = 0;
  extra_halves_ = 0;
  previous_height_ = previous_width_ = 0;
  first_aspect_known_ = first_aspect_ = previous_aspect_ = 0;
  aspect_changed_collect_ = aspect_changed_report_ = 0;
  resolution_changed_collect_ = resolution_changed_report_ = 0;
  first_pts_ = first_dts_ = 0;
  picture_count_ = 0;
  first_pcr_ = last_pcr_ = -1;
  video_pid_ = 0;
  video_stream_type_ = 0;
  height_ = width_ = 0;
  wide_ = progressive_ = 0;
  vbv_size_ = last_picture_offset_ = 0;
  end_time_ = -1;
  audio_pickup = suppress_second_audio = 0;
  gap_across_pid_change = 0;
  for (AudioSlot& s : audio_) {
    s.first_pts = -1;
    s.offset = 0;
    s.pid = 0;
  }
}

void CGOPDataContainer::ReleaseClass() {
  table_.ReleaseClass();
  for (CBufferManager* b :
       {&system_, &pending_, &video_es_, &latest_pat_, &latest_pmt_, &gop_pat_, &gop_pmt_})
    b->ClearMem();
  for (AudioSlot& s : audio_) s.es.ClearMem();
  InitParams();
}

// The table buffers are left out of the sum because ProcessPacket bounds them separately, at 64
// packets.
uint64_t CGOPDataContainer::HeldBytes() const {
  uint64_t n = system_.GetUsedSize() + video_es_.GetUsedSize();
  for (const AudioSlot& s : audio_) n += s.es.GetUsedSize();
  return n;
}

int CGOPDataContainer::AppendSystem(const uint8_t* packet) {
  // After an overflow, packets are accepted but not kept until OpenGOP clears the flag.
  if (overflow_) return TSV_OK;
  if (int rc = AppendGrowing(system_, packet, kPacket); rc != TSV_OK) return rc;
  if (system_.GetUsedSize() > kMaxHeldBytes && !gop_open_) {
    // Input without any GOP start: keep only the newer half.
    const uint64_t drop = (system_.GetUsedSize() / kPacket / 2) * kPacket;
    // The argument is the number of leading bytes to discard, not the size to keep. The limit is
    // first passed at 356963 packets, of which 178481 are dropped; counting in whole packets keeps
    // the buffer aligned to 188 bytes.
    system_.SetUsedDataSize(drop);
  }
  return TSV_OK;
}

int CGOPDataContainer::InputData(const uint8_t* packet, size_t length, bool last) {
  ++input_count_;
  if (pending_.GetUsedSize() == kPacket) {
    // This has to happen before the replay: ProcessVideo takes a non-empty system_ as something
    // still to be closed and would park the same packet again.
    system_.Refresh();
    uint8_t replay[kPacket];
    // Copying the packet out lets pending_ be emptied before the new packet is processed, which
    // may itself be a GOP start that needs parking.
    std::copy(pending_.GetData(), pending_.GetData() + kPacket, replay);
    pending_.Refresh();
    if (int rc = ProcessPacket(replay, false); rc != TSV_OK) return rc;
  }
  if (packet != nullptr && length == kPacket) {
    if (int rc = ProcessPacket(packet, last); rc != TSV_OK) return rc;
  }
  // At the end of input no further start arrives to close the open GOP, so it is marked complete
  // here. If the last packet was itself a GOP start, this call yields the GOP before it, and one
  // more call with length 0 and last set replays the parked packet and yields the final GOP.
  if (last && closing_starts_ >= 1) gop_complete_ = 1;
  return TSV_OK;
}

int CGOPDataContainer::ProcessPacket(const uint8_t* packet, bool last) {
  _BD_TS_PACKET_INFO info;
  if (!info.SetData(packet, kPacket)) return TSV_ERR_PARSE;
  // A damaged packet is skipped before its counter is noted. On the video PID the next packet then
  // looks like a jump, for example from 4 to 6, and marks the open GOP as broken.
  if (info.transport_error_indicator) return TSV_OK;
  if (info.IsExistAdaptationField() && info.PCR_flag) {
    if (first_pcr_ < 0) first_pcr_ = info.PCR;
    last_pcr_ = info.PCR;
  }
  const uint16_t pid = info.PID;
  // The tables come first because the PID tests below depend on them.
  if (table_.SetData(pid, packet, kPacket) != TSV_OK) return TSV_ERR_PARSE;

  // The latest PAT and PMT packets, kept whole.
  CBufferManager* psi = table_.IsPATPID(pid)   ? &latest_pat_
                        : table_.IsPMTPID(pid) ? &latest_pmt_
                                               : nullptr;
  // A unit start replaces the held copy, and later packets are appended only when such a start is
  // held. The bound of 64 packets stops a table that never ends from growing the copy. These
  // packets still go on to the system path below.
  if (psi != nullptr) {
    if (info.payload_unit_start_indicator) {
      if (int rc = psi->SetData(packet, kPacket, false); rc != TSV_OK) return rc;
    } else if (psi->GetUsedSize() != 0 && psi->GetUsedSize() < 64 * kPacket) {
      if (int rc = psi->SetData(packet, kPacket, true); rc != TSV_OK) return rc;
    }
  }
  uint8_t type = 0;
  // Stream type 0x06 is PES private data. Each PID is listed once and stays listed across GOPs
  // until InitParams.
  if (table_.IsElementaryPID(pid, &type) && type == 0x06 &&
      std::find(private_pids_.begin(), private_pids_.end(), pid) == private_pids_.end())
    private_pids_.push_back(pid);

  if (table_.IsDefaultVideoPID(pid, &type)) return ProcessVideo(packet, info, type);
  // With pickup off, audio packets fall through and are kept whole among the system packets.
  if (audio_pickup) {
    if (table_.IsDefaultAACPID(pid, &type))
      return ProcessAudio(packet, info, &audio_[0], &audio_[1]);
    if (table_.IsSecondAACPID(pid, &type))
      return ProcessAudio(packet, info, &audio_[2], &audio_[3]);
  }
  (void)last;
  return AppendSystem(packet);
}

void CGOPDataContainer::SetSize(int16_t height, int16_t width) {
  // A previous size of 0 by 0 means not known, so the first real size is not reported as a change.
  if ((previous_height_ != 0 || previous_width_ != 0) &&
      (previous_height_ != height || previous_width_ != width))
    resolution_changed_collect_ = 1;
  previous_height_ = height;
  previous_width_ = width;
  height_ = height;
  width_ = width;
}

void CGOPDataContainer::NoteAspect(uint8_t wide) {
  if (!first_aspect_known_) {
    first_aspect_known_ = 1;
    first_aspect_ = wide;
  } else if (wide != previous_aspect_) {
    aspect_changed_collect_ = 1;
  }
  previous_aspect_ = wide;
}

void CGOPDataContainer::SetAVCAttributes(const TSV_MP4AVC::_stSPS& sps) {
  const uint32_t h = sps.pic_height_in_map_units_minus1;
  int16_t height = 0;
  // Map units are 16 lines high in frame-only streams and 32 otherwise: (44 + 1) * 16 = 720 and
  // (14 + 1) * 32 = 480. The 1080 forms are coded as 1088 lines, (67 + 1) * 16 or (33 + 1) * 32.
  // Sizes not listed become 0.
  if (sps.frame_mbs_only_flag) {
    height = h == 29 ? 480 : h == 44 ? 720 : h == 67 ? 1080 : 0;
  } else {
    height = h == 14 ? 480 : h == 17 ? 576 : h == 33 ? 1080 : 0;
  }
  const uint32_t w = sps.pic_width_in_mbs_minus1;
  const int16_t width = w == 29    ? 480
                        : w == 44  ? 720
                        : w == 79  ? 1280
                        : w == 89  ? 1440
                        : w == 119 ? 1920
                                   : 0;
  SetSize(height, width);
  if (!sps.vui_parameters_present_flag) return;
  wide_ = static_cast<uint8_t>(sps.IsBDAV16_9());
  progressive_ = sps.frame_mbs_only_flag;
  NoteAspect(wide_);
  const auto& vui = sps.vui;
  if (vui.timing_info_present_flag && vui.num_units_in_tick != 0) {
    is_59_94hz_ = 0;
    // The time scale counts fields, hence the half: 120000 over 1001 gives about 59.94 frames per
    // second, or 1502 ticks each after rounding. A small window is tested because the quotient has
    // no exact float value.
    const float rate =
        static_cast<float>(vui.time_scale) * 0.5f / static_cast<float>(vui.num_units_in_tick);
    if (rate > 59.93f && rate < 59.95f) {
      frame_duration_ = 1502;
      is_59_94hz_ = 1;
    }
  }
}

void CGOPDataContainer::SetMPEG2Attributes(const TSV_MP2VIDEO::CGetSequenceHeaderInfo& h) {
  const auto& sh = h.sequence_header;
  is_59_94hz_ = 0;
  if (sh.frame_rate_code == 7) {
    frame_duration_ = 1502;
    is_59_94hz_ = 1;
  }
  // The header counts the buffer in units of 16384 bits, so a value of 112 means 229376 bytes.
  vbv_size_ = uint64_t{sh.vbv_buffer_size_value} * 2048;
  SetSize(static_cast<int16_t>(sh.vertical_size_value),
          static_cast<int16_t>(sh.horizontal_size_value));
  // Code 2 is 4:3; any other code is taken as wide unless the display extension below says
  // otherwise.
  uint8_t wide = sh.aspect_ratio_information != 2 ? 1 : 0;
  if (h.sequence_disp_ext_read) {
    const uint16_t w = sh.horizontal_size_value;
    if (w == 480 || w == 544 || w == 720) {
      // The display size can reveal the real shape. If 360 of 480 lines show a 16:9 area, the full
      // frame is 16:9 * 3/4 = 4:3; if 540 of 720 columns show a 4:3 area, the full frame is 4:3 /
      // (3/4) = 16:9.
      if (wide && h.sequence_disp_ext.display_vertical_size == 360)
        wide = 0;
      else if (!wide && h.sequence_disp_ext.display_horizontal_size == 540)
        wide = 1;
    } else if (w == 1280 || w == 1440 || w == 1920) {
      wide = 1;
    }
  }
  wide_ = wide;
  progressive_ = h.sequence_ext_read ? h.sequence_ext.progressive_sequence : 0;
  NoteAspect(wide_);
}

// Reads what the first packet of a video PES reveals: time stamps, whether a GOP starts, and how
// long the picture lasts. Only the ES bytes inside this one packet are examined. A parked packet
// passes through twice, and the second pass finds the same size and aspect, so it raises no new
// change flag.
CGOPDataContainer::PesStart CGOPDataContainer::ParseVideoTSPacket(const uint8_t* p,
                                                                  const _BD_TS_PACKET_INFO& info) {
  PesStart r;
  if (!info.payload_unit_start_indicator) return r;
  const size_t off = PayloadOffset(p, info);
  // A PES start holds at least the fixed part of its header; a short first packet (a large
  // adaptation field) still starts a picture.
  if (off + 9 > kPacket) return r;
  const uint8_t* pes = p + off;
  const size_t n = kPacket - off;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < 0xE0 || pes[3] > 0xEF) return r;
  r.is_start = true;
  const uint8_t flags = pes[7] >> 6;
  if (flags & 2) r.pts = CalcPTSField(pes + 9, n - 9);
  // Flag value 3 means both stamps are present. With a PTS alone, decoding and presentation
  // coincide, so the PTS serves as DTS.
  r.dts = flags == 3 ? CalcPTSField(pes + 14, n >= 14 ? n - 14 : 0) : r.pts;
  r.duration = frame_duration_;
  const size_t es_at = 9u + pes[8];
  // When the PES header fills the packet, the start still counts as a picture, but it cannot be
  // recognised as a GOP start.
  if (es_at >= n) return r;
  const uint8_t* es = pes + es_at;
  const size_t es_len = n - es_at;
  if (table_.IsH264Stream()) {
    size_t z = 0;
    while (z < es_len && z < 4 && es[z] == 0) ++z;
    r.gop_start = z >= 2 && z + 2 < es_len && es[z] == 1 && es[z + 1] == 0x09 && es[z + 2] < 32;
    nal_scanner_.Parse(es, es_len);
    if (nal_scanner_.IsPicStructRead()) {
      // Values 5 and 6 show three fields, 7 shows the frame twice and 8 three times, which makes
      // 1, 2 and 4 half frames beyond the normal two.
      switch (nal_scanner_.GetPicStruct()) {
        case 5:
        case 6:
          r.extra_halves = 1;
          break;
        case 7:
          r.extra_halves = 2;
          break;
        case 8:
          r.extra_halves = 4;
          break;
        default:
          break;
      }
    }
    if (r.gop_start) {
      const TSV_MP4AVC::_stNalUnitInfo* sps = nal_scanner_.GetFirstSPSInfo();
      if (sps != nullptr && sps->has_sps) SetAVCAttributes(sps->sps);
    }
  } else {
    r.gop_start = es_len >= 4 && es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3;
    if (mp2_header_.Parse(es, es_len) == 0) {
      if (mp2_header_.picture_coding_ext_read && mp2_header_.picture_coding_ext.repeat_first_field)
        r.extra_halves = 1;
      if (r.gop_start && mp2_header_.sequence_header_read) SetMPEG2Attributes(mp2_header_);
    }
  }
  // Computed again because the attribute setters above may have changed frame_duration_. With 3003
  // and one extra half the result is 3003 + 1501 = 4504.
  r.duration = frame_duration_ + (frame_duration_ / 2) * static_cast<int64_t>(r.extra_halves);
  return r;
}

// Starts a new GOP with its first picture already counted at offset 0; ProcessVideo then adds one
// offset per further picture. The table packets are copied so that a PAT or PMT arriving during
// the GOP does not alter what is reported for it.
int CGOPDataContainer::OpenGOP(const PesStart& pes, uint16_t pid, uint8_t stream_type) {
  if (int rc = gop_pat_.SetData(latest_pat_.GetData(), latest_pat_.GetUsedSize(), false); rc != 0)
    return rc;
  if (latest_pat_.GetUsedSize() == 0) gop_pat_.Refresh();
  if (int rc = gop_pmt_.SetData(latest_pmt_.GetData(), latest_pmt_.GetUsedSize(), false); rc != 0)
    return rc;
  if (latest_pmt_.GetUsedSize() == 0) gop_pmt_.Refresh();
  gop_complete_ = 0;
  first_pts_ = pes.pts;
  first_dts_ = pes.dts;
  end_time_ = pes.dts >= 0 ? pes.dts + pes.duration : -1;
  picture_count_ = 1;
  gop_open_ = 1;
  first_pcr_ = last_pcr_ = -1;
  video_pid_ = pid;
  video_stream_type_ = stream_type;
  wide_ = progressive_ = 0;
  height_ = width_ = 0;
  video_es_.Refresh();
  picture_offsets_.assign(1, 0);
  last_picture_offset_ = 0;
  for (AudioSlot& s : audio_) {
    s.first_pts = -1;
    s.offset = 0;
    s.pid = 0;
    s.es.Refresh();
  }
  cc_check_ = 1;
  discontinuity_ = 0;
  overflow_ = 0;
  extra_halves_ = pes.extra_halves;
  return TSV_OK;
}

int CGOPDataContainer::ProcessVideo(const uint8_t* p, const _BD_TS_PACKET_INFO& info,
                                    uint8_t stream_type) {
  if (gop_open_ && cc_check_ && info.PID == video_pid_ && last_cc_ <= 15) {
    const uint8_t afc = info.adaptation_field_control;
    // A packet with only an adaptation field repeats the previous counter; one with payload
    // advances it modulo 16, so 15 is followed by 0.
    const uint8_t want = (afc == 2) ? last_cc_ : static_cast<uint8_t>((last_cc_ + 1) & 0x0F);
    if ((afc == 1 || afc == 3 || afc == 2) && info.continuity_counter != want) discontinuity_ = 1;
  }
  last_cc_ = info.continuity_counter;

  const PesStart pes = ParseVideoTSPacket(p, info);
  if (pes.is_start && !pes.gop_start) {
    if (pes.dts >= 0) end_time_ = pes.dts + pes.duration;
    // The offset is taken before this packet's bytes are appended, so it points at the first byte
    // of the new picture.
    picture_offsets_.push_back(video_es_.GetUsedSize());
    last_picture_offset_ = video_es_.GetUsedSize();
    ++picture_count_;
    extra_halves_ += pes.extra_halves;
  }
  if (pes.gop_start) {
    // Before the first GOP this branch also runs when table packets have been collected.
    // gop_complete_ is then set with no GOP open, GetGOPData returns an empty record, and the next
    // InputData call discards those packets.
    if (system_.GetUsedSize() != 0) {
      if (int rc = pending_.SetData(p, kPacket, false); rc != TSV_OK) return rc;
      ++closing_starts_;
      gop_complete_ = 1;
      // The replayed packet would be compared with its own counter, so checking stays off until
      // OpenGOP turns it on again.
      cc_check_ = 0;
      return TSV_OK;
    }
    if (int rc = OpenGOP(pes, info.PID, stream_type); rc != TSV_OK) return rc;
  }
  if (gop_complete_) return TSV_OK;
  // The packet's video ES bytes.
  const size_t off = PayloadOffset(p, info);
  if (off < kPacket && !overflow_) {
    size_t from = off;
    bool take = true;
    if (info.payload_unit_start_indicator) {
      const uint8_t* pes_h = p + off;
      const size_t n = kPacket - off;
      // At a unit start the PES header is stripped, and bytes are taken only if some follow it in
      // this packet.
      take = n >= 9 && pes_h[0] == 0 && pes_h[1] == 0 && pes_h[2] == 1 && pes_h[3] >= 0xE0 &&
             pes_h[3] <= 0xEF && 9u + pes_h[8] < n;
      from = off + 9u + (n >= 9 ? pes_h[8] : 0);
    }
    if (take && from < kPacket) {
      if (int rc = AppendGrowing(video_es_, p + from, kPacket - from); rc != TSV_OK) return rc;
    }
  }
  // A packet that carries a PCR is also kept whole, so the clock stays in the system packets
  // although the video payload is stored separately.
  if (info.IsExistAdaptationField() && info.PCR_flag) {
    if (int rc = AppendSystem(p); rc != TSV_OK) return rc;
  }
  if (HeldBytes() > kMaxHeldBytes) {
    if (gop_open_) {
      // A GOP that never ends: drop it rather than hold the stream.
      discontinuity_ = 1;
      overflow_ = 1;
      video_es_.Refresh();
      system_.Refresh();
      for (AudioSlot& s : audio_) s.es.Refresh();
    } else {
      video_es_.Refresh();
    }
  }
  return TSV_OK;
}

int CGOPDataContainer::ProcessAudio(const uint8_t* p, const _BD_TS_PACKET_INFO& info,
                                    AudioSlot* first, AudioSlot* second) {
  AudioSlot* slot = nullptr;
  // PID 0 marks a free slot. If a GOP begins with PID 0x111 and changes to 0x112, the first fills
  // one slot and the second the other. OpenGOP frees the slots, so the choice is made anew for
  // each GOP.
  if (first->pid == 0 || first->pid == info.PID) {
    slot = first;
  } else if (second->pid == 0 || second->pid == info.PID) {
    slot = second;
  } else {
    return TSV_OK;  // a third PID is not collected
  }
  slot->pid = info.PID;
  if (overflow_) return TSV_OK;
  const size_t off = PayloadOffset(p, info);
  if (off < kPacket) {
    size_t from = off;
    bool take = true;
    if (info.payload_unit_start_indicator) {
      const uint8_t* pes = p + off;
      const size_t n = kPacket - off;
      take = n >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] >= 0xC0 &&
             pes[3] <= 0xDF && 9u + pes[8] < n;
      if (take && (pes[7] & 0x80) && slot->first_pts < 0 && n >= 14) {
        slot->first_pts = CalcPTSField(pes + 9, n - 9);
        // The offset counts the bytes ahead of the first time-stamped PES. If 300 bytes of an
        // earlier PES came first, the stamp applies from byte 300.
        slot->offset = slot->es.GetUsedSize();
      }
      from = off + 9u + (n >= 9 ? pes[8] : 0);
    }
    if (take && from < kPacket) {
      if (int rc = AppendGrowing(slot->es, p + from, kPacket - from); rc != TSV_OK) return rc;
    }
  }
  if (info.IsExistAdaptationField() && info.PCR_flag) return AppendSystem(p);
  return TSV_OK;
}

// Hands out pointers into the container's own buffers, so they have to be used before the next
// InputData or ReleaseClass call. The return value does not tell whether a GOP was ready;
// gop_valid does. The two optional outputs are written only together with a valid record.
int CGOPDataContainer::GetGOPData(_stGOPInformation* gop, const std::vector<uint64_t>** offsets,
                                  const std::vector<uint16_t>** private_pids) {
  if (gop == nullptr) return TSV_OK;
  *gop = _stGOPInformation{};
  if (!gop_complete_) return TSV_OK;
  if (!gop_open_) {
    gop_complete_ = 0;
    return TSV_OK;
  }
  // A dropped GOP uses up no number and leaves expected_next_dts_ alone, so the time it covered
  // shows up in dts_gap of the next GOP reported.
  if (discontinuity_) {
    // A broken GOP goes whole, audio and captions with it, so the streams stay aligned.
    gop_complete_ = 0;
    discontinuity_ = 0;
    ++dropped_gops_;
    zeph::log::writef(zeph::log::Level::Warning, "CGOPDataContainer",
                      "GOP at DTS %lld dropped (%s), %llu dropped so far",
                      static_cast<long long>(first_dts_),
                      overflow_ ? "held-bytes limit" : "video continuity error",
                      static_cast<unsigned long long>(dropped_gops_));
    return TSV_OK;
  }
  gop->gop_number = gop_number_++;
  gop->system_packets = system_.GetData();
  gop->system_length = system_.GetUsedSize();
  gop->gop_valid = 1;
  gop->first_pts = first_pts_;
  gop->first_dts = first_dts_;
  gop->picture_count = picture_count_;
  gop->first_pcr = first_pcr_;
  gop->last_pcr = last_pcr_;
  gop->video_pid = video_pid_;
  gop->video_stream_type = video_stream_type_;
  gop->video_es = video_es_.GetData();
  gop->video_es_length = video_es_.GetUsedSize();
  gop->height = height_;
  gop->width = width_;
  gop->wide = wide_;
  gop->first_aspect = first_aspect_;
  gop->aspect_changed = aspect_changed_report_;
  // Change flags lag by one GOP. The start packet of the next GOP has been parsed by the time this
  // one is reported, so a change seen there is held back for the next record.
  aspect_changed_report_ = aspect_changed_collect_;
  aspect_changed_collect_ = 0;
  gop->resolution_changed = resolution_changed_report_;
  resolution_changed_report_ = resolution_changed_collect_;
  resolution_changed_collect_ = 0;
  gop->progressive = progressive_;
  gop->vbv_size = vbv_size_;
  gop->last_picture_offset = last_picture_offset_;
  gop->gop_end_time = end_time_;
  gop->is_59_94hz = is_59_94hz_;
  const auto fill = [](const AudioSlot& s, _stGOPAudioSlot* out) {
    out->first_pts = s.first_pts;
    out->offset = s.offset;
    out->pid = s.pid;
    out->es = s.es.GetData();
    out->es_length = s.es.GetUsedSize();
  };
  fill(audio_[0], &gop->audio1);
  fill(audio_[1], &gop->audio1_after_change);
  fill(audio_[2], &gop->audio2);
  fill(audio_[3], &gop->audio2_after_change);
  gop->audio_stream_count = audio_pickup ? 1 : 0;
  if (audio_pickup && audio_[2].pid != 0 && suppress_second_audio == 0) gop->audio_stream_count = 2;
  gop->pat_packets = gop_pat_.GetData();
  gop->pat_length = gop_pat_.GetUsedSize();
  gop->pmt_pid = table_.GetPMTPID();
  gop->pmt_section = table_.GetLastPMTSection().GetData();
  gop->pmt_section_length = table_.GetLastPMTSection().GetUsedSize();
  gop->pat_section = table_.GetLastPATSection().GetData();
  gop->pat_section_length = table_.GetLastPATSection().GetUsedSize();
  gop->pcr_pid = table_.GetPCRPID();
  if (expected_next_dts_ >= 0) {
    // With a first DTS of 90000 and 15 pictures of 3003 ticks, the next GOP is expected at 135045;
    // if it starts at 141051 the gap is 6006, two frames. Differences below one frame are ignored,
    // and so is a gap across a video PID change unless the owner's switch allows it.
    const int64_t gap = first_dts_ - expected_next_dts_;
    if (gap > 0 && gap >= frame_duration_ &&
        (previous_video_pid_ == 0 || previous_video_pid_ == video_pid_ || gap_across_pid_change))
      gop->dts_gap = static_cast<uint64_t>(gap);
  }
  previous_video_pid_ = video_pid_;
  // A GOP ended by the end of input is reported once: nothing is open after it.
  if (pending_.GetUsedSize() == 0) gop_open_ = 0;
  gop_complete_ = 0;
  discontinuity_ = 0;
  expected_next_dts_ = first_dts_ + frame_duration_ * static_cast<int64_t>(picture_count_) +
                       (frame_duration_ / 2) * static_cast<int64_t>(extra_halves_);
  if (offsets != nullptr) *offsets = &picture_offsets_;
  if (private_pids != nullptr) *private_pids = &private_pids_;
  return TSV_OK;
}

}  // namespace TSV_LIB
