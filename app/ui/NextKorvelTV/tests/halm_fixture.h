// The bridge's test fixture: its own notification center, a manual main executor on a test
// clock, settings in a test store, a channel list with a small preset table, fakes of the
// model, the windows and the forms, and the events the bridge sent.
#pragma once

#include <gtest/gtest.h>

#include "halm_fakes.h"
#include "zeph_test.h"

namespace zeph::bridge::fakes {

// Events the bridge broadcast, in order.
class EventSink {
 public:
  bool operator()(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse(text));
    }
    cv_.notify_all();
    return true;
  }
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e["ApiName"]);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits (in real time) until at least n events came.
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

class BridgeFixture : public ::testing::Test {
 public:
  BridgeFixture()
      : clockOverride_(clock_),
        main_(clock_),
        scopedMain_(main_),
        store_(dir_ / "settings.json"),
        presetFile_(writePresetFile()),
        list_(center_, presetFile_) {
    app::setUserDefaultsStore(&store_);
    app::setAlertPresenter(presenter_);
  }
  ~BridgeFixture() override {
    if (bridge) bridge->shutdown();
    bridge.reset();
    // The global queue's runners leave the test clock before it goes.
    for (int i = 0; i < 5000 && clock_.waiters() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app::setAlertPresenter(nullptr);
    app::setUserDefaultsStore(nullptr);
  }

  std::filesystem::path writePresetFile() {
    auto path = dir_ / "channellist.csv";
    std::ofstream(path, std::ios::binary) << kPresetTable;
    return path;
  }

  void SetUp() override {
    model = std::make_shared<FakeModel>(list_);
    ui = std::make_shared<FakeUi>();
    forms = std::make_shared<FakeForms>();
    gOffMainCalls = 0;
    makeBridge();
  }

  void makeBridge() {
    HalmController::Environment env;
    env.model = model;
    env.ui = ui;
    env.forms = forms;
    env.center = &center_;
    env.applicationVersion = "0.1";
    env.vendorName = "";
    bridge = HalmController::create(env);
    bridge->setBroadcast([this](const std::string& text) { return sink(text); });
  }

  // The channels: terrestrial full-seg 0x7FE0/0x400, its one-seg 0x5A8, a second terrestrial
  // 0x7FE8/0x408 (branch 1, no name), BS 4/101 checked, BS 4/102 unchecked, CS 6/201.
  void installChannels(uint64_t areaCode = 23) {
    app::ChannelArray channels = {makeChannel(0x7FE0, 0x400, 11, "One"),
                                  makeChannel(0x7FE0, 0x5A8, 611, "One-seg"),
                                  makeChannel(0x7FE8, 0x408, 21, nullptr, true, 1),
                                  makeChannel(4, 101, 101, "BS one"),
                                  makeChannel(4, 102, 102, "BS two", false),
                                  makeChannel(6, 201, 201, "CS one")};
    list_.setChannelList(channels, areaCode);
  }

  // Sends one request; the reply parsed (null when none came).
  json request(const json& envelope) { return requestText(envelope.dump()); }
  json requestText(const std::string& text) {
    WebSocketReply reply = bridge->makeSendData(text);
    lastAfter = reply.after;
    if (!reply.text) return json();
    return json::parse(*reply.text);
  }
  json call(const std::string& api, const json& data = json(), json sessionId = 7) {
    json e = {{"ApiName", api}, {"SessionId", sessionId}};
    if (!data.is_null()) e["Data"] = data;
    return request(e);
  }

  // Runs the main executor's ready blocks and moves the test clock (the global queue's timers
  // follow it); waits a little for blocks those timers run elsewhere.
  void advance(std::chrono::milliseconds d) { main_.advance(d); }

  zeph::test::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  sync::TestClock clock_;
  sync::ClockOverride clockOverride_;
  foundation::ManualExecutor main_;
  foundation::ScopedMainExecutor scopedMain_;
  foundation::NotificationCenter center_;
  foundation::SettingsStore store_;
  std::filesystem::path presetFile_;
  app::ChannelList list_;
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();

  std::shared_ptr<FakeModel> model;
  std::shared_ptr<FakeUi> ui;
  std::shared_ptr<FakeForms> forms;
  EventSink sink;
  std::shared_ptr<HalmController> bridge;
  std::function<void()> lastAfter;
};

}  // namespace zeph::bridge::fakes
