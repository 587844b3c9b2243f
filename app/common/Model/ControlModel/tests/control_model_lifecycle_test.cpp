// The receiver bridge's life cycle over fake receivers and the simulated stick: start,
// re-creation, stop, the connection sequence on the test clock, a link lost, the USB manager's
// not-found check and repeated start and stop.
#include <dirent.h>

#include <atomic>
#include <filesystem>

#include "control_model_fakes.h"

namespace {

using namespace cmtest;
using std::chrono::milliseconds;

// Runs a real model and USB manager against fake receivers, recorded player bridges and, where a
// test makes one, a simulated stick. Tests drive the main executor by hand with runPending,
// advance or pumpUntil, so work posted to it runs on the test's own thread and at a chosen time.
// What the model did is then read from the receiver log, the bridge's record, the delegate's
// events and the stick's commands.
class Lifecycle : public ::testing::Test {
 protected:
  // Takes the USB manager's address as it is now, so the manager has to exist before this is
  // called.
  ControlModelOptions options() {
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    o.playerBridgeFactory = bridges.factory();
    return o;
  }
  // Keeps a USB manager the test has already made, which lets a test choose when the 3.0 s check
  // is armed and lets several starts share one manager. The result is null when the model refuses
  // to start.
  std::shared_ptr<ControlModel> start(int32_t type = 259, bool bml = false) {
    if (!usb) usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    model = ControlModel::initWithStreamSourceType(type, bml, &device, options());
    return model;
  }
  // The manager is destroyed last because the model was given its bare address, and queued
  // main-thread work may still come from either.
  void TearDown() override {
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }

  // Members are destroyed in reverse order, so the clock, the executor and the log declared first
  // outlive the manager and the model that use them.
  Sandbox sandbox;
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  BridgeMaker bridges;
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
};

TEST_F(Lifecycle, StartMakesAndLinksTheReceiverAndStopUndoesItOnce) {
  ASSERT_TRUE(start(260, true));
  // The middle number follows the bml argument: 1 here, 0 in the tests that start without it. The
  // receiver is given the transport before the observer is added.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"create 260/1/2", "init",
                                                   "set 243 transport=set", "addObserver"}));
  EXPECT_EQ(gNativeTransport.load(), &model->nativeTransport());
  EXPECT_EQ(model->currentStreamSourceType(), 260);
  EXPECT_EQ(model->recordPath(), "/");
  EXPECT_EQ(model->setTunerObject(), 0u);
  EXPECT_FALSE(model->finalizing());

  model->term();
  // The observer is removed before the receiver is stopped and destroyed, and the factory goes
  // after the receiver it made.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"removeObserver", "execute 308 action=3", "term",
                                                   "destroy", "factory destroyed"}));
  EXPECT_TRUE(model->finalizing());
  EXPECT_EQ(model->setTunerObject(), ControlModel::kNoReceiver);
  EXPECT_EQ(gNativeTransport.load(), nullptr);
  // A second stop must find nothing left to undo, and a stopped model makes no new receiver; the
  // empty log below covers both calls.
  model->term();
  EXPECT_FALSE(model->remakeReceiverControlWithStreamSourceType(259));
  EXPECT_TRUE(log->take().empty());
}

// The refused creation is logged but no init follows, and the factory is released too, so a failed
// start leaves nothing behind. A maker that returns no factory also ends in a null model.
TEST_F(Lifecycle, ARefusedTypeAtStartGivesNoModelAndKeepsNoReceiver) {
  log->refused.insert(0);
  EXPECT_FALSE(start(0));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"create 0/0/0", "factory destroyed"}));

  ControlModelOptions o = options();
  o.receiverFactory = [] { return std::unique_ptr<ReceiverFactory>(); };
  EXPECT_FALSE(ControlModel::initWithStreamSourceType(259, false, &device, o));
}

