// engine-run guide on a generated multiplex: the TOT time as the generator wrote it, and the
// present, next and programme-table events as libdvbpsi decodes the same sections.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "tools/testsupport/libdvbpsi.h"

namespace {

using collector_test::EitJson;
using collector_test::Ev;

// The buffer holds two digits and the terminating zero; a length of zero gives an empty string.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// An event as the guide prints it, from libdvbpsi's decode (its short event descriptor too).
std::string EventJson(const dvbpsi_decode::Event& e) {
  // The name stays empty when the event has no descriptor with tag 0x4D; with several, the last
  // one decoded wins.
  std::string name;
  for (const auto& d : e.descriptors) {
    if (d[0] != 0x4D) continue;
    // The stored descriptor starts with its tag and length bytes, so the payload handed to
    // libdvbpsi begins at offset 2.
    dvbpsi_descriptor_t* raw = dvbpsi_NewDescriptor(d[0], d[1], const_cast<uint8_t*>(d.data()) + 2);
    if (dvbpsi_short_event_dr_t* s = dvbpsi_DecodeShortEventDr(raw))
      name = Hex(s->i_event_name, s->i_event_name_length);
    // This also frees the decoded short event, which belongs to the descriptor, so the name has to
    // be copied out as hex before this call.
    dvbpsi_DeleteDescriptors(raw);
  }
  uint8_t start[5], duration[3];
  // The start is a 40-bit value written from the top byte down, with shifts of 32, 24, 16, 8 and
  // 0. Noon on 1 January 2024 gives eb 96 12 00 00. The 24-bit duration below works the same way,
  // one hour giving 01 00 00.
  for (int k = 0; k < 5; ++k) start[k] = static_cast<uint8_t>(e.start >> (32 - 8 * k));
  for (int k = 0; k < 3; ++k) duration[k] = static_cast<uint8_t>(e.duration >> (16 - 8 * k));
  return R"({"event_id":)" + std::to_string(e.id) + R"(,"start":")" + Hex(start, 5) +
         R"(","duration":")" + Hex(duration, 3) + R"(","name":")" + name + R"("})";
}

// Events of several sections are joined into one flat array in the order of the sections; no
// events give "[]".
std::string EventsJson(const std::vector<std::vector<uint8_t>>& sections) {
  std::string out;
  for (const auto& s : sections)
    for (const auto& e : dvbpsi_decode::DecodeEitSection(s).events)
      out += (out.empty() ? "" : ",") + EventJson(e);
  return "[" + out + "]";
}

TEST(EngineRun, GuidePrintsTimeRecordsAndEveryCell) {
  constexpr int kService = 0x0400;
  // The positions matter: sections[i] below is the section made from specs[i]. Entry 0 is the TOT,
  // 1 and 2 are present and next, 3 to 5 the basic schedule and 6 the extended one. A segment is
  // the section number divided by 8, so 32 and 33 fall in segment 4 and 40 in segment 5.
  const std::vector<std::string> specs = {
      R"({"kind":"tot","jst_time":[2024,1,1,12,34,56]})",
      EitJson(0x4E, kService, 0, 1, 1, 0, {{1, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "ニュース"}}),
      EitJson(0x4E, kService, 1, 1, 1, 0, {{2, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "天気予報"}}),
      // Schedule: segment 4 in two sections, segment 5 in one, an extended segment 4.
      EitJson(0x50, kService, 32, 40, 33, 0,
              {{10, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "ニュース"},
               {11, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "天気予報"}}),
      EitJson(0x50, kService, 33, 40, 33, 0, {{12, {2024, 1, 1, 14, 0, 0}, {1, 0, 0}, "映画"}}),
      EitJson(0x50, kService, 40, 40, 40, 0, {{13, {2024, 1, 1, 15, 0, 0}, {3, 0, 0}, "音楽"}}),
      EitJson(0x58, kService, 32, 32, 32, 0,
              {{10, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "ニュース", "解説"}}),
  };
  const auto sections = section_test::GenMany(specs);
  std::string eit;
  // Starts at 1 because the TOT goes out on PID 20, apart from the event tables on PID 18.
  for (size_t i = 1; i < specs.size(); ++i) eit += (i > 1 ? "," : "") + specs[i];
  const auto ts = zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":800,"streams":[)"
              R"({"pid":20,"interval_ms":200,"sections":[)" +
                  specs[0] + R"(]},{"pid":18,"interval_ms":25,"sections":[)" + eit + "]}]}"});
  zeph::test::TempDir tmp;
  zeph::test::write_file(tmp / "guide.ts", ts);
  auto r = zeph::test::run(
      {ZEPH_ENGINE_RUN, "--ts", "0=" + (tmp / "guide.ts").string(), "guide", "--service", "0x400"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Four lines for the time, present, next and following, then one for each of 8 dates times 8
  // intervals, empty cells included.
  ASSERT_EQ(lines.size(), 4u + 64u) << r.out;
  // 0xEB96 is 60310, the Modified Julian Date of 1 January 2024, followed by 12:34:56 in BCD.
  EXPECT_EQ(lines[0], R"({"tot":"eb96123456"})");
  // A one-event list without its brackets is the event itself.
  auto one = [](const std::string& list) { return list.substr(1, list.size() - 2); };
  EXPECT_EQ(lines[1], R"({"present":)" + one(EventsJson({sections[1]})) + "}");
  EXPECT_EQ(lines[2], R"({"next":)" + one(EventsJson({sections[2]})) + "}");
  EXPECT_EQ(lines[3], R"({"following":[]})");
  for (int cell = 0; cell < 64; ++cell) {
    std::string basic = "[]", extended = "[]";
    // An interval covers three hours, so cell 4 is 12:00 to 15:00 on the first date. It joins both
    // sections of segment 4, events 10, 11 and 12, and is the one cell with extended data.
    if (cell == 4) {
      basic = EventsJson({sections[3], sections[4]});
      extended = EventsJson({sections[6]});
    } else if (cell == 5) {
      basic = EventsJson({sections[5]});
    }
    // Cell 13, for example, is date 1, interval 5. The lines are compared as text, so key order
    // and spacing count too.
    EXPECT_EQ(lines[4 + cell], R"({"date":)" + std::to_string(cell / 8) + R"(,"interval":)" +
                                   std::to_string(cell % 8) + R"(,"basic":)" + basic +
                                   R"(,"extended":)" + extended + "}");
  }
}

}  // namespace
