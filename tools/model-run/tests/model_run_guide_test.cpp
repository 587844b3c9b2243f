// The programme guide over the whole stack: a generated station with two television services
// and a one-segment service, eight days of schedule with gaps, overlaps, programmes across
// 04:00, one past the last day and a shared event of the other service. After the tuning the
// receiver's guide note rebuilds the tables; their days equal hand-written rows at 03:30 and at
// 04:30 Japan time, every field of every programme equals libdvbpsi's decode of the same
// sections (texts through libaribb24, starts through python3's zoneinfo), also with the process
// in the zones UTC and America/New_York; the stored tables are read back at the next start.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr unsigned kNetwork = 32736;
constexpr unsigned kMain = 0x0400, kOther = 0x0408, kOneSeg = 0x0580;
constexpr uint32_t kFrequency = 521142857;  // channel 21

json text(const std::string& t) { return {{"kind", "arib_text"}, {"text", t}}; }

// An event of the schedule: start (Japan time), duration, descriptors.
// The descriptors come as a list of their own: a braced list of one json would be that json itself
// for one compiler and an array holding it for another.
json event(unsigned id, std::array<int, 6> start, std::array<int, 3> duration,
           std::vector<json> descriptors, int freeCa = 0) {
  return {{"event_id", id},      {"start", start},         {"duration", duration},
          {"running_status", 0}, {"free_ca_mode", freeCa}, {"descriptors", std::move(descriptors)}};
}

json shortEvent(const std::string& name, const std::string& body) {
  return {{"kind", "short_event"}, {"language", "jpn"}, {"name", text(name)}, {"text", text(body)}};
}

json content(std::vector<std::array<int, 2>> entries) {
  json list = json::array();
  for (auto [n, u] : entries) list.push_back({n, u});
  return {{"kind", "content"}, {"entries", list}};
}

// The schedule sections of a service in its two tables from 00:00 of 2024-03-02 (the first day
// of the schedule): a section per three-hour segment with events, and with `everySegment` one for
// each of the 64, empty ones too.
std::vector<json> schedule(unsigned sid, const std::vector<std::pair<int, json>>& events,
                           bool everySegment) {
  std::map<int, json> segments;
  for (const auto& [segment, e] : events) segments[segment].push_back(e);
  std::vector<json> out;
  for (int segment = 0; segment < 64; ++segment) {
    if (!everySegment && !segments.count(segment)) continue;
    const json list = segments.count(segment) ? segments[segment] : json::array();
    out.push_back({{"kind", "eit"},
                   {"table_id", 0x50 + segment / 32},
                   {"service_id", sid},
                   {"transport_stream_id", kNetwork},
                   {"original_network_id", kNetwork},
                   {"section_number", segment % 32 * 8},
                   {"last_section_number", 248},
                   {"segment_last_section_number", segment % 32 * 8},
                   {"last_table_id", 0x51},
                   {"events", list}});
  }
  return out;
}

// A number in full-width digits (JIS X 0208, as both decoders read them alike).
std::string fullWidth(int n) {
  std::string out;
  for (char c : std::to_string(n))
    out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + c - '0'));
  return out;
}

// Segment of a time of the schedule: day (0 = 2024-03-02) and hour.
int segmentOf(int day, int hour) { return day * 8 + hour / 3; }

