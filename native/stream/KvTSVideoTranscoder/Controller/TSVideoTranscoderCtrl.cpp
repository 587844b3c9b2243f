/*
 * Drives the transcoding of a transport stream one GOP at a time. SetConfigure collects the
 * settings and DetectConfigure fixes them; before that Transcode refuses to run. Transcode feeds
 * whole packets to the container stage, and for each GOP that comes out ProcessGOPData updates the
 * PMT, has the video (in mode 1 also the audio) made anew, and lets ReplaceTSPacketCalc multiplex
 * the result with the source's system packets into output_. The stages keep state from GOP to GOP,
 * so a change of video PID or the end of the stream first drains the video stage.
 */
#include "Controller/TSVideoTranscoderCtrl.h"

#include <cstring>
#include <new>

#include "Common/TSVResult.h"
#include "platform/log/log.h"

namespace TSV_LIB {

namespace {
constexpr char kTag[] = "TSVideoTranscoder";

// Without the sync byte it returns false and leaves the outputs untouched. Example: p[1] = 0x41
// and p[2] = 0x00 give PID 0x100 with the start flag set.
bool ParseHeader(const uint8_t* p, uint16_t* pid, bool* start, uint8_t* afc) {
  if (p[0] != 0x47) return false;
  *pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
  *start = (p[1] & 0x40) != 0;
  *afc = (p[3] >> 4) & 3;
  return true;
}
}  // namespace

// ---- settings ----

void CTSVideoTranscoderCtrlBase::InitParams() {
  program_set_ = 0;
  program_number_ = 0;
  mode_set_ = 0;
  mode_ = 0;
  fullseg_set_ = 0;
  fullseg_ = {};
  checkout_set_ = 0;
  checkout_ = {};
  edit_set_ = 0;
  edit_count_ = 0;
  edit_entries_.reset();
  packet_format_set_ = 0;
  source_packet_output_ = 0;
  value100_set_ = 0;
  value100_ = 0;
  // Opens the settings again: while this is 1, SetConfigure changes nothing.
  fixed_ = 0;
}

int CTSVideoTranscoderCtrlBase::SetConfigure(int32_t kind, uint64_t value, uint64_t) {
  // Settings that come after DetectConfigure are ignored, yet reported as success.
  if (fixed_) return TSV_OK;
  switch (kind) {
    case 1:
      return TSV_ERR_NOT_SUPPORTED;
    case 2:
      // Only the low 16 bits count. 0 is a valid setting too: DetectConfigure then names no
      // program to the table manager.
      program_number_ = uint16_t(value);
      program_set_ = 1;
      return TSV_OK;
    case 3:
      mode_ = uint32_t(value);
      mode_set_ = 1;
      return TSV_OK;
    case 4: {
      const auto* p =
          reinterpret_cast<const _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER*>(uintptr_t(value));
      if (!p) return TSV_ERR_ARGUMENT;
      // value carries the address of the caller's record; copying it means the record itself need
      // not outlive this call.
      fullseg_ = *p;
      fullseg_set_ = 1;
      return TSV_OK;
    }
    case 5: {
      const auto* p =
          reinterpret_cast<const _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER*>(uintptr_t(value));
      if (!p) return TSV_ERR_ARGUMENT;
      checkout_ = *p;
      checkout_set_ = 1;
      return TSV_OK;
    }
    case 6: {
      const auto* list = reinterpret_cast<const _TSV_GOP_EDIT_LIST*>(uintptr_t(value));
      if (!list) return TSV_ERR_ARGUMENT;
      // The new list is made before the old one goes, so a failure keeps the old one.
      if (list->count > (uint64_t(1) << 24) || (list->count && !list->entries))
        return TSV_ERR_ARGUMENT;
      std::unique_ptr<_TSV_GOP_EDIT_ENTRY[]> entries;
      // A count of 0 is accepted and sets an empty list without an array.
      if (list->count) {
        entries.reset(new (std::nothrow) _TSV_GOP_EDIT_ENTRY[list->count]);
        if (!entries) return TSV_ERR_NO_MEMORY;
        std::memcpy(entries.get(), list->entries, list->count * sizeof(_TSV_GOP_EDIT_ENTRY));
      }
      edit_entries_ = std::move(entries);
      edit_count_ = list->count;
      edit_set_ = 1;
      return TSV_OK;
    }
    case 7:
      packet_format_set_ = 1;
      // Values other than 1 select plain 188-byte output.
      source_packet_output_ = value == 1 ? 1 : 0;
      return TSV_OK;
    case 100:
      if (value > 10000) return TSV_ERR_ARGUMENT;
      // 0 withdraws the setting, 1 to 10000 turn it on.
      value100_set_ = value != 0 ? 1 : 0;
      value100_ = value;
      return TSV_OK;
    default:
      return TSV_OK;
  }
}

// Turns every finished GOP of the stage into PES units and appends their TS packets to `packets`.
// Each GOP takes two passes: the first shows all pictures to `time`, the second reads the stamps
// worked out for the whole GOP and writes the pictures with them.
int PacketizeVideoGOPs(H264RevisedTranscoder* stage, CVideoTimeStampManager* time, CPESCreator* pes,
                       CTSPacketCreator* packets, bool set_start_offset) {
  const uint64_t ready = stage->GetTranscodedGOPNum();
  for (uint64_t g = 0; g < ready; ++g) {
    _stTranscodeGOPData* out = nullptr;
    stage->GetTranscodedGOPData(&out);
    if (!out) break;
    // The stage hands the GOP over to the caller; the guard deletes it on each way out of the loop
    // body, the early returns included.
    std::unique_ptr<_stTranscodeGOPData, void (*)(_stTranscodeGOPData*)> hold(
        out, [](_stTranscodeGOPData* p) { delete p; });
    // The skip at the head of the stream counts only while no time base exists yet.
    // ProcessChangeVideoPID passes false, so a drain cannot set it.
    if (set_start_offset && !time->gop_started && time->start_time < 0)
      time->start_offset = stage->GetFirstGOPSkipPTS();
    time->StartGOPData();
    const uint8_t* es = out->es.GetData();
    const uint64_t total = out->es.GetUsedSize();
    uint64_t pos = 0;
    for (uint64_t size : out->sizes) {
      if (pos + size > total) break;
      if (int r = time->SetPictureData(es + pos, size_t(size))) return r;
      pos += size;
    }
    const auto& stamps = time->GetGOPTimeStamp();
    // Stamps and pictures are paired by index, which makes sense only when the counts agree.
    if (stamps.size() != out->sizes.size()) return TSV_OK;
    pos = 0;
    for (size_t i = 0; i < out->sizes.size(); ++i) {
      const uint64_t size = out->sizes[i];
      // A picture with a negative first stamp is left out of the output, but pos still has to move
      // past its bytes.
      if (stamps[i].first >= 0) {
        const uint8_t* unit = nullptr;
        uint64_t pes_length = 0;
        if (int r = pes->CreateVideoPES(es + pos, size_t(size), stamps[i].first, stamps[i].second,
                                        &unit, &pes_length))
          return r;
        if (int r = packets->InputData(unit, size_t(pes_length))) return r;
      }
      pos += size;
    }
  }
  return TSV_OK;
}

// Works like PacketizeVideoGOPs for the frames now held by `aac`: all frames are shown to `time`
// first, then each becomes one PES unit with its own PTS. Without stamps nothing is written and
// the result is still success.
int PacketizeAudioFrames(CAACTranscoder* aac, CAudioTimeStampManager* time, CPESCreator* pes,
                         CTSPacketCreator* packets) {
  const uint8_t* es = aac->OutputES().GetData();
  const uint64_t total = aac->OutputES().GetUsedSize();
  uint64_t pos = 0;
  for (uint64_t size : aac->FrameSizes()) {
    if (pos + size > total) break;
    if (int r = time->SetFrameData(es + pos, size_t(size))) return r;
    pos += size;
  }
  if (time->pts_list.empty() || time->pts_list.size() != aac->FrameSizes().size()) return TSV_OK;
  pos = 0;
  for (size_t i = 0; i < aac->FrameSizes().size(); ++i) {
    const uint64_t size = aac->FrameSizes()[i];
    const uint8_t* unit = nullptr;
    uint64_t pes_length = 0;
    if (int r = pes->CreateAudioPES(es + pos, size_t(size), time->pts_list[i], &unit, &pes_length))
      return r;
    if (int r = packets->InputData(unit, size_t(pes_length))) return r;
    pos += size;
  }
  return TSV_OK;
}

// Takes the size from the first MPEG-2 sequence header, two 12-bit fields right behind the start
// code. Example: the bytes 0x78 0x04 0x38 give 0x780 = 1920 by 0x438 = 1080. Without a header the
// outputs keep their values; null data returns false.
bool SequenceHeaderSize(const uint8_t* es, uint64_t length, uint16_t* width, uint16_t* height) {
  for (uint64_t i = 0; es && i + 7 <= length; ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
      *width = uint16_t((es[i + 4] << 4) | (es[i + 5] >> 4));
      *height = uint16_t(((es[i + 5] & 15) << 8) | es[i + 6]);
      return *width && *height;
    }
  }
  return false;
}

