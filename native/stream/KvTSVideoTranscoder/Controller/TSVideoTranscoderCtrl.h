// The objects behind a transcoder handle: the settings they share, and the transcode
// controller that re-encodes the video of a recorded MPEG-2 transport stream as H.264.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BufferingWatcher/TSPacketMultiplexer.h"
#include "Common/BufferManager.h"
#include "Controller/InputTSDataManager.h"
#include "Controller/VideoTranscodeChecker.h"
#include "ESTranscoder/AACTranscoder.h"
#include "ESTranscoder/H264RevisedTranscoder.h"
#include "ESTranscoder/StoreAudioData.h"
#include "GOPManager/GOPDataContainer.h"
#include "KvTSVideoTranscoder.h"
#include "SourcePacketizer/SourcePacketizer.h"
#include "TableManager/PSIRewriter.h"
#include "TimeStamp/TimeStampManager.h"

namespace TSV_LIB {

class CTSVideoTranscoderCtrlBase {
 public:
  CTSVideoTranscoderCtrlBase() { InitParams(); }
  virtual ~CTSVideoTranscoderCtrlBase() = default;
  // 0, -10001 or -10003; after fixing always 0 and nothing changes.
  virtual int SetConfigure(int32_t kind, uint64_t value, uint64_t extra);
  virtual int DetectConfigure() = 0;
  virtual int Transcode(const uint8_t* input, uint64_t length, const uint8_t** output,
                        uint64_t* output_length, uint8_t last) = 0;
  void OutputSettingLog() {}
  void InitParams();

  bool IsFixed() const { return fixed_ != 0; }
  uint16_t ProgramNumber() const { return program_number_; }
  uint32_t Mode() const { return mode_; }
  bool SourcePacketOutput() const { return source_packet_output_ != 0; }
  uint64_t EditCount() const { return edit_count_; }
  const _TSV_GOP_EDIT_ENTRY* EditEntries() const { return edit_entries_.get(); }

 protected:
  uint8_t program_set_ = 0;
  uint16_t program_number_ = 0;
  uint8_t mode_set_ = 0;
  uint32_t mode_ = 0;
  uint8_t fullseg_set_ = 0;
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER fullseg_{};
  uint8_t checkout_set_ = 0;
  _TSV_VIDEO_CHECKOUT_TRANSCODE_PARAMETER checkout_{};
  uint8_t edit_set_ = 0;
  uint64_t edit_count_ = 0;
  std::unique_ptr<_TSV_GOP_EDIT_ENTRY[]> edit_entries_;
  uint8_t packet_format_set_ = 0;
  uint8_t source_packet_output_ = 0;
  uint8_t value100_set_ = 0;
  uint64_t value100_ = 0;
  uint8_t fixed_ = 0;
};

class CTSVideoTranscoderCtrl : public CTSVideoTranscoderCtrlBase {
 public:
  CTSVideoTranscoderCtrl();
  ~CTSVideoTranscoderCtrl() override;
  int DetectConfigure() override;
  int Transcode(const uint8_t* input, uint64_t length, const uint8_t** output,
                uint64_t* output_length, uint8_t last) override;

  // GOPs the container dropped (continuity errors, size limit).
  uint64_t GetDroppedGOPCount() const { return container_.GetDroppedGOPCount(); }

 private:
  int NoDataEndProcess();
  // The end of the input without a GOP to add (the last one was dropped): what the video
  // stage, the multiplexer and the packetizer still hold goes out.
  int FlushAtEnd();
  int ProcessGOPData(const _stGOPInformation& gop, const std::vector<uint64_t>* offsets,
                     uint8_t last);
  int ProcessVideoData(const _stGOPInformation& gop, uint8_t last);
  int ProcessChangeVideoPID();
  int ProcessAudioData(const _stGOPInformation& gop);
  int ProcessAudioDataCore(uint16_t pid, int64_t pts, const uint8_t* data, uint64_t length,
                           bool append);
  int ReplaceTSPacketCalc(uint16_t pmt_pid, const uint8_t* system, uint64_t system_length,
                          const uint8_t* video, uint64_t video_length, const uint8_t* audio,
                          uint64_t audio_length, const uint8_t* pat, uint64_t pat_length,
                          const uint8_t* pmt, uint64_t pmt_length, uint8_t last,
                          uint8_t pmt_repeat);

  CBufferManager output_;
  CGOPDataContainer container_;
  CTSPacketCreator video_packets_;
  CTSPacketCreator audio_packets_;
  CPESCreator pes_;
  CVideoTimeStampManager video_time_;
  CAudioTimeStampManager audio_time_;
  CPMTDataManager pmt_;
  std::unique_ptr<H264RevisedTranscoder> video_stage_;
  CAACTranscoder aac_;
  CStoreAudioDataManager audio_store_;
  uint8_t psi_sent_ = 0;
  uint16_t last_pmt_pid_ = 0;  // of the last GOP handled
  zeph::tsv::PCRPacketRepair pcr_repair_;
  CTSPacketMultiplexer mux_;
  CInputTSDataManager input_;
  CSourcePacketizer packetizer_;
  CBufferManager pmt_copy_;
};

// Every transcoded GOP the stage has ready, stamped and cut into packets. A GOP whose stamps
// do not match its pictures is dropped (0).
int PacketizeVideoGOPs(H264RevisedTranscoder* stage, CVideoTimeStampManager* time, CPESCreator* pes,
                       CTSPacketCreator* packets, bool set_start_offset);
// The AAC stage's frames, stamped and cut into packets (nothing when the stamps do not match).
int PacketizeAudioFrames(CAACTranscoder* aac, CAudioTimeStampManager* time, CPESCreator* pes,
                         CTSPacketCreator* packets);

// A GOP's picture size from the first MPEG-2 sequence header of its video; false when none.
bool SequenceHeaderSize(const uint8_t* es, uint64_t length, uint16_t* width, uint16_t* height);

}  // namespace TSV_LIB
