// Fakes around the application delegate: a model that records what it is asked and answers
// what the test sets, window owners whose windows report their closes and record what they
// are told, an alert presenter that records every alert and answers from a script, and a
// fixture with the main executor on a test clock, settings of the test's own, no buses and the
// offscreen Qt platform.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QWidget>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/Model/Alert/AlertPresenter.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "qt_application.h"
#include "zeph_test.h"

namespace zeph::ui::fakes {

using app::Channel;
using app::ChannelArray;
using app::ChannelPtr;

// What happened, in order.
struct Events {
  // The fakes built by the fixture hold a reference to one shared log, so the order of entries
  // also tells the order of calls between different fakes.
  std::vector<std::string> all;
  void add(std::string e) { all.push_back(std::move(e)); }
  // Matches the whole string, arguments included: after "select A viewer" is logged, has("select
  // A") is false.
  bool has(const std::string& e) const { return std::find(all.begin(), all.end(), e) != all.end(); }
  size_t count(const std::string& e) const { return std::count(all.begin(), all.end(), e); }
  // The events that are among `of`, in order.
  std::vector<std::string> only(const std::vector<std::string>& of) const {
    // The result keeps the order and repeats of the log, not those of `of`. With a log of make
    // main, show main, close main, asking for {close main, make main} gives make main, close main.
    std::vector<std::string> out;
    for (const auto& e : all)
      if (std::find(of.begin(), of.end(), e) != of.end()) out.push_back(e);
    return out;
  }
  void clear() { all.clear(); }
};

// Tells a null channel ("none") from a channel without a service name ("?").
inline std::string nameOf(const ChannelPtr& c) {
  return c ? c->serviceName().value_or("?") : std::string("none");
}

// A channel: terrestrial for network ids other than 4 (BS), 6 and 7 (CS); one-segment for
// service type 0xC0.
inline ChannelPtr channel(const char* name, uint16_t onid, uint16_t sid, bool checked = true,
                          uint8_t type = 1, uint16_t three = 11) {
  // `onid` serves as the transport stream id too, so channels made with the same network id also
  // share a stream id. Frequency and phyNumber are the same for every channel made here.
  foundation::Dictionary d{
      {"originalNetworkId", onid}, {"transportStreamId", onid}, {"serviceId", sid},
      {"serviceType", type},       {"threeDigitNumber", three}, {"checked", checked},
      {"serviceName", name},       {"frequency", 473142857},    {"phyNumber", 13}};
  return Channel::channelWithInfo(d);
}

// Getters answer from the public fields, and the setting setters write those same fields, so a
// value set through the model is what the next get returns. A test can also assign a field
// directly, which logs nothing.
class FakeModel : public AppModel {
 public:
  explicit FakeModel(Events& events)
      : events_(events), list_(center_, std::filesystem::path("/nonexistent")) {
    // A tuner of every wave.
    list_.setAvailableBroadcastTypeFunction([] { return int64_t{7}; });
  }