// ---- transcode controller ----

CTSVideoTranscoderCtrl::CTSVideoTranscoderCtrl() = default;
CTSVideoTranscoderCtrl::~CTSVideoTranscoderCtrl() = default;

int CTSVideoTranscoderCtrl::DetectConfigure() {
  // Both must have been given explicitly, because 0 is a legal value for either and cannot stand
  // for a missing setting.
  if (!program_set_ || !mode_set_) return TSV_ERR_NOT_CONFIGURED;
  // Mode 0 needs the fullseg record and mode 1 the checkout record; other modes pass without one.
  if (mode_ == 0) {
    if (!fullseg_set_) return TSV_ERR_NOT_CONFIGURED;
    if (fullseg_.video_profile == 2) return TSV_ERR_NOT_SUPPORTED;
    if (fullseg_.sd_limit && fullseg_.standard_size) return TSV_ERR_NOT_CONFIGURED;
  } else if (mode_ == 1) {
    if (!checkout_set_) return TSV_ERR_NOT_CONFIGURED;
  }
  if (program_number_ != 0)
    container_.TableManager().SetProgramNumberOrPMTPID(program_number_, false);
  // Only mode 1 makes the audio anew, so only there does the container have to pick it up.
  container_.audio_pickup = mode_ == 1 ? 1 : 0;
  container_.suppress_second_audio = mode_ == 1 ? 1 : 0;
  container_.gap_across_pid_change = mode_;
  video_stage_.reset(new (std::nothrow) H264RevisedTranscoder());
  if (!video_stage_) return TSV_ERR_NO_MEMORY;
  aac_.Initialize(false);
  // Set last, so that a failure above leaves the settings open for correction and another try.
  fixed_ = 1;
  return TSV_OK;
}

