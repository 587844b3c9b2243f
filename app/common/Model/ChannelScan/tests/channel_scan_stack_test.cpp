// The scan controller over the whole native stack with a simulated stick serving two generated
// stations (one stream with a full- and a one-segment service) and nothing elsewhere: the
// progress over the run, the list stored for the area as the generator made the services, and
// the transport-stream check of the last channel against a station's NIT, 3 s after the note.
#include <gtest/gtest.h>

#include <map>

#include "ChannelScanController.h"
#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/station_builder.h"

namespace {

using namespace cmtest;
using foundation::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Stations {
  zeph::test::StationSpec red, blue;
  Stations() {
    red.frequency = 521142857;  // channel 21
    red.transportStreamId = 32736;
    red.serviceId = 0x0400;
    red.serviceName = "ゼフ総合";
    red.oneSegServiceId = 0x0580;
    red.oneSegServiceName = "ゼフ総合ワンセグ";
    red.remoteControlKeyId = 5;
    red.colour = "red";
    blue.frequency = 557142857;  // channel 27
    blue.transportStreamId = 32744;
    blue.serviceId = 0x0441;  // service number 1: not checked unless its number ends in 1
    blue.serviceName = "ひかり";
    blue.remoteControlKeyId = 6;
    blue.colour = "blue";
  }
};

// Records the controller's reports.
struct Progress : ScanDelegate {
  std::mutex m;
  std::vector<double> progress;
  bool finished = false;
  void scanBegan(const foundation::Dictionary&) override {}
  void scanScanning(const foundation::Dictionary& info) override {
    std::lock_guard l(m);
    progress.push_back(*info.at("progress").asDouble());
  }
  void scanFinished(const foundation::Dictionary&) override {
    std::lock_guard l(m);
    finished = true;
  }
  bool done() {
    std::lock_guard l(m);
    return finished;
  }
};

TEST(ChannelScanStack, ScanStoresTheGeneratedServicesAndTheNitCheckFollows) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const Stations stations;
  const auto redFile = zeph::test::buildStation(stations.red);
  const auto blueFile = zeph::test::buildStation(stations.blue);
  ASSERT_FALSE(redFile.empty());
  ASSERT_FALSE(blueFile.empty());

  Sandbox sandbox;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  tunersim::Config config;
  config.bitRate = stations.red.bitRate;
  Stick stick(config);
  stick.sim->setStationFile(stations.red.frequency, redFile.string());
  stick.sim->setStationFile(stations.blue.frequency, blueFile.string());
  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;

  foundation::NotificationCenter center;
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  Notifications notes({kDetectTsIdDoesNotMatchToSelectedChannel});
  RecordingDeviceDelegate device;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ControlModelOptions o;
  o.usbManager = usb.get();
  o.channelWithId = [&list](uint32_t id) { return list.channelWithId(id); };
  auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
  StopsModel stops{model, main};
  ASSERT_TRUE(model);
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));

  auto controller = ChannelScanController::create(list);
  controller->setControlModel(model);
  auto progress = std::make_shared<Progress>();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(controller->startScanWithDelegate(progress, 1, 23), 0);
  ASSERT_TRUE(pumpUntil(
      main, [&] { return progress->done(); }, seconds(180)));
  std::printf("scan took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_FALSE(controller->isChannelScanning());
  {
    std::lock_guard l(progress->m);
    ASSERT_FALSE(progress->progress.empty());
    EXPECT_TRUE(std::is_sorted(progress->progress.begin(), progress->progress.end()));
    EXPECT_DOUBLE_EQ(progress->progress.back(), 1.0);
  }

  // The stored list: the generator's services with their names, three-digit numbers (remote
  // key × 10 + service number + 1, one-segment + 600) and check marks by rule.
  struct Want {
    uint16_t onid, tsid, sid;
    std::string name;
    uint16_t three;
    uint32_t phy;
    bool checked;
  };
  const std::vector<Want> want = {
      {32736, 32736, 0x0400, "ゼフ総合", 51, 21, true},
      {32736, 32736, 0x0580, "ゼフ総合ワンセグ", 651, 21, true},
      {32744, 32744, 0x0441, "ひかり", 62, 27, false},
  };
  auto stored = list.channelListWithAreaCode(23);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), want.size());
  std::map<uint32_t, ChannelPtr> byId;
  for (const auto& c : *stored) byId[c->channelRefId()] = c;
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    const auto& c = byId[Channel::refIdOf(w.onid, w.sid)];
    ASSERT_TRUE(c);
    EXPECT_EQ(c->transportStreamId(), w.tsid);
    EXPECT_EQ(c->serviceName(), w.name);
    EXPECT_EQ(c->threeDigitNumbr(), w.three);
    EXPECT_EQ(c->phyNumber(), w.phy);
    EXPECT_EQ(c->checked(), w.checked);
  }
  EXPECT_EQ(list.channels()->size(), 3u);
  // The list goes back to the receivers, as at launch.
  CReceiverChannelList records;
  records.waves = 1;
  ASSERT_EQ(model->getChannelList(&records), 0u);
  ASSERT_EQ(model->setChannelList(records.channels, static_cast<int32_t>(records.count)), 0u);

  // A last channel on the red station's physical channel with another stream id.
  const auto stale = Channel::channelWithInfo({{"originalNetworkId", 32700},
                                               {"transportStreamId", 32700},
                                               {"serviceId", 0x0400},
                                               {"phyNumber", 21},
                                               {"frequency", stations.red.frequency}});
  ChannelArray withStale = *list.channels();
  withStale.push_back(stale);
  list.setChannelList(withStale, 23);
  UDSetInteger(static_cast<int32_t>(stale->channelRefId()), keys::UDKeyForLastChannelFull);
  UDSetInteger(static_cast<int32_t>(stale->channelRefId()), keys::UDKeyForLastChannelOne);
  ChannelInfo info;
  info.originalNetworkId = 32736;
  info.serviceId = 0x0400;
  info.phyNumber = 21;
  info.frequency = static_cast<int32_t>(stations.red.frequency);
  ASSERT_EQ(model->switchChannel(info), 0u);
  ASSERT_TRUE(pumpUntil(
      main, [&] { return model->nitChannelCnt() > 0; }, seconds(30)));
  main.runPending();  // the check is armed on the main executor
  main.advance(milliseconds(2900));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 0u);
  main.advance(milliseconds(100));
  EXPECT_EQ(notes.count(kDetectTsIdDoesNotMatchToSelectedChannel), 1u);

  controller->setControlModel(nullptr);
  model->term();
  model.reset();
  main.runPending();
  usb.reset();
  video.cleanup();
}

}  // namespace