TEST_F(Lifecycle, ReCreationMapsTheTypeAndARefusedTypeLeavesNoReceiver) {
  ASSERT_TRUE(start(259));
  // Makes the player bridge directly, so this test needs no stick and no connection sequence.
  model->createHollisPlayer();
  auto bridge = bridges.last();
  ASSERT_TRUE(bridge);
  log->take();
  struct Case {
    int32_t asked;
    std::string created;
    int32_t current;
  };
  // 4099 is created and reported as 4097; the other three types pass through unchanged.
  for (const Case& c : {Case{4099, "create 4097/0/2", 4097}, Case{260, "create 260/0/2", 260},
                        Case{4098, "create 4098/0/0", 4098}, Case{259, "create 259/0/0", 259}}) {
    EXPECT_TRUE(model->remakeReceiverControlWithStreamSourceType(c.asked)) << c.asked;
    // The old receiver is destroyed before the new one is created, so the two never exist
    // together.
    EXPECT_EQ(log->take(),
              (std::vector<std::string>{"removeObserver", "execute 308 action=3", "term", "destroy",
                                        c.created, "init", "set 243 transport=set", "addObserver"}))
        << c.asked;
    EXPECT_EQ(model->currentStreamSourceType(), c.current);
    // The same bridge lives through the re-creation and is given the new receiver exactly once.
    EXPECT_EQ(bridge->take(), std::vector<std::string>{"receiver set"});
  }
  // Type 0 (a player item of nothing) is refused: the old receiver is gone and none is kept.
  log->refused.insert(0);
  EXPECT_FALSE(model->remakeReceiverControlWithStreamSourceType(0));
  // The bridge is told to let go of the receiver, since the one it was using has been destroyed.
  EXPECT_EQ(bridge->take(), std::vector<std::string>{"receiver null"});
  EXPECT_EQ(model->setTunerObject(), ControlModel::kNoReceiver);
  EXPECT_EQ(current(*log), nullptr);
  EXPECT_EQ(model->stopPreview(), ControlModel::kFailed);
  // 259 was accepted a moment ago and is not in the refused set, yet it fails now: once a
  // re-creation has left the model without a receiver, a further one does not revive it.
  EXPECT_FALSE(model->remakeReceiverControlWithStreamSourceType(259));
}

TEST_F(Lifecycle, ConnectionWaitsTheDelayOnTheClockResetsTheTunerAndReportsOnMain) {
  // Puts the connection delay on the test clock, so that it passes through main.advance and not
  // through the real sleeps below.
  zeph::sync::ClockOverride useTestClock(clock);
  Stick stick;
  Notifications notes(allNames());
  ASSERT_TRUE(start(259));
  model->setRecordPath("/rec");
  model->setRecordPathList({"/rec", "/other"});
  // The bridge reports the link once it has found the stick and listens.
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceFound") == 1; }));
  ASSERT_TRUE(usb->isConnected());
  std::this_thread::sleep_for(milliseconds(200));  // in real time: nothing may happen
  EXPECT_TRUE(stick.commands(0x0201).empty()) << "the tuner is reset only 100 ms later";
  // 99 ms and then 1 ms test the exact edge of the 100 ms delay. The real sleep between them gives
  // other threads time to send a reset that came too early.
  main.advance(milliseconds(99));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(stick.commands(0x0201).empty());
  main.advance(milliseconds(1));
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  ASSERT_EQ(stick.commands(0x0201).size(), 1u);
  EXPECT_EQ(stick.commands(0x0201)[0].params, std::vector<uint8_t>{0});
  {
    std::lock_guard l(device.m);
    EXPECT_EQ(device.events.back().thread, std::this_thread::get_id()) << "success on main";
  }
  ASSERT_EQ(bridges.count(), 1u);
  // Both paths were set before there was a bridge, so the model must have kept them and passed
  // them on when it made one.
  EXPECT_EQ(bridges.last()->take(), (std::vector<std::string>{"path /rec", "paths /rec /other"}));
  EXPECT_EQ(model->hollisPlayer(), bridges.last());
  // Signal events at 1000 ms, asked without waiting for the main thread; the stick is told once
  // it has been tuned.
  EXPECT_TRUE(stick.commands(0x0204).empty());
  model->nativeTransport().selectChannel(557142857, false, true, false);
  ASSERT_TRUE(pumpUntil(main, [&] { return !stick.commands(0x0204).empty(); }));
  // The interval is sent high byte first: 0x03 * 256 + 0xE8 = 768 + 232 = 1000 ms.
  EXPECT_EQ(stick.commands(0x0204)[0].params, (std::vector<uint8_t>{0x03, 0xE8}));

  // A path set while linked goes to the bridge at once.
  model->setRecordPath("/new");
  EXPECT_EQ(bridges.last()->take(), std::vector<std::string>{"path /new"});
}