// The main service's schedule: a three-hour programme in each segment from 03:00 of the first
// day (event id 100 + the segment), but for the segments of the programmes of interest (ids below
// 100): one across 04:00 of the first day with every kind of descriptor, one overlapping it, a
// shared event of the other service, gaps, one across 04:00 of the fourth day and one on the last
// day.
std::vector<json> mainSchedule() {
  const json rating = {{"kind", "parental_rating"},
                       {"entries", json::array({json::array({"JPN", 4})})}};
  const json video = {
      {"kind", "component"}, {"stream_content", 1}, {"component_type", 0xB3}, {"component_tag", 0}};
  const json audio = {
      {"kind", "audio_component"}, {"stream_content", 2},    {"component_type", 3},
      {"component_tag", 0x10},     {"stream_type", 0x0F},    {"simulcast_group_tag", 0xFF},
      {"main_component_flag", 1},  {"quality_indicator", 3}, {"sampling_rate", 7}};
  const json items = {
      {"kind", "extended_event"},
      {"items", {{text("出演"), text("山田太郎")}, {text("内容"), text("宮嵜の旅を追う")}}}};
  std::vector<std::pair<int, json>> events = {
      {segmentOf(0, 3), event(3, {2024, 3, 2, 3, 0, 0}, {2, 0, 0},
                              {shortEvent("宮嵜の旅", "鉄道で行く"), items, video, audio,
                               content({{0xE0, 0}, {0x23, 0}}), rating})},
      {segmentOf(0, 4),
       event(4, {2024, 3, 2, 4, 50, 0}, {1, 10, 0}, {shortEvent("天気", "全国の天気")})},
      {segmentOf(0, 6),
       event(5, {2024, 3, 2, 6, 0, 0}, {1, 0, 0},
             {{{"kind", "event_group"}, {"group_type", 1}, {"events", {{kOther, 21}}}}})},
      {segmentOf(0, 9),
       event(1, {2024, 3, 2, 9, 0, 0}, {1, 0, 0},
             {shortEvent("朝のニュース", "今日の出来事"), content({{0x31, 0}, {0xFF, 0}})})},
      {segmentOf(0, 10),
       event(2, {2024, 3, 2, 10, 0, 0}, {1, 0, 0}, {shortEvent("深夜映画", "名作")}, 1)},
      {segmentOf(3, 3),
       event(6, {2024, 3, 5, 3, 0, 0}, {2, 0, 0}, {shortEvent("早朝番組", "四日目")})},
      {segmentOf(7, 9),
       event(8, {2024, 3, 9, 9, 0, 0}, {1, 0, 0}, {shortEvent("最後の番組", "八日目")})}};
  const std::set<int> special = {segmentOf(0, 3), segmentOf(0, 6), segmentOf(0, 9), segmentOf(3, 3),
                                 segmentOf(7, 9)};
  // The first segment has passed at 03:30: empty, as broadcasters send it.
  for (int segment = 1; segment < 64; ++segment) {
    if (special.count(segment)) continue;
    const int day = 2 + segment / 8, hour = segment % 8 * 3;
    events.push_back(
        {segment, event(static_cast<unsigned>(100 + segment), {2024, 3, day, hour, 0, 0}, {3, 0, 0},
                        {shortEvent("番組" + fullWidth(segment), "毎日")})});
  }
  return schedule(kMain, events, true);
}

std::vector<json> otherSchedule() {
  return schedule(kOther,
                  {{segmentOf(0, 6), event(21, {2024, 3, 2, 6, 0, 0}, {1, 0, 0},
                                           {shortEvent("共有の番組", "二つの局で"),
                                            content({{0x52, 0}}),
                                            {{"kind", "event_group"},
                                             {"group_type", 1},
                                             {"events", {{kOther, 21}, {kMain, 5}}}}})},
                   {segmentOf(0, 7),
                    event(22, {2024, 3, 2, 7, 0, 0}, {1, 0, 0}, {shortEvent("教育番組", "学ぶ")})}},
                  false);
}

zeph::test::StationSpec station(std::array<int, 6> tot) {
  zeph::test::StationSpec s;
  s.frequency = kFrequency;
  s.transportStreamId = kNetwork;
  s.serviceId = kMain;
  s.serviceName = "総合";
  s.otherServices = {{kOther, "教育"}};
  s.oneSegServiceId = kOneSeg;
  s.oneSegServiceName = "総合ワンセグ";
  s.colour = "green";
  s.events = {zeph::test::StationEvent{3, {2024, 3, 2, 3, 0, 0}, {2, 0, 0}, "P", "T"},
              zeph::test::StationEvent{4, {2024, 3, 2, 4, 50, 0}, {1, 10, 0}, "F", "T"}};
  s.tot = tot;
  // The receiver reports its guide once it has seen every segment of the schedule: the other
  // service's one section goes round twice in a round of the main service's 64, so that it has
  // been seen whenever the report comes.
  const std::vector<json> main = mainSchedule(), other = otherSchedule();
  for (size_t k = 0; k < main.size(); ++k) {
    if (k % 32 == 0)
      for (const json& section : other) s.moreEit.push_back(section.dump());
    s.moreEit.push_back(main[k].dump());
  }
  return s;
}

