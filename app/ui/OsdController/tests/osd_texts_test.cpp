// The displays' texts: the popover's programme texts, the live display's times (against
// python3's zoneinfo, in Japan time and in UTC), progress and red part, the recording messages'
// keys and the playback display's time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "OsdTexts.h"
#include "zeph_test.h"

namespace {

using zeph::app::Event;
using zeph::ui::EventInfo;

// Expected texts are taken from the event and the arguments, with an absent value becoming an
// empty string; the table itself states just whether the time and the next programme are empty.
TEST(EventInfo, TextsOfTheEventAsATable) {
  Event full;
  full.eventName = "ニュース";
  full.startDate = 1700000000;  // a Tuesday, 07:13:20 Japan time
  full.duration = 1800;
  full.mainGenre = "ニュース／報道";
  full.eventDescription = "今日の出来事。";
  // The leading and trailing newlines must survive: the description check expects both parts
  // joined as they are, with no separator added.
  full.extendedDescription = "\n\n***出演***\nアナウンサー\n";
  Event empty;
  // Copies of the full event with one field changed, so a difference in the result comes from that
  // field.
  Event noLength = full;
  noLength.duration = 0;
  Event lengthNoStart = full;
  lengthNoStart.startDate.reset();
  struct Case {
    const char* name;
    const Event* event;
    std::optional<std::string> service, nextTitle, nextTime;
    bool timeEmpty;
    bool nextEmpty;
  };
  const Case cases[] = {
      {"everything", &full, "ゼフ総合", "天気", "07:43 〜 07:45（2 分）", false, false},
      {"no programme information", &empty, std::nullopt, std::nullopt, std::nullopt, true, true},
      {"no length", &noLength, "ゼフ総合", "天気", std::nullopt, true, true},
      {"length without a start", &lengthNoStart, "ゼフ総合", std::nullopt, "07:43", true, true},
  };
  // Stays set for the rest of this process. The zone test is not affected, since its children get
  // their own TZ.
  setenv("TZ", "Asia/Tokyo", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = EventInfo::initWithEvent(*c.event, c.service, c.nextTitle, c.nextTime);
    EXPECT_EQ(info->title, c.event->eventName.value_or(""));
    EXPECT_EQ(info->service, c.service.value_or(""));
    EXPECT_EQ(info->genre, c.event->mainGenre.value_or(""));
    EXPECT_EQ(info->time.empty(), c.timeEmpty) << info->time;
    EXPECT_EQ(info->isNextProgramEmpty, c.nextEmpty);
    // The optionals are dereferenced just when nextEmpty is false, and the one such row sets both.
    // The rows with a title alone and a time alone check that half a pair is dropped.
    EXPECT_EQ(info->nextProgramTitle, c.nextEmpty ? "" : *c.nextTitle);
    EXPECT_EQ(info->nextProgramTime, c.nextEmpty ? "" : *c.nextTime);
    EXPECT_EQ(info->eventDescription,
              c.event->eventDescription.value_or("") + c.event->extendedDescription.value_or(""));
  }
}

// Prints, for each start and length on standard input, the popover's time, the live display's
// start and end and the next programme's time, as this process gives them in its zone and locale.
TEST(EventInfo, TimesChild) {
  // In a normal run the variable is unset and this skips. The zone test starts the binary again
  // with the variable holding the start and length pairs.
  if (!std::getenv("ZEPH_OSD_TIMES_CHILD")) GTEST_SKIP() << "run by TimesAreJapansInEveryZone";
  std::istringstream in(std::getenv("ZEPH_OSD_TIMES_CHILD"));
  // Stops at the first number that cannot be read, so a start without a length is ignored.
  for (double start, length; in >> start >> length;) {
    Event e;
    e.startDate = start;
    e.duration = length;
    auto info = EventInfo::initWithEvent(e, std::nullopt, std::nullopt, std::nullopt);
    // The T| mark lets the parent pick these lines out of the test framework's own output.
    std::printf("T|%s|%s|%s|%s\n", info->time.c_str(), zeph::ui::stringFromDate(start).c_str(),
                zeph::ui::stringFromDate(start + length).c_str(),
                zeph::ui::nextProgramTimeString(start, start + length).c_str());
  }
}

// An independent model of the four texts. Minutes round half up on the whole seconds: 1800 gives
// 1830 // 60 = 30, 59 gives 89 // 60 = 1, and 29.5 is cut to 29 and gives 59 // 60 = 0. Clock
// times drop their seconds instead of rounding. The weekday list starts at Monday because
// weekday() counts from there.
constexpr const char* kZoneModel = R"py(
import sys, datetime, zoneinfo
zone = zoneinfo.ZoneInfo(sys.argv[1])
wd = '月火水木金土日'
vals = list(map(float, sys.argv[2].split()))
for start, length in zip(vals[0::2], vals[1::2]):
    a = datetime.datetime.fromtimestamp(start, zone)
    b = datetime.datetime.fromtimestamp(start + length, zone)
    mins = (int(length) + 30) // 60
    hm = lambda d: d.strftime('%H:%M')
    t = '%s(%s) %s 〜 %s（%d 分）' % (a.strftime('%Y/%m/%d'), wd[a.weekday()], hm(a), hm(b), mins)
    n = '%s 〜 %s（%d 分）' % (hm(a), hm(b), mins)
    print('T|%s|%s|%s|%s' % (t, hm(a), hm(b), n))
)py";