int CTSVideoTranscoderCtrl::Transcode(const uint8_t* input, uint64_t length, const uint8_t** output,
                                      uint64_t* output_length, uint8_t last) {
  // Empties the result of the previous call, even when this call then fails.
  output_.Refresh();
  if (!fixed_) return TSV_ERR_NOT_CONFIGURED;
  if (!output || !output_length) return TSV_ERR_ARGUMENT;
  *output = nullptr;
  *output_length = 0;
  try {
    if (int r = input_.InputData(input, size_t(length), last != 0)) return r;
    // The copy holds pointers, not packets: they lead into input_, so nothing may be dropped from
    // it until the loop is done with them.
    const std::vector<const uint8_t*> list = input_.GetTSPacketList();
    // At the end there may be no whole packet left to carry the last flag, so the container has to
    // be told separately.
    if (last && list.empty()) {
      if (int r = NoDataEndProcess()) return r;
    } else {
      for (size_t i = 0; i < list.size(); ++i) {
        // Only the final packet of the list carries the caller's flag: with three packets the
        // flags are 0, 0, last.
        const uint8_t flag = (i + 1 == list.size()) ? last : 0;
        int r = container_.InputData(list[i], 188, flag != 0);
        _stGOPInformation gop;
        const std::vector<uint64_t>* offsets = nullptr;
        if (r == TSV_OK) {
          // Asked after every packet, because a GOP can be finished by any of them; ProcessGOPData
          // returns at once when there is none.
          container_.GetGOPData(&gop, &offsets);
          r = ProcessGOPData(gop, offsets, flag);
        }
        if (r != TSV_OK) {
          // The container has taken these packets: they are not fed again.
          input_.DropPackets(i + 1);
          zeph::log::writef(zeph::log::Level::Warning, kTag, "transcode failed: %d", r);
          return r;
        }
      }
      // Bytes of an incomplete packet stay in input_ and are completed by the next call.
      input_.DropPackets(list.size());
    }
  } catch (const std::bad_alloc&) {
    return TSV_ERR_NO_MEMORY;
  }
  if (output_.GetUsedSize()) psi_sent_ = 1;
  *output = output_.GetUsedSize() ? output_.GetData() : nullptr;
  *output_length = output_.GetUsedSize();
  return TSV_OK;
}

