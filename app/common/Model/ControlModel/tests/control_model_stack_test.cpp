// The receiver bridge over the whole native stack: the combined live receiver, the transport
// and the USB bridge, with a simulated stick in this process serving two generated stations.
// The link comes up; signal and battery events carry the stick's values; a scan finds the
// generator's services; a selection tunes by channel number and the first picture, the TOT and
// the programme-guide notes follow.
#include <algorithm>
#include <cmath>
#include <map>

#include "control_model_fakes.h"
#include "tools/testsupport/offscreen_av.h"
#include "tools/testsupport/station_builder.h"

namespace {

using namespace cmtest;
using foundation::Value;
using std::chrono::seconds;

struct StationSpecs {
  zeph::test::StationSpec red, blue;
  StationSpecs() {
    red.frequency = 521142857;  // channel 21
    red.transportStreamId = 32736;
    red.serviceId = 1024;
    red.serviceName = "総合";
    red.oneSegServiceId = 0x0580;  // partial reception of the same stream
    red.oneSegServiceName = "総合ワンセグ";
    red.colour = "red";
    red.events = {{100, {2026, 12, 15, 10, 0, 0}, {1, 0, 0}},
                  {101, {2026, 12, 15, 11, 0, 0}, {0, 30, 0}}};
    blue = red;
    blue.frequency = 557142857;  // channel 27
    blue.transportStreamId = 32744;
    blue.serviceId = 1088;
    blue.serviceName = "民放";
    blue.oneSegServiceId = 0x05C0;
    blue.oneSegServiceName = "民放ワンセグ";
    blue.colour = "blue";
    blue.events = {{200, {2026, 12, 15, 10, 0, 0}, {1, 0, 0}},
                   {201, {2026, 12, 15, 11, 0, 0}, {0, 30, 0}}};
    blue.tot = {2026, 12, 15, 10, 45, 30};
    blue.schedule = true;
  }
};

int64_t python(const std::string& expression) {
  const auto r =
      zeph::test::run({"python3", "-c", "import datetime as d; print(" + expression + ")"});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stoll(r.out);
}

TEST(ControlModelStack, LinkScanSelectAndNotesOverTheWholeStack) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const StationSpecs stations;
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
  tunersim::TunerState state;
  state.cn = 231;
  state.level = 57;
  state.bitErrors[0] = 12;
  state.bitErrors[1] = 7;
  state.packetErrors[0] = 3;
  stick.sim->setTunerState(state);
  stick.sim->setBattery(3610, false);
  zeph::test::playSoundInRealTime(nullptr);
  zeph::test::OffscreenVideo video;

  Notifications notes(allNames());
  RecordingDeviceDelegate device;
  RecordingScanDelegate scans;
  BridgeMaker bridges;
  auto usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
  ControlModelOptions o;
  o.usbManager = usb.get();
  o.playerBridgeFactory = bridges.factory();
  auto model = ControlModel::initWithStreamSourceType(259, false, &device, o);
  StopsModel stops{model, main};
  ASSERT_TRUE(model);
  model->setRecordPath((sandbox.path() / "rec").string());
  model->setRecordPathList({(sandbox.path() / "rec").string()});

  // The link: found, the tuner reset, the bridge made with both roots, success on main.
  ASSERT_TRUE(pumpUntil(main, [&] { return device.count("deviceConnectionSuccessed") == 1; }));
  EXPECT_EQ(device.names()[0], "deviceFound");
  EXPECT_EQ(stick.commands(0x0201).size(), 1u);
  ASSERT_EQ(bridges.count(), 1u);
  EXPECT_EQ(bridges.last()->take(),
            (std::vector<std::string>{"path " + (sandbox.path() / "rec").string(),
                                      "paths " + (sandbox.path() / "rec").string()}));

  EXPECT_EQ(model->setVideoOutputPosition(zeph::test::OffscreenVideo::surface(), {0, 0, 1280, 720},
                                          {0, 0, 1280, 720}, {0, 0, 1280, 720}, 0, false),
            0u);
  EXPECT_EQ(model->setIntervalOfTunerBatteryStateEvent(1000), 0u);

  // A scan of the terrestrial waves finds the two stations' services as generated.
  model->setChannelScanDelegate(&scans);
  ASSERT_EQ(model->channelScan(1, -1), 0u);
  ASSERT_TRUE(pumpUntil(
      main,
      [&] {
        std::lock_guard l(scans.m);
        return !scans.events.empty() && scans.events.back().name == "finished";
      },
      seconds(120)));
  std::map<uint32_t, std::string> found;  // refId to name
  {
    std::lock_guard l(scans.m);
    for (const auto& e : scans.events)
      if (e.name == "scanning")
        for (const auto& v : *e.info.at("channelList").asArray())
          if (auto c = channelFromValue(v))
            found[c->channelRefId()] = c->serviceName().value_or("");
  }
  std::map<uint32_t, std::string> generated;
  for (const auto* s : {&stations.red, &stations.blue}) {
    generated[Channel::refIdOf(s->networkId(), s->serviceId)] = s->serviceName;
    generated[Channel::refIdOf(s->networkId(), s->oneSegServiceId)] = s->oneSegServiceName;
  }
  EXPECT_EQ(found, generated);
  EXPECT_FALSE(model->isChannelScanning());
  // The scanned list goes back to the receivers, as the channel list of the area does: both
  // segments' receivers then know the services.
  CReceiverChannelList list;
  list.waves = 1;
  ASSERT_EQ(model->getChannelList(&list), 0u);
  ASSERT_EQ(list.count, 4u);
  EXPECT_EQ(model->setChannelList(list.channels, static_cast<int32_t>(list.count)), 0u);

