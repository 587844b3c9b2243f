// The browser tests of the pages (run.sh: Debian's chromium through puppeteer-core), with the
// pages served and answered by bridge-run on a simulated stick that plays two generated
// stations with eight days of programmes (Japanese titles, genres, extended items, and a
// programme on the air whose title is markup). The stations are made here; run.sh gets them,
// their programmes as generated, bridge-run and the stick's facts in a configuration file
// (ZEPH_BRIDGE_RUN_CONFIG).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The stations' time: their TOT, 2026-12-15 10:30 in Japan.
constexpr int64_t kNow = 1797298200;
constexpr int64_t kDayStart = kNow - 6 * 3600 - 30 * 60;            // 04:00 of that day
constexpr int64_t kScheduleEnd = kDayStart + 8 * 86400 - 4 * 3600;  // the 64th segment's end
const char kInjectedTitle[] = "<img src=x onerror=window.injected=1>";

// A title as broadcast at middle size: letters, digits and spaces in the alphanumeric set, the
// symbols (< > = .) as their JIS X 0208 row-1 forms, which read half width at that size.
std::string middleSizeBytes(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "hex:89";
  const auto put = [&](unsigned b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  bool alnum = false;
  for (const char c : text) {
    const int cell = c == '<' ? 67 : c == '>' ? 68 : c == '=' ? 65 : c == '.' ? 5 : 0;
    if (cell) {
      if (alnum) put(0x0F);  // LS0: back to the Kanji set
      alnum = false;
      put(0x21);
      put(0x20 + static_cast<unsigned>(cell));
    } else {
      if (!alnum && c != ' ') put(0x0E);  // LS1: the alphanumeric set
      alnum = alnum || c != ' ';
      put(static_cast<unsigned char>(c));
    }
  }
  return out;
}

struct Title {
  const char* name;
  uint8_t genre;
  int minutes;
};
const Title kTitles[] = {
    {"おはようニュース", 0x00, 60},
    {"天気予報", 0x01, 15},
    {"連続ドラマ　海辺の町", 0x30, 45},
    {"昼のバラエティ　笑顔の時間", 0x52, 90},
    {"プロ野球中継　ナイター", 0x11, 120},
    {"世界の車窓から", 0x81, 60},
    {"アニメ　星の子どもたち", 0x70, 30},
    {"映画劇場「遠い夏の日」", 0x61, 120},
    {"ジャズの夕べ", 0x43, 30},
    {"きょうの料理", 0x25, 30},
    {"囲碁・将棋の時間", 0xA3, 60},
    {"手話ニュース", 0xB4, 15},
};

zeph::test::BroadcastTime japanTime(int64_t t) {
  const time_t at = static_cast<time_t>(t + 9 * 3600);
  std::tm tm{};
  gmtime_r(&at, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// A station's programmes from 04:00 of the first day to the end of the schedule's last
// segment, the titles in turn from `first`; the one on the air at kNow gets the markup title
// when `injected`. The present and following events are the schedule's. The generator's
// input goes to `out` (times in seconds since 1970).
void addProgrammes(zeph::test::StationSpec& s, size_t first, bool injected, json& out) {
  s.schedule = true;
  s.tot = japanTime(kNow);
  s.events.clear();
  out = json::array();
  int64_t t = kDayStart;
  for (size_t n = first; t < kScheduleEnd; ++n) {
    const Title& title = kTitles[n % std::size(kTitles)];
    const int64_t length = std::min<int64_t>(title.minutes * 60, kScheduleEnd - t);
    zeph::test::StationEvent e;
    e.eventId = static_cast<uint16_t>(0x2000 + (n - first));
    e.start = japanTime(t);
    e.duration = {static_cast<int>(length / 3600), static_cast<int>(length % 3600 / 60), 0};
    const bool markup = injected && t <= kNow && kNow < t + length;
    const std::string name = markup ? kInjectedTitle : title.name;
    const std::string about = markup ? "記号の番組" : title.name;
    e.name = markup ? middleSizeBytes(name) : name;
    e.text = about + "。" + s.serviceName + "がお送りします。";
    if (n % 3 == 0) e.items = {{"出演者", "山田 太郎"}, {"番組内容", about + "の見どころ"}};
    e.genres = {title.genre};
    if (t + length > kNow && s.events.size() < 2) s.events.push_back(e);
    s.scheduleEvents.push_back(e);
    json items = json::array();
    for (const auto& [d, text] : e.items) items.push_back(json::array({d, text}));
    out.push_back({{"eventId", e.eventId},
                   {"start", t},
                   {"duration", length},
                   {"name", name},
                   {"text", e.text},
                   {"items", items},
                   {"genre", title.genre}});
    t += length;
  }
}

TEST(PageTests, EveryPageInChromiumAgainstBridgeRun) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const char* tool : {"node", "npm", "chromium"}) ZEPH_REQUIRE_TOOL(tool);
  zeph::test::StationSpec red;
  red.frequency = 521142857;  // channel 21
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "ゼフ総合ワンセグ";
  red.remoteControlKeyId = 1;
  red.colour = "red";
  zeph::test::StationSpec blue = red;
  blue.frequency = 557142857;  // channel 27
  blue.transportStreamId = 32744;
  blue.serviceId = 0x0440;
  blue.serviceName = "ひかりテレビ";
  blue.oneSegServiceId = 0x05C8;
  blue.oneSegServiceName = "ひかりワンセグ";
  blue.remoteControlKeyId = 4;
  blue.colour = "blue";
  json programmes[2];
  addProgrammes(red, 0, true, programmes[0]);
  addProgrammes(blue, 5, false, programmes[1]);

  zeph::test::TempDir dir;
  json stations = json::array();
  for (const auto* s : {&red, &blue}) {
    const fs::path file = zeph::test::buildStation(*s);
    ASSERT_FALSE(file.empty());
    stations.push_back({{"frequency", s->frequency},
                        {"file", file.string()},
                        {"transportStreamId", s->transportStreamId},
                        {"networkId", s->networkId()},
                        {"remoteControlKeyId", s->remoteControlKeyId},
                        {"serviceId", s->serviceId},
                        {"serviceName", s->serviceName},
                        {"oneSegServiceId", s->oneSegServiceId},
                        {"oneSegServiceName", s->oneSegServiceName},
                        {"programmes", programmes[s == &red ? 0 : 1]}});
  }
  const tunersim::Config stick;
  const json config = {
      {"bridgeRun", ZEPH_TOOL_BRIDGE_RUN},
      {"stations", stations},
      {"now", kNow},
      {"injectedTitle", kInjectedTitle},
      {"bitRate", red.bitRate},
      {"stick",
       {{"serialNumber", stick.serialNumber},
        {"modelName", tunersim::kModelName},
        {"versionBytes", {1, 2, 3, 4}}}},
  };
  // ZEPH_PAGES_CONFIG_COPY: a copy of the configuration to drive bridge-run by hand.
  const fs::path configFile = dir / "config.json";
  const std::string text = config.dump();
  zeph::test::write_file(configFile, text.data(), text.size());
  if (const char* copy = std::getenv("ZEPH_PAGES_CONFIG_COPY"))
    zeph::test::write_file(copy, text.data(), text.size());

  // The pages' dates are checked in Japan time whatever the machine's zone.
  ::setenv("ZEPH_BRIDGE_RUN_CONFIG", configFile.c_str(), 1);
  ::setenv("TZ", "America/New_York", 1);
  // run.sh takes most of the test's time (its ctest limit is 1500 s): taken for hung only then.
  ::setenv("ZEPH_TEST_RUN_SECONDS", "1400", 0);
  const fs::path build = zeph::test::binary_dir();
  const auto r = zeph::test::run(
      {"bash", (zeph::test::source_dir() / "tools/page-tests/run.sh").string(), "--out",
       (build / "test-artifacts/pages").string(), "--modules", (build / "page-tests").string()});
  std::printf("%s", r.out.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