  app::ChannelList& channelList() override { return list_; }
  bool loadCaptionFont() override { return record("loadCaptionFont"); }
  bool unloadCaptionFont() override { return record("unloadCaptionFont"); }
  void saveGuide() override { events_.add("saveGuide"); }
  uint8_t areaCode() override { return area; }
  // Only the area code reaches the log. The list itself goes to the real ChannelList, so a test
  // checks its contents through channelList().
  void setChannelList(const std::optional<ChannelArray>& l, uint8_t code) override {
    events_.add("setChannelList " + std::to_string(code));
    list_.setChannelList(l, code);
  }
  void makeWebServices() override { events_.add("makeWebServices"); }
  std::optional<std::string> currentEventName(uint16_t onid, uint16_t sid) override {
    // The key is the network id first, then the service id. A pair the test has not entered gives
    // nullopt.
    const auto it = eventNames.find({onid, sid});
    if (it == eventNames.end()) return std::nullopt;
    return it->second;
  }
  bool hasCurrentEpgItem(const ChannelPtr& c) override {
    events_.add("hasCurrentEpgItem " + nameOf(c));
    return false;
  }
  std::shared_ptr<bridge::HalmController> htmlBridge() override { return bridge; }
  void sendDeactivate() override { events_.add("sendDeactivate"); }
  bool needsShowAgreement() override { return agreementNeeded; }
  bool controlStop() override { return record("controlStop"); }
  void savePairingInfo() override { events_.add("savePairingInfo"); }
  bool isRecording() override { return recording; }
  // Takes effect at once: isRecording() answers false as soon as this returns.
  void stopRecording() override {
    events_.add("stopRecording");
    recording = false;
  }
  // The function is only stored, with no event logged. It stays empty until installed, so a test
  // must check or install it before calling it.
  void setPlayingSource(std::function<app::PlaybackSourcePtr()> source) override {
    playingSource = std::move(source);
  }
  bool connectedTunerIsNollet() override { return nollet; }
  bool isMV520() override { return mv520; }
  ChannelPtr lastChannel() override { return last; }
  ChannelPtr lastChannelALL() override { return lastALL; }
  // Shares its field with lastChannelALL(), so a test cannot give the two different answers.
  ChannelPtr lastChannelTR() override { return lastALL; }
  int getAudioEsSetting() override { return audioEs; }
  // The value is stored before `done` runs, and `done` runs before this returns, so a callback
  // that reads the setting back sees the new value. An empty `done` is skipped. The dual mono and
  // segment setters work the same way.
  void setAudioEsSetting(int v, std::function<void()> done) override {
    events_.add("setAudioEsSetting " + std::to_string(v));
    audioEs = v;
    if (done) done();
  }
  int getAudioDualMonoSetting() override { return dualMono; }
  void setAudioDualMonoSetting(int v, std::function<void()> done) override {
    events_.add("setAudioDualMonoSetting " + std::to_string(v));
    dualMono = v;
    if (done) done();
  }
  int getSubtitleSetting() override { return subtitle; }
  void setSubtitleSetting(int v) override {
    events_.add("setSubtitleSetting " + std::to_string(v));
    subtitle = v;
  }
  int getTextSuperSetting() override { return textSuper; }
  void setTextSuperSetting(int v) override {
    events_.add("setTextSuperSetting " + std::to_string(v));
    textSuper = v;
  }
  uint64_t getSegmentChangeMode() override { return segmentMode; }
  void setSegmentChangeMode(uint64_t v, std::function<void()> done) override {
    events_.add("setSegmentChangeMode " + std::to_string(v));
    segmentMode = v;
    if (done) done();
  }

  // The same number the fixture's Setting stores under UDKeyForAreaCode; change both together to
  // keep the model and the settings in agreement.
  uint8_t area = 23;
  bool recording = false, nollet = false, mv520 = false, agreementNeeded = false;
  std::function<app::PlaybackSourcePtr()> playingSource;  // as the delegate installed it
  ChannelPtr last, lastALL;
  int audioEs = 1, dualMono = 0, subtitle = 0, textSuper = 0;
  uint64_t segmentMode = 0;
  std::map<std::pair<uint16_t, uint16_t>, std::string> eventNames;
  // Null unless the test sets it, and htmlBridge() then hands out null.
  std::shared_ptr<bridge::HalmController> bridge;

 private:
  // Logs the call and reports success, so the font calls and controlStop() cannot be made to fail
  // through this fake.
  bool record(const char* what) {
    events_.add(what);
    return true;
  }
  Events& events_;
  // Must stay declared before list_, which is constructed with it and has to be destroyed first.
  foundation::NotificationCenter center_;
  app::ChannelList list_;
};

// A window that reports its accepted close to the host and records it.
class FakeWindow : public QWidget {
 public:
  FakeWindow(WindowHost& host, Events& events, std::string name)
      : host_(host), events_(events), name_(std::move(name)) {
    setObjectName(QString::fromStdString(name_));
  }
  const std::string& name() const { return name_; }

 protected:
  // The host is told last, so "close" stands in the log ahead of anything the host causes in
  // response, such as the owner's "drop". A window destroyed without being closed logs no "close",
  // because this override is no longer in effect when the QWidget destructor runs.
  void closeEvent(QCloseEvent* event) override {
    events_.add("close " + name_);
    QWidget::closeEvent(event);
    host_.windowWillClose(this);
  }

