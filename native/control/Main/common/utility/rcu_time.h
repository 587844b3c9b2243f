// Sleep, millisecond stamps and local date-time records with their texts.
#pragma once

#include <cstdint>

struct rcu_time_stamp {
  int64_t sec;   // seconds since the epoch
  int32_t msec;  // 0 to 999
};

struct rcu_datetime {
  int32_t year;  // full year
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t millisecond;
  char text[24];  // the text of the style asked for
};

enum {
  RCU_DATETIME_STYLE_SLASH = 1,     // "2014/03/05 07:08:09.010"
  RCU_DATETIME_STYLE_FILENAME = 2,  // "20140305_070809_010"
  RCU_DATETIME_STYLE_ISO = 3,       // "2014-03-05T07:08:09"
};

int rcu_time_sleep(unsigned int milliseconds);  // 0, or -1 when interrupted
int rcu_time_get(rcu_time_stamp* stamp);        // wall clock
// Millisecond stamps (unsigned 32-bit, wrapping) for measuring intervals: with null
// the current stamp; otherwise the milliseconds elapsed since the stamp given.
// The stamps come from the monotonic clock, so clock steps do not disturb them.
uint32_t rcu_time_elaps(const uint32_t* since);
// Local date-time to seconds since the epoch (daylight saving decided by the platform).
int rcu_datetime_to_time(rcu_time_stamp* stamp, const rcu_datetime* datetime);
int rcu_time_to_datetime(rcu_datetime* datetime, const rcu_time_stamp* stamp, int style);
int rcu_datetime_get(rcu_datetime* datetime, int style);
