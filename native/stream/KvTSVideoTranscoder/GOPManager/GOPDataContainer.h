// Cuts the source transport stream into GOPs: video ES with picture offsets, audio ES,
// system packets, time stamps, PCRs and picture attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/BufferManager.h"
#include "ESHeader/AVCHeader.h"
#include "ESHeader/MP2VideoHeader.h"
#include "TableManager/TSFields.h"
#include "TableManager/TableManager.h"

namespace TSV_LIB {

struct _stGOPAudioSlot {
  int64_t first_pts = -1;
  uint64_t offset = 0;
  uint16_t pid = 0;
  const uint8_t* es = nullptr;
  uint64_t es_length = 0;
};

struct _stGOPInformation {
  uint64_t gop_number = 0xFFFFFFFF;
  const uint8_t* system_packets = nullptr;
  uint64_t system_length = 0;
  uint8_t gop_valid = 0;
  int64_t first_pts = 0;
  int64_t first_dts = 0;
  uint64_t picture_count = 0;
  uint64_t dts_gap = 0;
  int64_t first_pcr = -1;
  int64_t last_pcr = -1;
  uint16_t video_pid = 0;
  uint8_t video_stream_type = 0;
  const uint8_t* video_es = nullptr;
  uint64_t video_es_length = 0;
  int16_t height = 0;
  int16_t width = 0;
  uint8_t wide = 0;
  uint8_t first_aspect = 0;
  uint8_t aspect_changed = 0;
  uint8_t progressive = 0;
  uint64_t vbv_size = 0;
  uint64_t last_picture_offset = 0;
  int64_t gop_end_time = -1;
  uint8_t resolution_changed = 0;
  uint8_t is_59_94hz = 0;
  uint64_t audio_stream_count = 0;
  _stGOPAudioSlot audio1;
  _stGOPAudioSlot audio1_after_change;
  _stGOPAudioSlot audio2;
  _stGOPAudioSlot audio2_after_change;
  const uint8_t* pat_packets = nullptr;
  uint64_t pat_length = 0;
  uint16_t pmt_pid = 0;
  const uint8_t* pmt_section = nullptr;
  uint64_t pmt_section_length = 0;
  const uint8_t* pat_section = nullptr;
  uint64_t pat_section_length = 0;
  uint16_t pcr_pid = 0;
};

class CGOPDataContainer {
 public:
  // Bytes a GOP (or the input before the first GOP) may hold; beyond it the GOP is dropped
  // and, before the first GOP, the oldest system packets are.
  static constexpr uint64_t kMaxHeldBytes = 64ull << 20;

  CGOPDataContainer();

  // One 188-byte packet (length 0 with last only flushes); 0 or a negative result code.
  int InputData(const uint8_t* packet, size_t length, bool last);
  // Fills the record when a GOP is complete; always 0.
  int GetGOPData(_stGOPInformation* gop, const std::vector<uint64_t>** picture_offsets = nullptr,
                 const std::vector<uint16_t>** private_pids = nullptr);
  void ReleaseClass();

  CTableManager& TableManager() { return table_; }
  // GOPs dropped for a video continuity error or for exceeding the held-bytes limit.
  uint64_t GetDroppedGOPCount() const { return dropped_gops_; }

  // Switches written by the owner.
  uint8_t audio_pickup = 0;
  uint8_t suppress_second_audio = 0;
  uint32_t gap_across_pid_change = 0;

 private:
  struct AudioSlot {
    int64_t first_pts = -1;
    uint64_t offset = 0;
    uint16_t pid = 0;
    CBufferManager es;
  };
  struct PesStart {
    bool is_start = false;  // a PES start of the video stream_id range
    bool gop_start = false;
    int64_t pts = 0;
    int64_t dts = 0;
    uint64_t extra_halves = 0;  // extra half frames of this picture
    int64_t duration = 0;
  };

  void InitParams();
  int ProcessPacket(const uint8_t* packet, bool last);
  int ProcessVideo(const uint8_t* packet, const _BD_TS_PACKET_INFO& info, uint8_t stream_type);
  int ProcessAudio(const uint8_t* packet, const _BD_TS_PACKET_INFO& info, AudioSlot* first,
                   AudioSlot* second);
  PesStart ParseVideoTSPacket(const uint8_t* packet, const _BD_TS_PACKET_INFO& info);
  void SetAVCAttributes(const TSV_MP4AVC::_stSPS& sps);
  void SetMPEG2Attributes(const TSV_MP2VIDEO::CGetSequenceHeaderInfo& h);
  void SetSize(int16_t height, int16_t width);
  void NoteAspect(uint8_t wide);
  int OpenGOP(const PesStart& pes, uint16_t pid, uint8_t stream_type);
  int AppendSystem(const uint8_t* packet);
  uint64_t HeldBytes() const;

  CTableManager table_;
  CBufferManager system_;
  CBufferManager pending_;
  CBufferManager video_es_;
  CBufferManager latest_pat_, latest_pmt_, gop_pat_, gop_pmt_;
  AudioSlot audio_[4];  // audio 1, audio 1 after change, audio 2, audio 2 after change
  std::vector<uint64_t> picture_offsets_;
  std::vector<uint16_t> private_pids_;
  TSV_MP4AVC::CGetNalUnitInfo2 nal_scanner_;
  TSV_MP2VIDEO::CGetSequenceHeaderInfo mp2_header_;

  uint8_t gop_complete_ = 0;
  uint8_t gop_open_ = 0;
  uint64_t gop_number_ = 0;
  uint64_t closing_starts_ = 0;
  uint64_t input_count_ = 0;
  uint8_t last_cc_ = 255;
  uint8_t cc_check_ = 0;
  uint8_t discontinuity_ = 0;
  uint8_t overflow_ = 0;
  uint64_t dropped_gops_ = 0;
  int64_t frame_duration_ = 3003;
  uint8_t is_59_94hz_ = 0;
  int64_t expected_next_dts_ = -1;
  uint16_t previous_video_pid_ = 0;
  uint64_t extra_halves_ = 0;
  int16_t previous_height_ = 0, previous_width_ = 0;
  uint8_t first_aspect_known_ = 0, first_aspect_ = 0, previous_aspect_ = 0;
  uint8_t aspect_changed_collect_ = 0, aspect_changed_report_ = 0;
  uint8_t resolution_changed_collect_ = 0, resolution_changed_report_ = 0;

  // The GOP being collected.
  int64_t first_pts_ = 0, first_dts_ = 0;
  uint64_t picture_count_ = 0;
  int64_t first_pcr_ = -1, last_pcr_ = -1;
  uint16_t video_pid_ = 0;
  uint8_t video_stream_type_ = 0;
  int16_t height_ = 0, width_ = 0;
  uint8_t wide_ = 0, progressive_ = 0;
  uint64_t vbv_size_ = 0;
  uint64_t last_picture_offset_ = 0;
  int64_t end_time_ = -1;
};

// 33-bit time stamp from the five bytes of a PES time-stamp field; 0 for short input.
int64_t CalcPTSField(const uint8_t* field, size_t length);

}  // namespace TSV_LIB