// Ends the stream without new packets: the container gets the last flag with null data, and what
// it then reports goes through ProcessGOPData as the last GOP.
int CTSVideoTranscoderCtrl::NoDataEndProcess() {
  if (int r = container_.InputData(nullptr, 0, true)) return r;
  _stGOPInformation gop;
  const std::vector<uint64_t>* offsets = nullptr;
  container_.GetGOPData(&gop, &offsets);
  if (int r = ProcessGOPData(gop, offsets, 1)) return r;
  if (output_.GetUsedSize()) psi_sent_ = 1;
  return TSV_OK;
}

// Ends the output when there is no valid GOP to do it with. The video stage is drained if it has a
// PID, and the multiplexer is called with its last flag in either case, so that packets waiting in
// its inputs are dealt with too. The PMT PID comes from the last GOP processed.
int CTSVideoTranscoderCtrl::FlushAtEnd() {
  const uint8_t* video = nullptr;
  uint64_t video_length = 0;
  if (video_stage_->GetCurrentPID() != 0) {
    if (int r = ProcessChangeVideoPID()) return r;
    video = video_packets_.Buffer().GetData();
    video_length = video_packets_.Buffer().GetUsedSize();
  }
  return ReplaceTSPacketCalc(last_pmt_pid_, nullptr, 0, video, video_length, nullptr, 0, nullptr, 0,
                             nullptr, 0, 1, 0);
}

