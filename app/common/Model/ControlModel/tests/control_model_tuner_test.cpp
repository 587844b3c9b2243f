// The tuner services on the simulated stick: identity, versions, power, the wave mask, the
// firmware update block by block with its notifications, and the streaming test.
#include "control_model_fakes.h"

namespace {

using namespace cmtest;
using foundation::Data;
using foundation::Value;
using std::chrono::milliseconds;

// Each test gets its own simulated stick and a connected model with fake receivers, so what the
// tests check is the commands the stick recorded and the notifications posted.
class Tuner : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    // The connection is reported through the main executor, so it has to be pumped here; after
    // this line a test may send tuner requests at once.
    ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  }
  void TearDown() override {
    // The model may be null when SetUp failed early. It goes before the USB manager, which it was
    // given as a raw pointer, and the pending main work is drained between the two.
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }
  // The bytes of every block the stick received.
  Data blocks() {
    // Gathers from the start of the test, so it equals one image only where a single update has
    // run.
    Data out;
    for (const auto& c : stick.commands(0x0402))
      out.insert(out.end(), c.params.begin(), c.params.end());
    return out;
  }

  Sandbox sandbox;
  Stick stick;
  // Declared before the executor, which is built on it; members are initialised in this order and
  // destroyed in reverse.
  zeph::sync::TestClock clock;
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
};

// i * 31 alone repeats every 256 bytes; adding i >> 8 shifts each page, so with seed 1 byte 0 is 1
// and byte 256 is 2. Lost or swapped blocks then show, and two seeds give images that differ in
// every byte.
Data image(size_t size, uint8_t seed) {
  Data d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return d;
}

TEST_F(Tuner, IdentityVersionsAndPowerComeFromTheStick) {
  uint16_t protocol = 0, firmware = 0;
  EXPECT_EQ(model->getProtocolVersion(&protocol), 0u);
  EXPECT_EQ(model->getFirmwareVersion(&firmware), 0u);
  EXPECT_EQ(protocol, 0x0102);
  EXPECT_EQ(firmware, 0x0304);
  // Starts non-empty so that the check below proves the failing call clears its output.
  std::string name, system = "x";
  EXPECT_EQ(model->getTunerModelName(&name), 0u);
  EXPECT_EQ(name, tunersim::kModelName);
  EXPECT_EQ(model->getTunerSystemVersion(&system), ControlModel::kFailed);
  EXPECT_EQ(system, "");
  EXPECT_EQ(model->getTunerSystemVersion(nullptr), ControlModel::kFailed);
  EXPECT_EQ(model->tunerSerialNumber(), tunersim::Config{}.serialNumber);
  EXPECT_EQ(model->availableBroadcastType(), 1);
  EXPECT_EQ(Value(model->tunerInfo()),
            Value(foundation::Dictionary{{"modelNumber", tunersim::kModelName},
                                         {"firmwareRevision", 0x0304}}));
  bool powered = false;
  EXPECT_EQ(model->getUsbPowerStatusOfTuner(&powered), 0u);
  EXPECT_TRUE(powered);
  stick.sim->setBattery(3420, true);
  uint32_t percent = 0;
  bool charging = false;
  int32_t milliVolt = 0;
  EXPECT_EQ(model->getBatteryPercent(&percent, &charging, &milliVolt), 0u);
  EXPECT_EQ(milliVolt, 3420);
  EXPECT_EQ(percent, 3420u * 100 / 3800);
  EXPECT_TRUE(charging);
  // Cleared so that the 90 below (3420 * 100 / 3800) must come from this second call.
  percent = 0;
  EXPECT_EQ(model->getBatteryStatus(&percent, &charging), 0u);
  EXPECT_EQ(percent, 90u);
  EXPECT_EQ(model->setOneSegOnlyMode(true), 0u);
  EXPECT_FALSE(model->isRecording());
  model->stopRecordDirectly();  // nothing records: nothing happens
  EXPECT_GT(model->fsRecEndInfo().endTime, 1700000000u);
}

TEST_F(Tuner, FirmwareIsSentInBlocksWhoseBytesMakeTheImage) {
  // The expected figures fit blocks of 16384 bytes with one progress post per whole block: 40000
  // bytes make two whole blocks, posting 0 and 50, and a third short one that posts nothing; 100
  // bytes make one short block and no post.
  struct Case {
    size_t size;
    std::vector<int> progress;
    size_t blocks;
  };
  for (const Case& c : {Case{32768, {0, 50}, 2}, Case{100, {}, 1}, Case{40000, {0, 50}, 3}}) {
    SCOPED_TRACE(c.size);
    // The stick keeps the commands of earlier cases, so only those past this count belong to the
    // current one.
    const size_t before = stick.commands(0x0402).size();
    const Data a = image(c.size, 1), b = image(c.size, 2);
    Notifications notes(allNames());
    EXPECT_EQ(model->doUpdateFirmware(3, a, b), 0u);
    const auto commands = stick.commands(0x0402);
    ASSERT_EQ(commands.size() - before, c.blocks);
    Data sent;
    for (size_t i = before; i < commands.size(); ++i)
      sent.insert(sent.end(), commands[i].params.begin(), commands[i].params.end());
    EXPECT_EQ(sent, a) << "side A, as the stick asked";
    ASSERT_EQ(stick.commands(0x0401).back().params, (std::vector<uint8_t>{0, 3}));
    EXPECT_EQ(stick.commands(0x0403).back().params, std::vector<uint8_t>(16, 0));
    std::vector<int> progress;
    std::string last;
    for (const auto& e : notes.events()) {
      // doUpdateFirmware does its work on the calling thread, so every post is already in when it
      // returns; updateFirmware, tested next, differs in this.
      EXPECT_EQ(e.thread, std::this_thread::get_id());
      if (e.name == kFirmwareUpdateProgressNotification)
        progress.push_back(
            static_cast<int>(*e.info.at("FirmwareUpdateProgressPercentageInInt").asInteger()));
      last = e.name;
    }
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(last, kFirmwareUpdateFinishedNotification);
    EXPECT_EQ(notes.events().back().info.at("FirmwareUpdateFinishedIsSideAinBool"), Value(true));
  }
}

