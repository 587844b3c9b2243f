// Broadcast date and time values (16-bit MJD and 24-bit BCD of the SI tables).
#pragma once

#include <cstdint>

// How the bytes given to the date and time constructors are read.
enum CUDateType {
  CUDateType_MJD = 0,      // 16-bit MJD, 2 bytes, most significant first
  CUDateType_BCD = 1,      // BCD time, 3 bytes: hh mm ss
  CUDateType_MJD_BCD = 2,  // MJD followed by BCD time, 5 bytes (TOT, TDT, EIT)
};

class CUDate {
 public:
  CUDate() = default;
  CUDate(unsigned char const* data, CUDateType type);
  CUDate(unsigned short mjd, CUDateType type);
  CUDate(int year, int month, int day, int weekday);
  // A copy carries the date but not the weekday.
  CUDate(const CUDate& other);
  // Assignment takes year, month and day and keeps this object's weekday.
  CUDate& operator=(const CUDate& other);

  bool operator==(const CUDate& other) const;  // year, month and day only
  bool operator!=(const CUDate& other) const { return !(*this == other); }
  bool isValid() const;

  int getYear() const { return year; }
  int getMonth() const { return month; }
  int getDay() const { return day; }
  int getWeekday() const { return weekday; }

  int32_t year = 0;      // full year, e.g. 2014
  int32_t month = 0;     // 1 to 12
  int32_t day = 0;       // 1 to 31
  int32_t weekday = -1;  // 1 Monday to 7 Sunday; -1 unknown
};

class CUTime {
 public:
  CUTime() = default;
  CUTime(unsigned char const* data, CUDateType type);
  CUTime(int hour, int minute, int second, int microsecond);
  CUTime(const CUTime&) = default;
  CUTime& operator=(const CUTime&) = default;

  bool operator==(const CUTime& other) const;
  bool operator!=(const CUTime& other) const { return !(*this == other); }
  bool isValid() const;

  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int64_t microsecond = 0;
};

class CUDateTime : public CUDate {
 public:
  CUDateTime() = default;
  CUDateTime(unsigned char const* data, CUDateType type);
  CUDateTime(CUDate const& date, CUTime time);
  // A copy carries date and time but not the weekday; assignment keeps this weekday.
  CUDateTime(const CUDateTime& other);
  CUDateTime& operator=(const CUDateTime& other);

  bool operator==(const CUDateTime& other) const;  // y, m, d and all time fields
  bool operator!=(const CUDateTime& other) const { return !(*this == other); }
  bool isValid() const;

  CUDate getDate() const { return CUDate(year, month, day, weekday); }
  CUTime getTime() const { return CUTime(hour, minute, second, static_cast<int>(microsecond)); }

  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int64_t microsecond = 0;
};
