// GOP editor: keeps the GOP ranges of the edit list, re-encodes their video, packetizes their
// audio anew and joins the ranges without a time gap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Controller/TSVideoTranscoderCtrl.h"

namespace TSV_LIB {

class CTSVideoGOPEditorCtrl : public CTSVideoTranscoderCtrlBase {
 public:
  explicit CTSVideoGOPEditorCtrl(int32_t editor_type) : editor_type_(editor_type) {}
  int DetectConfigure() override;
  int Transcode(const uint8_t* input, uint64_t length, const uint8_t** output,
                uint64_t* output_length, uint8_t last) override;

  // State bits of GOP number g against the edit list (moves the cursor past finished entries).
  uint32_t GetGOPState(uint64_t g);
  int64_t PTSShift() const { return pts_shift_; }
  int64_t PCRShift() const { return pcr_shift_; }

 private:
  struct AudioPath {
    CTSPacketCreator packets;
    CAudioTimeStampManager time;
    CAACTranscoder aac;
  };
  int ProcessGOPData(const _stGOPInformation& gop, const std::vector<uint16_t>* private_pids,
                     uint8_t last);
  // The end of the input: the pictures of the last kept range still in the video stage, and
  // what the multiplexer and the packetizer hold, go out.
  int FlushAtEnd(uint16_t pmt_pid);
  int ProcessVideoData(const _stGOPInformation& gop, uint8_t last_flag);
  int ProcessChangeVideoPID();
  int PacketizeTranscodedGOPs();
  int ProcessAudioData(const _stGOPInformation& gop);
  int ProcessAudioDataCore(AudioPath& path, bool second, uint16_t pid, int64_t pts,
                           const uint8_t* data, uint64_t length, uint8_t channels, bool append);
  int ReplaceTSPacketCalc(uint16_t pmt_pid, const uint8_t* system, uint64_t system_length,
                          const uint8_t* video, uint64_t video_length, const uint8_t* pat,
                          uint64_t pat_length, const uint8_t* pmt, uint64_t pmt_length,
                          uint8_t last);
  void AdjustPCRAndSubtitleTime(const std::vector<uint16_t>* private_pids, CBufferManager* packets);

  int32_t editor_type_;
  uint64_t cursor_ = 0;
  int64_t pts_shift_ = 0, pcr_shift_ = 0;
  int64_t entry_start_dts_ = 0, entry_start_pcr_ = 0;
  int64_t resume_dts_ = 0, resume_pcr_ = 0;
  int64_t last_gop_end_time_ = 0, last_pcr_ = 0;

  CBufferManager output_;
  CGOPDataContainer container_;
  CTSPacketCreator video_packets_;
  CPESCreator pes_;
  CVideoTimeStampManager video_time_;
  CPMTDataManager pmt_;
  CPATDataManager pat_;
  std::unique_ptr<H264RevisedTranscoder> video_stage_;
  AudioPath audio_[2];
  CStoreAudioDataManager audio_store_;
  uint8_t psi_sent_ = 0;
  uint16_t last_pmt_pid_ = 0;  // of the last GOP handled
  zeph::tsv::PCRPacketRepair pcr_repair_;
  CTSPacketMultiplexer mux_;
  CInputTSDataManager input_;
  CSourcePacketizer packetizer_;
  CBufferManager system_copy_, pat_copy_, pmt_copy_;
};

// Moves the PTS (and DTS) of a private_stream_1 PES starting in this 188-byte packet back by
// `shift` ticks, modulo 2^33; other packets stay as they are.
void AdjustSubtitlePTSDTSValFromTSPacket(uint8_t* packet, size_t length, int64_t shift);
// Writes a 27 MHz PCR value into the 6-byte PCR field.
void SetPCRVal(int64_t pcr, uint8_t* field);

}  // namespace TSV_LIB
