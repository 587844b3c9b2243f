// The start of a recording's pictures, against ffprobe's packets, for MPEG-2 with B pictures and
// H.264 baseline, each whole and begun part-way through a GOP (its first pictures not intra).
#include <gtest/gtest.h>

#include <sstream>

#include "native/stream/src/FSRecControl/FirstPicture.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;

fs::path stream(const std::string& codec) {
  return zeph::test::cached("first_picture_" + codec + ".ts", [&](const fs::path& out) {
    std::vector<std::string> argv = {
        "ffmpeg", "-v", "error", "-y",  "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
        "-t",     "4",  "-c:v",  codec, "-g", "30"};
    if (codec == "mpeg2video")
      argv.insert(argv.end(), {"-bf", "2"});
    else
      argv.insert(argv.end(), {"-profile:v", "baseline"});
    argv.insert(argv.end(), {"-muxdelay", "1.4", "-f", "mpegts", out.string()});
    const auto r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// ffprobe's start of the file's pictures (90 kHz): the earliest PTS before the second key frame.
int64_t firstPicture(const fs::path& file) {
  const auto r = zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "packet=pts,flags", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  int64_t earliest = -1;
  int keys = 0;
  for (std::string line; std::getline(in, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (line.find('K', comma) != std::string::npos && ++keys == 2) break;
    const int64_t pts = std::stoll(line.substr(0, comma));
    if (earliest < 0 || pts < earliest) earliest = pts;
  }
  return keys > 0 ? earliest : -1;
}

TEST(FirstPicture, StartOfThePicturesAsFfprobeReadsIt) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  zeph::test::TempDir dir;
  for (const std::string codec : {"mpeg2video", "libx264"}) {
    for (const double skipped : {0.0, 0.4}) {
      SCOPED_TRACE(codec + " from " + std::to_string(skipped));
      auto ts = zeph::test::read_file(stream(codec));
      ts.erase(ts.begin(), ts.begin() + static_cast<size_t>(ts.size() / 188 * skipped) * 188);
      const fs::path cut = dir / "cut.ts";
      zeph::test::write_file(cut, ts);
      const int64_t expected = firstPicture(cut);
      ASSERT_GE(expected, 0);
      const auto found = zeph::stream::firstPictureTime(cut.string());
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, expected);
    }
  }
  // Nothing to find: no file, no video, bytes that are no transport stream.
  EXPECT_FALSE(zeph::stream::firstPictureTime((dir / "none.ts").string()));
  const std::vector<uint8_t> noise(188 * 40, 0x47);
  EXPECT_FALSE(zeph::stream::firstPictureTime(noise.data(), noise.size()));
}

}  // namespace
