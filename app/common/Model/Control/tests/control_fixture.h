// A control facade over fake receivers, recording player interfaces, recording volumes and a
// channel list of the test's own, with the main executor on a test clock; optionally linked to
// the simulated stick, which names the tuner and its waves.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Player/tests/player_fakes.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Model/Tuner/PairingController.h"
#include "app/common/Utilities/ModelNow.h"

namespace controltest {

using namespace playertest;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using std::chrono::milliseconds;
using V = std::vector<std::string>;

class FakeVolumes : public RecordVolumes {
 public:
  std::mutex m;
  std::vector<std::string> calls;
  uint32_t selected = 7;
  std::map<uint32_t, std::string> records = {{7, "/rec/seven"}, {9, "/media/nine/rec"}};

  Array recVolumeList() override {
    add("recVolumeList");
    Array list;
    for (const auto& [id, path] : records)
      list.emplace_back(Dictionary{{kVolumeIdKey, Value(id)}, {kRecordPathKey, Value(path)}});
    return list;
  }
  std::vector<std::string> recVolumePathList() override {
    add("recVolumePathList");
    std::vector<std::string> out;
    for (const auto& [id, path] : records) out.push_back(path);
    return out;
  }
  uint32_t selectedVolumeId() override {
    add("selectedVolumeId");
    return selected;
  }
  uint32_t volumeWithVolumeId(uint32_t id, Dictionary* volume) override {
    add("volumeWithVolumeId " + std::to_string(id));
    auto it = records.find(id);
    if (it == records.end()) return 6;
    (*volume)[kRecordPathKey] = it->second;
    return 0;
  }
  uint32_t selectVolumeWithVolumeId(uint32_t id) override {
    add("selectVolumeWithVolumeId " + std::to_string(id));
    selected = id;
    return 0;
  }
  void add(std::string call) {
    std::lock_guard l(m);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
};

// Terrestrial channels of two streams, each with its one-segment partner (service number 0 of
// the partial-reception kind).
inline ChannelPtr tr(uint16_t ts, uint16_t sid, uint32_t phy, const char* name,
                     uint16_t threeDigit = 11) {
  return Channel::channelWithInfo({{"originalNetworkId", ts},
                                   {"transportStreamId", ts},
                                   {"serviceId", sid},
                                   {"serviceType", (sid & 0x180) == 0x180 ? 192 : 1},
                                   {"frequency", 473142857 + (phy - 13) * 6000000},
                                   {"phyNumber", phy},
                                   {"threeDigitNumber", threeDigit},
                                   {"serviceName", name},
                                   {"checked", true}});
}

const std::vector<std::string> kSegmentNames = {
    WillChangeSegmentNotification, DidChangeSegmentNotification,   DidAutoSegmentChangeNotification,
    ViewModeDidChangeNotification, kWillSelectChannelNotification, kDidSelectChannelNotification};

class ControlFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (control) control->stop();
    control.reset();
    main.runPending();
    usb.reset();
  }
  void make() {
    usb = std::make_unique<USBManager>(0, zusb::simulatedBackend());
    Control::Environment env;
    env.model.usbManager = usb.get();
    env.model.receiverFactory = [log = log] { return std::make_unique<FakeReceiverFactory>(log); };
    env.channels = &list;
    if (!realInterfaces) env.interfaces = interfaces.makers();
    env.volumes = volumes;
    env.queue = &main;  // receiver work and delayed steps on the test clock
    env.playingSource = [this] {
      std::lock_guard l(playingMutex);
      return playing;
    };
    control = Control::create(env);
  }
  // Starts with the simulated stick plugged in and waits for the link's success, which names
  // the tuner (and so its waves) and makes the player bridge.
  void startLinked() {
    stick = std::make_unique<Stick>();
    make();
    ASSERT_TRUE(control->start());
    ASSERT_TRUE(pumpUntil(main, [&] { return usb->isConnected(); }));
    bool connected = false;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        ControlDeviceNotification, [&](const foundation::Notification& n) {
          if (n.userInfo.at(ControlDeviceNotificationType) ==
              Value(ControlDeviceNotification_DeviceConnected))
            connected = true;
        });
    for (int i = 0; i < 2000 && !connected; ++i) {
      main.advance(milliseconds(10));
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(control->hollisPlayer());
    ASSERT_EQ(control->availableBroadcastType(), 1);
  }
  // Two streams, each with a full-segment service and its one-segment partner.
  void storeChannels() {
    full1 = tr(0x7FE0, 0x0400, 21, "総合", 11);
    one1 = tr(0x7FE0, 0x0588, 21, "総合ワンセグ", 611);
    full2 = tr(0x7FE8, 0x0408, 27, "民放", 21);
    one2 = tr(0x7FE8, 0x0598, 27, "民放ワンセグ", 621);
    list.setChannelList(ChannelArray{full1, one1, full2, one2}, 23);
  }
  void setPlaying(PlaybackSourcePtr source) {
    std::lock_guard l(playingMutex);
    playing = std::move(source);
  }
  // The receiver calls since the last look that begin with the prefix (the transport handed to
  // each new receiver left out).
  std::vector<std::string> requests(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : log->take())
      if (c.rfind(prefix, 0) == 0 && c.rfind("set 243", 0) != 0) out.push_back(c);
    return out;
  }

  Sandbox sandbox;
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride useClock{clock};
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  Interfaces interfaces;
  bool realInterfaces = false;  // the facade's own recorder and library instead of fakes
  std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
  ChannelList list{foundation::NotificationCenter::defaultCenter(),
                   std::filesystem::path("/nonexistent")};
  std::unique_ptr<Stick> stick;
  std::unique_ptr<USBManager> usb;
  std::mutex playingMutex;
  PlaybackSourcePtr playing;
  std::shared_ptr<Control> control;
  ChannelPtr full1, one1, full2, one2;
};

}  // namespace controltest