// Covers two ways to cut the 100 ms wait short, a loss and a stop. In both the clock then passes
// the delay, and real time is allowed for other threads, so a sequence that failed to notice the
// end would show up as a bridge or a success.
TEST_F(Lifecycle, ALinkLostOrAStopDuringTheSequenceGivesNoBridgeAndNoSuccess) {
  zeph::sync::ClockOverride useTestClock(clock);
  Stick stick;
  ASSERT_TRUE(start(259));
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceFound") == 1; }));
  model->Uncommunicatable();
  EXPECT_EQ(device.count("deviceUncommunicatable"), 1u);
  main.advance(milliseconds(100));
  std::this_thread::sleep_for(milliseconds(300));
  main.runPending();
  EXPECT_EQ(bridges.count(), 0u);
  EXPECT_EQ(device.count("deviceConnectionSuccessed"), 0u);
  EXPECT_TRUE(stick.commands(0x0201).empty());

  // A second link report, then the stop within the 100 ms.
  model->Connected();
  // Checked without pumping: Connected tells the delegate from inside the call.
  EXPECT_EQ(device.count("deviceFound"), 2u);
  model->term();
  main.advance(milliseconds(100));
  std::this_thread::sleep_for(milliseconds(300));
  main.runPending();
  EXPECT_EQ(bridges.count(), 0u);
  EXPECT_EQ(device.count("deviceConnectionSuccessed"), 0u);
}

// A loss reported by the delegate on hearing of the link (as a window closing on it may) ends that
// link: the link is counted up before the delegate hears of it.
TEST_F(Lifecycle, ALossReportedOnHearingOfTheLinkEndsIt) {
  struct LosingDelegate : RecordingDeviceDelegate {
    // Atomic because the test thread sets it while deviceFound may come on the USB manager's
    // thread; until it is set, the delegate just records.
    std::atomic<ControlModel*> model{nullptr};
    void deviceFound() override {
      RecordingDeviceDelegate::deviceFound();
      if (ControlModel* m = model.load()) m->Uncommunicatable();
    }
  } losing;
  zeph::sync::ClockOverride useTestClock(clock);
  usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  model = ControlModel::initWithStreamSourceType(259, false, &losing, options());
  ASSERT_TRUE(model);
  losing.model = model.get();
  // Plugged in only now: with the stick there from the start, the link could come up before
  // the test holds the model.
  Stick stick;
  ASSERT_TRUE(pumpUntil(main, [&] { return losing.count("deviceUncommunicatable") == 1; }));
  main.advance(milliseconds(100));
  std::this_thread::sleep_for(milliseconds(300));
  main.runPending();
  EXPECT_EQ(bridges.count(), 0u);
  EXPECT_EQ(losing.count("deviceConnectionSuccessed"), 0u);
  EXPECT_TRUE(stick.commands(0x0201).empty());
  // The delegate is a local of this test and is gone before TearDown runs, so the model must be
  // stopped here, while the delegate still exists.
  model->term();
  losing.model = nullptr;
}

