/*
 * Converts between Unix seconds and Japanese clock time by applying a fixed offset and splitting
 * the result into whole days and a remainder, with the std::chrono calendar turning day counts
 * into dates and back. The broadcast day is found by flooring to its 04:00 start and then reading
 * that moment's date. No state is kept between calls.
 */
#include "platform/text/japan_time.h"

#include <chrono>

namespace zeph::text {
namespace {

// Rounds down where / rounds toward zero, so moments before 1970 land on the right day: -1 over
// 86400 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

CivilTime JapanTime::fromUnix(int64_t unixSeconds) {
  using namespace std::chrono;
  const int64_t local = unixSeconds + kOffsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secondsOfDay = local - days * 86400;
  const sys_days date{std::chrono::days{days}};
  const year_month_day ymd{date};
  CivilTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(secondsOfDay / 3600);
  t.minute = static_cast<int>(secondsOfDay / 60 % 60);
  t.second = static_cast<int>(secondsOfDay % 60);
  t.weekday = static_cast<int>(weekday{date}.c_encoding());
  return t;
}

int64_t JapanTime::toUnix(const CivilTime& time) {
  using namespace std::chrono;
  // Month overflow is folded into the year; day, hour, minute and second overflow simply add.
  int64_t monthIndex = static_cast<int64_t>(time.year) * 12 + (time.month - 1);
  const int64_t yearPart = floorDiv(monthIndex, 12);
  const unsigned monthPart = static_cast<unsigned>(monthIndex - yearPart * 12) + 1;
  const sys_days first{year{static_cast<int>(yearPart)} / month{monthPart} / 1};
  const int64_t days = first.time_since_epoch().count() + (time.day - 1);
  return days * 86400 + static_cast<int64_t>(time.hour) * 3600 +
         static_cast<int64_t>(time.minute) * 60 + time.second - kOffsetSeconds;
}

int64_t JapanTime::broadcastDayStart(int64_t unixSeconds) {
  // The shift is 18000 seconds, because 04:00 in Japan is 19:00 UTC. Moment 0 gives day 0 and the
  // start -18000, which is 1970-01-01 04:00 in Japan.
  const int64_t shift = kOffsetSeconds - kBroadcastDayStartHour * 3600;
  const int64_t days = floorDiv(unixSeconds + shift, 86400);
  return days * 86400 - shift;
}

CivilTime JapanTime::broadcastDay(int64_t unixSeconds) {
  CivilTime day = fromUnix(broadcastDayStart(unixSeconds));
  day.hour = day.minute = day.second = 0;
  return day;
}

}  // namespace zeph::text