// ---- The reference: libdvbpsi's events, descriptors read by hand, texts by libaribb24.

std::string aribText(const uint8_t* p, size_t n) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  std::string out(4 * n + 16, '\0');
  const size_t length = arib_decode_buffer(decoder, p, n, out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(length);
  return out;
}

struct Expected {
  unsigned service = 0;
  unsigned id = 0;
  json own;    // the item's own fields
  json shown;  // what it shows (a shared event: the event it refers to)
  std::array<int, 6> start{};
};

int bcd(int v) { return (v >> 4) * 10 + (v & 15); }

std::vector<Expected> reference(const std::vector<json>& sections) {
  std::vector<std::string> specs;
  for (const json& s : sections) specs.push_back(s.dump());
  std::vector<Expected> out;
  for (const auto& section : section_test::GenMany(specs)) {
    const dvbpsi_decode::Eit eit = dvbpsi_decode::DecodeEitSection(section);
    EXPECT_TRUE(eit.decoded);
    for (const dvbpsi_decode::Event& e : eit.events) {
      Expected x;
      x.service = eit.service;
      x.id = e.id;
      json& own = x.own;
      own["eventId"] = e.id;
      own["exist"] = true;
      own["duration"] = bcd((e.duration >> 16) & 0xFF) * 3600 + bcd((e.duration >> 8) & 0xFF) * 60 +
                        bcd(e.duration & 0xFF);
      // 16-bit MJD to a civil date (ETSI EN 300 468 annex C).
      const int mjd = static_cast<int>(e.start >> 24);
      const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
      const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
      const int day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
      const int k = (mp == 14 || mp == 15) ? 1 : 0;
      x.start = {yp + k + 1900,
                 mp - 1 - k * 12,
                 day,
                 bcd((e.start >> 16) & 0xFF),
                 bcd((e.start >> 8) & 0xFF),
                 bcd(e.start & 0xFF)};
      own["originalNetworkId"] = kNetwork;
      own["serviceId"] = eit.service;
      own["share"] = false;
      json& shown = x.shown;
      shown["ca_pay_service"] = e.free_ca ? 1 : 0;
      shown["rating"] = 255;
      json genres = json::array(), audio = json::array(), items = json::array();
      for (const auto& d : e.descriptors) {
        const uint8_t* p = d.data() + 2;
        const size_t n = d[1];
        switch (d[0]) {
          case 0x4D: {  // short event
            const size_t nameLength = p[3];
            shown["eventName"] = aribText(p + 4, nameLength);
            shown["eventDescription"] = aribText(p + 5 + nameLength, p[4 + nameLength]);
            break;
          }
          case 0x4E: {  // extended event
            const uint8_t* q = p + 5;
            const uint8_t* end = q + p[4];
            while (q < end) {
              const size_t dl = q[0];
              const size_t il = q[1 + dl];
              items.push_back({{"name", aribText(q + 1, dl)}, {"text", aribText(q + 2 + dl, il)}});
              q += 2 + dl + il;
            }
            break;
          }
          case 0x50:
            shown["component_video"] = json::array({{{"type", p[1]}, {"tag", p[2]}}});
            break;
          case 0xC4:
            audio.push_back({{"type", p[1]}, {"tag", p[2]}});
            break;
          case 0x54:  // content: genres below 0xC0 (of the first three) are listed
            for (size_t i = 0; i + 1 < n && i < 6; i += 2)
              if (p[i] < 0xC0) genres.push_back({{"main", p[i] >> 4}, {"sub", p[i] & 15}});
            break;
          case 0x55:
            shown["rating"] = p[3];
            break;
          case 0xD6: {  // event group: shared when its own service is not listed
            const int count = p[0] & 15;
            bool listed = false;
            for (int i = 0; i < count; ++i)
              listed |= (p[1 + 4 * i] << 8 | p[2 + 4 * i]) == eit.service;
            if ((p[0] >> 4) == 1 && !listed) {
              own["share"] = true;
              own["refer_serviceId"] = p[1] << 8 | p[2];
              own["refer_eventId"] = p[3] << 8 | p[4];
            }
            break;
          }
        }
      }
      shown["genres"] = genres;
      if (!audio.empty()) shown["component_audio"] = audio;
      if (!items.empty()) shown["items"] = items;
      out.push_back(std::move(x));
    }
  }
  // A shared event shows the event it refers to.
  for (Expected& x : out) {
    if (x.own["share"] != true) continue;
    for (const Expected& source : out)
      if (source.service == x.own["refer_serviceId"] && source.id == x.own["refer_eventId"])
        x.shown = source.shown;
  }
  return out;
}

