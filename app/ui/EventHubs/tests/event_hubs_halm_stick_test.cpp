// The application's usage events from the real model: the process's control facade over the
// whole native stack and a simulated stick in this process, with a generated station, drives
// the process's sender as the application does (connection, a scan, live television, a
// recording, its playback, the stick pulled out); a local HTTPS server trusted through the
// test's transport receives the events. They come in order with their blocks: the stick's model,
// the sender's id, the area, the station's ids and its broadcast programme with the start in
// Japan time (python3's zoneinfo) whatever the machine's zone. The model is read on the main
// thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "EventHubsSenderHalm.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/USBManager.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Utilities/ModelNow.h"
#include "local_http_server.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "platform/audio/audio_output.h"
#include "platform/foundation/settings_store.h"
#include "platform/net/http_client.h"
#include "tools/testsupport/sanitizers.h"
#include "tools/testsupport/simulated_stick.h"
#include "tools/testsupport/station_builder.h"
#include "tools/tuner-sim/tuner_sim.h"

#if defined(ZEPH_THREAD_SANITIZER)
// The process's USB manager lives to the exit by design; the read thread of the stick pulled out
// has ended and is joined only at the next plug, which never comes here.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr uint16_t kNetwork = 32736;
constexpr uint16_t kService = 1024;
constexpr uint16_t kEventId = 0x9F01;

test::StationSpec station() {
  test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = kNetwork;
  s.serviceId = kService;
  s.serviceName = "ゼフ総合";
  s.remoteControlKeyId = 1;
  s.colour = "green";
  s.seconds = 8;
  test::StationEvent present{
      kEventId, {2026, 12, 15, 10, 0, 0}, {1, 15, 0}, "朝のニュース", "全国の出来事"};
  present.items = {{"出演者", "山田太郎"}};
  present.genres = {0x01};
  s.events = {present, {0x9F02, {2026, 12, 15, 11, 15, 0}, {0, 30, 0}, "天気", "予報"}};
  return s;
}

// python3's Unix seconds of a Japan time, and its "yyyy-MM-dd HH:mm:ss".
double pythonJapanSeconds(const test::BroadcastTime& t) {
  auto r = test::run({"python3", "-c",
                      "import datetime, sys, zoneinfo\n"
                      "a = [int(x) for x in sys.argv[1:]]\n"
                      "print(int(datetime.datetime(*a, tzinfo=zoneinfo.ZoneInfo('Asia/Tokyo'))"
                      ".timestamp()), end='')",
                      std::to_string(t[0]), std::to_string(t[1]), std::to_string(t[2]),
                      std::to_string(t[3]), std::to_string(t[4]), std::to_string(t[5])});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::strtod(r.out.c_str(), nullptr);
}

// Sound taken at the device's pace and dropped: no sound card is needed or played to.
class SilentSink : public audio::Sink {
 public:
  explicit SilentSink(const audio::PcmFormat& format) : format_(format) {}
  bool play(const uint8_t*, uint32_t bytes) override {
    const double frames = bytes / std::max(1u, format_.bytesPerFrame());
    std::this_thread::sleep_for(
        std::chrono::duration<double>(frames / std::max(1.0, format_.sampleRate)));
    return true;
  }

 private:
  audio::PcmFormat format_;
};

