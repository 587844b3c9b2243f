// The player bridge under threads: notes from a receiver's note thread while items change
// from the main thread and a serial queue; no note reaches an interface after its tear-down.
#include <gtest/gtest.h>

#include "player_fakes.h"

namespace {

using namespace playertest;

TEST(BridgeThreads, NotesWhileItemsChangeFromTwoThreads) {
  Sandbox sandbox;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  auto log = std::make_shared<ReceiverLog>();
  // Every receiver delivers notes from its own thread as fast as they come.
  log->notes = [](uint64_t n) -> std::unique_ptr<IHollisNote> {
    if (n % 2) return std::make_unique<HollisTOT>();
    return std::make_unique<HollisStreamMessage>(0, 0, 0, 1);
  };
  RecordingDeviceDelegate device;
  Interfaces interfaces;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ControlModelOptions o;
  o.usbManager = usb.get();
  o.receiverFactory = [log] { return std::make_unique<FakeReceiverFactory>(log); };
  o.playerBridgeFactory = HollisPlayer::factory(interfaces.makers());
  auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
  ASSERT_TRUE(model);
  model->createHollisPlayer();
  auto bridge = std::dynamic_pointer_cast<HollisPlayer>(model->hollisPlayer());
  ASSERT_TRUE(bridge);
  for (const auto& i : interfaces.all()) i->setQuiet(true);

  const PlayerItemPtr items[] = {
      std::make_shared<ChannelPlayerItem>(channelOf(0x7FE0, 0x400)),
      std::make_shared<FileContentPlayerItem>(contentOf(4098, 1)),
      std::make_shared<ChannelScanPlayerItem>(1),
      std::make_shared<FileContentReloadPlayerItem>(contentOf(3, 2)),
  };
  std::atomic<bool> readersStop{false};
  std::thread reader([&] {
    // The note thread's view: never waits for a change in progress.
    while (!readersStop) {
      bridge->sourceType();
      bridge->tryPlayerItem();
    }
  });
  {
    foundation::SerialQueue queue("player-test");
    std::atomic<int> left{60};
    for (int k = 0; k < 60; ++k)
      queue.post([&, k] {
        bridge->setPlayerItem(items[k % 4]);
        --left;
      });
    for (int k = 0; k < 60; ++k) {
      bridge->setPlayerItem(items[(k + 1) % 4]);
      for (const auto& i : interfaces.all()) i->setQuiet(true);
    }
    while (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  readersStop = true;
  reader.join();
  model->term();
  int delivered = 0;
  for (const auto& i : interfaces.all()) {
    EXPECT_TRUE(i->torn());
    EXPECT_EQ(i->lateNotes(), 0);
    delivered += i->notes();
  }
  EXPECT_GT(delivered, 0);
  model.reset();
  bridge.reset();
  main.runPending();
  usb.reset();
}

}  // namespace
