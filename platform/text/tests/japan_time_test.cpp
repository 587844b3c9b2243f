/*
 * Checks the Japanese clock conversions against dates that a python3 script computes, then checks
 * how out-of-range fields carry. Each script line holds a moment and the expected answers for it,
 * so one pass over the lines exercises all four conversions.
 */
#include "platform/text/japan_time.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/text/tests/python_helper.h"

namespace zeph::text {
namespace {

// Moments around 1969, 2038, leap days, the 04:00 day change and the turn of 2024, plus a
// spread of others, against python3's zoneinfo (which knows the daylight saving of 1948-51 and
// local mean time before 1888; the broadcast clock is UTC+9 throughout).
TEST(JapanTimeTest, AgreesWithZoneinfo) {
  // Each line has thirteen numbers: the moment, seven civil fields, four for the broadcast date
  // and its start. isoweekday() % 7 turns Python's Sunday, 7, into 0. The fixed seed repeats the
  // same moments on every run with the same generator.
  const auto out = testing::lines(testing::runPython(R"(
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
import random
tokyo = ZoneInfo('Asia/Tokyo')
def at(*a):
    return int(datetime(*a, tzinfo=tokyo).timestamp())
ts = [0, -1, -86400 * 365, at(1969, 12, 31, 23, 59, 59), at(1970, 1, 1, 3, 59, 59),
      2**31 - 1, 2**31, at(2038, 1, 19, 12, 14, 8), at(2024, 2, 29, 3, 59, 59), at(2024, 2, 29, 4),
      at(2000, 2, 29, 12), at(1900, 3, 1, 0), at(2100, 2, 28, 23, 59), at(2024, 12, 30, 9, 30),
      at(2024, 3, 1, 3, 0), at(2025, 1, 1, 0, 0), at(2024, 12, 31, 4, 0), at(2024, 12, 31, 3, 59, 59)]
random.seed(7)
ts += [random.randrange(at(1952, 1, 1), 2**33) for _ in range(300)]
for t in ts:
    d = datetime.fromtimestamp(t, tokyo)
    b = (d - timedelta(hours=4)).date()
    print(t, d.year, d.month, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7,
          b.year, b.month, b.day, (b.isoweekday()) % 7, at(b.year, b.month, b.day, 4))
)"));
  // The script prints 18 chosen and 300 random moments. Without this check, empty output would
  // skip the loop and pass.
  ASSERT_GT(out.size(), 300u);
  for (const auto& line : out) {
    std::istringstream in(line);
    int64_t t, start;
    // The time fields of day are not read from the line and keep their zero defaults, so comparing
    // the whole struct also checks that broadcastDay clears them.
    CivilTime civil, day;
    in >> t >> civil.year >> civil.month >> civil.day >> civil.hour >> civil.minute >>
        civil.second >> civil.weekday >> day.year >> day.month >> day.day >> day.weekday >> start;
    EXPECT_EQ(JapanTime::fromUnix(t), civil) << line;
    EXPECT_EQ(JapanTime::toUnix(civil), t) << line;
    EXPECT_EQ(JapanTime::broadcastDay(t), day) << line;
    EXPECT_EQ(JapanTime::broadcastDayStart(t), start) << line;
  }
}

TEST(JapanTimeTest, ToUnixCarriesFieldsOutOfRange) {
  struct Case {
    CivilTime given;
    CivilTime same;
  };
  // In the fourth row, 25 hours and 61 minutes make 26:01, which is 02:01 on the next day.
  const Case cases[] = {
      {{2024, 13, 1, 0, 0, 0, 0}, {2025, 1, 1, 0, 0, 0, 0}},
      {{2024, 0, 1, 0, 0, 0, 0}, {2023, 12, 1, 0, 0, 0, 0}},
      {{2024, 2, 30, 0, 0, 0, 0}, {2024, 3, 1, 0, 0, 0, 0}},
      {{2024, 3, 1, 25, 61, 0, 0}, {2024, 3, 2, 2, 1, 0, 0}},
      {{2024, 3, 1, 0, 0, -1, 0}, {2024, 2, 29, 23, 59, 59, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(JapanTime::toUnix(c.given), JapanTime::toUnix(c.same));
}

}  // namespace
}  // namespace zeph::text
