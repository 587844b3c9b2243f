// engine-run download on the downloader's generated engineering service: every module file
// equals the generator's bytes, and the carousel logo's PNG, decoded by ffmpeg, shows the
// broadcast colours of its indices with their alphas.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native/control/tessel/lib/base/CUList.h"
#include "tools/engine-run/channel_json.h"
#include "zeph_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The channel record and the --ts argument both take this value; the two must agree for the record
// to lead to the generated stream.
constexpr uint32_t kFrequency = 521142857;

TEST(EngineRun, DownloadWritesEveryModuleAndTheLogosAsPng) {
  zeph::test::TempDir dir;
  const auto ts = dir / "eng.ts";
  const auto manifest = dir / "modules.json";
  // The script gets the source directory and two output paths: the stream to play, and a manifest
  // of the module bytes that serves as the expectation.
  auto r = zeph::test::run({"python3",
                            (zeph::test::source_dir() /
                             "native/control/tessel/Tessel/Download/tests/make_download_ts.py")
                                .string(),
                            zeph::test::source_dir().string(), ts.string(), manifest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  CUList list;
  ASSERT_EQ(list.initialize(true), 0u);
  auto* engineering = new CTesselChannel;
  engineering->setNetworkID(0x7FE0);
  engineering->setTransportStreamID(0x7FE1);
  engineering->setServiceID(0xFFF0);
  engineering->setServiceType(TesselServiceType_Engineering);
  engineering->setPhysicalFrequency(kFrequency);
  list.addObjectAtLast(engineering);
  const auto channels = dir / "channels.json";
  const std::string text = zeph::enginerun::channelListToJson(&list);
  zeph::test::write_file(channels, text.data(), text.size());

  // The output goes to the same directory that holds the stream, the manifest and the channel
  // list, and the file names in the printed JSON are resolved against it.
  r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", std::to_string(kFrequency) + "=" + ts.string(),
                       "--rate", "1000000", "download", "--type", "terrestrial", "--area", "23",
                       "--out", dir.path().string(), "--channels", channels.string(), "--timeout",
                       "60"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_TRUE(out["finished"].get<bool>());
  // The manifest maps a module type, written as a decimal string, to the module's bytes in hex.
  const nlohmann::json want = nlohmann::json::parse(zeph::test::read_text(manifest));
  std::vector<int> written;
  for (const auto& m : out["modules"]) {
    const int type = m["type"].get<int>();
    written.push_back(type);
    const Bytes bytes = zeph::test::read_file(dir / m["file"].get<std::string>());
    // This has to be an ASSERT: want is const, and indexing a const JSON object with a missing key
    // is undefined behaviour.
    ASSERT_TRUE(want.contains(std::to_string(type))) << type;
    EXPECT_EQ(bytes, zeph::test::Hex(want[std::to_string(type)].get<std::string>())) << type;
  }
  // The loop above checks only modules that were printed. This comparison catches a missing,
  // repeated or reordered one.
  EXPECT_EQ(written, (std::vector<int>{6, 7, 8, 10, 11}));

  ASSERT_EQ(out["logos"].size(), 1u);
  const auto png = dir / out["logos"][0]["file"].get<std::string>();
  // Decoding to raw RGBA compares pixels rather than PNG bytes, so the encoder's choice of
  // compression or colour type has no effect on the result.
  r = zeph::test::run(
      {"ffmpeg", "-v", "error", "-i", png.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Indices 0 to 5 and 7: black, red, green, yellow, blue, magenta, white, opaque; 8: clear.
  const Bytes rgba = {0, 0, 0,   255, 255, 0, 0,   255, 0,   255, 0,   255, 255, 255, 0, 255,
                      0, 0, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 0,   0,   0, 0};
  // Eight pixels of four bytes are expected, 32 in all, so a logo with more or fewer pixels fails
  // as well.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), rgba);
}

}  // namespace
