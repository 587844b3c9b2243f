// The utilities against files python3 writes, python3's strftime and statvfs, and sockets the
// test holds on 127.0.0.1.
#include "Utility.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/resources.h"
#include "platform/log/log.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

// Runs "env [NAME=value] python3 -c script", so a variable can be set for the child without
// touching this process. A non-zero exit is recorded as a non-fatal failure with the script's
// error output, and whatever was printed is still returned.
std::string python(const std::string& script, const std::string& env = {}) {
  std::vector<std::string> argv = {"env"};
  if (!env.empty()) argv.push_back(env);
  argv.insert(argv.end(), {"python3", "-c", script});
  auto r = test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Lines are parted by a carriage return alone, so "5,*,one\n6,*,two" counts as one malformed line
// and yields no entry. "9,9" has no name, "4,2," an empty one and "3,*,x,y" a field too many, so
// they are dropped as well. Blanks are kept: " 7,*,spaced" gets the key " 7-*".
TEST(GenreTest, TheFileFormatKeepsTheLastOfEqualKeysAndSkipsOtherLines) {
  std::string bytes = python(R"(
import sys
lines = ["0,*,ニュースA", "0,1,B", "0,*,ニュースC", "9,9", "4,2,", "3,*,x,y",
         "5,*,one\n6,*,two", "", " 7,*,spaced"]
sys.stdout.buffer.write("\r".join(lines).encode("cp932"))
)");
  auto table = parseEPGGenres(bytes);
  ASSERT_TRUE(table);
  GenreTable expected = {{"0-*", "ニュースC"}, {"0-1", "B"}, {" 7-*", "spaced"}};
  EXPECT_EQ(*table, expected);
  EXPECT_FALSE(parseEPGGenres("0,*,\x82"));  // a lead byte without its second byte
}

TEST(GenreTest, NamesIndexesColoursAndIconsOfTheShippedTable) {
  test::TempDir empty;
  // With no table in the folder the lookup answers null and a name maps to 15. The same calls
  // succeed once the folder is set back, so a failed load must not be remembered.
  foundation::Bundle::setMainFolder(empty.path());
  EXPECT_EQ(EPGGenres(), nullptr);
  EXPECT_EQ(genreIndex("ドラマ"), 15);
  foundation::Bundle::setMainFolder({});
  ASSERT_NE(EPGGenres(), nullptr);

  EXPECT_EQ(genreName(0).value_or(""), "ニュース／報道");
  EXPECT_EQ(subGenreString(1, 1).value_or(""), "野球");
  for (int g : {12, 15, 255, -1, 300}) EXPECT_EQ(genreName(g).value_or(""), "その他") << g;
  EXPECT_EQ(genreIndex("ドラマ"), 3);
  EXPECT_EQ(genreIndex("no such genre"), 15);

  // 255 has no colour and, further down, no icon, though it has a name above. 300, also out of
  // range, takes the colour of 12.
  EXPECT_FALSE(genreColor(255));
  EXPECT_EQ(genreColor(300), genreColor(12));
  EXPECT_EQ(genreColor(8), genreColor(10));
  EXPECT_EQ(genreColor(9), genreColor(11));
  EXPECT_NE(genreColor(8), genreColor(9));
  auto c = genreColorWithAlpha(7, 0.5);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (GenreColor{167 / 255.0, 102 / 255.0, 87 / 255.0, 0.5}));

  struct Icon {
    int genre;
    const char* word;
  } icons[] = {{0, "news"}, {1, "sport"},    {2, "show"},   {8, "documentary"},
               {9, "play"}, {11, "welfare"}, {12, "other"}, {256, "other"}};
  for (const auto& i : icons) {
    EXPECT_EQ(genreIconName(i.genre).value_or(""), std::string("ic_jenre_") + i.word);
    EXPECT_EQ(genreIconSidebarName(i.genre).value_or(""),
              std::string("ic_sidebar_jenre_") + i.word);
  }
  EXPECT_FALSE(genreIconName(255));
}

