// From the simulated tuner stick through the loopback bridge and the
// transport's device recording into the store.
#include <gtest/gtest.h>

#include <filesystem>

#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsParser.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "store_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using namespace recstore_test;

constexpr uint32_t kFreq = 521142857;

TEST(RecordingStoreEndToEnd, SimulatedStickIntoADeviceRecording) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string tsPath = simlink::makeTs("recstore_station.ts", 3, "testsrc2");
  const std::vector<uint8_t> file = zeph::test::read_file(tsPath);
  ASSERT_EQ(file.size() % kTs, 0u);
  tunersim::Config cfg;
  // Paced, so that a slow machine's recording thread keeps up with the record
  // queue (which drops its oldest chunks when it overflows).
  cfg.bitRate = 4000000;
  cfg.garbageChance = 0.2;
  cfg.seed = 11;
  simlink::Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setStationFile(kFreq, tsPath);
  NativeTransportImpl& transport = *rig.transport;
  transport.setRecordWriterOps(recstore::transportWriterOps());

  ASSERT_EQ(transport.selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(transport.StartStreaming(), 0u);
  zeph::test::TempDir dir;
  LocalContentsCreater* writer = transport.startRecord();
  ASSERT_NE(writer, nullptr);
  SdRecordStartInfo info = startInfo(1650000000, 1);
  ASSERT_TRUE(writer->Init(dir.path().c_str(), dir.path().string().size(), &info));
  // A little over two passes of the looped file.
  const uint64_t from = rig.sim->streamedBytes();
  ASSERT_TRUE(
      simlink::waitFor([&] { return rig.sim->streamedBytes() >= from + 2 * file.size() + 50000; },
                       std::chrono::seconds(30)));
  SdRecordEndInfo end{1650000009};
  transport.stopRecord(&end);
  EXPECT_EQ(transport.StopStreaming(), 0u);
  EXPECT_EQ(transport.recordDroppedBytes(), 0u);

  // The data file: whole blocks, then a run of the looped file's packets and
  // the padding.
  const std::vector<uint8_t> bin = zeph::test::read_file(dir / "rec1650000000.bin");
  ASSERT_EQ(bin.size() % 3008, 0u);
  size_t packets = bin.size() / kTs;
  while (packets > 0 && pidOf(&bin[(packets - 1) * kTs]) == 0x1FFF) --packets;
  ASSERT_GT(packets * kTs, 2 * file.size());
  size_t start = file.size();
  for (size_t p = 0; p < file.size(); p += kTs) {
    if (std::equal(bin.begin(), bin.begin() + 2 * kTs, file.begin() + p)) {
      start = p;
      break;
    }
  }
  ASSERT_LT(start, file.size()) << "the recording does not start on a packet of the file";
  for (size_t i = 0; i < packets; ++i) {
    const size_t at = (start + i * kTs) % file.size();
    ASSERT_TRUE(std::equal(bin.begin() + i * kTs, bin.begin() + (i + 1) * kTs, file.begin() + at))
        << "packet " << i;
  }

  // The PCR index goes on across the loop's clock jumps, on the video PID.
  const auto entries = readPcrIndex(zeph::test::read_file(dir / "rec1650000000.pcr"));
  ASSERT_GE(entries.size(), 8u);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t p = entries[i].byteOffset - kTs;
    EXPECT_EQ(pidOf(&bin[p]), 0x111) << i;
    EXPECT_GE(pcrOf(&bin[p]), 0) << i;
    if (i > 0) {
      EXPECT_GE(entries[i].pcrValue - entries[i - 1].pcrValue, 45000u) << i;
    }
  }
  // Well into the second pass, past the first seam.
  EXPECT_GT(entries.back().byteOffset, file.size() - start + file.size() / 2);

  LocalContentsParser parser;
  SdProgramInfo back{};
  const std::string index = (dir / "rec1650000000.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), &back));
  EXPECT_EQ(back.endTime, 1650000009u);
  // Three seconds per pass of the file recorded, less up to half a second at
  // the start and at each seam where the clock jumps back.
  const double passes = static_cast<double>(packets * kTs) / file.size();
  const size_t seams = (start + packets * kTs) / file.size();
  EXPECT_LE(back.durationMsec, passes * 3000 + 100);
  EXPECT_GE(back.durationMsec, passes * 3000 - 600.0 * (seams + 1));
  ASSERT_EQ(parser.openStream(uint64_t{back.durationMsec} * 45), 0);
  EXPECT_EQ(parser.currentPosition() % 3008, 0u);
  auto r = zeph::test::run({"xmllint", "--noout", index});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