std::string pythonJapanText(double t) {
  auto r = test::run({"python3", "-c",
                      "import datetime, sys, zoneinfo\n"
                      "print(datetime.datetime.fromtimestamp(int(sys.argv[1]), "
                      "zoneinfo.ZoneInfo('Asia/Tokyo')).strftime('%Y-%m-%d %H:%M:%S'), end='')",
                      std::to_string(static_cast<int64_t>(t))});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The process's model, each read noted with the thread it came on.
class WatchedModel : public EventHubsHalmModel {
 public:
  uint8_t areaCode() override { return note(), real_->areaCode(); }
  foundation::Dictionary tunerInfo() override { return note(), real_->tunerInfo(); }
  std::optional<foundation::Dictionary> eventInfo() override { return note(), real_->eventInfo(); }
  FileContentPtr playingContent() override { return note(), real_->playingContent(); }
  ChannelPtr currentChannel() override { return note(), real_->currentChannel(); }
  EPGItemPtr currentEpgItem(const ChannelPtr& channel) override {
    return note(), real_->currentEpgItem(channel);
  }
  std::optional<std::pair<double, double>> mainWindowSize() override {
    return note(), real_->mainWindowSize();
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(m_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard lock(m_);
    threads_.insert(std::this_thread::get_id());
  }
  std::shared_ptr<EventHubsHalmModel> real_ = processEventHubsHalmModel();
  std::mutex m_;
  std::set<std::thread::id> threads_;
};

// One process per test: the model's singletons are made here, after the folders are set.
class EventHubsHalmStick : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("ffmpeg");
    test::useOwnFolders(dir.path());
    setUserDefaultsStore(&store);
    UDSetInteger(23, keys::UDKeyForAreaCode);
    sim = test::plugInStations({station()}, station().bitRate);  // the broadcast's rate
    ASSERT_TRUE(sim);
    ASSERT_TRUE(test::useSimulatedStick(
        [](const audio::PcmFormat& format) { return std::make_unique<SilentSink>(format); }));

    ASSERT_TRUE(server.started()) << server.error();
    server.setRoutes(R"({"/syslog/messages": {"status": 201, "body": ""}})");
    net::HttpClientOptions options;
    options.caFile = test::testCertificates().caCert.string();
    client = std::make_unique<net::HttpClient>(options);
    setEventHubsTransport(client.get(), 20s);
  }
  void TearDown() override {
    sender.reset();
    if (auto control = Control::sharedInstance()) control->stop();
    pumpFor(100ms);
    if (sim) sim->unplug();
    pumpFor(100ms);
    setEventHubsTransport(nullptr, {});
    client.reset();
    avplayer::setAudioOutputFactory(nullptr);
    setUserDefaultsStore(nullptr);
  }

  template <class P>
  bool pumpUntil(P predicate, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (main.pump() == std::optional<foundation::Executor::Duration>(0ns)) {
      }
      if (predicate()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  void pumpFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", ""));
    return out;
  }
  bool hasType(const std::string& type, size_t times = 1) {
    const auto all = types();
    return static_cast<size_t>(std::count(all.begin(), all.end(), type)) >= times;
  }

  void waitFor(bool events, const std::string& type, size_t times = 1) {
    if (!events) return;
    ASSERT_TRUE(pumpUntil([&] { return hasType(type, times); })) << type;
  }

  // The application's session: the stick connected, a scan, live television on the station
  // with a short recording, the live picture stopped, the recording played and left, the stick
  // pulled out. Each step waits for what the model does on it (and, with `events`, its event).
  void session(bool events, const std::function<void()>& midway = {}) {
    const auto control = Control::sharedInstance();
    std::atomic<int> connected{0}, disconnected{0};
    std::atomic<int> updates{0};
    auto updated = foundation::NotificationCenter::defaultCenter().addObserver(
        kProgramUpdateWithServiceIdNotification,
        [&](const foundation::Notification&) { ++updates; });
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        ControlDeviceNotification, [&](const foundation::Notification& n) {
          auto kind = n.userInfo.find(ControlDeviceNotificationType);
          if (kind == n.userInfo.end()) return;
          if (kind->second == foundation::Value(ControlDeviceNotification_DeviceConnected))
            ++connected;
          if (kind->second == foundation::Value(ControlDeviceNotification_DeviceDisconnected))
            ++disconnected;
        });
    ASSERT_TRUE(control->start());
    ASSERT_TRUE(pumpUntil([&] { return connected > 0; })) << "no link";
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "activate"));

    struct ScanEnd : ScanDelegate {
      std::atomic<bool> finished{false};
      void scanBegan(const foundation::Dictionary&) override {}
      void scanScanning(const foundation::Dictionary&) override {}
      void scanFinished(const foundation::Dictionary&) override { finished = true; }
    };
    auto end = std::make_shared<ScanEnd>();
    ASSERT_EQ(control->channelScanController()->startScanWithDelegate(end, 1, 23), 0);
    ASSERT_TRUE(pumpUntil([&] { return end->finished.load(); }, 120s));
    pumpFor(100ms);
    ChannelPtr channel;
    if (auto list = control->channelList().channels())
      for (const auto& c : *list)
        if (c->originalNetworkId() == kNetwork && c->serviceId() == kService) channel = c;
    ASSERT_TRUE(channel) << "the scan did not find the station";

    // Live television as the player view starts it.
    auto bridge = control->hollisPlayer();
    ASSERT_TRUE(bridge);
    bridge->setPlayerItem(std::make_shared<ChannelPlayerItem>(channel));
    control->channelList().setCurrentChannel(channel);
    control->setNextChannel(channel);
    ASSERT_EQ(control->switchChannel(), 0u);
    control->videoOutputController()->setPlayerViewSize(1280, 720);
    // The present programme reaches the facade from the broadcast (a sanitised stack on a
    // machine loaded several times over its processors has taken more than 30 s).
    ASSERT_TRUE(pumpUntil(
        [&] {
          auto info = control->eventInfo();
          return info && info->count("ProgramEventId");
        },
        120s));
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "live_play"));
    if (midway) midway();

    // A short recording of the programme on the air.
    ASSERT_EQ(control->directRecordController()->startRecording(false), 0);
    pumpFor(3s);
    ASSERT_EQ(control->directRecordController()->stopRecording(), 0);
    std::shared_ptr<const FileContentArray> contents;
    ASSERT_TRUE(pumpUntil([&] {
      auto library = control->fileContentLibrary();
      if (library) library->updateAllFileContents();
      contents = library ? library->allFileContents() : nullptr;
      return contents && !contents->empty();
    }));
    const FileContentPtr recording = contents->front();

    // The player view leaves live television for the recording, and leaves that.
    ASSERT_EQ(control->stopStreamTransfer(), 0u);
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "live_stop"));
    auto play = control->recPlayController();
    ASSERT_TRUE(play);
    const int updatesBefore = updates;
    ASSERT_EQ(play->selectFileContentToPlay(recording), 0);
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "file_play"));
    // The recording's programme reaches the model too (and sends the playing file again).
    ASSERT_TRUE(pumpUntil([&] { return updates > updatesBefore; }));
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "file_play", 2));
    play->resume();
    play->deselectFileContent();
    control->stopStreamTransfer();
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "file_stop"));

    // The stick pulled out: the link is found lost at the application's next command to it
    // (the information pane's read of the stick), whose wait is cut short here.
    sim->unplug();
    control->controlModel()->nativeTransport().setWaitScaleForTest(50);
    control->tunerInfo();
    ASSERT_TRUE(pumpUntil([&] { return disconnected > 0; })) << "the disconnection was not seen";
    ASSERT_NO_FATAL_FAILURE(waitFor(events, "deactivate"));
    recorded = recording;
  }

  test::TempDir dir;
  foundation::SettingsStore store{dir.path() / "settings.json"};
  foundation::LoopExecutor main;
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<tunersim::TunerSim> sim;
  test::LocalHttpServer server{test::LocalHttpServer::Scheme::Https};
  std::unique_ptr<net::HttpClient> client;
  std::shared_ptr<WatchedModel> model = std::make_shared<WatchedModel>();
  std::unique_ptr<EventHubsSenderHalm> sender;
  FileContentPtr recorded;
};