int CTSVideoTranscoderCtrl::ProcessGOPData(const _stGOPInformation& gop,
                                           const std::vector<uint64_t>*, uint8_t last) {
  // A dropped last GOP still ends the output: the earlier GOPs' pictures and packets go out.
  if (!gop.gop_valid) return last ? FlushAtEnd() : TSV_OK;
  // A GOP without system packets is passed over, unless it is the last one and has to close the
  // output.
  if (!last && gop.system_length == 0) return TSV_OK;
  last_pmt_pid_ = gop.pmt_pid;
  pcr_repair_.AddPID(gop.video_pid);
  // In other modes the audio packets are not made anew, so their PCR packets need no repair.
  if (mode_ == 1) {
    pcr_repair_.AddPID(gop.audio1.pid);
    pcr_repair_.AddPID(gop.audio1_after_change.pid);
  }
  _stChangeVideoInfo info{};
  if (mode_ == 1) {
    info.keep_descriptors = 1;
    info.output_stream_type = 0x1B;
  } else if (mode_ == 0 && fullseg_.output_video_type == 1) {
    info.output_stream_type = 0x1B;
    info.source_stream_type = gop.video_stream_type;
    info.source_aspect = gop.wide ? 3 : 2;
    bool progressive = gop.progressive != 0;
    // The code follows from height and scan type: 1080 interlaced gives 4 and 1080 progressive 6,
    // while 720 gives 5 for both. Other heights give 0, which the standard_size branch below may
    // replace.
    switch (gop.height) {
      case 480:
        info.source_format = progressive ? 3 : 1;
        break;
      case 576:
        info.source_format = progressive ? 7 : 2;
        break;
      case 720:
        info.source_format = 5;
        break;
      case 1080:
        info.source_format = progressive ? 6 : 4;
        break;
      default:
        info.source_format = 0;
        break;
    }
    info.output_frame_rate = 4;
    // 0 follows the source, so the PMT must be renewed when the source's aspect changes; see
    // `forced` below.
    switch (fullseg_.aspect_ratio) {
      case 2:
        info.output_aspect = 3;
        break;
      case 1:
        info.output_aspect = 2;
        break;
      case 0:
        info.output_aspect = info.source_aspect;
        break;
      default:
        break;
    }
    static const uint8_t kFormatByCode[10] = {0, 1, 3, 2, 7, 5, 4, 6, 4, 6};
    if (fullseg_.picture_size_code == 0)
      info.output_format = info.source_format;
    else if (fullseg_.picture_size_code <= 9)
      info.output_format = kFormatByCode[fullseg_.picture_size_code];
    // With no picture size chosen, the width of the source decides. A 1280 wide source gives
    // format 5 and counts as progressive, so at 59.94 Hz the frame rate code becomes 7. An
    // interlaced 1440 wide source gives format 4 and keeps rate code 4.
    if (fullseg_.standard_size == 1) {
      if (fullseg_.picture_size_code == 0) {
        if (gop.width == 1280) {
          info.output_format = 5;
          progressive = true;
        } else if (gop.width == 1440 || gop.width == 1920) {
          info.output_format = progressive ? 6 : 4;
        } else {
          info.output_format = 1;
          progressive = false;
        }
      }
      // A source height not known above borrows the output's format: width 1920, interlaced,
      // height 0 gives 4 for both.
      if (info.source_format == 0) info.source_format = info.output_format;
      if (progressive && gop.is_59_94hz) info.output_frame_rate = 7;
    }
  } else if (mode_ == 0) {
    info.output_stream_type = 0x02;
  }
  // An aspect change in the source matters to the PMT only if the output follows the source's
  // aspect; with a fixed aspect_ratio the table stays as it is.
  const bool forced = gop.aspect_changed && mode_ == 0 && fullseg_.aspect_ratio == 0;
  if (int r = pmt_.Initialize(gop.pmt_pid, gop.video_pid, info, forced)) return r;
  uint8_t pmt_changed = 0;
  if (int r = pmt_.SetOriginalPMTData(gop.pmt_section, size_t(gop.pmt_section_length), &pmt_changed,
                                      forced))
    return r;
  const _stGOPAudioSlot* slots[2][2] = {{&gop.audio1, &gop.audio1_after_change},
                                        {&gop.audio2, &gop.audio2_after_change}};
  // Each stream has two slots, one for the PID before a change inside the GOP and one for the PID
  // after it. Slots without a PID or without data are skipped.
  for (uint64_t i = 0; i < gop.audio_stream_count && i < 2; ++i) {
    for (const _stGOPAudioSlot* s : slots[i]) {
      if (s->pid && s->es && s->es_length)
        if (int r = audio_store_.SetData(s->pid, i, s->first_pts, s->offset, s->es, s->es_length))
          return r;
    }
  }
  const uint8_t* pat = nullptr;
  uint64_t pat_length = 0;
  const uint8_t* pmt = nullptr;
  uint64_t pmt_length = 0;
  // The tables lead the output at the start of the stream, and the PMT goes out again whenever its
  // content changed.
  if (!psi_sent_ || pmt_changed) {
    pmt_.PacketCreator().GetTSPackeData(&pmt, &pmt_length);
    // ReplaceTSPacketCalc asks the same packet creator for further PMT packets, so the ones for
    // the head of this GOP are kept in a buffer of their own.
    if (int r = pmt_copy_.SetData(pmt, pmt_length, false)) return r;
    pmt = pmt_length ? pmt_copy_.GetData() : nullptr;
  }
  if (!psi_sent_) {
    pat = gop.pat_packets;
    pat_length = gop.pat_length;
    // Set before anything is multiplexed, so a second GOP in the same Transcode call does not send
    // the PAT again.
    psi_sent_ = 1;
  }
  uint8_t pmt_repeat = 0;
  const bool pid_change = video_stage_->ChangePIDFlag(gop.video_pid);
  // Pictures of the earlier GOPs still inside the video stage belong to the old PID or format.
  // They are drained and multiplexed with the last flag before ProcessVideoData sets up the stage
  // for this GOP. System packets and tables are left to the regular call at the end, so they
  // follow the old pictures.
  if (pid_change || forced || gop.resolution_changed) {
    if (fullseg_.standard_size == 1 && mode_ == 0 && fullseg_.output_video_type == 1 && !pid_change)
      pmt_repeat = gop.aspect_changed;
    if (int r = ProcessChangeVideoPID()) return r;
    if (int r = ReplaceTSPacketCalc(gop.pmt_pid, nullptr, 0, video_packets_.Buffer().GetData(),
                                    video_packets_.Buffer().GetUsedSize(), nullptr, 0, nullptr, 0,
                                    nullptr, 0, 1, 0))
      return r;
  }
  if (int r = ProcessVideoData(gop, last)) return r;
  const uint8_t* audio = nullptr;
  uint64_t audio_length = 0;
  if (mode_ == 1) {
    if (int r = ProcessAudioData(gop)) return r;
    audio = audio_packets_.Buffer().GetData();
    audio_length = audio_packets_.Buffer().GetUsedSize();
  }
  if (int r = ReplaceTSPacketCalc(gop.pmt_pid, gop.system_packets, gop.system_length,
                                  video_packets_.Buffer().GetData(),
                                  video_packets_.Buffer().GetUsedSize(), audio, audio_length, pat,
                                  pat_length, pmt, pmt_length, last, pmt_repeat))
    return r;
  return TSV_OK;
}