 private:
  WindowHost& host_;
  Events& events_;
  std::string name_;
};

class FakeOwner : public WindowOwner {
 public:
  FakeOwner(WindowHost& host, Events& events, std::string name)
      : events_(events), window_(host, events, std::move(name)) {
    // The name is read back from the window because the parameter has already been moved into it.
    events_.add("make " + window_.name());
  }
  // The body runs before the members are destroyed, so window_ can still give its name.
  ~FakeOwner() override { events_.add("drop " + window_.name()); }
  QWidget* window() override { return &window_; }
  void showWindow() override {
    events_.add("show " + window_.name());
    window_.show();
  }

 protected:
  Events& events_;
  // Held by value, so it lives exactly as long as its owner. It must not be given Qt's
  // delete-on-close attribute, which would delete a member object.
  FakeWindow window_;
};

class FakeMain : public MainWindowOwner {
 public:
  FakeMain(WindowHost& host, Events& events) : events_(events), window_(host, events, "main") {
    events_.add("make main");
  }
  ~FakeMain() override { events_.add("drop main"); }
  QWidget* window() override { return &window_; }
  void showWindow() override {
    events_.add("show main");
    window_.show();
  }
  // Selecting a channel makes it the live source that playingSource() then reports; a null channel
  // clears it. Channel A with gotoViewer logs "select A viewer", and null without it logs "select
  // none".
  void selectChannel(const ChannelPtr& c, bool gotoViewer) override {
    events_.add("select " + nameOf(c) + (gotoViewer ? " viewer" : ""));
    playing = c ? std::make_shared<app::LiveSource>(c) : nullptr;
  }
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer) override {
    // A null source and a source whose channel is null both log "play none".
    events_.add(std::string("play ") + (source ? nameOf(source->channel()) : "none") +
                (gotoViewer ? " viewer" : ""));
    playing = source;
  }
  app::PlaybackSourcePtr playingSource() const override { return playing; }
  void restart() override { events_.add("restart"); }

  // Public so that a test can set what is playing without logging a select or play event.
  app::PlaybackSourcePtr playing;

 private:
  Events& events_;
  FakeWindow window_;
};

class FakeSetting : public SettingWindowOwner {
 public:
  FakeSetting(WindowHost& host, Events& events)
      : events_(events), window_(host, events, "setting") {
    events_.add("make setting");
  }
  ~FakeSetting() override { events_.add("drop setting"); }
  QWidget* window() override { return &window_; }
  void showWindowWithIdentifier(const std::string& id, const std::string& sub) override {
    // Both arguments form one event: id "a" with sub "b" gives "show setting a/b".
    events_.add("show setting " + id + "/" + sub);
    window_.show();
  }

 private:
  Events& events_;
  FakeWindow window_;
};

// Answers each alert with its first button (or aborts it when asked), recording its texts.
class RecordingPresenter : public app::AlertPresenter {
 public:
  explicit RecordingPresenter(Events& events) : events_(events) {}
  int runModal(const app::AlertRequest& request, app::AlertRun& run) override {
    events_.add("alert " + request.messageText + " | " + request.informativeText);
    // Runs before the mutex is taken, so the hook may itself call abort(), which locks the same
    // mutex. The flag it sets is still seen below.
    if (whileShown) whileShown();
    std::unique_lock lock(m_);
    // Blocks the calling thread, so the abort must come from another thread or have been made
    // already in whileShown; in that case the condition holds at once and there is no wait. If the
    // time runs out without an abort, the alert is answered by its first button.
    if (awaitAbort) cv_.wait_for(lock, std::chrono::seconds(20), [&] { return aborted_; });
    if (run.isAborted() || aborted_) {
      // The flag is used up here, so one abort() does not also end the next alert.
      aborted_ = false;
      events_.add("alert aborted");
      return app::kModalResponseAbort;
    }
    // An alert without buttons returns the abort response too, but without the "alert aborted"
    // event.
    return request.buttons.empty() ? app::kModalResponseAbort : request.buttons.front().response;
  }
  // Ignores which run is meant; the flag belongs to the presenter.
  void abort(app::AlertRun&) override {
    std::lock_guard lock(m_);
    aborted_ = true;
    cv_.notify_all();
  }

  // Runs while an alert shows (on the main executor).
  std::function<void()> whileShown;
  // The alert stays until it is aborted (20 s at most, in real time).
  bool awaitAbort = false;