  // Select the blue station by number: the stick is tuned by channel number (mode 5).
  notes.take();
  ChannelInfo info;
  info.originalNetworkId = stations.blue.networkId();
  info.serviceId = stations.blue.serviceId;
  info.phyNumber = 27;
  info.frequency = static_cast<int32_t>(stations.blue.frequency);
  EXPECT_EQ(model->switchChannel(info), 0u);
  const auto select = stick.commands(0x0202).back().params;
  ASSERT_GE(select.size(), 7u);
  EXPECT_EQ(
      uint32_t(select[0]) << 24 | uint32_t(select[1]) << 16 | uint32_t(select[2]) << 8 | select[3],
      stations.blue.frequency);
  // The selection's notification (the stick's battery status may come between, at any time).
  {
    const auto events = notes.events();
    const auto selected = std::find_if(events.begin(), events.end(), [](const auto& e) {
      return e.name == kDidSelectChannelNotification;
    });
    ASSERT_NE(selected, events.end());
    EXPECT_EQ(selected->info.at("err"), Value(0));
  }
  // Signal events every second, asked of the stick once it is tuned.
  ASSERT_TRUE(pumpUntil(main, [&] { return !stick.commands(0x0204).empty(); }));
  EXPECT_EQ(stick.commands(0x0204)[0].params, (std::vector<uint8_t>{0x03, 0xE8}));

  // The first picture, the stream's time (the instant the TOT's Japan date and time name, on
  // the same base as the events' times) and the programme-guide update of the service.
  const int64_t tot = python(
      "int(d.datetime(2026, 12, 15, 10, 45, 30, "
      "tzinfo=d.timezone(d.timedelta(hours=9))).timestamp())");
  ASSERT_TRUE(pumpUntil(
      main,
      [&] {
        return notes.count(kFirstFrameDisplayedNotification) > 0 &&
               model->totTime() == static_cast<uint32_t>(tot) && notes.count(kEpgNotification) > 0;
      },
      seconds(60)))
      << "first frame " << notes.count(kFirstFrameDisplayedNotification) << ", TOT "
      << model->totTime() << " (" << tot << "), EPG " << notes.count(kEpgNotification);
  bool serviceListed = false;
  for (const auto& e : notes.events())
    if (e.name == kEpgNotification) {
      EXPECT_EQ(e.info.at("broadcastType"), Value(1));
      for (const auto& id : *e.info.at("serviceIDs").asArray())
        serviceListed |= id == Value(stations.blue.serviceId);
    }
  EXPECT_TRUE(serviceListed);

  // Signal and battery posts carry the stick's values.
  ASSERT_TRUE(pumpUntil(main, [&] {
    return notes.count(kEventSignalStatusNotification) > 0 &&
           notes.count(kEventBatteryStatusNotification) > 0;
  }));
  for (const auto& e : notes.events()) {
    if (e.name == kEventSignalStatusNotification) {
      EXPECT_EQ(e.thread, std::this_thread::get_id()) << "on main";
      EXPECT_EQ(e.info.at("EventSignalLevelLockValueInBOOL"), Value(true));
      EXPECT_EQ(e.info.at("EventSignalLevelCnrValueInChar"), Value(int(state.level)));
      EXPECT_EQ(e.info.at("EventSignalLevelRssiValueInShort"), Value(int(state.cn)));
      EXPECT_EQ(e.info.at("EventSignalLevelBerAValueInDouble"),
                Value(double(state.bitErrors[0]) / state.bits[0]));
      EXPECT_EQ(e.info.at("EventSignalLevelBerBValueInDouble"),
                Value(double(state.bitErrors[1]) / state.bits[1]));
      EXPECT_EQ(e.info.at("EventSignalLevelBerCValueInDouble"), Value(-1.0)) << "no bits";
      EXPECT_EQ(e.info.at("EventSignalLevelPerAValueInDouble"),
                Value(double(state.packetErrors[0]) / state.packets[0]));
      EXPECT_EQ(e.info.at("EventSignalLevelPerBValueInDouble"), Value(0.0));
    }
    if (e.name == kEventBatteryStatusNotification) {
      EXPECT_NE(e.thread, std::this_thread::get_id()) << "on the transport's thread";
      EXPECT_EQ(e.info.at("EventBatteryVoltageMiliVoltInInt"), Value(3610));
      EXPECT_EQ(e.info.at("EventBatteryLevelPercentInInt"), Value(3610 * 100 / 3800));
      EXPECT_EQ(e.info.at("EventBatteryIsChageingInBool"), Value(0));
    }
  }
  main.runPending();
  foundation::Dictionary lastStatus;
  for (const auto& e : notes.events())
    if (e.name == kEventSignalStatusNotification) lastStatus = e.info;
  EXPECT_EQ(Value(model->signalStatus()), Value(lastStatus));

  model->term();
  model.reset();
  main.runPending();
  usb.reset();
  video.cleanup();
}

}  // namespace