// 1735520400 is 10:00 on Monday in Japan and 2,671 s are 44 min 31 s, so the first line reads
// "2024/12/30(Mon) 10:00 〜 10:44（45 分）": the end is cut to its minute while the length is rounded.
// A pattern with the week-based year would print 2025 here.
TEST(DateStringTest, JapanTimeInEveryZoneAgreesWithPython) {
  // 2024-12-30 01:00 UTC (a Monday whose week-based year is 2025), 1969, 2038, a leap day.
  const double starts[] = {1735520400, -31536000, 2147483000, 1709164800};
  std::string list;
  for (double start : starts) list += std::to_string(static_cast<long long>(start)) + ",";
  // Each start with an end 2,671 s later, which rounds to 45 minutes, in Japan's zone.
  const std::string expected = python(
      "import datetime, zoneinfo\n"
      "z = zoneinfo.ZoneInfo('Asia/Tokyo')\n"
      "for t in [" +
      list +
      "]:\n"
      "  d = datetime.datetime.fromtimestamp(t, z)\n"
      "  e = datetime.datetime.fromtimestamp(t + 2671, z)\n"
      "  print(d.strftime('%Y/%m/%d(%a) %H:%M 〜 ') + e.strftime('%H:%M') + '（45 分）')\n");
  // The machine's zone changes nothing: programme times are the broadcast's.
  for (const char* zone : {"Asia/Tokyo", "UTC", "America/Los_Angeles"}) {
    ::setenv("TZ", zone, 1);
    ::setenv("LC_ALL", "C", 1);
    std::string ours;
    for (double start : starts) ours += dateString(start, start + 2671, true, true, true) + "\n";
    EXPECT_EQ(ours, expected) << zone;
    // 36000 is 10:00 UTC, so 19:00 in Japan. Without an end the text stops after the separator;
    // without a start it is empty even when an end is given.
    EXPECT_EQ(dateString(36000, std::nullopt, false, false, true), "19:00 〜 ") << zone;
    EXPECT_EQ(dateString(std::nullopt, 100, true, true, true), "");
    // An end no programme has: the times without a length (never an overflowing conversion).
    for (double end : {1e300, -1e300, std::nan("")})
      EXPECT_EQ(dateString(36000, end, false, false, true).find("分"), std::string::npos) << end;
  }
  ::unsetenv("TZ");
  ::unsetenv("LC_ALL");
}

TEST(DateStringTest, EventTimesShowDashesWithoutAStartOrAWholeMinute) {
  // Japan time on a machine elsewhere.
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(dateStringFromEventInfo({std::nullopt, 3600}), "--/--(-) --:-- 〜 --:--");
  // 59 s hold no whole minute, so the end shows as dashes. The tail compared is 10 bytes, because
  // 〜 takes three in UTF-8.
  std::string s = dateStringFromEventInfo({1714565220, 59});
  EXPECT_EQ(s.substr(s.size() - 10), " 〜 --:--") << s;
  EXPECT_EQ(dateStringFromEventInfo({1714565220, 1800 + 59}), "5/1(水) 21:07 〜 21:37");
  // The separator is the text of "~" in the environment's language.
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(dateStringFromEventInfo({std::nullopt, 3600}), "--/--(-) --:-- ~ --:--");
  ::unsetenv("TZ");
  ::unsetenv("LC_ALL");
  // With the last member empty the two texts are joined; in the second call it has entries, and
  // these are joined while "x" is left out.
  EXPECT_EQ(detailStringFromEventInfo({"a", "b", {}}), "ab");
  EXPECT_EQ(detailStringFromMediaContent({std::nullopt, "x", {"c", "d"}}), "cd");
}

TEST(UtilityTest, SmallConversions) {
  struct Wave {
    int onid, index;
  } waves[] = {{4, 1}, {6, 2}, {7, 2}, {5, 0}, {0x7FE0, 0}, {-1, 0}};
  for (const auto& w : waves)
    EXPECT_EQ(convertOriginalNetworkIdToBroadcastWaveIndex(w.onid), w.index);
  for (const char* yes : {"0000", "2024", "9999"}) EXPECT_TRUE(isFourDigit(yes)) << yes;
  // The full-width digits are four characters but twelve bytes of UTF-8, and are refused.
  for (const char* no : {"", "123", "12345", "12a4", "１２３４", " 123"})
    EXPECT_FALSE(isFourDigit(no)) << no;
  EXPECT_EQ(dateByRoundedDownToMinute(45240 + 59.9), 45240);
  // Rounding goes toward minus infinity; cutting toward zero would give 0 for -0.5.
  EXPECT_EQ(dateByRoundedDownToMinute(-0.5), -60);
  EXPECT_EQ(dateByRoundedDownToMinute(120), 120);
  // Japan time whatever the environment says: 2024-12-30 15:00 UTC.
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C", 1);
  auto japan = japanDateFormatter("yyyy/MM/dd(EEE) HH:mm");
  ASSERT_TRUE(japan);
  EXPECT_EQ(japan->format(1735570800), "2024/12/31(火) 00:00");
  ::unsetenv("TZ");
  ::unsetenv("LC_ALL");
}

