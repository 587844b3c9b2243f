/*
 * Provides sleeping, wall-clock stamps, interval measurement and conversion between epoch seconds
 * and local date-time fields. Fetching the current date-time chains the wall-clock read into the
 * conversion, which fills the fields and then formats the text from them. Interval stamps come
 * from a separate clock and cannot be mixed with the wall-clock ones.
 */
#include "rcu_time.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cstdio>

#include "platform/sync/clock.h"

int rcu_time_sleep(unsigned int milliseconds) {
  // The nanosecond part must stay below one second, so 1500 ms is split into 1 s and 500000000 ns.
  timespec t{static_cast<time_t>(milliseconds / 1000),
             static_cast<long>(milliseconds % 1000) * 1000000L};
  return nanosleep(&t, nullptr) == 0 ? 0 : -1;
}

int rcu_time_get(rcu_time_stamp* stamp) {
  if (!stamp) return -1;
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return -1;
  stamp->sec = tv.tv_sec;
  stamp->msec = static_cast<int32_t>(tv.tv_usec / 1000);
  return 0;
}

uint32_t rcu_time_elaps(const uint32_t* since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      zeph::sync::Clock::current().now().time_since_epoch());
  const uint32_t now = static_cast<uint32_t>(ms.count());
  // Unsigned subtraction stays right across the wrap: since 4294967290 and now 10 give 16.
  // Intervals of 2^32 ms, about 49.7 days, or longer come out too short by whole wraps.
  return since ? now - *since : now;
}

int rcu_datetime_to_time(rcu_time_stamp* stamp, const rcu_datetime* datetime) {
  if (!stamp || !datetime) return -1;
  tm local{};
  // The platform record counts years from 1900 and months from 0, so March 2014 becomes 114 and 2.
  local.tm_year = datetime->year - 1900;
  local.tm_mon = datetime->month - 1;
  local.tm_mday = datetime->day;
  local.tm_hour = datetime->hour;
  local.tm_min = datetime->minute;
  local.tm_sec = datetime->second;
  local.tm_isdst = -1;  // the platform decides daylight saving
  // mktime also normalises fields beyond their range, so 32 January is taken as 1 February.
  stamp->sec = static_cast<int64_t>(mktime(&local));
  stamp->msec = datetime->millisecond;
  return 0;
}

int rcu_time_to_datetime(rcu_datetime* datetime, const rcu_time_stamp* stamp, int style) {
  if (!datetime || !stamp) return -1;
  const time_t seconds = static_cast<time_t>(stamp->sec);
  tm local{};
  // The reentrant form writes into the local record, so concurrent callers do not share a static
  // buffer.
  if (!localtime_r(&seconds, &local)) return -1;
  datetime->year = local.tm_year + 1900;
  datetime->month = local.tm_mon + 1;
  datetime->day = local.tm_mday;
  datetime->hour = local.tm_hour;
  datetime->minute = local.tm_min;
  datetime->second = local.tm_sec;
  datetime->millisecond = stamp->msec;
  const rcu_datetime& d = *datetime;
  // Formatted in full first; only out-of-range fields could need more than the record's
  // 24 bytes, and those are cut at its end.
  char text[96];
  const size_t size = sizeof text;
  switch (style) {
    case RCU_DATETIME_STYLE_SLASH:
      std::snprintf(text, size, "%04d/%02d/%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day,
                    d.hour, d.minute, d.second, d.millisecond);
      break;
    case RCU_DATETIME_STYLE_FILENAME:
      std::snprintf(text, size, "%04d%02d%02d_%02d%02d%02d_%03d", d.year, d.month, d.day, d.hour,
                    d.minute, d.second, d.millisecond);
      break;
    case RCU_DATETIME_STYLE_ISO:
      std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                    d.minute, d.second);
      break;
    default:
      // An unknown style is not an error: the numeric fields are still filled and the text is left
      // empty.
      text[0] = '\0';
      break;
  }
  // The slash style needs 23 characters for a four-digit year, which with the terminator fills the
  // 24 bytes exactly.
  std::snprintf(datetime->text, sizeof datetime->text, "%.*s",
                static_cast<int>(sizeof datetime->text - 1), text);
  return 0;
}

int rcu_datetime_get(rcu_datetime* datetime, int style) {
  if (!datetime) return -1;
  rcu_time_stamp now;
  if (rcu_time_get(&now) != 0) return -1;
  return rcu_time_to_datetime(datetime, &now, style);
}
