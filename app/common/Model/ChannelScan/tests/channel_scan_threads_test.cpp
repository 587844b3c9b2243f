// Scans on the simulated stick while the main thread reads the channel list's filters and a
// serial queue reads the scan's result and the area's stored list, each scan cancelled at a
// random point: nothing is stored by a cancelled scan, and the reports that follow a cancel
// are dropped.
#include <gtest/gtest.h>

#include <random>

#include "ChannelScanController.h"
#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/station_builder.h"

namespace {

using namespace cmtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ChannelScanThreads, CancelsAtRandomPointsWhileOthersRead) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::StationSpec red;
  red.frequency = 473142857;  // channel 13, the first the scan visits
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "ゼフ総合ワンセグ";
  const auto redFile = zeph::test::buildStation(red);
  ASSERT_FALSE(redFile.empty());

  Sandbox sandbox;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  tunersim::Config config;
  config.bitRate = red.bitRate;
  Stick stick(config);
  stick.sim->setStationFile(red.frequency, redFile.string());
  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;

  foundation::NotificationCenter center;
  ChannelList list(center, std::filesystem::path("/nonexistent"));
  const ChannelArray before{
      Channel::channelWithInfo({{"originalNetworkId", 4}, {"serviceId", 101}, {"checked", true}})};
  list.setChannelList(before, 23);
  RecordingDeviceDelegate device;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ControlModelOptions o;
  o.usbManager = usb.get();
  o.channelWithId = [&list](uint32_t id) { return list.channelWithId(id); };
  auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
  StopsModel stops{model, main};
  ASSERT_TRUE(model);
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  list.setAvailableBroadcastTypeFunction([&model] { return model->availableBroadcastType(); });

  auto controller = ChannelScanController::create(list);
  controller->setControlModel(model);
  auto reports = std::make_shared<RecordingScanDelegate>();

  // The queue's reader, running until told to stop (the queue goes first at the end).
  std::atomic<bool> reading{true};
  std::atomic<size_t> reads{0};
  std::function<void()> readOnce;
  foundation::SerialQueue reader("scan-reader");
  readOnce = [&] {
    (void)controller->scanResult();
    (void)list.channelListWithAreaCode(23);
    (void)controller->isChannelScanning();
    ++reads;
    if (reading) reader.postAfter(milliseconds(1), readOnce);
  };
  reader.post(readOnce);

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    const auto cancelAfter = milliseconds(std::uniform_int_distribution<int>(0, 2500)(random));
    SCOPED_TRACE("cancelled after " + std::to_string(cancelAfter.count()) + " ms");
    ASSERT_EQ(controller->startScanWithDelegate(reports, 1, 23), 0);
    const auto deadline = std::chrono::steady_clock::now() + cancelAfter;
    while (std::chrono::steady_clock::now() < deadline) {
      main.runPending();
      (void)list.filteredChannelListALL();
      (void)list.checkedChannelListTR();
      std::this_thread::sleep_for(milliseconds(1));
    }
    controller->cancelScan();
    EXPECT_FALSE(controller->isChannelScanning());
    // The receiver ends the wave it was told to stop.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return !model->isChannelScanning(); }, seconds(60)));
    main.runPending();
    EXPECT_FALSE(controller->isChannelScanning());
    auto stored = list.channelListWithAreaCode(23);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front(), before.front());
  }
  reading = false;
  EXPECT_GT(reads.load(), 0u);
  {
    std::lock_guard l(reports->m);
    for (const auto& e : reports->events) EXPECT_NE(e.name, "finished");
  }

  controller->setControlModel(nullptr);
  model->term();
  model.reset();
  main.runPending();
  usb.reset();
  video.cleanup();
}

}  // namespace
