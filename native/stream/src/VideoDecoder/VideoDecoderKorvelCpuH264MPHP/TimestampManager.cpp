/*
 * Keeps presentation times by delimiter count and gives each picture a time and a duration in 27
 * MHz units. GetTimestamp looks up the time saved for the picture's count, extrapolates from the
 * previous output when there is none, and stores its result as the base for the next call, so
 * calls must follow output order. The free functions at the end size textures and classify aspect
 * ratios.
 */
#include "TimestampManager.h"

bool OutputTimingManager::SaveOutputTiming(uint32_t count, const OutputTiming& timing) {
  return map_.emplace(count, timing).second;
}

bool OutputTimingManager::GetOutputTiming(uint32_t count, OutputTiming* timing) const {
  const auto it = map_.find(count);
  if (timing) *timing = it == map_.end() ? OutputTiming{} : it->second;
  return it != map_.end();
}

bool OutputTimingManager::GetSmallestTimestamp(int64_t* time) const {
  if (map_.empty()) return false;
  int64_t smallest = map_.begin()->second.time;
  for (const auto& [count, timing] : map_)
    if (timing.time < smallest) smallest = timing.time;
  if (time) *time = smallest;
  return true;
}

void OutputTimingManager::RemovePastOutputTiming(int64_t limit) {
  for (auto it = map_.begin(); it != map_.end();)
    it = it->second.time <= limit ? map_.erase(it) : std::next(it);
}

void TimestampManager::Clear() {
  map_.RemoveAllOutputTiming();
  last_output_ = 0;
  have_last_ = false;
  last_repeated_ = false;
  discontinuity_ = true;
}

void TimestampManager::GetTimestamp(const FrameTimingInfo& timing, TimestampInfo* out) {
  OutputTimingManager::OutputTiming saved;
  const bool found = map_.GetOutputTiming(timing.delimiter_count, &saved);
  int64_t duration = average_;
  if (timing.timing_present && timing.time_scale != 0) {
    // 1001 units at a scale of 60000 with 2 ticks give 1001 * 2 * 27000000 / 60000 = 900900. A
    // result above one second is dropped in favour of the average.
    const int64_t d = static_cast<int64_t>(timing.num_units_in_tick) * timing.tick_count *
                      27000000 / timing.time_scale;
    if (d <= 27000000) duration = d;
  }
  int64_t time = 0;
  if (found) {
    time = saved.time;
  } else if (timing.timing_present) {
    time = last_output_ + duration;
  } else {
    if (have_last_)
      time = last_output_ + average_;
    else
      map_.GetSmallestTimestamp(&time);
    // The repeated field kept the previous picture up for half a frame more, 450450 with the
    // default average.
    if (last_repeated_) time += average_ / 2;
  }
  if (timing.timing_present && last_repeated_) duration = duration * 2 / 3;
  out->time = time;
  out->duration = duration;
  out->discontinuity = discontinuity_;
  discontinuity_ = false;
  last_output_ = time;
  have_last_ = true;
  last_repeated_ = timing.repeat_first_field;
  map_.RemovePastOutputTiming(time - 20 * average_);
}

namespace zeph::video {

uint32_t TextureSide(uint32_t width, uint32_t height) {
  // 1920x1080 needs max(1920, 1620) and gets 2048. The 64-bit product keeps height * 3 from
  // wrapping.
  const uint64_t need = width > uint64_t{height} * 3 / 2 ? width : uint64_t{height} * 3 / 2;
  uint64_t side = 1;
  while (side < need) side <<= 1;
  return static_cast<uint32_t>(side);
}

int32_t AspectFlag(uint32_t x, uint32_t y) {
  // 9x - 12y < 16y - 9x, i.e. x / y below 14 / 9
  return 18 * int64_t{x} < 28 * int64_t{y} ? 0 : 1;
}

}  // namespace zeph::video
