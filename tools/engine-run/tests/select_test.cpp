// engine-run select on generated services: the PMT and PCR PIDs and every listed component's
// PID and stream type against ffprobe on the same file; the notifications in order; the
// decoders and the recorder; one-segment and given-PMT-PID selection.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace {

using zeph::fakepd::testing::Tsgen;

// One entry of a PMT's stream list as generator JSON. Numbers are written in decimal, so Es(2,
// 0x111, 0) yields "pid":273, the form in which the tests below expect PIDs back.
std::string Es(int type, int pid, int tag) {
  return R"({"stream_type":)" + std::to_string(type) + R"(,"pid":)" + std::to_string(pid) +
         R"(,"descriptors":[{"kind":"stream_identifier","component_tag":)" + std::to_string(tag) +
         "}]}";
}

// A multiplex of one PAT and one PMT, repeated every 100 ms for a second.
std::vector<uint8_t> Service(const std::string& programs, int program, int pmt_pid, int pcr,
                             const std::vector<std::string>& streams) {
  // A comma goes before each entry but the first; an empty list leaves es empty, which still makes
  // a valid "streams":[].
  std::string es;
  for (auto& s : streams) es += (es.empty() ? "" : ",") + s;
  // The PAT's program list is pasted in as JSON and is not checked against program and pmt_pid.
  // Tests use this to build a PAT that disagrees with the PMT actually sent. A pair is [program
  // number, PID], and program 0 gives the NIT's PID, 16.
  return Tsgen({"mux", R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
                       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
                       R"("transport_stream_id":32736,"programs":)" +
                           programs + R"(}]},{"pid":)" + std::to_string(pmt_pid) +
                           R"(,"interval_ms":100,"sections":[{"kind":"pmt","program_number":)" +
                           std::to_string(program) + R"(,"pcr_pid":)" + std::to_string(pcr) +
                           R"(,"streams":[)" + es + "]}]}]}"});
}

