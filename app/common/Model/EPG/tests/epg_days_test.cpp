// Day tables of made items: broadcast days from 04:00 Japan time, placeholders at gaps and at a
// day's front, programmes still running at day 0's start, realignment on a later day (also
// across empty days), and a stored table read back a day later.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/common/Model/EPG/EPGItem.h"
#include "platform/foundation/settings_codec.h"
#include "platform/text/japan_time.h"

namespace zeph::app {
namespace {

using foundation::Date;
using foundation::Dictionary;

// Japan time, "2024-01-05 21:00" or "2024-01-05 21:00:30".
double dayJst(const char* text) {
  // The seconds are optional. For "2024-01-05 21:00" sscanf fills five fields and returns 5,
  // leaving t.second at its initial value, so both text forms go through the same conversion.
  text::CivilTime t;
  const int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                            &t.minute, &t.second);
  // A text with fewer than five fields fails the test and is named in the message, but the
  // function still returns a time, because EXPECT does not stop it.
  EXPECT_GE(n, 5) << text;
  return static_cast<double>(text::JapanTime::toUnix(t));
}

// The id doubles as the "#" number in rows(), so an expected row names its programme by it.
// Network and service stay 32736 and 1024 even where a test builds its table with 1 and 2: the
// table arranges the items it is given by time and does not compare them with its own ids.
EPGItemPtr dayProgramme(int id, double start, int64_t seconds) {
  return EPGItem::epgItemWithInfo(Dictionary{{"startTime", Date{start}},
                                             {"duration", seconds},
                                             {"exist", true},
                                             {"eventId", id},
                                             {"originalNetworkId", 32736},
                                             {"serviceId", 1024}});
}

// A day as rows: "01-05 04:00 P3600" for a placeholder, "01-05 05:00 #1 3600" for a programme.
std::vector<std::string> rows(const std::optional<EPGItemList>& day) {
  std::vector<std::string> out;
  // A missing day becomes one "(none)" row, so it cannot compare equal to an empty day, which
  // gives no rows.
  if (!day) return {"(none)"};
  for (const EPGItemPtr& item : *day) {
    // A row drops the year, the seconds and any fraction of the start, so a test about part
    // seconds has to look at the items themselves. An item without a start would print as the
    // epoch, 01-01 09:00 in Japan.
    const double start = item->startTime().value_or(0);
    const text::CivilTime t = text::JapanTime::fromUnix(static_cast<int64_t>(start));
    char line[80];
    if (item->exist()) {
      std::snprintf(line, sizeof line, "%02d-%02d %02d:%02d #%d %lld", t.month, t.day, t.hour,
                    t.minute, item->eventId(), static_cast<long long>(item->duration()));
    } else {
      std::snprintf(line, sizeof line, "%02d-%02d %02d:%02d P%lld", t.month, t.day, t.hour,
                    t.minute, static_cast<long long>(item->duration()));
    }
    out.push_back(line);
  }
  return out;
}

using Rows = std::vector<std::string>;

// The day changes exactly at 04:00: 03:59:59 on 5 January still belongs to the day begun on the
// 4th, 04:00:00 to the 5th. The cases also step back over a year's end and onto 29 February.
TEST(BroadcastDay, StartsAtFourInJapan) {
  struct Case {
    const char* now;
    const char* start;
  } cases[] = {
      {"2024-01-05 03:30", "2024-01-04 04:00"},    {"2024-01-05 04:00", "2024-01-05 04:00"},
      {"2024-01-05 03:59:59", "2024-01-04 04:00"}, {"2024-01-05 23:59", "2024-01-05 04:00"},
      {"2024-01-01 01:00", "2023-12-31 04:00"},    {"2024-03-01 02:00", "2024-02-29 04:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(currentBroadcastDayStart(dayJst(c.now)), dayJst(c.start)) << c.now;
    // Half a second more must not move the result: 03:59:59.5 still gives the previous day's
    // 04:00, so the time may not be rounded up before the comparison.
    EXPECT_EQ(currentBroadcastDayStart(dayJst(c.now) + 0.5), dayJst(c.start)) << c.now;
  }
  // This cut is at midnight, so 03:30 on the 5th gives the 5th although its broadcast day is the
  // 4th. The two functions are not interchangeable.
  EXPECT_EQ(dateByTruncateByDay(dayJst("2024-01-05 03:30")), dayJst("2024-01-05 00:00"));
  EXPECT_EQ(dateByTruncateByDay(dayJst("2024-01-05 23:59:59")), dayJst("2024-01-05 00:00"));
}

TEST(EPGItemsTable, ArrangesProgrammesIntoDays) {
  struct Case {
    const char* name;
    const char* now;
    std::vector<EPGItemPtr> items;
    std::vector<Rows> days;  // the first days; the rest must be empty
  };
  // The lengths can be checked by the clock: 04:00 to 20:00 is 57600 seconds, and 3240 seconds
  // from 20:00 end at 20:54, which leaves 360 until 21:00. A gap placeholder is filed by its own
  // start. The programme from 23:00 ends at 05:00, so its gap up to 06:00 lands in day 1, and that
  // day still gets a front placeholder from 04:00 to 05:00. On day 7 the 82800 seconds reach to
  // the left-out programme at 04:00 on the 13th.
  const Case cases[] = {
      {"a day beginning after 04:00 has a placeholder in front",
       "2024-01-05 10:00",
       {dayProgramme(1, dayJst("2024-01-05 05:00"), 3600)},
       {{"01-05 04:00 P3600", "01-05 05:00 #1 3600"}}},
      {"a gap gets a placeholder of its whole seconds",
       "2024-01-05 10:00",
       {dayProgramme(2, dayJst("2024-01-05 21:00"), 3240),
        dayProgramme(1, dayJst("2024-01-05 20:00"), 3240)},
       {{"01-05 04:00 P57600", "01-05 20:00 #1 3240", "01-05 20:54 P360", "01-05 21:00 #2 3240"}}},
      {"overlapping programmes get none",
       "2024-01-05 10:00",
       {dayProgramme(1, dayJst("2024-01-05 20:00"), 4200),
        dayProgramme(2, dayJst("2024-01-05 21:00"), 3240)},
       {{"01-05 04:00 P57600", "01-05 20:00 #1 4200", "01-05 21:00 #2 3240"}}},
      {"a programme still running at the day's start comes first, without a placeholder",
       "2024-01-05 04:30",
       {dayProgramme(1, dayJst("2024-01-05 03:00"), 7200),
        dayProgramme(2, dayJst("2024-01-05 05:00"), 3600)},
       {{"01-05 03:00 #1 7200", "01-05 05:00 #2 3600"}}},
      {"one that ended at the day's start is dropped",
       "2024-01-05 04:30",
       {dayProgramme(1, dayJst("2024-01-05 03:00"), 3600),
        dayProgramme(2, dayJst("2024-01-05 05:00"), 3600)},
       {{"01-05 04:00 P3600", "01-05 05:00 #2 3600"}}},
      {"a programme across the next day's 04:00 stays in its start day",
       "2024-01-05 10:00",
       {dayProgramme(1, dayJst("2024-01-05 23:00"), 6 * 3600),
        dayProgramme(2, dayJst("2024-01-06 06:00"), 3600)},
       {{"01-05 04:00 P68400", "01-05 23:00 #1 21600"},
        {"01-06 04:00 P3600", "01-06 05:00 P3600", "01-06 06:00 #2 3600"}}},
      {"day 7 is the last; later programmes are left out",
       "2024-01-05 10:00",
       {dayProgramme(1, dayJst("2024-01-12 04:00"), 3600),
        dayProgramme(2, dayJst("2024-01-13 04:00"), 3600)},
       {{}, {}, {}, {}, {}, {}, {}, {"01-12 04:00 #1 3600", "01-12 05:00 P82800"}}},
      {"only past programmes give eight empty days",
       "2024-01-05 10:00",
       {dayProgramme(1, dayJst("2024-01-04 10:00"), 3600)},
       {}},
      {"equal starts keep their order",
       "2024-01-05 10:00",
       {dayProgramme(7, dayJst("2024-01-05 04:00"), 60),
        dayProgramme(3, dayJst("2024-01-05 04:00"), 30)},
       {{"01-05 04:00 #7 60", "01-05 04:00 #3 30"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EPGItems table(32736, 1024, c.items, dayJst(c.now));
    ASSERT_EQ(table.dayCount(), 8u);
    for (size_t d = 0; d < 8; ++d) {
      // Days beyond the listed ones must exist and be empty; a day that is missing would give
      // "(none)" and fail here.
      const Rows expected = d < c.days.size() ? c.days[d] : Rows{};
      EXPECT_EQ(rows(table.epgItemsAtIndex(d)), expected) << "day " << d;
    }
    EXPECT_FALSE(table.epgItemsAtIndex(8));
  }
}

TEST(EPGItemsTable, PlaceholderLengthsAreTruncatedToWholeSeconds) {
  const double start = dayJst("2024-01-05 20:00") + 0.25;
  EPGItems table(1, 2,
                 {dayProgramme(1, start, 3240), dayProgramme(2, dayJst("2024-01-05 21:00"), 60)},
                 dayJst("2024-01-05 10:00"));
  const EPGItemList day = *table.epgItemsAtIndex(0);
  ASSERT_EQ(day.size(), 4u);
  EXPECT_EQ(day[0]->duration(), 57600);  // 04:00 to 20:00:00.25
  EXPECT_EQ(day[2]->startTime(), start + 3240);
  EXPECT_EQ(day[2]->duration(), 359);
}

// No items at all is a different state from items that are all past: the first has zero days and
// stores no day list, the second has eight empty days. A realignment on a later day turns the
// first state into the second.
TEST(EPGItemsTable, AnEmptyListHasNoDays) {
  EPGItems table(1, 2, {}, dayJst("2024-01-05 10:00"));
  EXPECT_EQ(table.dayCount(), 0u);
  EXPECT_FALSE(table.epgItemsAtIndex(0));
  EXPECT_FALSE(table.encodeWithCoder().contains("epgItemsPerIndex"));
  table.reloadDataAt(dayJst("2024-01-06 10:00"));
  EXPECT_EQ(table.dayCount(), 8u);
}

// One programme at 12:00 of each listed day of the week from 2024-01-05.
std::vector<EPGItemPtr> weekWith(std::initializer_list<int> dayIndexes) {
  std::vector<EPGItemPtr> items;
  for (int d : dayIndexes) {
    // The index is both the event id and the offset in days, which is how the expected lists can
    // name a day's programme by a number. Adding 86400 seconds per day keeps the clock at 12:00
    // because Japan has no daylight saving time.
    items.push_back(dayProgramme(d, dayJst("2024-01-05 12:00") + d * 86400.0, 3600));
  }
  return items;
}

TEST(EPGItemsTable, RealignsOnLaterDaysAcrossEmptyDays) {
  struct Case {
    const char* name;
    std::initializer_list<int> days;
    const char* later;
    std::vector<int> expected;  // the programme of each day, -1 for an empty day
  };
  // Each expected list is the old one shifted by the days passed and filled with empty days at the
  // end. With day 2 empty, one day later gives 1, -1, 3 and so on: the hole moves along to index 1
  // and is not closed up.
  const Case cases[] = {
      {"one day later", {0, 1, 3, 4, 5, 6, 7}, "2024-01-06 10:00", {1, -1, 3, 4, 5, 6, 7, -1}},
      {"two days later", {0, 1, 3, 4, 5, 6, 7}, "2024-01-07 10:00", {-1, 3, 4, 5, 6, 7, -1, -1}},
      {"eight days later",
       {0, 1, 3, 4, 5, 6, 7},
       "2024-01-13 10:00",
       {-1, -1, -1, -1, -1, -1, -1, -1}},
      // A past empty day must not stay in front: every later day would show a day late.
      {"an empty day 0, one day later",
       {1, 2, 3},
       "2024-01-06 10:00",
       {1, 2, 3, -1, -1, -1, -1, -1}},
      {"an empty day 0, two days later",
       {2, 3},
       "2024-01-07 04:00",
       {2, 3, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EPGItems table(1, 2, weekWith(c.days), dayJst("2024-01-05 10:00"));
    table.reloadDataAt(dayJst(c.later));
    ASSERT_EQ(table.dayCount(), 8u);
    for (size_t d = 0; d < 8; ++d) {
      const EPGItemList day = *table.epgItemsAtIndex(d);
      if (c.expected[d] < 0) {
        // Empty means without placeholders too. The gap from programme 1 to programme 3 runs right
        // across day 2, but its placeholder stays in day 1, where it starts.
        EXPECT_TRUE(day.empty()) << "day " << d;
        continue;
      }
      // A placeholder from 04:00, the programme, and one from its end to the next programme.
      const double begin = currentBroadcastDayStart(dayJst(c.later)) + d * 86400.0;
      ASSERT_GE(day.size(), 2u) << "day " << d;
      EXPECT_EQ(day[0]->startTime(), begin);
      EXPECT_FALSE(day[0]->exist());
      EXPECT_EQ(day[1]->eventId(), c.expected[d]) << "day " << d;
      EXPECT_EQ(day[1]->startTime(), begin + 8 * 3600.0);
      if (day.size() > 2) {
        EXPECT_FALSE(day[2]->exist());
        EXPECT_EQ(day[2]->startTime(), day[1]->endTime());
      }
    }
  }
}

// Programme 1 runs 5700 seconds from 03:55 to 05:30. At 03:58 the broadcast day is still that of
// the 5th, so it sits at the end of day 0 while programme 2 is in day 1 behind a placeholder of
// 5400 seconds. After the realignment the running programme takes that placeholder's place in
// front.
TEST(EPGItemsTable, TheFiveOClockRealignmentKeepsTheRunningProgrammeFirst) {
  EPGItems table(1, 2,
                 {dayProgramme(1, dayJst("2024-01-06 03:55"), 95 * 60),
                  dayProgramme(2, dayJst("2024-01-06 05:30"), 3600)},
                 dayJst("2024-01-06 03:58"));
  EXPECT_EQ(rows(table.epgItemsAtIndex(0)), (Rows{"01-05 04:00 P86100", "01-06 03:55 #1 5700"}));
  EXPECT_EQ(rows(table.epgItemsAtIndex(1)), (Rows{"01-06 04:00 P5400", "01-06 05:30 #2 3600"}));
  table.reloadDataAt(dayJst("2024-01-06 05:01"));
  EXPECT_EQ(rows(table.epgItemsAtIndex(0)), (Rows{"01-06 03:55 #1 5700", "01-06 05:30 #2 3600"}));
  EXPECT_EQ(rows(table.epgItemsAtIndex(1)), Rows{});
}

TEST(EPGItemsTable, AStoredTableReadBackADayLaterStartsAtTheFormerDayOne) {
  EPGItems table(32736, 1024, weekWith({0, 1, 2, 3, 4, 5, 6, 7}), dayJst("2024-01-05 10:00"));
  // Through the settings file's JSON form, as the guide keeps it.
  const std::string json = foundation::encodeSettings(table.encodeWithCoder(), false);
  const auto stored = foundation::decodeSettings(json);
  ASSERT_TRUE(stored);
  auto same = EPGItems::epgItemsWithCoder(*stored, dayJst("2024-01-05 11:00"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->originalNetworkId(), 32736);
  EXPECT_EQ(same->serviceId(), 1024);
  for (size_t d = 0; d < 8; ++d) {
    EXPECT_EQ(rows(same->epgItemsAtIndex(d)), rows(table.epgItemsAtIndex(d))) << d;
  }
  auto later = EPGItems::epgItemsWithCoder(*stored, dayJst("2024-01-06 10:00"));
  ASSERT_TRUE(later);
  // Day 0 must equal the former day 1 with its own front placeholder. The old gap from 13:00 on
  // the 5th to 12:00 on the 6th also spans 04:00, but unlike a running programme it is not carried
  // over.
  for (size_t d = 0; d < 7; ++d) {
    EXPECT_EQ(rows(later->epgItemsAtIndex(d)), rows(table.epgItemsAtIndex(d + 1))) << d;
  }
  EXPECT_EQ(rows(later->epgItemsAtIndex(7)), Rows{});
  // A stored value that is no dictionary yields no table, which callers must check before use.
  EXPECT_FALSE(EPGItems::epgItemsWithCoder(foundation::Value("x")));
}

// Selection goes by the calendar day, from 00:00 inclusive to the next 00:00 exclusive, whatever
// the time of the date passed in. The item at 00:00 on the 5th is therefore found, though its
// broadcast day is the 4th.
TEST(EPGItemsTable, ItemsOfADate) {
  const EPGItemList items = {dayProgramme(1, dayJst("2024-01-05 00:00"), 60),
                             dayProgramme(2, dayJst("2024-01-05 23:59"), 60),
                             dayProgramme(3, dayJst("2024-01-06 00:00"), 60),
                             dayProgramme(4, dayJst("2024-01-04 23:59:59"), 60)};
  const EPGItemList found = epgItemsOfDate(items, dayJst("2024-01-05 12:34"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->eventId(), 1);
  EXPECT_EQ(found[1]->eventId(), 2);
  const EPGItemsPerDay day = EPGItemsPerDay::epgItemsPerDayWithEpgItems(found, 5.0);
  EXPECT_EQ(day.epgItems.size(), 2u);
  EXPECT_EQ(day.startDate, 5.0);
}

}  // namespace
}  // namespace zeph::app
