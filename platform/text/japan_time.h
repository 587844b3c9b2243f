// Civil time in Japan (UTC+9, no daylight saving) and the broadcast day, which runs from
// 04:00 to 04:00.
#pragma once

#include <cstdint>

namespace zeph::text {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

class JapanTime {
 public:
  static constexpr int64_t kOffsetSeconds = 9 * 3600;
  static constexpr int kBroadcastDayStartHour = 4;

  // Seconds since 1970-01-01T00:00:00Z to civil time in Japan.
  static CivilTime fromUnix(int64_t unixSeconds);
  // Civil time in Japan (weekday ignored; fields out of range carry over) to Unix seconds.
  static int64_t toUnix(const CivilTime& time);
  // The broadcast day the moment belongs to: times before 04:00 count to the day before.
  // Only the date fields and the weekday are meaningful.
  static CivilTime broadcastDay(int64_t unixSeconds);
  // Unix seconds of 04:00 of the broadcast day that holds the moment.
  static int64_t broadcastDayStart(int64_t unixSeconds);
};

}  // namespace zeph::text
