/*
 * Decodes broadcast date and time bytes into plain fields, and copies, compares and validates the
 * values. The constructors pass the bytes to the MJD and BCD helpers and take over the result only
 * when the helper returns 0, so a failed decode leaves the member defaults. For a date these are
 * month 0 and day 0, which isValid rejects, so it also tells whether decoding worked. CUDateTime
 * inherits the date half from CUDate and adds its own time fields.
 */
#include "CUDateTime.h"

#include "MjdBcd.h"

namespace {

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month outside 1 to 12 also gives 31, so the caller checks the month first.
int month_length(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap(year) ? 29 : 28;
    default:
      return 31;
  }
}

bool read_mjd_date(unsigned short mjd, CUDate* date) {
  int y = 0, m = 0, d = 0, wd = 0;
  if (MJD_toDate(mjd, &y, &m, &d, &wd) != 0) return false;
  date->year = y;
  date->month = m;
  date->day = d;
  date->weekday = wd;
  return true;
}

bool time_valid(int hour, int minute, int second, int64_t microsecond) {
  return static_cast<unsigned>(hour) < 60 && static_cast<unsigned>(minute) < 60 &&
         static_cast<unsigned>(second) < 60 && static_cast<uint64_t>(microsecond) < 1000000;
}

}  // namespace

// ---- CUDate

CUDate::CUDate(unsigned char const* data, CUDateType type) {
  if (data && type == CUDateType_MJD) {
    // The first byte is the high one: 0xE0 0x12 gives 0xE012, which is 57362.
    read_mjd_date(static_cast<unsigned short>((data[0] << 8) | data[1]), this);
  }
}

CUDate::CUDate(unsigned short mjd, CUDateType type) {
  if (type == CUDateType_MJD) read_mjd_date(mjd, this);
}

CUDate::CUDate(int y, int m, int d, int wd) : year(y), month(m), day(d), weekday(wd) {}

CUDate::CUDate(const CUDate& other)
    : year(other.year), month(other.month), day(other.day), weekday(-1) {}

CUDate& CUDate::operator=(const CUDate& other) {
  year = other.year;
  month = other.month;
  day = other.day;
  return *this;
}

bool CUDate::operator==(const CUDate& other) const {
  return year == other.year && month == other.month && day == other.day;
}

// The month is checked before its length is looked up; 29 February 2014 fails because that month
// has 28 days.
bool CUDate::isValid() const {
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  return day <= month_length(year, month);
}

// ---- CUTime

CUTime::CUTime(unsigned char const* data, CUDateType type) {
  unsigned char h = 0, m = 0, s = 0;
  // After a failed decode the time stays 00:00:00, which isValid accepts, so it can't be told from
  // midnight.
  if (data && type == CUDateType_BCD && BCD_getTime(data, &h, &m, &s) == 0) {
    hour = h;
    minute = m;
    second = s;
  }
}

CUTime::CUTime(int h, int m, int s, int us) : hour(h), minute(m), second(s), microsecond(us) {}

bool CUTime::operator==(const CUTime& other) const {
  return hour == other.hour && minute == other.minute && second == other.second &&
         microsecond == other.microsecond;
}

bool CUTime::isValid() const { return time_valid(hour, minute, second, microsecond); }

// ---- CUDateTime

CUDateTime::CUDateTime(unsigned char const* data, CUDateType type) {
  if (!data) return;
  switch (type) {
    case CUDateType_MJD_BCD: {
      int y = 0, mo = 0, d = 0, wd = 0, h = 0, mi = 0, s = 0;
      // The helper writes to locals, so the members change only when the whole decode has
      // succeeded.
      if (MJD_BCD_getDateTime(data, &y, &mo, &d, &wd, &h, &mi, &s) == 0) {
        year = y;
        month = mo;
        day = d;
        weekday = wd;
        hour = h;
        minute = mi;
        second = s;
      }
      break;
    }
    // Only the time is filled; month and day stay 0, so isValid gives false for such a value.
    case CUDateType_BCD: {
      const CUTime t(data, CUDateType_BCD);
      hour = t.hour;
      minute = t.minute;
      second = t.second;
      break;
    }
    // The weekday is not taken over and stays -1, unlike in the MJD_BCD case.
    case CUDateType_MJD: {
      const CUDate d(data, CUDateType_MJD);
      year = d.year;
      month = d.month;
      day = d.day;
      break;
    }
  }
}

// The weekday becomes -1 even when date has one, just as in a copied CUDate.
CUDateTime::CUDateTime(CUDate const& date, CUTime time)
    : CUDate(date.year, date.month, date.day, -1),
      hour(time.hour),
      minute(time.minute),
      second(time.second),
      microsecond(time.microsecond) {}

CUDateTime::CUDateTime(const CUDateTime& other)
    : CUDate(other),
      hour(other.hour),
      minute(other.minute),
      second(other.second),
      microsecond(other.microsecond) {}

CUDateTime& CUDateTime::operator=(const CUDateTime& other) {
  CUDate::operator=(other);
  hour = other.hour;
  minute = other.minute;
  second = other.second;
  microsecond = other.microsecond;
  return *this;
}

bool CUDateTime::operator==(const CUDateTime& other) const {
  return CUDate::operator==(other) && hour == other.hour && minute == other.minute &&
         second == other.second && microsecond == other.microsecond;
}

bool CUDateTime::isValid() const {
  return CUDate::isValid() && time_valid(hour, minute, second, microsecond);
}
