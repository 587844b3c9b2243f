// tsv-transcode's --program: decimal and hexadecimal programme numbers choose the programme
// of a two-programme stream (checked with ffprobe); anything else is refused with a message.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;

// Two MPEG-2 programmes of two GOPs each: number 1 and number 1441 (0x5a1).
fs::path TwoProgrammes() {
  return zeph::test::cached("tsv_transcode_two_programmes.ts", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",    "-v",
                              "error",     "-nostdin",
                              "-f",        "lavfi",
                              "-i",        "testsrc2=size=720x480:rate=30000/1001",
                              "-f",        "lavfi",
                              "-i",        "testsrc=size=720x480:rate=30000/1001",
                              "-frames:v", "30",
                              "-map",      "0:v",
                              "-map",      "1:v",
                              "-c:v",      "mpeg2video",
                              "-b:v",      "4M",
                              "-g",        "15",
                              "-bf",       "2",
                              "-program",  "program_num=1:st=0",
                              "-program",  "program_num=1441:st=1",
                              "-f",        "mpegts",
                              "-y",        out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// Codec of each programme's stream, by programme number.
std::map<int, std::string> Codecs(const fs::path& ts) {
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                            "program=program_num:program_stream=codec_name", "-of", "compact",
                            ts.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<int, std::string> out;
  std::istringstream in(r.out);
  std::string line;
  int number = -1;
  while (std::getline(in, line)) {
    const auto n = line.find("program_num=");
    if (n != std::string::npos) number = std::stoi(line.substr(n + 12));
    const auto c = line.find("codec_name=");
    if (c != std::string::npos && number >= 0)
      out[number] = line.substr(c + 11, line.find('|', c) - c - 11);
  }
  return out;
}

TEST(TsvTranscode, ProgrammeNumberInDecimalOrHexadecimal) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path in = TwoProgrammes();
  ASSERT_EQ(Codecs(in), (std::map<int, std::string>{{1, "mpeg2video"}, {1441, "mpeg2video"}}));
  for (const char* number : {"0x5a1", "0X5A1", "1441"}) {
    SCOPED_TRACE(number);
    zeph::test::TempDir dir;
    auto r = zeph::test::run(
        {ZEPH_TOOL_TSV_TRANSCODE, "--program", number, in.string(), (dir / "out.ts").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The chosen programme is re-encoded; the other passes through as it was.
    EXPECT_EQ(Codecs(dir / "out.ts"),
              (std::map<int, std::string>{{1, "mpeg2video"}, {1441, "h264"}}));
  }
}

// A well-formed number of a programme the stream does not carry fails with a message naming
// the stream's programmes, and leaves no output behind.
TEST(TsvTranscode, AProgrammeNotInTheStreamIsAnError) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path in = TwoProgrammes();
  zeph::test::TempDir dir;
  for (const char* number : {"2", "0x5a2", "0"}) {
    SCOPED_TRACE(number);
    auto r = zeph::test::run(
        {ZEPH_TOOL_TSV_TRANSCODE, "--program", number, in.string(), (dir / "out.ts").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1, 1441"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.ts"));
  }
  // A file with no programme table at all.
  {
    std::ofstream(dir / "empty.ts") << std::string(188 * 10, '\0');
    auto r = zeph::test::run(
        {ZEPH_TOOL_TSV_TRANSCODE, (dir / "empty.ts").string(), (dir / "out.ts").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no programme association table"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.ts"));
  }
}

TEST(TsvTranscode, OtherProgrammeNumbersAreRefused) {
  zeph::test::TempDir dir;
  for (const char* number : {"0x5g1", "5a1", "-1", "+1", "65536", "0x10000", "0x", "", "1.5"}) {
    SCOPED_TRACE(number);
    auto r = zeph::test::run({ZEPH_TOOL_TSV_TRANSCODE, "--program", number,
                              (dir / "in.ts").string(), (dir / "out.ts").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--program"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.ts"));
  }
}

}  // namespace