// Seconds since 1970 of Japan times, by python3's zoneinfo.
std::vector<double> pythonStarts(const std::vector<Expected>& events) {
  std::ostringstream script;
  script << "from datetime import datetime\nfrom zoneinfo import ZoneInfo\n"
            "for t in [";
  for (const Expected& e : events) {
    script << "(";
    for (int v : e.start) script << v << ",";
    script << "),";
  }
  script << "]:\n    print(int(datetime(*t, tzinfo=ZoneInfo('Asia/Tokyo')).timestamp()))\n";
  const auto r = zeph::test::run({"python3", "-c", script.str()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> out;
  std::istringstream lines(r.out);
  for (double v; lines >> v;) out.push_back(v);
  return out;
}

// ---- Running model-run

struct Output {
  std::vector<json> lines;
  // (service, day) -> items
  std::map<std::pair<unsigned, int>, json> days;
};

Output runModel(const fs::path& stationFile, const std::string& now, const std::string& zone,
                const fs::path& config, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {"env",
                                   "TZ=" + zone,
                                   "XDG_CONFIG_HOME=" + config.string(),
                                   ZEPH_TOOL_MODEL_RUN,
                                   "--now",
                                   now,
                                   "--browser",
                                   "true",
                                   "--station",
                                   std::to_string(kFrequency) + "=" + stationFile.string()};
  argv.insert(argv.end(), commands.begin(), commands.end());
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  Output out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    out.lines.push_back(j);
    if (j.value("command", "") == "guide") {
      const json& t = j["result"];
      out.days[{t["serviceId"].get<unsigned>(), t["day"].get<int>()}] = t["items"];
    }
  }
  return out;
}

// A day as rows: "03-02 04:00 P3000" for a placeholder, "03-02 04:50 #4 4200" for a programme.
std::vector<std::string> rows(const json& items) {
  std::vector<std::string> out;
  for (const json& item : items) {
    const auto start = static_cast<int64_t>(item["startTime"]["date"].get<double>());
    const int64_t local = start + 9 * 3600;
    const int64_t days = local / 86400;
    // Days from 2024-03-01 (19783 days after 1970-01-01): March only.
    const int dayOfMonth = static_cast<int>(days - 19783 + 1);
    char line[64];
    const int hour = static_cast<int>(local % 86400 / 3600),
              minute = static_cast<int>(local % 3600 / 60);
    if (item["exist"].get<bool>())
      std::snprintf(line, sizeof line, "03-%02d %02d:%02d #%d %lld", dayOfMonth, hour, minute,
                    item["eventId"].get<int>(), item["duration"].get<long long>());
    else
      std::snprintf(line, sizeof line, "03-%02d %02d:%02d P%lld", dayOfMonth, hour, minute,
                    item["duration"].get<long long>());
    out.push_back(line);
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// A day of three-hour programmes from 06:00 (ids from `first`), after a placeholder from 04:00.
std::vector<std::string> ordinaryDay(int dayOfMonth, int first) {
  char line[64];
  std::snprintf(line, sizeof line, "03-%02d 04:00 P7200", dayOfMonth);
  std::vector<std::string> out = {line};
  for (int k = 0; k < 8; ++k) {
    const int hour = (6 + 3 * k) % 24, day = dayOfMonth + (6 + 3 * k) / 24;
    std::snprintf(line, sizeof line, "03-%02d %02d:00 #%d 10800", day, hour, first + k);
    out.push_back(line);
  }
  return out;
}

// Day 0 at 03:30 is the day before's; at 04:30 this day.
const Rows kAtHalfPastThree = {
    {"03-01 04:00 P82800", "03-02 03:00 #3 7200"},
    {"03-02 04:00 P3000", "03-02 04:50 #4 4200", "03-02 06:00 #5 3600", "03-02 07:00 P7200",
     "03-02 09:00 #1 3600", "03-02 10:00 #2 3600", "03-02 11:00 P3600", "03-02 12:00 #104 10800",
     "03-02 15:00 #105 10800", "03-02 18:00 #106 10800", "03-02 21:00 #107 10800",
     "03-03 00:00 #108 10800", "03-03 03:00 #109 10800"},
    ordinaryDay(3, 110),
    {"03-04 04:00 P7200", "03-04 06:00 #118 10800", "03-04 09:00 #119 10800",
     "03-04 12:00 #120 10800", "03-04 15:00 #121 10800", "03-04 18:00 #122 10800",
     "03-04 21:00 #123 10800", "03-05 00:00 #124 10800", "03-05 03:00 #6 7200"},
    {"03-05 04:00 P3600", "03-05 05:00 P3600", "03-05 06:00 #126 10800", "03-05 09:00 #127 10800",
     "03-05 12:00 #128 10800", "03-05 15:00 #129 10800", "03-05 18:00 #130 10800",
     "03-05 21:00 #131 10800", "03-06 00:00 #132 10800", "03-06 03:00 #133 10800"},
    ordinaryDay(6, 134),
    ordinaryDay(7, 142),
    ordinaryDay(8, 150)};

const Rows kAtHalfPastFour = {
    {"03-02 03:00 #3 7200", "03-02 04:50 #4 4200", "03-02 06:00 #5 3600", "03-02 07:00 P7200",
     "03-02 09:00 #1 3600", "03-02 10:00 #2 3600", "03-02 11:00 P3600", "03-02 12:00 #104 10800",
     "03-02 15:00 #105 10800", "03-02 18:00 #106 10800", "03-02 21:00 #107 10800",
     "03-03 00:00 #108 10800", "03-03 03:00 #109 10800"},
    kAtHalfPastThree[2],
    kAtHalfPastThree[3],
    kAtHalfPastThree[4],
    kAtHalfPastThree[5],
    kAtHalfPastThree[6],
    kAtHalfPastThree[7],
    {"03-09 04:00 P7200", "03-09 06:00 #158 10800", "03-09 09:00 #8 3600", "03-09 10:00 P7200",
     "03-09 12:00 #160 10800", "03-09 15:00 #161 10800", "03-09 18:00 #162 10800",
     "03-09 21:00 #163 10800"}};

// Tune, and the receiver's guide note rebuilds the tables. The receiver reports its guide once
// every segment has been seen, counting what it kept since the channel scan, so a few seconds
// later the tables are rebuilt once more from what it holds by then.
// clang-format off
const std::vector<std::string> kCommands = {
    "connect", "scanlist", "1", "23",
    "select", std::to_string(kNetwork), std::to_string(kMain), "21", std::to_string(kFrequency),
    "wait-guide", "60", "wait", "6", "guide-reload", "wait-guide", "60",
    "guide", "guide-now", "0", "guide-genre", "3", "guide-word", "朝",
    "weblink-now", "weblink", "名前", "詳しくは https://example.jp/x です",
    "term"};
// clang-format on

TEST(ModelRunGuide, TheScheduleOfTheStationDayByDayAndFieldByField) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("python3");
  std::vector<json> sections = mainSchedule();
  for (const json& s : otherSchedule()) sections.push_back(s);
  const std::vector<Expected> expected = reference(sections);
  ASSERT_EQ(expected.size(), 67u);  // 58 ordinary, 7 of interest, 2 of the other service
  const std::vector<double> starts = pythonStarts(expected);
  ASSERT_EQ(starts.size(), expected.size());

  struct Case {
    const char* now;
    std::array<int, 6> tot;
    const char* zone;
    const Rows* rows;
  } cases[] = {
      {"2024-03-02T03:30:00", {2024, 3, 2, 3, 30, 0}, "UTC", &kAtHalfPastThree},
      {"2024-03-02T03:30:00", {2024, 3, 2, 3, 30, 0}, "America/New_York", &kAtHalfPastThree},
      {"2024-03-02T04:30:00", {2024, 3, 2, 4, 30, 0}, "UTC", &kAtHalfPastFour},
      {"2024-03-02T04:30:00", {2024, 3, 2, 4, 30, 0}, "America/New_York", &kAtHalfPastFour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " " + c.zone);
    const fs::path stationFile = zeph::test::buildStation(station(c.tot));
    ASSERT_FALSE(stationFile.empty());
    zeph::test::TempDir config;
    const Output run = runModel(stationFile, c.now, c.zone, config.path(), kCommands);
    for (int d = 0; d < 8; ++d) {
      auto it = run.days.find({kMain, d});
      ASSERT_NE(it, run.days.end()) << "no day " << d;
      EXPECT_EQ(rows(it->second), (*c.rows)[static_cast<size_t>(d)]) << "day " << d;
    }
    // Every programme of both services as the reference reads it: those from the segment of
    // now (03:00) to the end of the last day.
    const double last =
        c.rows == &kAtHalfPastThree ? 1709925600 : 1710012000;  // 04:00 of 9th, 10th
    size_t compared = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
      const Expected& e = expected[k];
      const json* found = nullptr;
      for (const auto& [key, items] : run.days)
        if (key.first == e.service)
          for (const json& item : items)
            if (item["exist"].get<bool>() && item["eventId"] == e.id) found = &item;
      if (starts[k] < 1709316000 || starts[k] >= last) {  // before 03:00 of the 2nd
        EXPECT_FALSE(found) << e.own.dump();
        continue;
      }
      ASSERT_TRUE(found) << "missing " << e.own.dump();
      ++compared;
      EXPECT_EQ((*found)["startTime"]["date"].get<double>(), starts[k]) << e.own.dump();
      for (const auto& [key, value] : e.own.items())
        EXPECT_EQ((*found)[key], value) << "event " << e.id << " " << key;
      EXPECT_EQ((*found)["shown"], e.shown) << "event " << e.id;
    }
    EXPECT_GT(compared, 60u);
    if (&c != &cases[0]) continue;
    // The other queries at 03:30: on air now, by genre and by word; the selected service's web
    // link (a search for the name), another link.
    auto result = [&](const Output& o, const std::string& command, size_t nth = 0) {
      for (const json& line : o.lines)
        if (line.value("command", "") == command && nth-- == 0) return line["result"];
      ADD_FAILURE() << "no " << command;
      return json();
    };
    auto ids = [](const json& items) {
      std::vector<int> out;
      for (const json& item : items)
        if (item["exist"].get<bool>()) out.push_back(item["eventId"].get<int>());
      return out;
    };
    EXPECT_EQ(ids(result(run, "guide-now")), std::vector<int>{3});
    EXPECT_EQ(ids(result(run, "guide-genre", 1)["items"]), std::vector<int>{1});
    EXPECT_EQ(ids(result(run, "guide-word", 1)["items"]), std::vector<int>{1});
    EXPECT_EQ(ids(result(run, "guide-word", 0)["items"]), std::vector<int>{});
    const json now = result(run, "weblink-now");
    EXPECT_EQ(now["eventId"], 3);
    EXPECT_EQ(now["opened"], true);
    EXPECT_TRUE(now["url"].get<std::string>().starts_with(
        "https://www.google.co.jp/search?ie=UTF-8&q=%E7%95%AA%E7%B5%84%20%E5%AE%AE"))
        << now;
    EXPECT_EQ(result(run, "weblink"), (json{{"url", "https://example.jp/x"}, {"opened", true}}));
    // The tables were kept at the end and come back at the next start, without a tuner; the
    // 05:01 realignment posts a reload; "now" runs on.
    const Output again =
        runModel(stationFile, c.now, c.zone, config.path(),
                 {"wait-guide", "20", "until", "03:30:03", "guide", "fiveam", "wait", "1"});
    EXPECT_EQ(again.days, run.days);
    const double at = result(again, "until")["at"].get<double>();
    EXPECT_EQ(at, 1709317803);
    size_t fiveAm = again.lines.size(), reloaded = 0;
    for (size_t k = 0; k < again.lines.size(); ++k) {
      if (again.lines[k].value("command", "") == "fiveam") fiveAm = k;
      if (again.lines[k].value("name", "") == "EpgItemDidReloadNotificationName" && k > fiveAm)
        ++reloaded;
    }
    EXPECT_EQ(reloaded, 0u) << "posted on the posting thread, before the command's line";
    EXPECT_GT(fiveAm, 0u);
    EXPECT_EQ(again.lines[fiveAm - 1].value("name", ""), "EpgItemDidReloadNotificationName");
    EXPECT_GE(again.lines.back()["now"].get<double>(), at);
  }
}

}  // namespace

