// engine-run live and epg-scan: the engine layer's notifications and lists for a file ffmpeg
// made (PCR PID as ffprobe reads it), and a programme scan whose tables equal libdvbpsi's
// decode of the generated schedule.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "zeph_test.h"

namespace {

namespace fs = zeph::test::fs;

// The newline that ends the output adds no empty entry, so back() is the last line printed.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(EngineRun, LivePrintsTheLayersNotificationsAndComponentLists) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // The stream ids and the service id are fixed here because later checks rely on them: video on
  // 0x111 (273), audio on 0x112 (274), service 1024 as in the channel list.
  const fs::path file = zeph::test::cached("engine-run-live.ts", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc=size=176x144:rate=30",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              "1",
                              "-c:v",
                              "mpeg2video",
                              "-c:a",
                              "aac",
                              "-aac_pns",
                              "0",
                              "-f",
                              "mpegts",
                              "-mpegts_service_id",
                              "1024",
                              "-mpegts_pmt_start_pid",
                              "496",
                              "-streamid",
                              "0:0x111",
                              "-streamid",
                              "1:0x112",
                              "-fflags",
                              "+bitexact",
                              out.string()});
    // A failing ASSERT returns from this callback only, not from the test around it.
    ASSERT_EQ(r.status, 0) << r.err;
  });
  auto probe =
      zeph::test::run({"ffprobe", "-v", "error", "-show_programs", "-of", "flat", file.string()});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe.out, m, std::regex(R"(pcr_pid=(\d+))"))) << probe.out;
  // The match refers to positions inside probe.out, so the PID is copied into a string of its own.
  // Taking it from ffprobe keeps the test independent of the PID ffmpeg picks for the PCR.
  const std::string pcr = m[1];
  zeph::test::TempDir tmp;
  // The record's frequency equals the key of the --ts argument, and its numbers 11 and 0 are the
  // last two parts of the selection "0:11:0".
  const std::string list =
      R"([{"network_id":32736,"transport_stream_id":32736,"service_id":1024,"service_type":0,)"
      R"("three_digit_number":11,"branch_number":0,"physical_frequency":473142857,)"
      R"("ts_name":"","service_name":""}])";
  zeph::test::write_file(tmp / "list.json", list.data(), list.size());
  auto r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "473142857=" + file.string(), "--rate",
                            "1000000", "live", "--type", "0", "--list",
                            (tmp / "list.json").string(), "--select", "0:11:0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // Only a lower bound, since the number of notifications between the start line and the closing
  // component lists is left open. The PCR notification is searched for in the whole output for the
  // same reason.
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], R"({"select":0})");
  EXPECT_EQ(lines[1], R"({"start":0})");
  EXPECT_NE(r.out.find(R"({"type":4,"sender":"live","value":)" + pcr + "}"), std::string::npos)
      << r.out;
  // Types 15 and 2 are the PMT stream types of ADTS AAC and MPEG-2 video, the two codecs ffmpeg
  // was asked for.
  EXPECT_EQ(lines.back(), R"({"audio":[{"pid":274,"tag":255,"type":15}],)"
                          R"("video":[{"pid":273,"tag":255,"type":2}]})");
  // A selection outside the list.
  r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "473142857=" + file.string(), "live", "--type", "0",
                       "--list", (tmp / "list.json").string(), "--select", "0:99"});
  EXPECT_EQ(r.status, 1);
  // A failed selection ends the output: the error code is printed as an unsigned decimal, and
  // neither a start line nor component lists follow.
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{R"({"select":3222151232})"});
}

TEST(EngineRun, EpgScanPrintsItsProgressAndTheFilledTables) {
  // 0x0408 is 1032, the service_id in the channel list and the value given to --service; all three
  // must agree.
  constexpr int kService = 0x0408;
  std::vector<std::string> specs;
  // One event for each three-hour segment over two days. For s = 9 that is section 72, event 10,
  // starting on 2 January at 03:00. Using only multiples of 8 puts every event in the first
  // section of its segment.
  for (int s = 0; s < 16; ++s)
    specs.push_back(collector_test::EitJson(
        0x50, kService, s * 8, 15 * 8, s * 8, 0,
        {{s + 1, {2024, 1, 1 + s / 8, (s % 8) * 3, 0, 0}, {1, 0, 0}, "番組"}}));
  std::string eit;
  for (const std::string& s : specs) eit += (eit.empty() ? "" : ",") + s;
  const auto ts = zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":2000000,"duration_ms":500,"streams":[)"
       R"({"pid":20,"interval_ms":50,"sections":[{"kind":"tot","jst_time":[2024,1,1,1,30,0]}]},)"
       R"({"pid":18,"interval_ms":5,"sections":[)" +
           eit + "]}]}"});
  zeph::test::TempDir tmp;
  zeph::test::write_file(tmp / "epg.ts", ts);
  const std::string list =
      R"([{"network_id":32736,"transport_stream_id":32736,"service_id":1032,"service_type":2,)"
      R"("physical_frequency":473142857}])";
  zeph::test::write_file(tmp / "list.json", list.data(), list.size());
  auto r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "473142857=" + (tmp / "epg.ts").string(),
                            "epg-scan", "--type", "0", "--list", (tmp / "list.json").string(),
                            "--dwell", "600", "--service", "0x408"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // Three progress notifications come first, in a fixed order, then one line for each of the 16
  // filled segments.
  ASSERT_EQ(lines.size(), 3u + 16u) << r.out;
  EXPECT_EQ(lines[0], R"({"type":35,"sender":"program-scanner","value":0})");
  EXPECT_EQ(lines[1], R"({"type":36,"sender":"program-scanner","value":0})");
  EXPECT_EQ(lines[2], R"({"type":37,"sender":"program-scanner","value":0})");
  // The expectation is built from the same specs as the stream but decoded by libdvbpsi, which
  // gives an independent reading of each section.
  const auto sections = section_test::GenMany(specs);
  for (int s = 0; s < 16; ++s) {
    // at(0) throws if libdvbpsi finds no event in the section, instead of reading past an empty
    // list.
    const auto e = dvbpsi_decode::DecodeEitSection(sections[s]).events.at(0);
    // Room for 10 and 6 hex digits plus the terminating zero. The zero padding in the formats
    // matters: a duration of one hour has to print as 010000, not 10000.
    char start[11], duration[7];
    std::snprintf(start, sizeof start, "%010llx", static_cast<unsigned long long>(e.start));
    std::snprintf(duration, sizeof duration, "%06x", static_cast<unsigned>(e.duration));
    // The section is 0 because it counts within the segment, and extended is 0 because the stream
    // carries table 0x50 alone.
    EXPECT_EQ(lines[3 + s], R"({"service":1032,"segment":)" + std::to_string(s) +
                                R"(,"section":0,"events":[{"event_id":)" + std::to_string(e.id) +
                                R"(,"start":")" + start + R"(","duration":")" + duration +
                                R"("}],"extended":0})");
  }
}

}  // namespace