TEST_F(Lifecycle, LinkLossEndsTheBridgeAndTheTransportAndKeepsOrClearsTheNameCache) {
  Stick stick;
  Notifications notes(allNames());
  ASSERT_TRUE(start(259));
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  std::string name;
  ASSERT_EQ(model->getTunerModelName(&name), 0u);
  EXPECT_EQ(name, "ZEPH-QM200");
  // This reference keeps the bridge alive after the model drops it, so that its end can be
  // checked.
  auto bridge = bridges.last();

  // A receiving failure of any status: one report, however many follow.
  ControlModel::receivingStatusCallback(model.get(), 7, 31);
  ControlModel::receivingStatusCallback(model.get(), 0, 5);
  EXPECT_EQ(device.count("deviceUncommunicatable"), 1u);
  EXPECT_TRUE(bridge->ended);
  EXPECT_EQ(model->hollisPlayer(), nullptr);
  // The transport stays terminated: its commands fail at once.
  uint16_t version = 0;
  EXPECT_NE(model->getFirmwareVersion(&version), 0u);
  // The name stays cached after a receiving failure, and goes with a disconnection.
  stick.sim->unplug();
  // Once the manager has no product name to give, the name read next can come from nowhere but the
  // model's cache.
  ASSERT_TRUE(pumpUntil(main, [&] { return usb->tunerProductName().empty(); }));
  EXPECT_EQ(model->getTunerModelName(&name), 0u);
  EXPECT_EQ(name, "ZEPH-QM200");
  model->Disconnected();
  EXPECT_EQ(device.count("deviceDisconnected"), 1u);
  EXPECT_EQ(model->getTunerModelName(&name), ControlModel::kFailed);
  // A failed query empties the caller's string, so the name from the earlier call does not linger.
  EXPECT_EQ(name, "");
  stick.sim->plugIn();
}

TEST_F(Lifecycle, ASilentStickIsReportedOnceAndNoSignalIsPostedAfter) {
  Stick stick;
  Notifications notes({kEventSignalStatusNotification});
  ASSERT_TRUE(start(259));
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  // Tuned, the stick reports its signal every second.
  model->nativeTransport().selectChannel(557142857, false, true, false);
  ASSERT_TRUE(pumpUntil(main, [&] { return notes.count(kEventSignalStatusNotification) > 0; }));
  // Silent, its next command times out (in 300 ms here): the link is lost, reported once.
  model->nativeTransport().setWaitScaleForTest(50);
  stick.sim->setSilent(true);
  uint16_t version = 0;
  // Two failing commands in a row give the loss two chances to be reported; the count at the end
  // must still be 1.
  EXPECT_NE(model->getFirmwareVersion(&version), 0u);
  EXPECT_NE(model->getProtocolVersion(&version), 0u);
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceUncommunicatable") == 1; }));
  main.runPending();
  // Counted after runPending, so notifications already queued at the loss are not mistaken for
  // later ones.
  const size_t posted = notes.count(kEventSignalStatusNotification);
  // At one signal report a second, 2500 ms would hold at least two if they still came.
  std::this_thread::sleep_for(milliseconds(2500));
  main.runPending();
  EXPECT_EQ(notes.count(kEventSignalStatusNotification), posted);
  EXPECT_EQ(device.count("deviceUncommunicatable"), 1u);
  EXPECT_EQ(model->hollisPlayer(), nullptr);
}

TEST_F(Lifecycle, AFailedNameQueryIsAskedAgainOnceTheStickIsThere) {
  ASSERT_TRUE(start(259));
  // Starts non-empty to show that the failing call clears it.
  std::string name = "x";
  EXPECT_EQ(model->getTunerModelName(&name), ControlModel::kFailed);
  EXPECT_EQ(name, "");
  EXPECT_EQ(model->availableBroadcastType(), 0);
  Stick stick;
  ASSERT_TRUE(pumpUntil(main, [&] { return !usb->tunerProductName().empty(); }));
  // The earlier failure must not have been cached, or this call would fail as well. The broadcast
  // type changes from 0 to 1 along with it.
  EXPECT_EQ(model->getTunerModelName(&name), 0u);
  EXPECT_EQ(name, "ZEPH-QM200");
  EXPECT_EQ(model->availableBroadcastType(), 1);
  EXPECT_EQ(model->getTunerModelName(nullptr), ControlModel::kFailed);
}