// Switching back and forth between two stations (other services, other networks) as they
// broadcast: every tuning brings that station's guide note, as the first one did. The previous
// station's present event must not keep the new station's segments from counting.
TEST(ModelRunGuide, EachSwitchBringsTheStationsGuide) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("python3");
  struct Station {
    unsigned network, service;
    uint32_t frequency;
    int channel;
  };
  const Station stations[] = {{32736, 0x0400, kFrequency, 21}, {32737, 0x0408, 527142857, 22}};
  std::vector<std::string> argv = {
      "env",       "TZ=UTC", "", ZEPH_TOOL_MODEL_RUN, "--now", "2026-12-15T10:30:00",
      "--browser", "true"};
  for (const Station& st : stations) {
    zeph::test::StationSpec s;
    s.frequency = st.frequency;
    s.transportStreamId = static_cast<uint16_t>(st.network);
    s.serviceId = static_cast<uint16_t>(st.service);
    s.serviceName = st.channel == 21 ? "青" : "赤";
    s.colour = st.channel == 21 ? "blue" : "red";
    s.remoteControlKeyId = static_cast<uint8_t>(st.channel - 20);
    s.schedule = true;
    const fs::path file = zeph::test::buildStation(s);
    ASSERT_FALSE(file.empty());
    argv.push_back("--station");
    argv.push_back(std::to_string(st.frequency) + "=" + file.string());
  }
  zeph::test::TempDir config;
  argv[2] = "XDG_CONFIG_HOME=" + config.path().string();
  for (const char* c : {"connect", "scanlist", "1", "23"}) argv.push_back(c);
  const int kSwitches = 4;
  for (int k = 0; k < kSwitches; ++k) {
    const Station& st = stations[k % 2];
    for (const std::string& c :
         {std::string("select"), std::to_string(st.network), std::to_string(st.service),
          std::to_string(st.channel), std::to_string(st.frequency), std::string("wait-guide"),
          std::string("40")})
      argv.push_back(c);
  }
  argv.push_back("term");
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  int selects = 0, timeouts = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.value("command", "") == "select") ++selects;
    if (j.value("command", "") == "wait") {
      ++timeouts;
      ADD_FAILURE() << "no guide after switch " << selects << " (to channel "
                    << stations[(selects - 1) % 2].channel << ")";
    }
  }
  EXPECT_EQ(selects, kSwitches) << r.out;
  EXPECT_EQ(timeouts, 0) << r.err;
}
