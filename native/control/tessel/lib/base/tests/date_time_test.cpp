// MJD and BCD conversions, checked against Python's calendar over every 16-bit MJD.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "CUDateTime.h"
#include "MjdBcd.h"
#include "zeph_test.h"

namespace {

// For every 16-bit MJD but 0xFFFF: the widened day number, the civil date and ISO
// weekday, and a 5-byte TOT field (MJD + BCD time) with its time as text.
const char* kCalendarScript = R"PY(
import datetime, sys
base = datetime.date(1858, 11, 17)
out = []
for raw in range(0xFFFF):
    wide = raw if raw > 47891 else raw + 65536
    d = base + datetime.timedelta(days=wide)
    h, m, s = raw % 24, (raw * 7) % 60, (raw * 13) % 60
    bcd = lambda v: (v // 10) << 4 | (v % 10)
    tot = bytes([raw >> 8, raw & 0xFF, bcd(h), bcd(m), bcd(s)]).hex()
    out.append(f"{raw} {wide} {d.year} {d.month} {d.day} {d.isoweekday()} {tot} {h} {m} {s}")
sys.stdout.write("\n".join(out) + "\n")
)PY";

// Takes two digits at a time, so "c07912" becomes 0xC0, 0x79, 0x12; an odd digit at the end is
// ignored. std::stoi throws when a pair does not start with a hex digit.
std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Checks every row along three routes: the plain MJD functions in both directions, the 5-byte
// reader and the value class. The outcomes are gathered in flags, so one message can show which
// route disagreed.
TEST(MjdCalendar, WholeRangeAgreesWithPythonBothWays) {
  ZEPH_REQUIRE_TOOL("python3");
  const auto r = zeph::test::run({"python3", "-c", kCalendarScript});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  int raw = 0, wide = 0, y = 0, m = 0, d = 0, wd = 0, h = 0, mi = 0, s = 0;
  std::string tot;
  int lines = 0, failures = 0;
  // Reading also stops at a row that does not parse, so the line count is checked after the loop;
  // otherwise a cut-off output would pass.
  while (in >> raw >> wide >> y >> m >> d >> wd >> tot >> h >> mi >> s) {
    ++lines;
    int gy = 0, gm = 0, gd = 0, gwd = 0;
    // mjd_YMDtoMJD takes the year counted from 1900 and returns the widened day number: 2038-04-23
    // goes in as 138, 4, 23 and gives 65536, not the raw 0.
    const bool ok = MJD_toDate(static_cast<unsigned short>(raw), &gy, &gm, &gd, &gwd) == 0 &&
                    gy == y && gm == m && gd == d && gwd == wd &&
                    mjd_YMDtoMJD(y - 1900, m, d) == wide && mjd_normalize(raw) == wide;
    // The 5-byte TOT form through the plain function and the value class.
    const auto bytes = from_hex(tot);
    int ty = 0, tm = 0, td = 0, twd = 0, th = 0, tmi = 0, ts = 0;
    const bool tot_ok =
        MJD_BCD_getDateTime(bytes.data(), &ty, &tm, &td, &twd, &th, &tmi, &ts) == 0 && ty == y &&
        tm == m && td == d && twd == wd && th == h && tmi == mi && ts == s;
    const CUDateTime dt(bytes.data(), CUDateType_MJD_BCD);
    // Equality leaves the weekday out, so it is compared separately; the expected date is built
    // with -1 for it.
    const bool class_ok = dt == CUDateTime(CUDate(y, m, d, -1), CUTime(h, mi, s, 0)) &&
                          dt.weekday == wd && dt.isValid();
    if (!ok || !tot_ok || !class_ok) {
      // All failures are counted but only the first ten are printed, as one systematic error could
      // otherwise print thousands of messages.
      if (++failures <= 10) {
        ADD_FAILURE() << "MJD " << raw << ": expected " << y << "-" << m << "-" << d << " wd " << wd
                      << ", got " << gy << "-" << gm << "-" << gd << " wd " << gwd << "; back "
                      << mjd_YMDtoMJD(y - 1900, m, d) << " vs " << wide << "; TOT " << tot_ok
                      << " class " << class_ok;
      }
    }
  }
  EXPECT_EQ(lines, 0xFFFF);
  EXPECT_EQ(failures, 0);
}

TEST(MjdCalendar, KnownDates) {
  struct Case {
    unsigned short mjd;
    int year, month, day, weekday;
  };
  // Raw values up to 47891 stand for days 65536 later. Day 88127 is therefore stored as 22591 and
  // widened back to 88127, while 0xC079, which is 49273, stays as it is.
  const Case cases[] = {
      {0xC079, 1993, 10, 13, 3},  // the worked example of the SI standard
      {0x0000, 2038, 4, 23, 5},   // wraps to 65536
      {47892, 1990, 1, 1, 1},     // first day of the widened range
      {47891, 2169, 6, 6, 2},     // last day (113427); Annex C gives 2169-06-05
      {88127 - 65536, 2100, 2, 28, 7},
      {88128 - 65536, 2100, 3, 1, 1},  // Annex C's integer formula drifts by a day from here on
  };
  for (const auto& c : cases) {
    int y = 0, m = 0, d = 0, wd = 0;
    ASSERT_EQ(MJD_toDate(c.mjd, &y, &m, &d, &wd), 0) << c.mjd;
    EXPECT_EQ(y, c.year) << c.mjd;
    EXPECT_EQ(m, c.month) << c.mjd;
    EXPECT_EQ(d, c.day) << c.mjd;
    EXPECT_EQ(wd, c.weekday) << c.mjd;
    const CUDate date(c.mjd, CUDateType_MJD);
    EXPECT_EQ(date, CUDate(c.year, c.month, c.day, -1));
    EXPECT_EQ(date.weekday, c.weekday);
  }
  EXPECT_EQ(mjd_YMDtoMJD(93, 10, 13), 49273);
  // Weekdays run from 1 for Monday to 7 for Sunday, so 3 is a Wednesday.
  EXPECT_EQ(mjd_toWD(49273), 3);
}

TEST(MjdCalendar, UndefinedValues) {
  // The variables start at 7 so that their sum, 28, can be checked after the failing call.
  int y = 7, m = 7, d = 7, wd = 7;
  EXPECT_EQ(MJD_toDate(0xFFFF, &y, &m, &d, &wd), -1);
  EXPECT_EQ(y + m + d + wd, 28);  // nothing written
  const CUDate date(static_cast<unsigned short>(0xFFFF), CUDateType_MJD);
  EXPECT_EQ(date, CUDate());
  EXPECT_EQ(date.weekday, -1);

  const unsigned char undefined_date[5] = {0xFF, 0xFF, 0x12, 0x00, 0x00};
  // The date half is a good one, 0xC079, yet the undefined time makes the whole value undefined,
  // and the class falls back to its default instead of keeping the date.
  const unsigned char undefined_time[5] = {0xC0, 0x79, 0xFF, 0xFF, 0xFF};
  int h = 9;
  // One variable can stand for hour, minute and second because a failing call writes none of them;
  // it must still be 9 at the end.
  EXPECT_EQ(MJD_BCD_getDateTime(undefined_date, &y, &m, &d, &wd, &h, &h, &h), -1);
  EXPECT_EQ(MJD_BCD_getDateTime(undefined_time, &y, &m, &d, &wd, &h, &h, &h), -1);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(CUDateTime(undefined_time, CUDateType_MJD_BCD), CUDateTime());
  // A type other than MJD for a date gives the default date.
  EXPECT_EQ(CUDate(static_cast<unsigned short>(0xC079), CUDateType_BCD), CUDate());
}

TEST(Bcd, TimeAndOffset) {
  const unsigned char t[3] = {0x12, 0x45, 0x00};
  unsigned char h = 0, m = 0, s = 0;
  ASSERT_EQ(BCD_getTime(t, &h, &m, &s), 0);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(m, 45);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(CUTime(t, CUDateType_BCD), CUTime(12, 45, 0, 0));

  const unsigned char undefined[3] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(BCD_getTime(undefined, &h, &m, &s), -1);
  EXPECT_EQ(CUTime(undefined, CUDateType_BCD), CUTime());
  // Only all-0xFF is undefined; digits are not checked.
  const unsigned char partly[3] = {0xFF, 0x00, 0x00};
  EXPECT_EQ(BCD_getTime(partly, &h, &m, &s), 0);
  // Each half of the byte counts as a digit even above 9: 15 * 10 + 15 = 165.
  EXPECT_EQ(h, 165);

  const unsigned char offset[2] = {0x09, 0x30};
  ASSERT_EQ(BCD_getTimeOffset(offset, &h, &m), 0);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(m, 30);
  const unsigned char no_offset[2] = {0xFF, 0xFF};
  EXPECT_EQ(BCD_getTimeOffset(no_offset, &h, &m), -1);
  EXPECT_EQ(getBCDValue(0x59), 59);

  // Each constructor reads only its own type.
  EXPECT_EQ(CUTime(t, CUDateType_MJD), CUTime());
  // The type decides how many bytes are read. This array has only three and the MJD one below only
  // two, so reading the full 5-byte form would run past their ends.
  const CUDateTime time_only(t, CUDateType_BCD);
  EXPECT_EQ(time_only, CUDateTime(CUDate(), CUTime(12, 45, 0, 0)));
  const unsigned char mjd[2] = {0xC0, 0x79};
  const CUDateTime date_only(mjd, CUDateType_MJD);
  EXPECT_EQ(date_only, CUDateTime(CUDate(1993, 10, 13, 3), CUTime()));
  // The MJD-only form leaves the weekday at -1 although the date is set; the combined MJD and BCD
  // form fills it in.
  EXPECT_EQ(date_only.weekday, -1);
}

TEST(DateValues, Validity) {
  struct Case {
    int y, m, d;
    bool valid;
  };
  // 2000 is a leap year because it divides by 400, while 2100 divides only by 100 and is not. Year
  // 0 is accepted and negative years are refused.
  const Case dates[] = {{2000, 2, 29, true},  {2100, 2, 29, false}, {2024, 2, 29, true},
                        {2023, 2, 29, false}, {2023, 4, 31, false}, {2023, 4, 30, true},
                        {2023, 12, 31, true}, {2023, 13, 1, false}, {2023, 1, 0, false},
                        {-1, 1, 1, false},    {0, 1, 1, true}};
  for (const auto& c : dates) {
    EXPECT_EQ(CUDate(c.y, c.m, c.d, -1).isValid(), c.valid) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_TRUE(CUTime(59, 59, 59, 999999).isValid());  // the hour bound is 60, not 24
  EXPECT_FALSE(CUTime(60, 0, 0, 0).isValid());
  EXPECT_FALSE(CUTime(0, -1, 0, 0).isValid());
  // The last field runs from 0 to 999999, so one million is the first value refused.
  EXPECT_FALSE(CUTime(0, 0, 0, 1000000).isValid());
  EXPECT_FALSE(CUDateTime(CUDate(2023, 4, 31, -1), CUTime()).isValid());
  EXPECT_FALSE(CUDateTime(CUDate(2023, 4, 30, -1), CUTime(0, 60, 0, 0)).isValid());
  EXPECT_TRUE(CUDateTime(CUDate(2023, 4, 30, -1), CUTime(23, 59, 59, 0)).isValid());
}

// Copies reset the weekday to -1, and assignment leaves the target's own. As equality ignores the
// field, comparing two values does not reveal the difference, and code that needs the weekday has
// to take it from the source object.
TEST(DateValues, CopyDropsWeekdayAssignmentKeepsIt) {
  const CUDate from_mjd(static_cast<unsigned short>(0xC079), CUDateType_MJD);
  ASSERT_EQ(from_mjd.weekday, 3);
  const CUDate copy(from_mjd);
  EXPECT_EQ(copy.weekday, -1);
  EXPECT_EQ(copy, from_mjd);
  CUDate target(2000, 1, 1, 6);
  target = from_mjd;
  // The 6 belongs to 1 January 2000; assignment brought over the date fields only.
  EXPECT_EQ(target.weekday, 6);
  EXPECT_EQ(target, from_mjd);

  const unsigned char tot[5] = {0xC0, 0x79, 0x12, 0x45, 0x00};
  const CUDateTime dt(tot, CUDateType_MJD_BCD);
  EXPECT_EQ(dt.weekday, 3);
  const CUDateTime dt_copy(dt);
  EXPECT_EQ(dt_copy.weekday, -1);
  EXPECT_EQ(dt_copy, dt);
  CUDateTime other(CUDate(1, 1, 1, 4), CUTime(1, 2, 3, 4));
  // Set by hand so that the check below does not depend on what the constructor does with the
  // weekday of its date argument.
  other.weekday = 4;
  other = dt;
  EXPECT_EQ(other.weekday, 4);
  EXPECT_EQ(other, dt);
  // Only the last time field differs, 1 against 0, which is enough to make the values unequal.
  EXPECT_NE(dt, CUDateTime(CUDate(1993, 10, 13, 3), CUTime(12, 45, 0, 1)));
  EXPECT_EQ(dt.getTime(), CUTime(12, 45, 0, 0));
}

TEST(DateTexts, Diagnostics) {
  EXPECT_STREQ(MJDtoDateString(0xC079), "1993/10/13 (Wed) (MJD 49273 day)");
  EXPECT_STREQ(MJDtoDateString(0xFFFF), "undefined date");
  const unsigned char t[3] = {0x07, 0x05, 0x09};
  EXPECT_STREQ(BCDtoTimeString(t), "07 hour, 05 min, 09 sec");
  const unsigned char ff[3] = {0xFF, 0xFF, 0xFF};
  EXPECT_STREQ(BCDtoTimeString(ff), "undefined time");
  // Only the first two of the three bytes are used here, hours and minutes.
  EXPECT_STREQ(BCDtoTimeOffsetString(t), "07 hour, 05 min");
  EXPECT_STREQ(BCDtoTimeOffsetString(ff), "undefined time offset");
  // 0xC07C is 49276, three days after 0xC079, which moves Wednesday to Saturday.
  const unsigned char tot[5] = {0xC0, 0x7C, 0x23, 0x59, 0x58};
  EXPECT_STREQ(MJD_BCDtoDateTimeString(tot),
               "1993/10/16 (Sat) (MJD 49276 day) 23 hour, 59 min, 58 sec");
  // The time here is a proper midnight, but the undefined date alone turns the whole text into the
  // undefined one.
  const unsigned char bad[5] = {0xFF, 0xFF, 0x00, 0x00, 0x00};
  EXPECT_STREQ(MJD_BCDtoDateTimeString(bad), "undefined date time");
}

}  // namespace
