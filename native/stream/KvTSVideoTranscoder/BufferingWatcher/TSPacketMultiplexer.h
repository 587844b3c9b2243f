// Interleaves new video packets, audio packets and the system packets (tables and PCRs) into
// one transport stream, pacing video and audio by the buffer models between PCRs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BufferingWatcher/BufferingWatcher.h"
#include "Common/BufferManager.h"

namespace TSV_LIB {

class CTSPacketMultiplexer {
 public:
  static constexpr int64_t kPacketTicks = 1625;

  void InitSystemTSPacketStream(uint16_t pmt_pid, bool with_audio);
  void InitVideoTSPacketStream(uint32_t video_type, uint16_t pid, uint32_t profile,
                               uint32_t mpeg2_level, uint32_t h264_level);
  void InitDefaultAudioTSPacketStream(uint16_t pid, uint8_t channels);
  void InitSecondAudioTSPacketStream(uint16_t pid, uint8_t channels);

  // Input buffers of whole 188-byte packets, appended to by the owner.
  CBufferManager& VideoInput() { return in_[kVideo].data; }
  CBufferManager& DefaultAudioInput() { return in_[kAudio1].data; }
  CBufferManager& SecondAudioInput() { return in_[kAudio2].data; }
  CBufferManager& SystemInput() { return in_[kSystem].data; }

  // Multiplexes what the inputs hold; the output stays valid until the next call. 0 or -10000.
  int MuxData(const uint8_t** out, uint64_t* out_length, bool last, bool hold, uint64_t hold_bytes);

 private:
  enum { kVideo = 0, kAudio1 = 1, kAudio2 = 2, kSystem = 3 };
  struct Input {
    CBufferManager data;
    uint64_t read = 0;  // packets taken
    uint64_t Count() const { return data.GetUsedSize() / 188; }
    uint64_t Left() const { return Count() - read; }
    const uint8_t* Next() const { return data.GetData() + read * 188; }
  };
  struct Interval {
    int64_t start = 0;
    int64_t current = 0;
    int64_t end = 0;
    int64_t length = 0;
    int64_t elapsed = 0;
  };
  // How far MuxCoreWithoutAudio got in an interval when the video ran out in the middle of
  // it. The next call carries on from exactly there, so the packets come out in the same
  // order however the video arrives in chunks.
  struct Progress {
    bool pending = false;
    uint64_t system_count = 0;
    int64_t spacing = 0;
    uint64_t budget = 0;
    uint64_t sent = 0;
    uint64_t video_sent = 0;
    uint64_t stuck_sent = 0;
    bool stuck = false;
  };

  int Mux(bool last);
  // Multiplexes one interval holding `system_count` system packets; sets *ran_out when the
  // video ran out.
  int MuxCoreWithAudio(uint64_t system_count, bool* ran_out);
  int MuxCoreWithoutAudio(uint64_t system_count, bool* ran_out);
  int SendSystem();
  int Append(const uint8_t* packet);
  void Advance(int64_t wait);

  Input in_[4];
  CSystemBufferingWatcher system_watcher_;
  CVideoBufferingWatcher video_watcher_;
  CAudioBufferingWatcher audio_watcher_[2];
  CBufferManager out_;
  bool started_ = false;
  bool with_audio_ = false;
  Interval iv_;
  Progress progress_;
  bool hold_ = false;
  uint64_t hold_count_ = 0;
  uint64_t hold_sent_ = 0;
};

}  // namespace TSV_LIB
