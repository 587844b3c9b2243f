// Receiver-side buffer models (system, video, audio) that tell the multiplexer when a packet
// may be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "TableManager/TSFields.h"

namespace TSV_LIB {

// 27 MHz times wrap here (the PCR range).
constexpr int64_t kPCRModulus = (int64_t{1} << 33) * 300;
constexpr int64_t kTicksPerSecond = 27000000;

// b - a across the wrap, in 0 .. modulus - 1.
inline int64_t PCRDiff(int64_t b, int64_t a) {
  int64_t d = (b - a) % kPCRModulus;
  return d < 0 ? d + kPCRModulus : d;
}

enum _TSV_BW_BUFFER_STATUS : uint32_t {
  TSV_BW_OK = 0,
  TSV_BW_LATE = 1,
  TSV_BW_TB_MB_FULL = 2,
  TSV_BW_EB_FULL = 3,
  TSV_BW_AHEAD_1000MS = 4,
  TSV_BW_AHEAD_900MS = 5,
  TSV_BW_AHEAD_750MS = 6,
  TSV_BW_AHEAD_500MS = 7,
};

// What the watchers read of a packet: its payload and, at a PES start, its time stamps.
struct WatchedPacket {
  uint64_t payload = 0;
  bool pes_start = false;  // a PES start of the watcher's stream_id range
  int64_t pts = -1;        // 27 MHz
  int64_t dts = -1;        // 27 MHz (the PTS when the PES carries no DTS)
};
WatchedPacket ParseWatchedPacket(const uint8_t* packet, bool video);

struct _stFrameList {
  int64_t dts = 0;
  uint64_t bytes = 0;
};

class CSystemBufferingWatcher {
 public:
  void Initialize(uint16_t pmt_pid);
  void SetPCR(int64_t t);
  void CheckData(const _BD_TS_PACKET_INFO& info, const uint8_t* packet, size_t length,
                 uint32_t* status, int64_t* wait) const;
  void InputData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t* packet, size_t length);
  double GetFullness() const { return fullness_; }

 private:
  bool Counts(uint16_t pid) const { return pid == 0 || pid == 1 || (pid != 0 && pid == pmt_pid_); }
  double fullness_ = 0;
  uint16_t pmt_pid_ = 0;
  int64_t last_time_ = -1;
};

class CVideoBufferingWatcher {
 public:
  struct _stBufManagerParams {
    uint16_t pid = 0;
    std::deque<_stFrameList> frames;
    double tb = 0;
    double rx = 0;
    double mb = 0;
    double mb_size = 0;
    double rbx = 0;
    double eb = 0;
    double eb_size = 0;  // 0: unlimited
    int64_t last_time = -1;
    int64_t last_dts = -1;
  };

  // video_type 0 MPEG-2 (profile, MPEG-2 level), else H.264 (H.264 level value).
  void Initialize(uint32_t video_type, uint16_t pid, uint32_t profile, uint32_t mpeg2_level,
                  uint32_t h264_level);
  void SetPCR(int64_t t);
  void CheckData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t* packet, size_t length,
                 uint32_t* status, int64_t* wait);
  void InputData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t* packet, size_t length);
  void ResetParameter();
  const _stBufManagerParams* Find(uint16_t pid) const;

 private:
  _stBufManagerParams* FindMutable(uint16_t pid);
  std::vector<_stBufManagerParams> records_;
};

class CAudioBufferingWatcher {
 public:
  struct _stBufManagerParams {
    uint16_t pid = 0;
    uint8_t channels = 0;
    std::deque<_stFrameList> frames;
    double tb = 0;
    double rx = 0;
    double main = 0;
    double main_size = 0;
    int64_t last_time = -1;
    int64_t last_dts = -1;
  };

  void Initialize(uint16_t pid, uint8_t channels);
  void SetPCR(int64_t t);
  void CheckData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t* packet, size_t length,
                 uint32_t* status, int64_t* wait);
  void InputData(const _BD_TS_PACKET_INFO& info, int64_t t, const uint8_t* packet, size_t length);
  bool GetStoreFrameNum(const _BD_TS_PACKET_INFO& info, uint64_t* count) const;
  void ResetParameter();
  const _stBufManagerParams* Find(uint16_t pid) const;

 private:
  _stBufManagerParams* FindMutable(uint16_t pid);
  std::vector<_stBufManagerParams> records_;
};

// Transport-buffer rate, multiplexing-buffer size and rate and elementary-buffer size of a
// video stream (bytes, bytes per second).
struct VideoBufferParams {
  double eb_size, mb_size, rbx, rx;
};
VideoBufferParams VideoWatcherParams(uint32_t video_type, uint32_t profile, uint32_t mpeg2_level,
                                     uint32_t h264_level);

}  // namespace TSV_LIB