TEST_F(Tuner, TheSideTheStickAsksForIsWrittenOnTheGlobalQueue) {
  // The stick's answer to the start command chooses the side: with 1, image b is sent and the
  // finish reports side A as false.
  stick.sim->setResponseData(0x0401, std::vector<uint8_t>{1});
  Notifications notes(allNames());
  const Data a = image(20000, 1), b = image(20000, 2);
  EXPECT_EQ(model->updateFirmware(0, a, b), 0u);
  // The return value of 0 comes before the work is done, so the test has to wait for the finished
  // post.
  ASSERT_TRUE(
      pumpUntil(main, [&] { return notes.count(kFirmwareUpdateFinishedNotification) == 1; }));
  EXPECT_EQ(blocks(), b);
  const auto events = notes.events();
  EXPECT_NE(events.back().thread, std::this_thread::get_id());
  EXPECT_EQ(events.back().info.at("FirmwareUpdateFinishedIsSideAinBool"), Value(false));
}

TEST_F(Tuner, ARefusalEndsTheUpdateWithTheFailedNotification) {
  // A command of 0 means that nothing is refused. Refusing the first block gives no progress post,
  // as a post follows an accepted block; refusing the finish comes after both blocks of 32768
  // bytes, hence 2.
  struct Case {
    uint16_t command;
    size_t size;
    size_t progressPosts;
  };
  for (const Case& c :
       {Case{0x0401, 32768, 0}, Case{0x0402, 32768, 0}, Case{0x0403, 32768, 2}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.command);
    if (c.command) stick.sim->setResponseStatus(c.command, 0x0001);
    Notifications notes(allNames());
    // An empty image (case 0) would "finish" without writing anything.
    EXPECT_EQ(model->doUpdateFirmware(0, image(c.size, 1), image(c.size, 2)),
              ControlModel::kFailed);
    EXPECT_EQ(notes.count(kFirmwareUpdateFailedNotification), 1u);
    EXPECT_EQ(notes.count(kFirmwareUpdateFinishedNotification), 0u);
    EXPECT_EQ(notes.count(kFirmwareUpdateProgressNotification), c.progressPosts);
    // Restored so that the next case fails at its own command and not at this one.
    if (c.command) stick.sim->setResponseStatus(c.command, 0);
  }
  // The one finish command is from the third case; the first two fail before reaching it.
  EXPECT_TRUE(stick.commands(0x0403).size() == 1) << "the empty image sends no finish";
}

TEST_F(Tuner, TheStreamingTestFailsAtTheFirstStepTheStickRefuses) {
  zeph::sync::ClockOverride useTestClock(clock);
  // Each pause is 5 s on the test clock; a thread runs the test while the clock moves.
  auto run = [&] {
    // -1 means still running; the thread stores 0 or 1 when doTest returns.
    std::atomic<int> result{-1};
    std::thread t([&] { result = model->doTest() ? 1 : 0; });
    while (result < 0) {
      // doTest blocks on the test clock, so time must move from here. Each 5 ms of real time adds
      // 50 ms, and a 5 s pause passes in 100 steps, about half a second.
      clock.advance(milliseconds(50));
      std::this_thread::sleep_for(milliseconds(5));
    }
    t.join();
    return result == 1;
  };
  EXPECT_TRUE(run());
  ASSERT_FALSE(stick.commands(0x0202).empty());
  const auto select = stick.commands(0x0202).back().params;
  ASSERT_GE(select.size(), 7u);
  // The frequency is in the first four bytes, highest first: 539142857 is sent as 20 22 AA C9 in
  // hex.
  EXPECT_EQ(
      uint32_t(select[0]) << 24 | uint32_t(select[1]) << 16 | uint32_t(select[2]) << 8 | select[3],
      539142857u);
  EXPECT_EQ(select[6], 0) << "not a scan";
  // With the selection itself refused, the same run has to report failure.
  stick.sim->setResponseStatus(0x0202, 0x0005);
  EXPECT_FALSE(run());
}

}  // namespace
