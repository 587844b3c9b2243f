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

std::string Crc(const std::vector<uint8_t>& s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", s[s.size() - 4], s[s.size() - 3],
                s[s.size() - 2], s[s.size() - 1]);
  return hex;
}

TEST(EngineRun, SectionsPrintsOneLinePerEventWithTheWrappersCrc) {
  const std::string pat0 = R"({"kind":"pat","transport_stream_id":1,"programs":[[1,496]]})";
  const std::string pat1 =
      R"({"kind":"pat","transport_stream_id":1,"version":1,"programs":[[1,496]]})";
  const std::string pmt = R"({"kind":"pmt","program_number":1,"pcr_pid":511,"streams":[]})";
  const std::string tot = R"({"kind":"tot","jst_time":[2024,3,9,21,0,5]})";
  const auto sections = section_test::GenMany({pat0, pat1, pmt, tot});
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
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(lines.size(), 2u + 1u + 3u);
  EXPECT_EQ(count(R"("type":"pat","kind":"update","table_id_extension":1,"version":0,"crc":")" +
                  Crc(sections[0])),
            1u);
  EXPECT_EQ(count(R"("type":"pat","kind":"update","table_id_extension":1,"version":1,"crc":")" +
                  Crc(sections[1])),
            1u);
  EXPECT_EQ(count(R"("type":"pmt","kind":"update","table_id_extension":1,"version":0,"crc":")" +
                  Crc(sections[2])),
            1u);
  EXPECT_EQ(count(R"("type":"tot","kind":"update","table_id_extension":0,"version":null,"crc":")" +
                  Crc(sections[3])),
            3u);
}

TEST(EngineRun, RefusesWhatItCannotRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sections", "--types", "pat"},
        std::vector<std::string>{"--ts", "0=/nonexistent.ts", "sections", "--types", "pat"},
        std::vector<std::string>{"--ts", "0=/dev/null", "sections", "--types", "sdt"},
        std::vector<std::string>{"--ts", "0=/dev/null", "play"}}) {
    std::vector<std::string> argv = {ZEPH_ENGINE_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_NE(zeph::test::run(argv).status, 0) << args.back();
  }
}

}  // namespace