// Runs this binary once per zone as a child and compares its lines with the Python model. In the
// second pair, 1735657140 is 23:59 in Japan, so 120 seconds later the end reads 00:01 on the next
// day.
TEST(EventInfo, TimesAreJapansInEveryZone) {
  // Across a Japan date change and a UTC year change, a long and a short programme, fractions.
  const std::string times =
      "1700000000 1800 1735657140 120 1735689540 5400 1704034800 86399 951782400 59 "
      "1700000000.75 29.5";
  // Resolved here because /proc/self/exe, if passed on to env, would name env itself.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The times are the broadcast's (Japan's) on a machine in any zone.
  for (const char* zone : {"Asia/Tokyo", "UTC", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    // A fresh process gets the zone and locale from its start, so nothing cached by earlier tests
    // can affect the result.
    const auto child = zeph::test::run({"env", std::string("TZ=") + zone, "LC_ALL=ja_JP.UTF-8",
                                        "ZEPH_OSD_TIMES_CHILD=" + times, self,
                                        "--gtest_filter=EventInfo.TimesChild"});
    ASSERT_EQ(child.status, 0) << child.err;
    // The model is given Japan's zone in all three rounds, so the expected lines do not change
    // with the child's zone.
    const auto model = zeph::test::run({"python3", "-c", kZoneModel, "Asia/Tokyo", times});
    ASSERT_EQ(model.status, 0) << model.err;
    std::vector<std::string> got, expected;
    std::istringstream g(child.out), e(model.out);
    for (std::string line; std::getline(g, line);)
      if (line.rfind("T|", 0) == 0) got.push_back(line);
    for (std::string line; std::getline(e, line);) expected.push_back(line);
    // One line per pair; without this, two empty lists would compare equal.
    EXPECT_EQ(got.size(), 6u);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(zeph::ui::stringFromDate(std::nullopt), "--:--");
}

// Progress is (now - start) / duration and red is (recording start - start) / duration, neither
// held to 0 to 1. A recording begun 900 seconds before an 1800 second programme gives -0.5 and
// still enables red.
TEST(TvOsdProgress, ValuesInSinglePrecisionUnclamped) {
  struct Case {
    std::optional<double> start;
    double duration;
    std::optional<double> rec;
    double now;
    float progress, red;
    bool redEnabled;
  };
  // Near 1.7 billion neighbouring floats are 128 apart, so the differences must be taken in double
  // and narrowed afterwards, or offsets such as 600 seconds would be lost.
  const double s = 1700000000;
  const Case cases[] = {
      {std::nullopt, 1800, s, s + 60, 1.0f, 0, false},  // no programme information
      {s, 0, s, s + 60, 1.0f, 0, false},                // length 0
      {s, 1800, std::nullopt, s + 600, float(600.0 / 1800), 0, false},
      {s, 1800, s + 300, s + 600, float(600.0 / 1800), float(300.0 / 1800), true},
      {s, 1800, s - 900, s + 600, float(600.0 / 1800), -0.5f, true},  // recording began before
      {s, 1800, std::nullopt, s + 2700, 1.5f, 0, false},              // past the end: unclamped
      {s, 1800, std::nullopt, s - 180, -0.1f, 0, false},
  };
  for (const Case& c : cases) {
    const auto p = zeph::ui::tvOsdProgress(c.start, c.duration, c.rec, c.now);
    // Exact comparison: the expected values are also divided in double and then narrowed to float.
    EXPECT_EQ(p.progress, c.progress);
    EXPECT_EQ(p.red, c.red);
    EXPECT_EQ(p.redEnabled, c.redEnabled);
  }
}

// Three outcomes are kept apart: a message key, an empty string for 9, 11 and -1, and null for 0
// and 10. Callers can therefore tell null from empty.
TEST(TvOsdTexts, DirectRecordResultsToKeys) {
  const std::pair<int64_t, const char*> table[] = {
      {1, "RFM-WA-001"}, {2, "RFM-WA-003"}, {3, "RFM-WA-004"}, {4, "RFM-WA-002"}, {5, "RFM-WA-005"},
      {6, "RS-EA-002"},  {7, "RS-EA-007"},  {8, "RFM-WA-006"}, {9, ""},           {11, ""},
      {-1, ""},          {0, nullptr},      {10, nullptr}};
  for (const auto& [result, key] : table) {
    // EXPECT_STREQ compares the characters and treats null and "" as different, so returning null
    // for 9 would fail.
    const char* got = zeph::ui::errorMessageKeyFromDirectRecordError(result);
    if (!key)
      EXPECT_EQ(got, nullptr) << result;
    else
      EXPECT_STREQ(got, key) << result;
  }
}

// Rounding to whole seconds comes before the split into fields, so 59.5 becomes 60 and carries to
// 00:01:00, and 3599.5 carries to 01:00:00. Hours may grow past two digits: 360000 / 3600 = 100.
// Negative, NaN and huge inputs give zero time.
TEST(PlayOsdTexts, TimeTexts) {
  const std::pair<double, const char*> table[] = {
      {0, "00:00:00"},       {0.49, "00:00:00"},   {0.5, "00:00:01"},
      {59.5, "00:01:00"},    {3599.5, "01:00:00"}, {3661, "01:01:01"},
      {360000, "100:00:00"}, {-3, "00:00:00"},     {std::nan(""), "00:00:00"},
      {1e300, "00:00:00"}};
  for (const auto& [seconds, text] : table)
    EXPECT_EQ(zeph::ui::stringFromTimeInterval(seconds), text) << seconds;
}

}  // namespace
