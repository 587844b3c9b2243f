// Audio store: ADTS frames of each audio PID and stream index with their PTS, kept across
// GOPs until a time window takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/BufferManager.h"
#include "ESTranscoder/AACTranscoder.h"

namespace TSV_LIB {

class CStoreAudioData {
 public:
  static constexpr uint64_t kMaxBytes = 1048576;

  // 0 or -10000.
  int SetData(int64_t pts, uint64_t offset, const uint8_t* data, uint64_t length);
  // The whole frames with a PTS inside [start, end]; 0.
  int GetData(int64_t end, int64_t start, const uint8_t** data, uint64_t* length,
              uint8_t* channel_configuration, int64_t* first_pts, bool flag, uint8_t* past_end);
  int GetDataWithoutTime(const uint8_t** data, uint64_t* length);
  // Duration of one ADTS frame by its sampling frequency (0 when it has none).
  static int64_t GetOneFramePTS(const uint8_t* frame, uint64_t length, int64_t* duration);
  uint64_t GetStoredBytes() const { return frames_.GetUsedSize(); }
  size_t GetFrameCount() const { return units_.size(); }

 private:
  struct Unit {
    uint64_t size;
    int64_t pts;
    uint8_t channels;
  };
  void DropFront(size_t count);

  std::vector<Unit> units_;
  int64_t default_duration_ = 1920;
  int64_t last_start_ = -1, last_end_ = -1;
  uint8_t start_wrapped_ = 0, end_wrapped_ = 0;
  int64_t last_duration_ = 1920;
  int64_t last_frame_pts_ = -1;
  uint8_t has_pts_ = 0;
  CInputAACFrameManager splitter_;
  CBufferManager frames_;
  CBufferManager output_;
  uint8_t pts_wrapped_ = 0;
  uint8_t started_ = 0;
};

class CStoreAudioDataManager {
 public:
  int SetData(uint16_t pid, uint64_t index, int64_t pts, uint64_t offset, const uint8_t* data,
              uint64_t length);
  int GetData(uint16_t pid, uint64_t index, int64_t end, int64_t start, const uint8_t** data,
              uint64_t* length, uint8_t* channel_configuration, int64_t* first_pts, bool flag,
              uint8_t* past_end);
  int GetDataWithoutTime(uint16_t pid, uint64_t index, const uint8_t** data, uint64_t* length);
  int64_t GetIndex(uint16_t pid, uint64_t index) const;
  void DeleteExistedAudioUnit(uint16_t pid, uint64_t index);

 private:
  struct Entry {
    uint16_t pid;
    uint64_t index;
    std::unique_ptr<CStoreAudioData> store;
  };
  std::vector<Entry> entries_;
  uint16_t last_pid_[8] = {};
};

}  // namespace TSV_LIB