TEST(UtilityTest, ChangeUrlPortReplacesOnlyTheAuthoritysPort) {
  struct Case {
    const char* url;
    int port;
    const char* expected;  // null: nothing
  } cases[] = {
      {"http://h:8080/a/b", 80, "http://h:80/a/b"},
      {"https://h:1/p", 443, "https://h:443/p"},
      {"http://h:8080", 81, "http://h:81"},
      {"http://h:8080?q=1", 81, "http://h:81?q=1"},
      {"http://user:pw@h:8080/p", 81, "http://user:pw@h:81/p"},
      {"http://[::1]:8080/p", 81, "http://[::1]:81/p"},
      {"http://h/a:b", 80, nullptr},
      {"http://[::1]/p", 80, nullptr},
      {"http://user:pw@h/p", 80, nullptr},
      {"ftp://h:21/p", 80, nullptr},
      {"HTTP://h:1/", 80, nullptr},
  };
  for (const auto& c : cases) {
    auto out = changeUrlPort(c.url, c.port);
    if (c.expected) {
      EXPECT_EQ(out.value_or("(none)"), c.expected) << c.url;
    } else {
      // The message dereferences out just when the expectation fails, which is when out holds a
      // value.
      EXPECT_FALSE(out) << c.url << " -> " << *out;
    }
  }
}

// A socket listening on 127.0.0.1 at a port of the kernel's choice, held while it lives.
struct HeldPort {
  HeldPort(uint16_t want = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // port stays 0 unless both bind and listen succeed, which the tests read as "not held". With
    // want 0 the kernel picks the number, so getsockname has to fetch it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) {
      socklen_t n = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(UtilityTest, PortSearchSkipsExcludedAndTakenPortsAndAnswersZeroWhenNoneIsFree) {
  HeldPort taken;
  ASSERT_NE(taken.port, 0);
  log::CaptureSink lines;
  EXPECT_FALSE(isListenable(taken.port));
  EXPECT_TRUE(lines.contains("Port " + std::to_string(taken.port) + " unbindable"));
  // The start is held and the next port excluded, so the answer lies at least two above the start.
  uint16_t found = searchListenablePort(taken.port, {taken.port + 1});
  EXPECT_GT(found, taken.port + 1);
  EXPECT_TRUE(isListenable(found));
  EXPECT_EQ(searchListenablePort(0xFFFF, {}), 0xFFFF);

  // Another process may own 65534; last.port is then 0 and the checks below are passed over.
  HeldPort last(65534);
  if (last.port == 65534) {
    // The search does not move on from 65534 to 65535, although 65535 is answered above when it is
    // the start itself.
    EXPECT_EQ(searchListenablePort(65534, {}), 0);
    // 65533 + 0x10000 is 131069, whose low 16 bits are 65533: the start is excluded, 65534 is
    // held, and the answer is 0.
    EXPECT_EQ(searchListenablePort(65533, {65533 + 0x10000}), 0);  // compared as 16 bits
  }
}

TEST(UtilityTest, ContentsFolderAndFreeSpace) {
  test::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  auto dir = getContentsDirectory();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (home.path() / "Zeph Mobile/Rec").string());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_EQ(getContentsDirectory(), dir);
  std::string out = python("import os\ns = os.statvfs('" + home.path().string() +
                           "')\nprint(s.f_bavail * s.f_frsize, s.f_frsize)");
  // Output that cannot be parsed leaves expected at 0. With 4,096-byte blocks, 64 blocks are just
  // 256 KiB, so the 256 MiB floor sets the tolerance.
  double expected = 0, block = 0;
  std::sscanf(out.c_str(), "%lf %lf", &expected, &block);
  // Tests running beside this one write to the same file system: allow for their files.
  EXPECT_NEAR(freeStorageSpace(), expected, std::max(64 * block, 256.0 * 1024 * 1024));
  ::setenv("XDG_DATA_HOME", "/proc/1/no/such", 1);
  EXPECT_FALSE(getContentsDirectory());
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zeph::app
