// The scan controller over the receiver bridge with scripted fake receivers, on a manual main
// executor: waves and weights, the progress over the run, what is stored at the end, cancels,
// failed starts and reports of a bridge being torn down.
#include <gtest/gtest.h>

#include "ChannelScanController.h"
#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"

namespace {

using namespace cmtest;
using foundation::Dictionary;
using foundation::Value;

// The network id doubles as the transport stream id. The name is copied without its terminator,
// and its length counts bytes, so it must fit both serviceName and the one-byte length field.
IReceiverParam::Channel record(uint16_t onid, uint16_t sid, uint16_t three, const char* name) {
  IReceiverParam::Channel c;
  c.charCode = 3;
  c.networkId = onid;
  c.transportStreamId = onid;
  c.serviceId = sid;
  c.serviceType = 1;
  c.threeDigitNumber = three;
  c.frequency = 473142857;
  c.serviceNameLength = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(c.serviceName, name, c.serviceNameLength);
  return c;
}

// Drives the controller through a ControlModel on a simulated USB backend. The fake receivers
// write their calls to a shared log, scan reports are injected with note(), and posted work waits
// until a test calls main.runPending().
class ScanController : public ::testing::Test {
 protected:
  void SetUp() override {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    ControlModelOptions o;
    o.usbManager = usb.get();
    o.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    model = ControlModel::initWithStreamSourceType(259, false, &device, o);
    ASSERT_TRUE(model);
    // The receiver's channels of each wave.
    std::lock_guard l(log->m);
    // Answers only requests of type 219, the channel list. Wave 8 gets the multimedia records and
    // other masks the terrestrial ones. setCount comes first, as the loop writes into the channels
    // it provides.
    log->fill = [this](IReceiverParam* p) {
      if (p->getType() != 219) return;
      auto* list = static_cast<CReceiverChannelList*>(p);
      const auto& records = list->waves == 8 ? tmm : terrestrial;
      list->setCount(static_cast<uint32_t>(records.size()));
      for (size_t i = 0; i < records.size(); ++i) list->channels[i] = records[i];
    };
    controller->setControlModel(model);
    // Forgets the calls made while the model was set up, so a "create" seen later comes from the
    // scan readying its receiver.
    log->calls.clear();
  }
  void TearDown() override {
    // Detaching first ends a run still in progress and unregisters the controller before the model
    // is terminated. The USB manager goes last, because the model was given a plain pointer to it.
    controller->setControlModel(nullptr);
    // TearDown also runs after a failed assertion in SetUp, when there may be no model.
    if (model) model->term();
    model.reset();
    main.runPending();
    usb.reset();
  }

