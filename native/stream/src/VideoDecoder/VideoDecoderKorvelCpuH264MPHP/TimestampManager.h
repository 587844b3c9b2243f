// Presentation times of the high-profile H.264 stage. A PES time is attached to the next
// access-unit delimiter; the decoder reports with each picture the delimiter count at which it
// began, and the picture takes the time saved under that count, or one extrapolated from the
// stream's timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

class OutputTimingManager {
 public:
  struct OutputTiming {
    int64_t time = 0;
  };

  // False when the count has a time already.
  bool SaveOutputTiming(uint32_t count, const OutputTiming& timing);
  // Finds without removing; timing 0 and false when absent.
  bool GetOutputTiming(uint32_t count, OutputTiming* timing) const;
  bool GetSmallestTimestamp(int64_t* time) const;
  // Erases every entry whose time is at or below the limit.
  void RemovePastOutputTiming(int64_t limit);
  void RemoveAllOutputTiming() { map_.clear(); }
  size_t size() const { return map_.size(); }

 private:
  std::map<uint32_t, OutputTiming> map_;
};

class TimestampManager {
 public:
  static constexpr int64_t kDefaultAverage = 900900;  // 1001/30000 s at 27 MHz

  struct FrameTimingInfo {
    uint32_t delimiter_count = 0;
    bool repeat_first_field = false;  // picture structure 3 or 4
    bool timing_present = false;
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    uint32_t tick_count = 0;
  };
  struct TimestampInfo {
    int64_t time = 0;
    int64_t duration = 0;
    bool discontinuity = false;
  };

  OutputTimingManager& Map() { return map_; }
  void SetAverageFrameDuration(int64_t duration) { average_ = duration; }
  void SetDiscontinuity() { discontinuity_ = true; }
  // Map emptied, no last output, discontinuity pending.
  void Clear();
  void GetTimestamp(const FrameTimingInfo& timing, TimestampInfo* out);

 private:
  OutputTimingManager map_;
  int64_t average_ = kDefaultAverage;
  int64_t last_output_ = 0;
  bool have_last_ = false;
  bool last_repeated_ = false;
  bool discontinuity_ = true;
};

namespace zeph::video {

// Side of the square texture a picture is copied into: the smallest power of two not below
// the width and one and a half times the height.
uint32_t TextureSide(uint32_t width, uint32_t height);

// 0 for a display aspect nearer 4:3 (below 14:9), 1 for a wider one.
int32_t AspectFlag(uint32_t x, uint32_t y);

}  // namespace zeph::video