// Sets up the stage for this GOP, feeds it, and packetizes what it has finished. The stage may
// hold pictures back, so video_packets_ need not match the GOP given. The caller must have
// multiplexed drained packets before, since the buffer is emptied here.
int CTSVideoTranscoderCtrl::ProcessVideoData(const _stGOPInformation& gop, uint8_t last) {
  _stVideoTranscodeParams params;
  const bool h264 = gop.video_stream_type == 0x1B;
  int r;
  if (mode_ == 1) {
    r = CVideoTranscodeChecker::TransformCheckoutToInnerTraconParam(&params, &checkout_, h264,
                                                                    gop.first_aspect != 0);
  } else {
    uint16_t w = uint16_t(gop.width), h = uint16_t(gop.height);
    // A GOP reported without a size carries it in its own sequence header.
    if (w == 0 || h == 0) SequenceHeaderSize(gop.video_es, gop.video_es_length, &w, &h);
    r = CVideoTranscodeChecker::TransformFullsegToInnerTraconParam(
        &params, &fullseg_, h264, h, w, gop.wide != 0, gop.progressive != 0, gop.is_59_94hz != 0);
  }
  if (r) return r;
  if (int e = video_stage_->Initialize(&params, gop.video_pid, false)) return e;
  // The multiplexer gets the parameters of the output, not of the source, because it paces the
  // newly made video.
  mux_.InitVideoTSPacketStream(params.output_video_type, gop.video_pid, params.video_profile,
                               params.mpeg2_level, zeph::tsv::MultiplexedH264Level(params));
  if (int e = video_stage_->InputESData(gop.video_es, gop.video_es_length, last,
                                        gop.last_picture_offset))
    return e;
  video_packets_.Buffer().Refresh();
  // A GOP without a video PID keeps the PID set before.
  if (gop.video_pid) video_packets_.SetPID(gop.video_pid);
  video_time_.Initialize(gop.first_dts, gop.video_pid);
  // In mode 1 the gap is not added here; ProcessAudioData gives it to the audio stage as
  // drop_allowance.
  if (mode_ != 1 && gop.dts_gap) video_time_.offset += int64_t(gop.dts_gap);
  return PacketizeVideoGOPs(video_stage_.get(), &video_time_, &pes_, &video_packets_, true);
}

// Drains the stage: null data with the last flag makes it finish what it holds. SetPID is not
// called, so these packets still carry the old PID. They are left in video_packets_ for the caller
// to multiplex before the next ProcessVideoData.
int CTSVideoTranscoderCtrl::ProcessChangeVideoPID() {
  if (int r = video_stage_->InputESData(nullptr, 0, 1, 0)) return r;
  video_packets_.Buffer().Refresh();
  return PacketizeVideoGOPs(video_stage_.get(), &video_time_, &pes_, &video_packets_, false);
}

int CTSVideoTranscoderCtrl::ProcessAudioData(const _stGOPInformation& gop) {
  const uint8_t* data[2] = {};
  uint64_t length[2] = {};
  const uint16_t pids[2] = {gop.audio1.pid, gop.audio1_after_change.pid};
  for (int i = 0; i < 2; ++i) {
    // PID 0 marks an unused slot; its length stays 0 and it is passed over below.
    if (pids[i] == 0) continue;
    const int r = audio_store_.GetDataWithoutTime(pids[i], 0, &data[i], &length[i]);
    if (r == TSV_ERR_ARGUMENT) continue;  // nothing stored under this PID yet
    if (r) return r;
  }
  audio_time_.pts_list.clear();
  aac_.ResetBuffer();
  // Added up over GOPs, and done even when this GOP brings no audio.
  aac_.drop_allowance += int64_t(gop.dts_gap);
  audio_packets_.Buffer().Refresh();
  // The after-change data is copied: the store's output is reused by the next request.
  std::vector<uint8_t> second(data[1], data[1] + length[1]);
  if (length[0]) {
    if (int r = ProcessAudioDataCore(pids[0], gop.audio1.first_pts, data[0], length[0], false))
      return r;
  }
  // Audio behind a PID change is a new stream, so the AAC stage starts afresh. Passing true keeps
  // the packets of the first part in front of it.
  if (!second.empty()) {
    aac_.Initialize(false);
    if (int r = ProcessAudioDataCore(pids[1], gop.audio1_after_change.first_pts, second.data(),
                                     second.size(), true))
      return r;
  }
  return TSV_OK;
}

