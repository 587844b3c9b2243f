// engine-run sections on a generated multiplex: one line per delivered event, with the CRC
// of the generator's section.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace {

// The last four bytes of a section are its CRC_32; they come back as eight lower-case hex digits,
// so bytes 0a 1b 2c 3d give "0a1b2c3d". The section needs at least four bytes, because size() - 4
// is unsigned and would wrap on a shorter one.
std::string Crc(const std::vector<uint8_t>& s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", s[s.size() - 4], s[s.size() - 3],
                s[s.size() - 2], s[s.size() - 1]);
  return hex;
}

TEST(EngineRun, SectionsPrintsOneLinePerEventWithTheWrappersCrc) {
  // The two PATs differ in their version alone, so each is expected as one update although the
  // multiplex sends the pair repeatedly.
  const std::string pat0 = R"({"kind":"pat","transport_stream_id":1,"programs":[[1,496]]})";
  const std::string pat1 =
      R"({"kind":"pat","transport_stream_id":1,"version":1,"programs":[[1,496]]})";
  const std::string pmt = R"({"kind":"pmt","program_number":1,"pcr_pid":511,"streams":[]})";
  const std::string tot = R"({"kind":"tot","jst_time":[2024,3,9,21,0,5]})";
  const auto sections = section_test::GenMany({pat0, pat1, pmt, tot});
  // The PMT goes out on PID 496, which the PAT gives for program 1 and which the command line
  // below spells 0x1f0. No stream carries a NIT although nit is asked for, so that type must add
  // no update line.
  const auto ts = zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":600,"streams":[)"
              R"({"pid":0,"interval_ms":100,"repeat":3,"sections":[)" +
                  pat0 + "," + pat1 + R"(]},{"pid":20,"interval_ms":200,"sections":[)" + tot +
                  R"(]},{"pid":496,"interval_ms":100,"sections":[)" + pmt + "]}]}"});
  zeph::test::TempDir tmp;
  zeph::test::write_file(tmp / "mux.ts", ts);
  // Paced at the multiplex's own rate, so that each delivery still shows its own section.
  auto r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=" + (tmp / "mux.ts").string(), "--rate",
                            "1000000", "sections", "--types", "pat,pmt:0x1f0,nit,tot"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Counts lines that contain the text, not occurrences, so one line adds at most 1.
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  };
  // A loaded machine may stall the paced feed long enough for a table's time-out; those lines
  // are events too, but not the ones counted here.
  EXPECT_EQ(lines.size() - count(R"("kind":"timeout")"), 2u + 1u + 3u) << r.out;
  // The searched text runs from the type through the version straight into the CRC. That ties the
  // version to the right section's bytes on one line, and it also fixes the order of the JSON
  // keys.
  EXPECT_EQ(count(R"("type":"pat","kind":"update","table_id_extension":1,"version":0,"crc":")" +
                  Crc(sections[0])),
            1u);
  EXPECT_EQ(count(R"("type":"pat","kind":"update","table_id_extension":1,"version":1,"crc":")" +
                  Crc(sections[1])),
            1u);
  EXPECT_EQ(count(R"("type":"pmt","kind":"update","table_id_extension":1,"version":0,"crc":")" +
                  Crc(sections[2])),
            1u);
  // A TOT section has neither a version nor a table_id_extension, hence null and 0 here. With no
  // version to tell a repeat from a change, every delivery counts as an update: one each 200 ms
  // over 600 ms makes 3.
  EXPECT_EQ(count(R"("type":"tot","kind":"update","table_id_extension":0,"version":null,"crc":")" +
                  Crc(sections[3])),
            3u);
}

// Bytes at to at + n - 1 as hex, two digits a byte; b holds the two digits and the terminating
// zero. The range is not checked against the section, so at + n must not pass its end.
std::string HexAt(const std::vector<uint8_t>& s, size_t at, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = at; i < at + n; ++i) {
    std::snprintf(b, sizeof b, "%02x", s[i]);
    out += b;
  }
  return out;
}

