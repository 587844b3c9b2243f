// The live tuner source on the simulated stick behind the loopback bridge.
#include <gtest/gtest.h>

#include <vector>

#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "native/stream/localTunerSource/LocalTunerSource.h"
#include "native/stream/src/Stream/CComPtr.h"
#include "native/stream/src/Stream/SourceReader.h"

namespace {

constexpr uint32_t kOk = 0x00020000;

struct Player : zeph::stream::SourceReader {
  uint32_t NotifyNearToDropSourceTs() override { return 0x00010000; }
  uint32_t NotifyNotNearToDropSourceTs() override { return 0x00010000; }
};

// The stick receives the VHF flag from the frequency, and the stream comes through the
// player's own queue byte for byte.
TEST(LocalTunerSourceLive, TunesAndReadsTheStick) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::string ts = simlink::makeTs("local_tuner_live.ts", 1, "testsrc2");
  const std::vector<uint8_t> file = zeph::test::read_file(ts);
  tunersim::Config cfg;
  cfg.bitRate = 8000000;
  simlink::Rig rig(cfg);
  ASSERT_TRUE(rig.transport);
  rig.sim->setDefaultFile(ts);
  tunersim::TunerState state;
  state.level = 36;
  rig.sim->setTunerState(state);

  CComPtr<LocalTunerSource> source;
  source.Attach(LocalTunerSource::CreateInstance());
  CComPtr<LocalTuner> tuner;
  tuner.Attach(LocalTuner::CreateInstance(source));
  ASSERT_EQ(tuner->SetTunerOptionalObject(rig.transport.get()), 0u);

  // The last selection scans, so that the tuner state is asked of the stick.
  for (int32_t frequency : {93143000, 473142857}) {
    const bool scan = frequency > 300000000;
    ILocalTunerChannelInfo info;
    info.frequency = frequency;
    info.mode = scan ? kTunerChannelScan : kTunerChannelView;
    ASSERT_EQ(tuner->SetChannel(info), kOk);
    const auto cmds = rig.sim->commands();
    const tunersim::Command* select = nullptr;
    for (const auto& c : cmds)
      if (c.id == 0x0202) select = &c;
    ASSERT_NE(select, nullptr);
    ASSERT_GE(select->params.size(), 7u);
    EXPECT_EQ(select->params[4], 1) << "full-segment";
    EXPECT_EQ(select->params[5], frequency < 300000000 ? 1 : 0) << frequency;
    EXPECT_EQ(select->params[6], scan ? 1 : 0) << "scan";
  }
  ILocalTunerInfo info;
  ASSERT_EQ(tuner->GetTunerInfo(&info), kOk);
  EXPECT_EQ(info.raw_level, 36);
  EXPECT_EQ(info.signal_level, 98);

  IStreamSource* stream = source.get();
  ASSERT_EQ(stream->StartStreaming(), kOk);
  Player player;
  std::vector<uint8_t> got, buffer(16384);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < 100000 && std::chrono::steady_clock::now() < end) {
    uint32_t length = 0;
    ASSERT_EQ(stream->GetStream(buffer.data(), buffer.size(), &length, &player), kOk);
    got.insert(got.end(), buffer.begin(), buffer.begin() + length);
  }
  ASSERT_GE(got.size(), 100000u);
  // The stream starts somewhere in the looped file; from there it is the file's bytes.
  size_t offset = 0;
  while (offset < file.size() && !std::equal(got.begin(), got.begin() + 3008, file.begin() + offset,
                                             file.begin() + std::min(file.size(), offset + 3008)))
    ++offset;
  ASSERT_LT(offset, file.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], file[(offset + i) % file.size()]) << "byte " << i;
  EXPECT_EQ(stream->StopStreaming(), kOk);
  EXPECT_FALSE(rig.sim->streaming());
}

}  // namespace