int CTSVideoTranscoderCtrl::ProcessAudioDataCore(uint16_t pid, int64_t pts, const uint8_t* data,
                                                 uint64_t length, bool append) {
  mux_.InitDefaultAudioTSPacketStream(pid, 2);
  audio_time_.pts_list.clear();
  aac_.ResetBuffer();
  if (int r = aac_.InputESData(data, length)) return r;
  // The first part replaces the packets of the previous GOP, the part after a PID change is added
  // to the first.
  if (!append) audio_packets_.Buffer().Refresh();
  if (pid) audio_packets_.SetPID(pid);
  // Only the first audio ever seen seeds the time base; for later data the pts argument has no
  // effect.
  if (audio_time_.base_pts < 0) audio_time_.base_pts = pts;
  return PacketizeAudioFrames(&aac_, &audio_time_, &pes_, &audio_packets_);
}

// Appends the packets of one GOP to the multiplexer's inputs, runs it, and adds the result to
// output_. Source PMT packets are swapped for the new PMT on the way. Null pointers are fine for
// the parts that are absent, because SetData ignores them.
int CTSVideoTranscoderCtrl::ReplaceTSPacketCalc(uint16_t pmt_pid, const uint8_t* system,
                                                uint64_t system_length, const uint8_t* video,
                                                uint64_t video_length, const uint8_t* audio,
                                                uint64_t audio_length, const uint8_t* pat,
                                                uint64_t pat_length, const uint8_t* pmt,
                                                uint64_t pmt_length, uint8_t last,
                                                uint8_t pmt_repeat) {
  if (int r = mux_.DefaultAudioInput().SetData(audio, audio_length, true)) return r;
  // The order sets the order in the output: PAT, PMT, then the system packets of the source.
  if (int r = mux_.SystemInput().SetData(pat, pat_length, true)) return r;
  if (int r = mux_.SystemInput().SetData(pmt, pmt_length, true)) return r;
  for (uint64_t pos = 0; system && pos + 188 <= system_length; pos += 188) {
    const uint8_t* p = system + pos;
    uint16_t pid = 0;
    bool start = false;
    uint8_t afc = 0;
    if (ParseHeader(p, &pid, &start, &afc) && pid == pmt_pid) {
      // A source PMT may span several packets. The one with the start flag is replaced by the
      // complete new PMT and the rest are dropped: a PMT in two packets yields one new table, not
      // two.
      if (start) {
        const uint8_t* fresh = nullptr;
        uint64_t fresh_length = 0;
        pmt_.PacketCreator().GetTSPackeData(&fresh, &fresh_length);
        if (int r = mux_.SystemInput().SetData(fresh, fresh_length, true)) return r;
      }
      continue;
    }
    // Other packets pass unchanged and in order, PCR packets among them.
    if (int r = mux_.SystemInput().SetData(p, 188, true)) return r;
  }
  if (int r = mux_.VideoInput().SetData(video, video_length, true)) return r;
  mux_.InitSystemTSPacketStream(pmt_pid, mode_ == 1);
  const uint8_t* out = nullptr;
  uint64_t out_length = 0;
  if (int r = mux_.MuxData(&out, &out_length, last != 0, pmt_repeat != 0, pmt_length)) return r;
  // Has to come before PacketizeData, because it steps through the data in units of 188 bytes and
  // the 4-byte headers would throw it off.
  if (int r = pcr_repair_.Apply(&out, &out_length)) return r;
  if (source_packet_output_) {
    const uint8_t* sp = nullptr;
    uint64_t sp_length = 0;
    if (packetizer_.PacketizeData(out, out_length, &sp, &sp_length, nullptr, last != 0) != 0)
      return TSV_ERR_PACKETIZER;
    out = sp;
    out_length = sp_length;
  }
  // Appended, because one Transcode call can come here several times: for a drain, for the GOP
  // after it, and for further GOPs.
  return output_.SetData(out, out_length, true);
}

}  // namespace TSV_LIB