 private:
  Events& events_;
  std::mutex m_;
  std::condition_variable cv_;
  bool aborted_ = false;
};

class DelegateFixture : public ::testing::Test {
 protected:
  DelegateFixture() { app::setAlertPresenter(presenter); }
  ~DelegateFixture() override {
    // The delegate goes first, while the executor, the log and the fakes still exist. Work it
    // leaves queued is then run, and the presenter is removed last so that an alert raised by that
    // work is still recorded.
    delegate.reset();
    main.runPending();
    app::setAlertPresenter(nullptr);
  }

  AppDelegate::Environment environment() {
    AppDelegate::Environment env;
    env.model = model;
    env.systemBus = foundation::Bus::open(foundation::BusKind::System, "unix:path=/nonexistent");
    env.sessionBus = foundation::Bus::open(foundation::BusKind::Session, "unix:path=/nonexistent");
    env.autostartFolder = dir.path() / "autostart";
    env.webSocketPort = std::nullopt;
    // Logs the status, for example "exit 0", in place of ending the test process.
    env.exitApplication = [this](int status) { events.add("exit " + std::to_string(status)); };
    env.windows.mainWindow = [this](WindowHost& h) {
      auto m = std::make_unique<FakeMain>(h, events);
      // A borrowed pointer taken before ownership passes to the caller. It dangles once that owner
      // is destroyed, so do not use it after "drop main".
      mainWindow = m.get();
      return m;
    };
    env.windows.connectionWindow = [this](WindowHost& h) {
      return std::make_unique<FakeOwner>(h, events, "connection");
    };
    env.windows.easySettingWindow = [this](WindowHost& h) {
      return std::make_unique<FakeOwner>(h, events, "easy");
    };
    env.windows.settingWindow = [this](WindowHost& h) {
      return std::make_unique<FakeSetting>(h, events);
    };
    env.windows.managementWindow = [this](WindowHost& h) {
      return std::make_unique<FakeOwner>(h, events, "management");
    };
    env.windows.channelInputWindow = [this](WindowHost& h) {
      return std::make_unique<FakeOwner>(h, events, "channel-input");
    };
    return env;
  }

  // Makes the delegate (the menus set up) and runs its launch.
  void launch() {
    delegate = std::make_unique<AppDelegate>(menu, environment());
    delegate->applicationDidFinishLaunching();
    // Runs what the launch queued on the manual executor, so that its effects are visible when
    // this returns.
    main.runPending();
  }
  // Launches into a playing session (first run done, the connection window closed).
  void launchPlaying() {
    // Must come before launch(), so that the flag is already in the test's store when the delegate
    // starts.
    UDSetBool(true, "EasySettingIsDone");
    launch();
    delegate->connectionWindowController()->close();
    main.runPending();
    // A failed ASSERT returns only from this function, not from the test that called it.
    ASSERT_TRUE(delegate->connected());
  }

  // Set up before any member reads settings or makes a widget.
  struct Setting {
    explicit Setting(const test::TempDir& dir)
        : store(std::make_unique<foundation::SettingsStore>(dir.path() / "settings.json")) {
      // The order matters: the Qt application must exist before any widget, and the store must be
      // installed before the area code is written, since that write goes to the installed store.
      test::qtApplication();
      app::setUserDefaultsStore(store.get());
      UDSetInteger(23, "UDKeyForAreaCode");
      foundation::Bundle::setMainFolder(dir.path() / "bundle");
    }
    ~Setting() {
      // The global pointer is cleared in the body, before the store member is freed.
      app::setUserDefaultsStore(nullptr);
      foundation::Bundle::setMainFolder({});
    }
    std::unique_ptr<foundation::SettingsStore> store;
  };

  // Declaration order is setup order, and teardown runs in reverse. The directory comes before the
  // settings file inside it, the clock before the executor that uses it, and the log before the
  // presenter and model that refer to it.
  test::TempDir dir;
  Setting setting{dir};
  foundation::SettingsStore* store = setting.store.get();
  sync::TestClock clock;
  sync::ClockOverride clockOverride{clock};
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  Events events;
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>(events);
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>(events);
  MainMenu menu;
  std::unique_ptr<AppDelegate> delegate;
  FakeMain* mainWindow = nullptr;
};

}  // namespace zeph::ui::fakes
