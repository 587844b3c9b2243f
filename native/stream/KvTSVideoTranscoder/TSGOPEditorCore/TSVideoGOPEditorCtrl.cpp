/*
 * Cuts a transport stream down to the GOP ranges of an edit list and joins them on a continuous
 * clock. DetectConfigure must succeed first; Transcode then feeds packets to the container and
 * gives its GOPs to ProcessGOPData, which asks GetGOPState whether to keep them. Kept GOPs have
 * their clocks moved back by the shifts gathered at the cuts, their video and audio are packetized
 * anew, and ReplaceTSPacketCalc multiplexes the parts into output_. Dropped GOPs still supply
 * tables, audio and clock values. If the input ends on a GOP that is not kept, FlushAtEnd drains
 * what is left.
 */
#include "TSGOPEditorCore/TSVideoGOPEditorCtrl.h"

#include <new>

#include "Common/TSVResult.h"
#include "platform/log/log.h"

namespace TSV_LIB {

namespace {
constexpr char kEditorTag[] = "TSVideoGOPEditor";
constexpr int64_t kEditorPcrModulus = (int64_t{1} << 33) * 300;

// The remainder of a negative number is negative in C++, so the modulus is added: -300 becomes
// kEditorPcrModulus - 300.
int64_t WrapPCR(int64_t v) {
  v %= kEditorPcrModulus;
  return v < 0 ? v + kEditorPcrModulus : v;
}
}  // namespace

// pcr must not be negative; AdjustPCRAndSubtitleTime passes it through WrapPCR first. A 33-bit
// base in 90 kHz ticks and a 9-bit extension below 300 enclose six reserved bits set to 1.
// 27000299 splits into 90000 and 299 and is written as 00 00 AF C8 7F 2B.
void SetPCRVal(int64_t pcr, uint8_t* f) {
  const int64_t base = (pcr / 300) & ((int64_t{1} << 33) - 1);
  const int64_t ext = pcr % 300;
  f[0] = uint8_t(base >> 25);
  f[1] = uint8_t(base >> 17);
  f[2] = uint8_t(base >> 9);
  f[3] = uint8_t(base >> 1);
  f[4] = uint8_t(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
  f[5] = uint8_t(ext);
}

void AdjustSubtitlePTSDTSValFromTSPacket(uint8_t* p, size_t length, int64_t shift) {
  if (length != 188 || p[0] != 0x47 || !(p[1] & 0x40) || shift == 0) return;
  size_t pos = 4;
  if (((p[3] >> 4) & 3) == 3) pos += 1 + size_t(p[4]);
  if (pos + 20 > 188) return;
  uint8_t* pes = p + pos;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xBD || !(pes[7] & 0x80)) return;
  const bool has_dts = (pes[7] & 0x40) != 0;
  const int64_t pts = CalcPTSField(pes + 9, 5);
  // The marker before the PTS is 3 when a DTS follows and 2 for a PTS alone; the DTS itself
  // carries 1. A PTS of 1000 moved back by 3000 wraps to 8589932592.
  WriteTimeStampField(pes + 9, has_dts ? 3 : 2, WrapTimeStamp(pts - shift));
  if (has_dts) {
    const int64_t dts = CalcPTSField(pes + 14, 5);
    WriteTimeStampField(pes + 14, 1, WrapTimeStamp(dts - shift));
  }
}

// Checks that the settings fit together, passes them to the container and creates the video stage.
// fixed_, which Transcode asks for, is set last, once that stage exists.
int CTSVideoGOPEditorCtrl::DetectConfigure() {
  if (!program_set_ || !edit_set_ || edit_count_ == 0) return TSV_ERR_NOT_CONFIGURED;
  if (editor_type_ == 2) {
    if (!mode_set_) return TSV_ERR_NOT_CONFIGURED;
    if (mode_ == 0) {
      if (!fullseg_set_) return TSV_ERR_NOT_CONFIGURED;
      if (fullseg_.video_profile == 2) return TSV_ERR_NOT_SUPPORTED;
      if (fullseg_.sd_limit && fullseg_.standard_size) return TSV_ERR_NOT_CONFIGURED;
    } else if (mode_ == 1 && !checkout_set_) {
      return TSV_ERR_NOT_CONFIGURED;
    }
  }
  if (program_number_ != 0)
    container_.TableManager().SetProgramNumberOrPMTPID(program_number_, false);
  container_.audio_pickup = 1;
  container_.suppress_second_audio = 0;
  container_.gap_across_pid_change = mode_;
  video_stage_.reset();
  if (mode_ != 1) return TSV_ERR_NO_MEMORY;
  video_stage_.reset(new (std::nothrow) H264RevisedTranscoder());
  if (!video_stage_) return TSV_ERR_NO_MEMORY;
  audio_[0].aac.Initialize(false);
  audio_[1].aac.Initialize(false);
  fixed_ = 1;
  return TSV_OK;
}

// Answers with bits that can combine: 1 just before the entry, 2 its first GOP, 4 inside, 8 just
// before its last, 16 its last, 32 entry not reached, 64 next entry starts right after this GOP.
// For entries 10-12 and 20-25, GOP 10 gives 2, 11 gives 12, 12 gives 16, 13 gives 32 and 19 gives
// 33; a one-GOP entry has both 2 and 16. The cursor only moves forward, so GOP numbers and entries
// must both ascend.
uint32_t CTSVideoGOPEditorCtrl::GetGOPState(uint64_t g) {
  while (cursor_ < edit_count_) {
    const _TSV_GOP_EDIT_ENTRY& e = edit_entries_[cursor_];
    const uint64_t s = e.first_gop, end = e.last_gop;
    const uint64_t n = cursor_ + 1 < edit_count_ ? edit_entries_[cursor_ + 1].first_gop : 0;
    uint32_t bits = 0;
    if (s == g + 1) bits |= 1;
    if (s == g) bits |= 2;
    if (s < g && g < end) bits |= 4;
    if (end == g + 1) bits |= 8;
    if (end == g) bits |= 16;
    if (s > g) bits |= 32;
    if (n == g + 1) bits |= 64;
    if (bits) return bits;
    ++cursor_;
  }
  return 32;
}

int CTSVideoGOPEditorCtrl::Transcode(const uint8_t* input, uint64_t length, const uint8_t** output,
                                     uint64_t* output_length, uint8_t last) {
  output_.Refresh();
  if (!fixed_) return TSV_ERR_NOT_CONFIGURED;
  if (!output || !output_length) return TSV_ERR_ARGUMENT;
  *output = nullptr;
  *output_length = 0;
  try {
    if (int r = input_.InputData(input, size_t(length), last != 0)) return r;
    const std::vector<const uint8_t*> list = input_.GetTSPacketList();
    _stGOPInformation gop;
    const std::vector<uint64_t>* offsets = nullptr;
    const std::vector<uint16_t>* private_pids = nullptr;
    if (last && list.empty()) {
      // End of input: the last GOP, the encoder's pictures and the multiplexer's packets.
      if (int r = container_.InputData(nullptr, 0, true)) return r;
      container_.GetGOPData(&gop, &offsets, &private_pids);
      if (int r = ProcessGOPData(gop, private_pids, 1)) return r;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      // The end flag goes with the final packet, so GOPs completed earlier in this loop are not
      // treated as the last.
      const uint8_t flag = (i + 1 == list.size()) ? last : 0;
      int r = container_.InputData(list[i], 188, flag != 0);
      if (r == TSV_OK) {
        container_.GetGOPData(&gop, &offsets, &private_pids);
        r = ProcessGOPData(gop, private_pids, flag);
      }
      if (r != TSV_OK) {
        // The failing packet is dropped with those before it, so the next call starts after it;
        // the output pointers stay null.
        input_.DropPackets(i + 1);
        zeph::log::writef(zeph::log::Level::Warning, kEditorTag, "edit failed: %d", r);
        return r;
      }
    }
    input_.DropPackets(list.size());
  } catch (const std::bad_alloc&) {
    return TSV_ERR_NO_MEMORY;
  }
  if (output_.GetUsedSize()) psi_sent_ = 1;
  *output = output_.GetUsedSize() ? output_.GetData() : nullptr;
  *output_length = output_.GetUsedSize();
  return TSV_OK;
}

int CTSVideoGOPEditorCtrl::FlushAtEnd(uint16_t pmt_pid) {
  const uint8_t* video = nullptr;
  uint64_t video_length = 0;
  if (video_stage_->GetCurrentPID() != 0) {
    if (int r = ProcessChangeVideoPID()) return r;
    video = video_packets_.Buffer().GetData();
    video_length = video_packets_.Buffer().GetUsedSize();
  }
  return ReplaceTSPacketCalc(pmt_pid, nullptr, 0, video, video_length, nullptr, 0, nullptr, 0, 1);
}

int CTSVideoGOPEditorCtrl::ProcessGOPData(const _stGOPInformation& gop,
                                          const std::vector<uint16_t>* private_pids, uint8_t last) {
  // A dropped last GOP still ends the output: the earlier GOPs' pictures and packets go out.
  if (!gop.gop_valid) return last ? FlushAtEnd(last_pmt_pid_) : TSV_OK;
  if (gop.system_length == 0 && !last) return TSV_OK;
  // Kept for FlushAtEnd, which may later run for an invalid last GOP and then needs an earlier
  // GOP's PMT PID.
  last_pmt_pid_ = gop.pmt_pid;
  for (uint16_t pid : {gop.video_pid, gop.audio1.pid, gop.audio1_after_change.pid, gop.audio2.pid,
                       gop.audio2_after_change.pid})
    pcr_repair_.AddPID(pid);
  _stChangeVideoInfo info{};
  info.output_stream_type = 0x1B;  // mode 1: the editor's only working mode
  if (int r = pmt_.Initialize(gop.pmt_pid, gop.video_pid, info, false)) return r;
  uint8_t pmt_changed = 0, pat_changed = 0;
  if (int r = pmt_.SetOriginalPMTData(gop.pmt_section, size_t(gop.pmt_section_length), &pmt_changed,
                                      false))
    return r;
  if (int r =
          pat_.SetOriginalPATData(gop.pat_section, size_t(gop.pat_section_length), &pat_changed))
    return r;
  const _stGOPAudioSlot* slots[2][2] = {{&gop.audio1, &gop.audio1_after_change},
                                        {&gop.audio2, &gop.audio2_after_change}};
  // Audio is stored before the GOP's state is known, so audio carried in a dropped GOP also
  // reaches the store.
  for (uint64_t i = 0; i < gop.audio_stream_count && i < 2; ++i)
    for (const _stGOPAudioSlot* s : slots[i])
      if (s->pid && s->es && s->es_length)
        if (int r = audio_store_.SetData(s->pid, i, s->first_pts, s->offset, s->es, s->es_length))
          return r;
  const uint32_t state = GetGOPState(gop.gop_number);
  // -1 was left by the last GOP of a range, so this GOP is the first after it: its clocks mark
  // where the range would have gone on.
  if (resume_pcr_ == -1) resume_pcr_ = gop.first_pcr;
  if (resume_dts_ == -1) resume_dts_ = gop.first_dts;
  if (state & 32) {
    // last_gop_end_time_ still belongs to the last kept GOP, so audio of that range which arrived
    // late can go out here.
    if (int r = ProcessAudioData(gop)) return r;
    if (last) return FlushAtEnd(gop.pmt_pid);
    return ReplaceTSPacketCalc(gop.pmt_pid, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  }
  if (state & 2) {
    // Adds the length of the cut. If a range would have gone on at DTS 900000 and the next starts
    // at 1800000, the shift grows by 900000 and the new range is written from 900000. Before the
    // first range both values compared are 0, so that range is not shifted.
    if (resume_pcr_ >= 0 && resume_pcr_ != entry_start_pcr_)
      pcr_shift_ += WrapPCR(gop.first_pcr - resume_pcr_);
    if (resume_dts_ >= 0 && resume_dts_ != entry_start_dts_)
      pts_shift_ += WrapTimeStamp(gop.first_dts - resume_dts_);
    entry_start_dts_ = gop.first_dts;
    entry_start_pcr_ = gop.first_pcr;
  }
  last_gop_end_time_ = gop.gop_end_time;
  last_pcr_ = gop.last_pcr;
  if (state & 16) {
    // -1 asks the next GOP, kept or not, to supply the clocks.
    resume_pcr_ = -1;
    resume_dts_ = -1;
  }
  if (int r = system_copy_.SetData(gop.system_packets, gop.system_length, false)) return r;
  if (pcr_shift_ != 0) AdjustPCRAndSubtitleTime(private_pids, &system_copy_);
  if (int r = ProcessAudioData(gop)) return r;
  const uint8_t *pat = nullptr, *pmt = nullptr;
  uint64_t pat_length = 0, pmt_length = 0;
  // The tables are put in front at the start and after a change; otherwise pat and pmt stay null
  // and new tables go out just where the source repeats them.
  if (!psi_sent_ || pat_changed) {
    pat_.PacketCreator().GetTSPackeData(&pat, &pat_length);
    if (int r = pat_copy_.SetData(pat, pat_length, false)) return r;
    pat = pat_length ? pat_copy_.GetData() : nullptr;
  }
  if (!psi_sent_ || pmt_changed) {
    pmt_.PacketCreator().GetTSPackeData(&pmt, &pmt_length);
    if (int r = pmt_copy_.SetData(pmt, pmt_length, false)) return r;
    pmt = pmt_length ? pmt_copy_.GetData() : nullptr;
  }
  psi_sent_ = 1;
  // The old PID's pictures must leave the stage before ProcessVideoData gives the packet creator
  // and the time manager the new PID.
  if (video_stage_->ChangePIDFlag(gop.video_pid)) {
    if (int r = ProcessChangeVideoPID()) return r;
    if (int r =
            ReplaceTSPacketCalc(gop.pmt_pid, nullptr, 0, video_packets_.Buffer().GetData(),
                                video_packets_.Buffer().GetUsedSize(), nullptr, 0, nullptr, 0, 1))
      return r;
  }
  // The end of input takes precedence; 2 tells the stage that a kept range ends while the input
  // goes on.
  const uint8_t video_last = last ? last : ((state & 16) ? 2 : 0);
  if (int r = ProcessVideoData(gop, video_last)) return r;
  if (int r = ReplaceTSPacketCalc(gop.pmt_pid, system_copy_.GetData(), system_copy_.GetUsedSize(),
                                  video_packets_.Buffer().GetData(),
                                  video_packets_.Buffer().GetUsedSize(), pat, pat_length, pmt,
                                  pmt_length, last))
    return r;
  return TSV_OK;
}

// Rewrites the packets in place. PCRs move back by pcr_shift_ in 27 MHz units, private streams by
// the same time in 90 kHz units: a shift of 270000000 is 900000 there.
void CTSVideoGOPEditorCtrl::AdjustPCRAndSubtitleTime(const std::vector<uint16_t>* private_pids,
                                                     CBufferManager* packets) {
  uint8_t* d = packets->GetData();
  for (uint64_t pos = 0; d && pos + 188 <= packets->GetUsedSize(); pos += 188) {
    uint8_t* p = d + pos;
    if (p[0] != 0x47) continue;
    const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    const uint8_t afc = (p[3] >> 4) & 3;
    if ((afc & 2) && p[4] >= 7 && (p[5] & 0x10)) {
      const int64_t base = ((int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                            (int64_t(p[9]) << 1) | (p[10] >> 7));
      const int64_t ext = ((p[10] & 1) << 8) | p[11];
      SetPCRVal(WrapPCR(base * 300 + ext - pcr_shift_), p + 6);
    }
    if (private_pids && (p[1] & 0x40))
      for (uint16_t priv : *private_pids)
        if (priv == pid) AdjustSubtitlePTSDTSValFromTSPacket(p, 188, pcr_shift_ / 300);
  }
}

// Feeds the GOP's elementary stream to the video stage and packetizes what comes out. The
// parameters are worked out anew for each GOP, since they depend on its stream type and aspect.
int CTSVideoGOPEditorCtrl::ProcessVideoData(const _stGOPInformation& gop, uint8_t last_flag) {
  _stVideoTranscodeParams params;
  if (int r = CVideoTranscodeChecker::TransformCheckoutToInnerTraconParam(
          &params, &checkout_, gop.video_stream_type == 0x1B, gop.first_aspect != 0))
    return r;
  if (int r = video_stage_->Initialize(&params, gop.video_pid, false)) return r;
  mux_.InitVideoTSPacketStream(params.output_video_type, gop.video_pid, params.video_profile,
                               params.mpeg2_level, zeph::tsv::MultiplexedH264Level(params));
  if (int r = video_stage_->InputESData(gop.video_es, gop.video_es_length, last_flag,
                                        gop.last_picture_offset))
    return r;
  video_packets_.Buffer().Refresh();
  if (gop.video_pid) video_packets_.SetPID(gop.video_pid);
  video_time_.Initialize(WrapTimeStamp(gop.first_dts - pts_shift_), gop.video_pid);
  video_time_.offset += int64_t(gop.dts_gap);
  return PacketizeTranscodedGOPs();
}

int CTSVideoGOPEditorCtrl::ProcessChangeVideoPID() {
  // No data and a last flag of 1 make the stage give up the pictures it still holds.
  if (int r = video_stage_->InputESData(nullptr, 0, 1, 0)) return r;
  video_packets_.Buffer().Refresh();
  return PacketizeTranscodedGOPs();
}

int CTSVideoGOPEditorCtrl::PacketizeTranscodedGOPs() {
  return PacketizeVideoGOPs(video_stage_.get(), &video_time_, &pes_, &video_packets_, false);
}

// Handles up to two audio streams, each with one PID before and one after a change inside the GOP.
// Both parts are fetched first, then packetized in order into one buffer.
int CTSVideoGOPEditorCtrl::ProcessAudioData(const _stGOPInformation& gop) {
  const _stGOPAudioSlot* slots[2][2] = {{&gop.audio1, &gop.audio1_after_change},
                                        {&gop.audio2, &gop.audio2_after_change}};
  for (int i = 0; i < 2 && uint64_t(i) < gop.audio_stream_count; ++i) {
    if (slots[i][0]->pid == 0 && slots[i][1]->pid == 0) continue;
    std::vector<uint8_t> part[2];
    int64_t first_pts[2] = {-1, -1};
    uint8_t channels[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const uint16_t pid = slots[i][k]->pid;
      if (pid == 0) continue;
      const uint8_t* data = nullptr;
      uint64_t length = 0;
      uint8_t past_end = 0;
      const int r =
          audio_store_.GetData(pid, uint64_t(i), last_gop_end_time_, entry_start_dts_, &data,
                               &length, &channels[k], &first_pts[k], false, &past_end);
      if (r == TSV_ERR_ARGUMENT) continue;  // nothing stored under this PID
      if (r) return r;
      if (length) part[k].assign(data, data + length);
    }
    AudioPath& path = audio_[i];
    // Called even for an empty part, since this call clears the path's old packets before the
    // second part is appended.
    if (int r = ProcessAudioDataCore(path, i == 1, slots[i][0]->pid, first_pts[0], part[0].data(),
                                     part[0].size(), channels[0], false))
      return r;
    if (!part[1].empty()) {
      // Another PID is another stream, so the AAC state starts afresh; the pts of -1 leaves the
      // time base alone.
      path.aac.Initialize(false);
      if (int r = ProcessAudioDataCore(path, i == 1, slots[i][1]->pid, -1, part[1].data(),
                                       part[1].size(), channels[1], true))
        return r;
    }
  }
  return TSV_OK;
}

int CTSVideoGOPEditorCtrl::ProcessAudioDataCore(AudioPath& path, bool second, uint16_t pid,
                                                int64_t pts, const uint8_t* data, uint64_t length,
                                                uint8_t channels, bool append) {
  const uint8_t count = mode_ == 1 ? 2 : (channels ? channels : 2);
  if (second)
    mux_.InitSecondAudioTSPacketStream(pid, count);
  else
    mux_.InitDefaultAudioTSPacketStream(pid, count);
  path.time.pts_list.clear();
  path.aac.ResetBuffer();
  if (int r = path.aac.InputESData(data, length)) return r;
  if (!append) path.packets.Buffer().Refresh();
  if (!data || length == 0) return TSV_OK;
  if (pid) path.packets.SetPID(pid);
  // Set from a PTS just while no base exists, so a later range continues the running audio clock
  // instead of jumping.
  if (path.time.base_pts < 0 && pts >= 0) path.time.base_pts = WrapTimeStamp(pts - pts_shift_);
  return PacketizeAudioFrames(&path.aac, &path.time, &pes_, &path.packets);
}

int CTSVideoGOPEditorCtrl::ReplaceTSPacketCalc(uint16_t pmt_pid, const uint8_t* system,
                                               uint64_t system_length, const uint8_t* video,
                                               uint64_t video_length, const uint8_t* pat,
                                               uint64_t pat_length, const uint8_t* pmt,
                                               uint64_t pmt_length, uint8_t last) {
  for (int i = 0; i < 2; ++i) {
    CBufferManager& in = i == 0 ? mux_.DefaultAudioInput() : mux_.SecondAudioInput();
    if (int r = in.SetData(audio_[i].packets.Buffer().GetData(),
                           audio_[i].packets.Buffer().GetUsedSize(), true))
      return r;
    // Emptied once handed over, or the next call could send the same packets again.
    audio_[i].packets.Buffer().Refresh();
  }
  if (int r = mux_.SystemInput().SetData(pat, pat_length, true)) return r;
  if (int r = mux_.SystemInput().SetData(pmt, pmt_length, true)) return r;
  for (uint64_t pos = 0; system && pos + 188 <= system_length; pos += 188) {
    const uint8_t* p = system + pos;
    const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
    const bool start = (p[1] & 0x40) != 0;
    // Source PAT and PMT packets are left out. One that starts a section is replaced by the whole
    // new table, and its continuations vanish: a PMT spread over two packets gives one new set.
    if (p[0] == 0x47 && (pid == pmt_pid || pid == 0)) {
      if (start) {
        const uint8_t* fresh = nullptr;
        uint64_t fresh_length = 0;
        if (pid == 0)
          pat_.PacketCreator().GetTSPackeData(&fresh, &fresh_length);
        else
          pmt_.PacketCreator().GetTSPackeData(&fresh, &fresh_length);
        if (int r = mux_.SystemInput().SetData(fresh, fresh_length, true)) return r;
      }
      continue;
    }
    if (int r = mux_.SystemInput().SetData(p, 188, true)) return r;
  }
  if (int r = mux_.VideoInput().SetData(video, video_length, true)) return r;
  mux_.InitSystemTSPacketStream(pmt_pid, true);
  const uint8_t* out = nullptr;
  uint64_t out_length = 0;
  if (int r = mux_.MuxData(&out, &out_length, last != 0, false, 0)) return r;
  if (int r = pcr_repair_.Apply(&out, &out_length)) return r;
  // The packetizer holds back packets short of a full unit of 32, so a call before the end may
  // give no output though the multiplexer did.
  if (source_packet_output_) {
    const uint8_t* sp = nullptr;
    uint64_t sp_length = 0;
    if (packetizer_.PacketizeData(out, out_length, &sp, &sp_length, nullptr, last != 0) != 0)
      return TSV_ERR_PACKETIZER;
    out = sp;
    out_length = sp_length;
  }
  // Appends, since one Transcode call may finish several GOPs.
  return output_.SetData(out, out_length, true);
}

}  // namespace TSV_LIB