  // A scan note as the receiver's thread delivers it.
  void note(uint32_t state, uint32_t done = 0, uint32_t total = 0) {
    HollisScan n;
    n.state = state;
    n.done = done;
    n.total = total;
    // Joined at once: the report runs off the test's thread, yet its effects are complete when
    // note() returns.
    std::thread([&] { model->notify(&n); }).join();
  }
  // Starts (action=1) and stops (action=3) are both "execute 301" calls, so a wave that ran to its
  // end adds two entries.
  std::vector<std::string> scans() { return log->of("execute 301"); }
  std::vector<std::string> events() {
    std::lock_guard l(delegate->m);
    std::vector<std::string> out;
    for (const auto& e : delegate->events) {
      std::string s = e.name;
      // Three decimals hide the rounding of sums such as 0.9 + 0.05.
      if (auto* p = e.info.count("progress") ? e.info.at("progress").asDouble() : nullptr) {
        char b[32];
        std::snprintf(b, sizeof b, " %.3f", *p);
        s += b;
      }
      out.push_back(s);
    }
    return out;
  }
  std::vector<uint32_t> stored(uint64_t area) {
    std::vector<uint32_t> ids;
    // An area with nothing stored reads as an empty list.
    for (const auto& c : list.channelListWithAreaCode(area).value_or(ChannelArray{}))
      ids.push_back(c->channelRefId());
    return ids;
  }
  // One whole wave: begin, half way, end.
  void wave() {
    note(0);
    note(1, 5, 10);
    note(2);
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;
  // Declared before the objects that post to it, so it is destroyed after them.
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  RecordingDeviceDelegate device;
  std::unique_ptr<USBManager> usb;
  std::shared_ptr<ControlModel> model;
  foundation::NotificationCenter center;
  // The path names no table, so the tests begin without stored channels.
  ChannelList list{center, std::filesystem::path("/nonexistent")};
  // Holds a reference to list and must therefore be declared after it.
  std::shared_ptr<ChannelScanController> controller = ChannelScanController::create(list);
  std::shared_ptr<RecordingScanDelegate> delegate = std::make_shared<RecordingScanDelegate>();
  std::vector<IReceiverParam::Channel> terrestrial = {record(0x7FE0, 0x0400, 11, "ゼフ総合"),
                                                      record(0x7FE0, 0x0588, 611, "ゼフ1seg")};
  std::vector<IReceiverParam::Channel> tmm = {record(0x200, 0x8001, 0, "マルチ")};
};

TEST_F(ScanController, TerrestrialThenMultimediaWithOneProgressAndOneStoredList) {
  // 9 is 1 | 8: the terrestrial wave first, then the multimedia one.
  ASSERT_EQ(controller->startScanWithDelegate(delegate, 9, 23), 0);
  EXPECT_EQ(controller->weights(), (std::vector<double>{0.9, 0.1}));
  EXPECT_TRUE(controller->isChannelScanning());
  EXPECT_EQ(log->of("create"), std::vector<std::string>{"create 259/0/0"});
  EXPECT_EQ(scans(), std::vector<std::string>{"execute 301 action=1 waves=1 wait=-1"});
  wave();
  // The next wave starts on the main executor.
  EXPECT_EQ(scans().size(), 2u);  // the receiver was told to stop the first
  main.runPending();
  EXPECT_EQ(log->of("create"), (std::vector<std::string>{"create 259/0/0", "create 260/0/2"}));
  EXPECT_EQ(scans().back(), "execute 301 action=1 waves=8 wait=-1");
  wave();
  // Half of the first wave is 0.5 * 0.9 = 0.45, half of the second 0.9 + 0.5 * 0.1 = 0.95. Two
  // begins and two ends from the receiver reach the delegate as one of each.
  EXPECT_EQ(events(),
            (std::vector<std::string>{"began", "scanning 0.450", "scanning 0.950", "finished"}));
  EXPECT_FALSE(controller->isChannelScanning());
  // A reference id has the network id in its upper 16 bits and the service id in the lower: 0x200
  // and 0x8001 give 0x02008001.
  EXPECT_EQ(stored(23), (std::vector<uint32_t>{0x7FE00400, 0x7FE00588, 0x02008001}));
  EXPECT_EQ(controller->scanResult().size(), 3u);
  ASSERT_TRUE(list.channels());
  EXPECT_EQ(list.channels()->front()->channelRefId(), 0x02008001u);  // sorted by sortId
  // Each wave's channels are fetched once, with that wave's own mask.
  EXPECT_EQ(log->of("get 219"),
            (std::vector<std::string>{"get 219 waves=1 count=0", "get 219 waves=8 count=0"}));
}

TEST_F(ScanController, SingleWavesAndRefusedStarts) {
  struct Case {
    int64_t type;
    std::vector<double> weights;
    const char* scan;
  } cases[] = {{1, {1.0}, "execute 301 action=1 waves=1 wait=-1"},
               {8, {1.0}, "execute 301 action=1 waves=8 wait=-1"},
               {7, {1.0}, "execute 301 action=1 waves=7 wait=-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    log->take();
    ASSERT_EQ(controller->startScanWithDelegate(delegate, c.type, 30), 0);
    EXPECT_EQ(controller->weights(), c.weights);
    EXPECT_EQ(scans(), std::vector<std::string>{c.scan});
    // The refused start must leave the running scan untouched; the wave below still completes it.
    EXPECT_EQ(controller->startScanWithDelegate(delegate, 1, 30), -1);  // one run at a time
    wave();
    // Would start a second wave if one had been posted.
    main.runPending();
    EXPECT_FALSE(controller->isChannelScanning());
    EXPECT_EQ(scans().size(), 2u);  // start and the receiver's stop, no second wave
  }
  EXPECT_EQ(controller->startScanWithDelegate(delegate, 0, 30), -1);
  // 16 lies outside the four wave bits, so it is refused just like 0.
  EXPECT_EQ(controller->startScanWithDelegate(delegate, 16, 30), -1);
  EXPECT_FALSE(controller->isChannelScanning());
}

TEST_F(ScanController, CancelInTheFirstWaveEndsTheRunAndStoresNothing) {
  // Stored beforehand to show that a cancel leaves the area's list alone; network 4 and service
  // 101 read back as 0x00040065.
  list.setChannelList(
      ChannelArray{Channel::channelWithInfo({{"originalNetworkId", 4}, {"serviceId", 101}})}, 23);
  ASSERT_EQ(controller->startScanWithDelegate(delegate, 9, 23), 0);
  note(0);
  note(1, 3, 10);
  log->take();
  EXPECT_EQ(controller->cancelScan(), 0);
  EXPECT_FALSE(controller->isChannelScanning());
  EXPECT_EQ(scans(), std::vector<std::string>{"execute 301 action=3 waves=1 wait=-1"});
  // The receiver ends the wave it was told to stop: the report is no longer the run's.
  note(2);
  main.runPending();
  // The late end must not even lead to fetching the channels.
  EXPECT_TRUE(log->of("get 219").empty());
  EXPECT_EQ(scans().size(), 2u);  // the bridge's own stop; no second wave
  EXPECT_EQ(stored(23), std::vector<uint32_t>{0x00040065});
  // 3 of 10 in a wave of weight 0.9 gives 0.270, and no finish follows a cancel.
  EXPECT_EQ(events(), (std::vector<std::string>{"began", "scanning 0.270"}));
}

TEST_F(ScanController, FailedStartsEndTheRun) {
  // No receiver stands for the first wave.
  controller->setReadyReceiverFunction([](ControlModel&, int64_t) { return false; });
  EXPECT_EQ(controller->startScanWithDelegate(delegate, 9, 23), -1);
  EXPECT_FALSE(controller->isChannelScanning());
  EXPECT_TRUE(scans().empty());

  // The receiver refuses the scan.
  controller->setReadyReceiverFunction({});
  {
    std::lock_guard l(log->m);
    // Refuses each request of type 301. The code must come back from startScanWithDelegate
    // unchanged, only cast to a signed value.
    log->answer = [](char verb, IReceiverParam* p) {
      return p->getType() == 301 ? 0x80000002u : 0u;
    };
  }
  EXPECT_EQ(controller->startScanWithDelegate(delegate, 1, 23), static_cast<int32_t>(0x80000002));
  EXPECT_FALSE(controller->isChannelScanning());
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
  }

  // The second wave cannot start: a finish report and nothing stored.
  controller->setReadyReceiverFunction([](ControlModel& m, int64_t type) { return type != 8; });
  ASSERT_EQ(controller->startScanWithDelegate(delegate, 9, 23), 0);
  wave();
  // Between two waves the run still counts as scanning, although its next start is only waiting on
  // the executor.
  EXPECT_TRUE(controller->isChannelScanning());
  main.runPending();
  EXPECT_FALSE(controller->isChannelScanning());
  // The two failed starts above left no events, so this list belongs wholly to the third.
  EXPECT_EQ(events(), (std::vector<std::string>{"began", "scanning 0.450", "finished"}));
  EXPECT_TRUE(stored(23).empty());
  // The first wave's two channels can still be read, though they were not stored.
  EXPECT_EQ(controller->scanResult().size(), 2u);
}

TEST_F(ScanController, ReportsOfABridgeBeingTornDownAreIgnored) {
  ASSERT_EQ(controller->startScanWithDelegate(delegate, 1, 23), 0);
  // Taken before term(), so that the report below names a model that is by then finalizing.
  const Value reporter = model->notificationObject();
  model->term();
  controller->scanFinished({{"model", reporter}});
  // The ignored report does not end the run either; the flag stays set until the model is taken
  // away.
  EXPECT_TRUE(controller->isChannelScanning());
  EXPECT_TRUE(stored(23).empty());
  // Without a model the run is over.
  controller->setControlModel(nullptr);
  EXPECT_FALSE(controller->isChannelScanning());
}

TEST_F(ScanController, ARescanKeepsTheStoredChannelsOfTheWavesNotScanned) {
  // One old channel for each outcome: network 0x7FE5 belongs to the wave scanned again, networks 4
  // and 6 do not.
  list.setChannelList(
      ChannelArray{Channel::channelWithInfo({{"originalNetworkId", 4}, {"serviceId", 101}}),
                   Channel::channelWithInfo({{"originalNetworkId", 0x7FE5}, {"serviceId", 0x400}}),
                   Channel::channelWithInfo({{"originalNetworkId", 6}, {"serviceId", 55}})},
      23);
  ASSERT_EQ(controller->startScanWithDelegate(delegate, 1, 23), 0);
  // No runPending() is needed: with no wave left, the list is stored within the end report itself.
  wave();
  // The old terrestrial channel is replaced; BS and CS stay, after the found ones.
  EXPECT_EQ(stored(23), (std::vector<uint32_t>{0x7FE00400, 0x7FE00588, 0x00040065, 0x00060037}));
}

}  // namespace
