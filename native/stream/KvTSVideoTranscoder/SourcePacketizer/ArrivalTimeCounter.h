// Arrival time stamps of 192-byte source packets: even spacing between PCRs from a rate
// ladder, video held back to about one second before its decode time, and two buffer models
// that move a packet later when a receiver buffer would overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Common/BufferManager.h"
#include "SourcePacketizer/EasyTSPacketParser.h"

namespace TSV_LIB {

struct _stFrameListEntry {
  int64_t time = 0;  // 27 MHz
  double bytes = 0;
};

class CVideoBufferManager {
 public:
  struct _stPIDContainer {
    uint16_t pid = 0;
    std::deque<_stFrameListEntry> frames;
    double tb = 0, rx = 2250000;
    double mb = 0, mb_size = 10000, rbx = 1875000;
    double eb = 0, eb_size = 0;
    bool eb_check = false;
    bool initialised = false;
    bool h264 = false;
    int64_t last_stamp = -1;  // 90 kHz, extended over the 33-bit wrap
  };

  void SetData(const CEasyTSPacketParser& p, uint64_t payload, int64_t time);
  void Refresh(int64_t t);
  // True when the packet would overflow; the times at which each buffer has room.
  bool IsOverFlow(uint16_t pid, uint64_t payload, int64_t t, int64_t* tb_time, int64_t* mb_time,
                  int64_t* eb_time);
  void AllClear() {
    pids_.clear();
    unknown_.clear();
  }
  bool IsH264PID(uint16_t pid) const;
  void SetDTS(uint16_t pid, int64_t stamp);
  int64_t GetDTS(uint16_t pid) const;
  bool IsVideoPID(uint16_t pid) const { return Find(pid) != nullptr; }

 private:
  _stPIDContainer* Find(uint16_t pid);
  const _stPIDContainer* Find(uint16_t pid) const;
  std::vector<_stPIDContainer> pids_;
  // Transport-buffer bytes of PIDs not yet known as video (a PCR-only packet before the first
  // PES start): they are in the receiver's buffer once the PID turns out to be video.
  struct Unknown {
    uint16_t pid;
    double tb;
  };
  std::vector<Unknown> unknown_;
  int64_t time_ = -1;
};

class CAudioBufferManager {
 public:
  struct _stPIDContainer {
    uint16_t pid = 0;
    uint8_t channels = 0;
    std::deque<_stFrameListEntry> frames;
    double main = 0, main_size = 3584;
    double tb = 0, rx = 250000;
    int64_t last_stamp = -1;
    int64_t frame_duration = 0;
  };

  // An audio PES start with its time stamp (90 kHz), or other bytes of the PID (stamp < 0).
  void SetData(uint16_t pid, uint64_t payload, int64_t stamp, uint8_t channels,
               int64_t frame_duration, bool count_transport);
  void SetSystemPacket(uint16_t pid);
  void Refresh(int64_t t);
  bool IsOverFlow(uint16_t pid, uint64_t payload, int64_t t, int64_t* main_time, int64_t* tb_time,
                  int64_t* sys_time);
  void AllClear();
  void DetectH264Stream() { h264_ = true; }
  void DetectStreamOverflow() { overflow_detected_ = true; }
  bool IsAudioPID(uint16_t pid) const { return Find(pid) != nullptr; }
  bool Empty() const { return pids_.empty(); }
  uint16_t pmt_pid = 0;
  uint16_t pcr_pid = 0;

 private:
  _stPIDContainer* Find(uint16_t pid);
  const _stPIDContainer* Find(uint16_t pid) const;
  bool IsSystemPID(uint16_t pid) const {
    return pid == 0 || pid == 1 || (pmt_pid && pid == pmt_pid);
  }
  std::vector<_stPIDContainer> pids_;
  double sys_tb_ = 0;
  int64_t time_ = -1;
  bool h264_ = false;
  bool overflow_detected_ = false;
};

class CArrivalTimeCounter {
 public:
  static constexpr uint64_t kFallbackBytes = 20971520;
  // Preambles (packets before the first PCR) longer than this are registered in the models.
  static constexpr uint64_t kPreambleRegistered = 150;

  // Takes source packets (192 bytes each, header 0); 0 or -1.
  int SetData(const uint8_t* packets, uint64_t length, bool last);
  // The packets released by the last call.
  void GetData(const uint8_t** data, uint64_t* length) const;

 private:
  struct Unit {
    uint64_t index = 0;
    int64_t pcr = 0;
    int allowance = 6;
  };
  uint8_t* Packet(uint64_t i) { return held_.GetData() + i * 192; }
  void Stamp(uint64_t i, int64_t value);
  void Scan(uint64_t n);
  void Preamble();
  void Interval(const Unit& a, const Unit& b);
  int Release(uint64_t count);

  CBufferManager held_;
  CBufferManager out_;
  uint64_t next_scan_ = 0;
  int64_t base_ = 0;
  bool preamble_done_ = false;
  bool squeeze_ = false;
  bool aud_seen_ = false;
  std::vector<Unit> units_;
  // Scan statistics of the open unit.
  uint16_t run_pid_ = 0;
  int run_ = 0, longest_run_ = 0;
  bool any_audio_ = false;
  uint64_t audio_since_video_ = 0;
  int64_t first_audio_stamp_ = 0, last_audio_stamp_ = 0;
  std::vector<uint16_t> audio_pids_;
  CEasyTSPacketParser scan_parser_;
  CEasyTSPacketParser parser_;
  CVideoBufferManager video_model_;
  CAudioBufferManager audio_model_;
};

}  // namespace TSV_LIB