// The SI tables by content: the SDT entry of the delivered stream, the EIT segment with every
// event, the BIT's broadcasters, as the generator wrote them.
TEST(EngineRun, SectionsPrintsTheContentsOfSiTables) {
  const std::string sdt =
      R"({"kind":"sdt","transport_stream_id":32736,"original_network_id":32737,"services":[)"
      R"({"service_id":1024,"eit_user_defined_flags":4,"eit_schedule_flag":1,"running_status":4,)"
      R"("descriptors":[{"kind":"service","service_type":1,"provider":"P","name":"NAME"}]}]})";
  // Table 78 is 0x4E, present/following of the actual stream. Sections 0 and 1 both name 1 as the
  // segment's last section, so the segment is complete after both have arrived, and the two events
  // land on one output line.
  const std::string eit0 =
      R"({"kind":"eit","service_id":1024,"transport_stream_id":32736,"original_network_id":32737,)"
      R"("table_id":78,"section_number":0,"last_section_number":1,"segment_last_section_number":1,)"
      R"("events":[{"event_id":7,"start":[2024,3,9,21,0,0],"duration":[0,30,0],)"
      R"("descriptors":[{"kind":"short_event","language":"jpn","name":"A","text":"B"}]}]})";
  const std::string eit1 =
      R"({"kind":"eit","service_id":1024,"transport_stream_id":32736,"original_network_id":32737,)"
      R"("table_id":78,"section_number":1,"last_section_number":1,"segment_last_section_number":1,)"
      R"("events":[{"event_id":8,"start":[2024,3,9,21,30,0],"duration":[1,0,0]}]})";
  const std::string bit =
      R"({"kind":"bit","original_network_id":32737,"broadcasters":[{"broadcaster_id":3}]})";
  const auto sections = section_test::GenMany({sdt, eit0, eit1, bit});
  const auto ts = zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":1000000,"duration_ms":400,"streams":[)"
              R"({"pid":17,"interval_ms":200,"sections":[)" +
                  sdt + R"(]},{"pid":18,"interval_ms":100,"sections":[)" + eit0 + "," + eit1 +
                  R"(]},{"pid":36,"interval_ms":200,"sections":[)" + bit + "]}]}"});
  zeph::test::TempDir tmp;
  zeph::test::write_file(tmp / "si.ts", ts);
  auto r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=" + (tmp / "si.ts").string(), "sections",
                            "--types", "sdt,eit-pf:0x400,bit"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto has = [&](const std::string& part) { return r.out.find(part) != std::string::npos; };
  EXPECT_TRUE(has(R"({"type":"sdt","kind":"update","table_id_extension":32736,)"));
  // Names are printed as the hex of their bytes: "NAME" is 4e 41 4d 45. The present/following flag
  // and free_ca_mode were not given to the generator and are expected as 0.
  EXPECT_TRUE(has(R"("table":{"transport_stream_id":32736,"original_network_id":32737,)"
                  R"("services":[{"service_id":1024,"service_type":1,"service_name":"4e414d45",)"
                  R"("eit_user_defined_flags":4,"eit_schedule_flag":1,)"
                  R"("eit_present_following_flag":0,"running_status":4,"free_ca_mode":0}]})"));
  // The complete segment: both sections, each event's times as the generator wrote them.
  const std::string event7 = R"({"event_id":7,"start_time":")" + HexAt(sections[1], 16, 5) +
                             R"(","duration":")" + HexAt(sections[1], 21, 3) +
                             R"(","running_status":0,"free_ca_mode":0,"descriptors":[")" +
                             HexAt(sections[1], 26, sections[1].size() - 30) + R"("]})";
  // The offsets follow the EIT layout: 14 bytes of header, event_id at 14, start time at 16 (5
  // bytes), duration at 21 (3 bytes), flags and loop length at 24, descriptors from 26. The
  // descriptors of event 7 stop before the 4-byte CRC, which makes their length size - 26 - 4, or
  // size - 30. Event 8 is compared up to its duration.
  const std::string event8 = R"({"event_id":8,"start_time":")" + HexAt(sections[2], 16, 5) +
                             R"(","duration":")" + HexAt(sections[2], 21, 3) + R"(",)";
  const size_t partial =
      r.out.find(R"({"type":"eit-pf","kind":"partial","table_id_extension":1024)");
  // An assertion rather than an expectation, because substr below would throw on npos.
  ASSERT_NE(partial, std::string::npos) << r.out;
  // Cutting out the one line makes the two checks below prove that both events were reported
  // together. Without a final newline the length still reaches past the end, and substr clips it.
  const std::string line = r.out.substr(partial, r.out.find('\n', partial) - partial);
  EXPECT_NE(line.find(event7), std::string::npos) << line;
  EXPECT_NE(line.find(event8), std::string::npos) << line;
  EXPECT_TRUE(has(R"("table":{"original_network_id":32737,"first_descriptors":0,)"
                  R"("broadcaster_ids":[3]})"));
}

// One bad command line per case: no --ts, a file that does not exist, a table type outside those
// accepted, eit-pf without its service id, and an unknown command. The last three name /dev/null
// so that a missing file is not what gets them refused.
TEST(EngineRun, RefusesWhatItCannotRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sections", "--types", "pat"},
        std::vector<std::string>{"--ts", "0=/nonexistent.ts", "sections", "--types", "pat"},
        std::vector<std::string>{"--ts", "0=/dev/null", "sections", "--types", "cat"},
        std::vector<std::string>{"--ts", "0=/dev/null", "sections", "--types", "eit-pf"},
        std::vector<std::string>{"--ts", "0=/dev/null", "play"}}) {
    std::vector<std::string> argv = {ZEPH_ENGINE_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_NE(zeph::test::run(argv).status, 0) << args.back();
  }
}

}  // namespace