TEST_F(Lifecycle, ConnectFailedPostsNotFoundAndTellsTheDelegate) {
  ASSERT_TRUE(start(259));
  Notifications notes({kTunerDeviceNotFoundNotification});
  // No stick: the notification, and a failed connection for whoever waits for one.
  model->ConnectFailed(4);
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 1u);
  EXPECT_EQ(device.count("deviceConnectionFailed"), 1u);
  EXPECT_EQ(notes.objects()[0], model->notificationObject());
  // A reason other than 4 posts no notification, but the delegate still hears of the failure.
  model->ConnectFailed(3);
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 1u);
  ASSERT_EQ(device.count("deviceConnectionFailed"), 2u);
  std::lock_guard l(device.m);
  for (const auto& e : device.events) {
    if (e.name == "deviceConnectionFailed") {
      // The delegate is given reason 4 both times, even for the call made with 3.
      EXPECT_EQ(e.info.at("reason"), foundation::Value(4));
    }
  }
}

TEST_F(Lifecycle, WithoutAStickTheUSBManagerReportsNotFoundOnceAfterThreeSeconds) {
  Notifications notes({kTunerDeviceNotFoundNotification});
  // The 3.0 s count from the manager's creation, not from the model's start, and run on the main
  // executor: 2999 + 1 = 3000 ms.
  usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ASSERT_TRUE(start(259));
  main.advance(milliseconds(2999));
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 0u);
  main.advance(milliseconds(1));
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 1u);
  // The check runs once and is not armed again, so a further 10 s bring no second report.
  main.advance(std::chrono::seconds(10));
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 1u);
  EXPECT_EQ(device.count("deviceConnectionFailed"), 1u);
}

TEST_F(Lifecycle, WithAStickPresentTheCheckReportsNothing) {
  Stick stick;
  Notifications notes({kTunerDeviceNotFoundNotification});
  usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ASSERT_TRUE(start(259));
  ASSERT_TRUE(pumpUntil(main, [&] { return usb->isConnected(); }));
  // 4 s takes the clock past the 3.0 s check, which finds the connection standing.
  main.advance(std::chrono::seconds(4));
  EXPECT_EQ(notes.count(kTunerDeviceNotFoundNotification), 0u);
}

// The count includes "." and "..", and for /proc/self/fd also the descriptor opened for reading
// it. As this extra is the same in each call, counts can be compared with one another but are not
// exact totals. A folder that cannot be opened gives 0.
size_t entries(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(Lifecycle, RepeatedStartAndStopEachReachSuccessAndKeepThreadsAndDescriptors) {
  Stick stick;
  usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  size_t threads = 0, descriptors = 0;
  // Cycle 0 warms up and cycles 1 to 20 are measured against it. They share one USB manager, whose
  // bridge is made again for a new transport after the previous model has ended it.
  for (int cycle = 0; cycle <= 20; ++cycle) {
    if (cycle == 1) {  // the first cycle starts the pools that stay
      threads = entries("/proc/self/task");
      descriptors = entries("/proc/self/fd");
    }
    ASSERT_TRUE(start(259)) << cycle;
    ASSERT_TRUE(pumpUntil(main,
                          [&] {
                            main.advance(milliseconds(20));
                            // The delegate is shared by the cycles, so its count adds up: 1 after
                            // cycle 0, 21 after cycle 20.
                            return device.count("deviceConnectionSuccessed") ==
                                   static_cast<size_t>(cycle + 1);
                          }))
        << "cycle " << cycle;
    model->term();
    model.reset();
    main.runPending();
  }
  // Threads and sockets of the last cycle end shortly after it.
  EXPECT_TRUE(pumpUntil(main,
                        [&] {
                          // At most the baseline, not equal to it, since a pool thread may also
                          // have ended in the meantime.
                          return entries("/proc/self/task") <= threads &&
                                 entries("/proc/self/fd") <= descriptors;
                        }))
      << entries("/proc/self/task") << " threads (" << threads << "), " << entries("/proc/self/fd")
      << " descriptors (" << descriptors << ")";
}

}  // namespace