TEST_F(EventHubsHalmStick, ASessionOnTheStickSendsItsEventsInOrderWithTheirFields) {
  const double start = pythonJapanSeconds({2026, 12, 15, 10, 0, 0});
  ScopedModelNow now(start + 20 * 60);  // the present programme is on the air
  UDSetBool(true, keys::PersistentIsEnabledCollectLog);
  UDSetString("127.0.0.1:" + std::to_string(server.port()), kTelemetryEndpointHostKey);
  UDSetString(std::string("signing-key"), kTelemetrySigningKeyKey);
  sender = std::make_unique<EventHubsSenderHalm>(model);
  // Japan time whatever the machine's zone.
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  ASSERT_NO_FATAL_FAILURE(session(true));
  pumpFor(500ms);
  ::unsetenv("TZ");
  ::tzset();

  const std::vector<json> got = events();
  // The recording's programme update sends the playing file once more; the stream's stop after
  // the recording is no live television's end.
  const std::vector<std::string> expected = {"activate",  "live_play", "live_stop", "file_play",
                                             "file_play", "file_stop", "deactivate"};
  EXPECT_EQ(types(), expected);
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& e : got) {
    EXPECT_EQ(e["user"], (json{{"id", getUUIDString()}, {"area_code", "23"}})) << e.dump();
    EXPECT_EQ(e["device"][0]["name"], "ZEPH-QM200") << e.dump();
  }
  EXPECT_EQ(got[0]["device"][0]["tunerInfo"]["modelNumber"], "ZEPH-QM200");

  const json& live = got[1]["content"];
  EXPECT_EQ(live["service"], (json{{"broadcasting", "tr"},
                                   {"service_id", std::to_string(kService)},
                                   {"original_network_id", std::to_string(kNetwork)}}));
  const json& program = live["program"];
  // The stream's present event (the guide has no item for a channel scanned just now).
  EXPECT_EQ(program["event_id"], kEventId) << program.dump();
  EXPECT_EQ(program["name"], "朝のニュース");
  EXPECT_EQ(program["text"], "全国の出来事");
  EXPECT_EQ(program["start_time"], pythonJapanText(start));
  EXPECT_EQ(program["duration"], "01:15:00");
  EXPECT_EQ(got[1]["status"]["audio"]["volume"].is_string(), true);

  EXPECT_EQ(got[4]["content"], got[3]["content"]);
  const json& file = got[3]["content"];
  ASSERT_TRUE(recorded);
  EXPECT_EQ(file["id"], recorded->programIndex());
  EXPECT_EQ(file["programIndex"], recorded->programIndex());
  EXPECT_EQ(file["fileSize"], std::to_string(recorded->fileSize()));
  EXPECT_EQ(file["serviceName"], "ゼフ総合") << file.dump();
  EXPECT_EQ(file["programName"], "朝のニュース") << file.dump();
  // The recording's times are the model's clock in Japan time.
  ASSERT_TRUE(file.contains("recordStartTime")) << file.dump();
  const auto begun = dateForEventHubsDateTimeString(file["recordStartTime"].get<std::string>());
  ASSERT_TRUE(begun);
  EXPECT_NEAR(*begun, start + 20 * 60, 120) << file["recordStartTime"];

  EXPECT_EQ(model->threads(), std::set<std::thread::id>{std::this_thread::get_id()})
      << "the model was read off the main thread";
}

