/*
 * Converts 16-bit day numbers and packed decimal times to calendar fields and to diagnostic texts.
 * A raw day number is first widened by mjd_normalize, then turned into days since 1970 and split
 * into year, month and day; the reverse path goes through days_from_civil. The combined date-time
 * functions build on the separate date and time ones. Undefined input is reported as -1, or as an
 * "undefined" text by the string functions.
 */
#include "MjdBcd.h"

#include <cstdio>

namespace {

// Days between 1858-11-17 (MJD 0) and 1970-01-01.
constexpr int kMjdOfUnixEpoch = 40587;

// Rounds toward minus infinity, where plain division rounds toward zero: floor_div(-1, 146097) is
// -1, not 0. This keeps the offset within an era non-negative for dates before year 0.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian calendar from days since 1970-01-01, using 400-year eras that
// start on March 1 so that the leap day falls at the end of each year.
void civil_from_days(int days, int* year, int* month, int* day) {
  // Day 0 traced: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month
  // 1 and year 369 + 1600 + 1 = 1970.
  const int z = days + 719468;  // days since 0000-03-01
  const int era = floor_div(z, 146097);
  const int doe = z - era * 146097;                                       // [0, 146096]
  // Removes the leap days passed so far, so that dividing by 365 cannot run ahead near the end of
  // a year.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Five months from March hold 153 days, so this linear formula yields the month without a table.
  const int mp = (5 * doy + 2) / 153;                                     // March = 0
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

int days_from_civil(int year, int month, int day) {
  // January and February count as the end of the previous year, as in civil_from_days.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = floor_div(y, 400);
  const int yoe = y - era * 400;
  const int mp = month > 2 ? month - 3 : month + 9;
  // The day is added unchecked, so an excess rolls over: April 31 gives the same result as May 1.
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool bcd_undefined(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

const char* const kWeekdayNames[8] = {"???", "Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};

const char* weekday_name(int weekday) {
  return (weekday >= 0 && weekday <= 7) ? kWeekdayNames[weekday] : kWeekdayNames[0];
}

constexpr size_t kTextSize = 100;

}  // namespace

// 0x23 gives 23. A nibble above 9 is not refused: 0xFF gives 165, which still fits the unsigned
// char outputs below.
int getBCDValue(unsigned char value) { return (value >> 4) * 10 + (value & 0x0F); }

int mjd_normalize(int mjd) { return mjd > 47891 ? mjd : mjd + 65536; }

void mjd_toYMD(int mjd, int* years_since_1900, int* month, int* day) {
  int y = 0, m = 0, d = 0;
  civil_from_days(mjd - kMjdOfUnixEpoch, &y, &m, &d);
  if (years_since_1900) *years_since_1900 = y - 1900;
  if (month) *month = m;
  if (day) *day = d;
}

int mjd_toWD(int mjd) {
  // MJD 0 was a Wednesday: (0 + 2) % 7 + 1 = 3. The correction below is for negative day numbers,
  // whose remainder is negative in C++.
  int r = (mjd + 2) % 7;
  if (r < 0) r += 7;
  return r + 1;
}

int mjd_YMDtoMJD(int years_since_1900, int month, int day) {
  return days_from_civil(years_since_1900 + 1900, month, day) + kMjdOfUnixEpoch;
}

int MJD_toDate(unsigned short mjd, int* year, int* month, int* day, int* weekday) {
  if (mjd == 0xFFFF) return -1;
  // The weekday must come from the widened number as well, because 65536 is not a multiple of 7.
  const int wide = mjd_normalize(mjd);
  int y = 0, m = 0, d = 0;
  mjd_toYMD(wide, &y, &m, &d);
  if (year) *year = y + 1900;
  if (month) *month = m;
  if (day) *day = d;
  if (weekday) *weekday = mjd_toWD(wide);
  return 0;
}

int BCD_getTime(const unsigned char* bcd, unsigned char* hour, unsigned char* minute,
                unsigned char* second) {
  // A field with just some bytes at 0xFF is still decoded.
  if (!bcd || bcd_undefined(bcd, 3)) return -1;
  if (hour) *hour = static_cast<unsigned char>(getBCDValue(bcd[0]));
  if (minute) *minute = static_cast<unsigned char>(getBCDValue(bcd[1]));
  if (second) *second = static_cast<unsigned char>(getBCDValue(bcd[2]));
  return 0;
}

int BCD_getTimeOffset(const unsigned char* bcd, unsigned char* hours, unsigned char* minutes) {
  if (!bcd || bcd_undefined(bcd, 2)) return -1;
  if (hours) *hours = static_cast<unsigned char>(getBCDValue(bcd[0]));
  if (minutes) *minutes = static_cast<unsigned char>(getBCDValue(bcd[1]));
  return 0;
}

int MJD_BCD_getDateTime(const unsigned char* data, int* year, int* month, int* day, int* weekday,
                        int* hour, int* minute, int* second) {
  if (!data) return -1;
  // Decoding into locals first keeps the outputs untouched if the time fails after the date
  // succeeded. The bytes EA 60 12 34 56 give MJD 60000, so 2023-02-25, weekday 6, 12:34:56.
  int y = 0, mo = 0, d = 0, wd = 0;
  unsigned char h = 0, mi = 0, s = 0;
  const unsigned short mjd = static_cast<unsigned short>((data[0] << 8) | data[1]);
  if (MJD_toDate(mjd, &y, &mo, &d, &wd) != 0) return -1;
  if (BCD_getTime(data + 2, &h, &mi, &s) != 0) return -1;
  if (year) *year = y;
  if (month) *month = mo;
  if (day) *day = d;
  if (weekday) *weekday = wd;
  if (hour) *hour = h;
  if (minute) *minute = mi;
  if (second) *second = s;
  return 0;
}

const char* MJDtoDateString(unsigned short mjd) {
  thread_local char text[kTextSize];
  int y = 0, m = 0, d = 0, wd = 0;
  if (MJD_toDate(mjd, &y, &m, &d, &wd) != 0) {
    snprintf(text, sizeof text, "undefined date");
  } else {
    // Prints the raw 16-bit number, not the widened one the date was computed from.
    snprintf(text, sizeof text, "%d/%d/%d (%s) (MJD %u day)", y, m, d, weekday_name(wd),
             static_cast<unsigned>(mjd));
  }
  return text;
}

const char* BCDtoTimeString(const unsigned char* bcd) {
  thread_local char text[kTextSize];
  unsigned char h = 0, m = 0, s = 0;
  if (BCD_getTime(bcd, &h, &m, &s) != 0) {
    snprintf(text, sizeof text, "undefined time");
  } else {
    snprintf(text, sizeof text, "%02d hour, %02d min, %02d sec", h, m, s);
  }
  return text;
}

const char* BCDtoTimeOffsetString(const unsigned char* bcd) {
  thread_local char text[kTextSize];
  unsigned char h = 0, m = 0;
  if (BCD_getTimeOffset(bcd, &h, &m) != 0) {
    snprintf(text, sizeof text, "undefined time offset");
  } else {
    snprintf(text, sizeof text, "%02d hour, %02d min", h, m);
  }
  return text;
}

const char* MJD_BCDtoDateTimeString(const unsigned char* data) {
  thread_local char text[kTextSize];
  // Called with null outputs purely as a validity check, so the undefined case yields one text
  // instead of two.
  if (!data || MJD_BCD_getDateTime(data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr) != 0) {
    snprintf(text, sizeof text, "undefined date time");
    return text;
  }
  // Formatting goes through the buffers of MJDtoDateString and BCDtoTimeString, so it overwrites
  // texts they returned earlier on this thread.
  const unsigned short mjd = static_cast<unsigned short>((data[0] << 8) | data[1]);
  // Both parts fit: the date text is at most 43 bytes and the time text 28.
  snprintf(text, sizeof text, "%s %s", MJDtoDateString(mjd), BCDtoTimeString(data + 2));
  return text;
}