struct Output {
  std::vector<std::string> lines;
  // rfind from position 0 can match at the start of the line only. The first such line wins; an
  // empty string means there is none, which the tests compare against to prove absence.
  std::string find(const std::string& prefix) const {
    for (auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
};

// Runs the tool on ts and splits its output into lines. The file name is fixed, so a second call
// with the same tmp replaces the first stream. The rate equals the multiplex's bitrate, so its one
// second plays in real time. A bad exit status is an EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value.
Output Select(const std::vector<uint8_t>& ts, const std::vector<std::string>& args,
              zeph::test::TempDir& tmp) {
  zeph::test::write_file(tmp / "svc.ts", ts);
  std::vector<std::string> argv = {
      ZEPH_ENGINE_RUN, "--ts",    "473142857=" + (tmp / "svc.ts").string(),
      "--rate",        "1000000", "select"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  Output out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) out.lines.push_back(l);
  return out;
}

// The first integer after the key, or -2 when the key is missing or its value is not a number,
// such as null.
int Field(const std::string& line, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -2;
  return std::stoi(m[1]);
}

TEST(EngineRunSelect, ServiceMatchesFfprobeAndReachesPlaying) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  // The PAT lists programs 1024 and 1032, but only the PMT of 1024, on PID 496, is in the
  // multiplex.
  const auto ts = Service("[[0,16],[1024,496],[1032,504]]", 1024, 496, 511,
                          {Es(2, 0x111, 0x00), Es(15, 0x112, 0x10), Es(15, 0x113, 0x11),
                           Es(6, 0x130, 0x30), Es(6, 0x138, 0x38)});
  zeph::test::TempDir tmp;
  const Output run = Select(ts, {"--service", "0x400"}, tmp);

  // ffprobe's view of the same file: the program's PMT and PCR PIDs, each stream's PID
  // and stream type.
  auto probe = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                                "program=program_id,pmt_pid,pcr_pid:program_stream=id,codec_tag",
                                "-of", "compact", (tmp / "svc.ts").string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      probe.out, m, std::regex("program_id=1024\\|pmt_pid=([0-9]+)\\|pcr_pid=([0-9]+)")));
  const std::string pids = run.find("{\"pmt_pid\"");
  EXPECT_EQ(Field(pids, "pmt_pid"), std::stoi(m[1]));
  EXPECT_EQ(Field(pids, "pcr_pid"), std::stoi(m[2]));
  EXPECT_EQ(Field(pids, "demuxer_pcr_pid"), std::stoi(m[2]));  // the fake got setPcrPid
  std::set<std::pair<int, int>> expected, listed;
  const std::string program = probe.out.substr(probe.out.find("program|"));
  // For a transport stream ffprobe shows the stream type as codec_tag, in hex and ahead of the id.
  // The groups are therefore swapped below to make (PID, type) pairs: codec_tag=0x000f with
  // id=0x112 becomes (274, 15).
  const std::regex stream("codec_tag=0x([0-9a-f]+)\\|id=0x([0-9a-f]+)");
  for (std::sregex_iterator it(program.begin(), program.end(), stream), end; it != end; ++it)
    expected.insert({std::stoi((*it)[2], nullptr, 16), std::stoi((*it)[1], nullptr, 16)});
  // Without this, a pattern that matched nothing on either side would compare two empty sets and
  // pass.
  ASSERT_EQ(expected.size(), 5u);
  const std::regex component("\"pid\":([0-9]+),\"tag\":[0-9]+,\"stream_type\":([0-9]+)");
  for (auto& l : run.lines) {
    if (l.rfind("{\"handler\"", 0) != 0) continue;
    for (std::sregex_iterator it(l.begin(), l.end(), component), end; it != end; ++it)
      listed.insert({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  EXPECT_EQ(listed, expected);

  // The notifications from submit on, in order.
  std::vector<std::string> notes;
  for (auto& l : run.lines)
    if (l.rfind("{\"notification\"", 0) == 0)
      notes.push_back(std::to_string(Field(l, "type")) + "/" + std::to_string(Field(l, "value")) +
                      "/" + std::to_string(Field(l, "state")));
  // Entries read type/value/state. The type 0 entries walk through states 2, 3, 4, 2 and 1, and
  // the notifications of types 1, 3 and 2 must fall between state 3 and state 4.
  EXPECT_EQ(notes, (std::vector<std::string>{"0/0/2", "0/0/3", "1/0/3", "3/0/3", "2/0/3", "0/0/4",
                                             "0/0/2", "0/0/1"}));
  // Defaults made current reach the decoders; the recorder has each kind in PMT order.
  EXPECT_EQ(run.find("{\"decoder\":\"video\""), R"({"decoder":"video","pid":273,"media_type":2})");
  EXPECT_EQ(run.find("{\"decoder\":\"audio\""), R"({"decoder":"audio","pid":274,"media_type":15})");
  EXPECT_EQ(run.find("{\"decoder\":\"subtitle\""), R"({"decoder":"subtitle","pid":304})");
  EXPECT_EQ(run.find("{\"decoder\":\"superimpose\""), R"({"decoder":"superimpose","pid":312})");
  // 16 is component tag 0x10, the first audio stream. The decoder gets that one alone, PID 274,
  // while the recorder gets both audio PIDs, 0x112 and 0x113.
  EXPECT_NE(run.find("{\"handler\":\"audio\",\"default\":16,\"current\":16,"), "");
  EXPECT_EQ(run.find("{\"recorder\":\"audio\""), R"({"recorder":"audio","pids":[274,275]})");
  EXPECT_EQ(run.find("{\"recorder\":\"video\""), R"({"recorder":"video","pids":[273]})");
}

TEST(EngineRunSelect, OneSegmentAndGivenPmtPidIgnoreThePat) {
  zeph::test::TempDir tmp;
  // One-segment: the PAT names another PMT PID; the service's own PID 0x1FC9 is used.
  const auto oneseg = Service("[[0,16],[1449,8136]]", 0x05A9, 0x1FC9, 0x1FC9,
                              {Es(0x1B, 0x181, 0x81), Es(15, 0x183, 0x83), Es(15, 0x185, 0x85)});
  // The PAT points program 0x05A9 (1449) at 8136, which is 0x1FC8, and nothing is sent there. A
  // tool that followed the PAT would never see the PMT.
  const Output a = Select(oneseg, {"--service", "0x05A9", "--oneseg"}, tmp);
  EXPECT_EQ(Field(a.find("{\"pmt_pid\""), "pmt_pid"), 0x1FC9);
  EXPECT_EQ(a.find("{\"decoder\":\"video\""), R"({"decoder":"video","pid":385,"media_type":27})");
  // 389 is 0x185, the second audio stream in the PMT, so the default is not simply the first one
  // listed. The recorder still has both in PMT order, 387 and 389.
  EXPECT_EQ(a.find("{\"decoder\":\"audio\""), R"({"decoder":"audio","pid":389,"media_type":15})");
  EXPECT_EQ(a.find("{\"recorder\":\"audio\""), R"({"recorder":"audio","pids":[387,389]})");
  for (auto& l : a.lines) EXPECT_EQ(l.find("\"notification\":\"pat\""), std::string::npos) << l;
  // A given PMT PID with a service the PAT does not list.
  const auto given = Service("[[0,16]]", 0x0408, 0x1F8, 0x1FF, {Es(2, 0x111, 0x00)});
  // The PAT holds program 0 alone, so state 4 can be reached only through the PID given on the
  // command line.
  const Output b = Select(given, {"--service", "0x0408", "--pmt-pid", "0x1F8"}, tmp);
  EXPECT_EQ(Field(b.find("{\"pmt_pid\""), "pmt_pid"), 0x1F8);
  EXPECT_EQ(Field(b.find("{\"pmt_pid\""), "pcr_pid"), 0x1FF);
  EXPECT_NE(b.find("{\"notification\":\"state\",\"type\":0,\"value\":0,\"state\":4}"), "");
}

TEST(EngineRunSelect, AServiceMissingFromThePatPassesNotFoundAndStaysTuning) {
  zeph::test::TempDir tmp;
  const auto ts = Service("[[0,16],[1024,496]]", 1024, 496, 511, {Es(2, 0x111, 0x00)});
  const Output r = Select(ts, {"--service", "0x401"}, tmp);
  // The service asked for is 0x401 (1025) while the PAT lists 1024. The notification carries a
  // non-zero value, 0xC00E2031 in hex, and the next check makes sure that state 4 was not
  // reported.
  EXPECT_NE(r.find(R"({"notification":"state","type":0,"value":3222151217,"state":5})"), "");
  EXPECT_EQ(r.find("{\"notification\":\"state\",\"type\":0,\"value\":0,\"state\":4}"), "");
  EXPECT_EQ(r.find("{\"handler\":\"video\""),
            R"({"handler":"video","default":null,"current":null,"components":[]})");
  // Run directly, since Select expects exit status 0 and leaving out --service has to fail.
  EXPECT_NE(zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=/dev/null", "select"}).status, 0);
}

}  // namespace