// Without consent (the first half of a session), or without an endpoint (the second half),
// nothing leaves; a marker sent once both are set arrives alone.
TEST_F(EventHubsHalmStick, NothingLeavesWithoutConsentOrEndpoint) {
  ScopedModelNow now(pythonJapanSeconds({2026, 12, 15, 10, 20, 0}));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  UDSetBool(false, keys::PersistentIsEnabledCollectLog);
  UDSetString(host, kTelemetryEndpointHostKey);
  UDSetString(std::string("signing-key"), kTelemetrySigningKeyKey);
  sender = std::make_unique<EventHubsSenderHalm>(model);
  ASSERT_NO_FATAL_FAILURE(session(false, [&] {
    UDSetBool(true, keys::PersistentIsEnabledCollectLog);
    UDSetString(std::string(), kTelemetryEndpointHostKey);
  }));
  pumpFor(500ms);
  EXPECT_TRUE(server.requests().empty()) << server.requests().front().body;
  UDSetString(host, kTelemetryEndpointHostKey);
  sender->sendValue(json{{"marker", 1}}, "marker");
  ASSERT_TRUE(pumpUntil([&] { return !server.requests().empty(); }));
  EXPECT_EQ(types(), std::vector<std::string>{"marker"});
}

}  // namespace
}  // namespace zeph::app
