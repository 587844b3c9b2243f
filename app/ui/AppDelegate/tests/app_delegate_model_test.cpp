// The application delegate over the real model and the whole native stack, on a simulated stick
// in this process with two generated stations, on Qt's offscreen platform with the stand-in
// windows, settings and data of the test's own:
// - the first run: the wizard's window, a scan, the wizard finished, the main window; which
//   menus and items show and are enabled at first run, while connecting and while playing; the
//   channel menu lists the scanned checked channels, its marks follow the selections, the next
//   channel item moves them; with no checked channel "NO_ITEMS" and next and previous disabled;
//   a later session's connection window closes itself once connected;
// - system sleep (login1 on a private bus) during a recording ends the recording, which the
//   library then lists, and the application quits with status 0;
// - in the application's main window with its player, captions chosen in the setting menu (and by
//   the pages' bridge) show over the picture of a captioned station sent at the multiplex's rate,
//   and go when set to none.
#include <systemd/sd-bus.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/USBManager.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/MainWindow/MainWindowController.h"
#include "app/ui/NextKorvelTV/ControlBridgeModel.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "delegate_fakes.h"
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"
#include "platform/foundation/localizer.h"
#include "private_bus.h"
#include "tools/testsupport/heard_sound.h"
#include "tools/testsupport/simulated_stick.h"
#include "tools/testsupport/station_builder.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace zeph::ui {
namespace {

using namespace std::chrono_literals;
using app::ChannelPtr;
using fakes::Events;

constexpr int kCaptionedSeconds = 60;

test::StationSpec station(uint32_t hz, uint16_t ts, uint16_t sid, const char* name,
                          const char* colour) {
  test::StationSpec s;
  s.frequency = hz;
  s.transportStreamId = ts;
  s.serviceId = sid;
  s.serviceName = name;
  s.colour = colour;
  s.seconds = 8;
  s.events = {{0x100, {2026, 12, 15, 10, 0, 0}, {1, 0, 0}, "ニュース", "今日の出来事"}};
  return s;
}

// One process per test: the model's singletons are made here, after the folders are set.
class RealModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("ffmpeg");
    test::useOwnFolders(dir.path());
    test::qtApplication();
    loop = std::make_unique<QtMainLoop>();
    app::setAlertPresenter(presenter);
    UDSetInteger(23, app::keys::UDKeyForAreaCode);
    sim = test::plugInStations({station(521142857, 32736, 1024, "ゼフ総合", "red"),
                                station(557142857, 32744, 1032, "ゼフ教育", "blue")},
                               bitRate);
    ASSERT_TRUE(sim);
    // The process's bridge on a free port, over the simulated stick.
    ASSERT_TRUE(test::useSimulatedStick([this](const zeph::audio::PcmFormat& format) {
      return std::make_unique<test::HeardSink>(format, &heard);
    }));
  }
  void TearDown() override {
    if (delegate && !delegate->willTerminate()) delegate->terminate();
    delegate.reset();
    pumpFor(100ms);
    app::Control::sharedInstance()->stop();
    app::setAlertPresenter(nullptr);
    if (sim) sim->unplug();
  }

  AppDelegate::Environment environment(std::shared_ptr<foundation::Bus> system = nullptr) {
    AppDelegate::Environment env;
    const auto none = foundation::Bus::open(foundation::BusKind::Session, "unix:path=/none");
    env.systemBus = system ? system : none;
    env.sessionBus = none;
    env.autostartFolder = dir.path() / "autostart";
    env.webSocketPort = uint16_t{0};
    env.exitApplication = [this](int status) { events.add("exit " + std::to_string(status)); };
    return env;
  }

  template <class P>
  bool pumpUntil(P predicate, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void pumpFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }
  static QWidget* window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
  }
  // Which of these items show ('1') and are enabled ('e').
  std::string state(const std::vector<std::pair<int, int>>& items) {
    std::string out;
    for (const auto& [m, i] : items) {
      QAction* a = i < 0 ? menu.mainItem(m) : menu.item(m, i);
      out += !a ? '-' : !a->isVisible() ? '0' : a->isEnabled() ? 'e' : '1';
    }
    return out;
  }
  std::vector<std::string> titles(QMenu* m) {
    std::vector<std::string> out;
    for (QAction* a : m->actions()) out.push_back(a->text().toStdString());
    return out;
  }
  bool connect() {
    auto& session = app::ConnectionEstablishSession::sharedInstance();
    if (!session.start()) return false;
    return pumpUntil(
        [&] { return session.state.get() == app::ConnectionEstablishSession::kStateConnected; });
  }
  bool scan() {
    struct ScanEnd : app::ScanDelegate {
      std::atomic<bool> finished{false};
      void scanBegan(const foundation::Dictionary&) override {}
      void scanScanning(const foundation::Dictionary&) override {}
      void scanFinished(const foundation::Dictionary&) override { finished = true; }
    };
    auto end = std::make_shared<ScanEnd>();
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.post(ChannelScanWillStartNotification);
    if (app::Control::sharedInstance()->channelScanController()->startScanWithDelegate(end, 1,
                                                                                       23) != 0)
      return false;
    if (!pumpUntil([&] { return end->finished.load(); }, 60s)) return false;
    center.post(ChannelScanDidEndNotification, {}, {{ChannelScanIsFinishedKey, true}});
    pumpFor(100ms);
    return true;
  }
  bool selected(const ChannelPtr& c) {
    const auto current = app::Control::sharedInstance()->channelList().currentChannel();
    return current && *current == *c;
  }

  test::TempDir dir;
  uint64_t bitRate = 0;  // the simulated stick's, as SetUp makes it (0: as fast as it is read)
  Events events;
  std::shared_ptr<fakes::RecordingPresenter> presenter =
      std::make_shared<fakes::RecordingPresenter>(events);
  std::unique_ptr<QtMainLoop> loop;
  std::shared_ptr<tunersim::TunerSim> sim;
  test::HeardSound heard{nullptr, 0};
  std::unique_ptr<MainMenu> menuOwner = [] {
    test::qtApplication();
    return std::make_unique<MainMenu>();
  }();
  MainMenu& menu = *menuOwner;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(RealModel, FirstRunToPlayingMenusFollowTheSessionTheScanAndTheSelections) {
  // Main menus (-1) and items: 2/100, 2/10, 4, 4/100, 4/101, 5, 5/100, 5/800, 6, 6/405, 7/100,
  // 7/10, 8/100.
  const std::vector<std::pair<int, int>> items = {{2, 100}, {2, 10},  {4, -1},  {4, 100}, {4, 101},
                                                  {5, -1},  {5, 100}, {5, 800}, {6, -1},  {6, 405},
                                                  {7, 100}, {7, 10},  {8, 100}};
  delegate = std::make_unique<AppDelegate>(menu, environment());
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([] { return window("easy-setting-window"); }));
  EXPECT_EQ(state(items), "000ee0ee0100e") << "first run";

  // The wizard's work: the connection and a terrestrial scan of the area.
  ASSERT_TRUE(connect());
  ASSERT_TRUE(scan());
  QWidget* wizard = window("easy-setting-window");
  ASSERT_TRUE(wizard);
  QTest::mouseClick(wizard->findChild<QPushButton*>("done"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([] { return window("main-window"); }));
  EXPECT_TRUE(UDBool(app::keys::EasySettingIsDone));
  EXPECT_TRUE(delegate->connected());
  EXPECT_EQ(state(items), "eeeeeeeee1eee") << "playing";

  // The channel menu lists the checked terrestrial channels as scanned.
  auto& list = app::Control::sharedInstance()->channelList();
  const app::ChannelArray checked = list.checkedChannelListTR();
  ASSERT_EQ(checked.size(), 2u);
  std::vector<std::string> expected;
  for (const auto& c : checked)
    expected.push_back(c->displayServiceName().value_or("") + " (" + c->displayChannel() + ")");
  QMenu* tr = menu.submenu(MainMenu::kChannelMenu, 0);
  EXPECT_EQ(titles(tr), expected);
  const std::vector<std::string> noItems = {foundation::localizedString("NO_ITEMS")};
  EXPECT_EQ(titles(menu.submenu(MainMenu::kChannelMenu, 1)), noItems);

  // Selections move the marks: the second channel from its item, then the next one.
  tr->actions()[1]->trigger();
  ASSERT_TRUE(pumpUntil([&] {
    return selected(checked[1]) && tr->actions()[1]->isChecked() && !tr->actions()[0]->isChecked();
  }));
  EXPECT_TRUE(menu.item(MainMenu::kChannelMenu, 0)->isChecked());
  menu.item(MainMenu::kChannelMenu, 100)->trigger();
  ASSERT_TRUE(pumpUntil([&] {
    return selected(checked[0]) && tr->actions()[0]->isChecked() && !tr->actions()[1]->isChecked();
  }));

  // No checked channel: "NO_ITEMS", next and previous disabled.
  const auto all = list.channels();
  ASSERT_TRUE(all);
  for (const auto& c : *all) c->setChecked(false);
  delegate->setupChannelMenu();
  EXPECT_EQ(titles(tr), noItems);
  EXPECT_FALSE(menu.item(MainMenu::kChannelMenu, 100)->isEnabled());
  EXPECT_FALSE(menu.item(MainMenu::kChannelMenu, 101)->isEnabled());
  for (const auto& c : *all) c->setChecked(true);
  delegate->setupChannelMenu();

  // A later session: the connection window, connecting, then the main window of itself.
  delegate->stop();
  delegate->start();
  ASSERT_TRUE(pumpUntil([] { return window("connection-window"); }));
  EXPECT_EQ(state(items), "000eeee00100e") << "connecting";
  ASSERT_TRUE(pumpUntil([] { return window("main-window"); }));
  EXPECT_FALSE(window("connection-window"));
  EXPECT_EQ(state(items), "eeeeeeeee1eee") << "playing again";
  EXPECT_TRUE(events.all.empty()) << events.all.front();  // no alert
}

TEST_F(RealModel, SleepDuringARecordingEndsItTheLibraryListsItAndTheApplicationQuits) {
  ZEPH_REQUIRE_TOOL("dbus-daemon");
  test::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(bus.startTemplate("logind", "org.freedesktop.login1"));
  auto system = foundation::Bus::open(foundation::BusKind::System, bus.address());
  // The stations' time: the present programme runs until 11:00.
  app::ScopedModelNow now(1797297600.0);  // 2026-12-15 10:20 Japan time
  UDSetBool(true, app::keys::EasySettingIsDone);
  delegate = std::make_unique<AppDelegate>(menu, environment(system));
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([] { return window("connection-window"); }));
  ASSERT_TRUE(pumpUntil([] { return window("main-window"); }));
  ASSERT_TRUE(scan());
  auto control = app::Control::sharedInstance();
  const app::ChannelArray checked = control->channelList().checkedChannelListTR();
  ASSERT_FALSE(checked.empty());
  delegate->mainWindowController()->selectChannel(checked[0], true);
  ASSERT_EQ(control->directRecordController()->startRecording(false), 0);
  ASSERT_TRUE(pumpUntil([&] { return delegate->model()->isRecording(); }));
  pumpFor(3s);

  system->perform([&](sd_bus* b) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(
        sd_bus_call_method(b, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                           "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b", 1),
        0);
    sd_bus_error_free(&error);
  });
  ASSERT_TRUE(pumpUntil([&] { return events.has("exit 0"); }));
  EXPECT_FALSE(delegate->model()->isRecording());
  EXPECT_EQ(events.only({"exit 0"}), std::vector<std::string>{"exit 0"});  // no refusal
  EXPECT_FALSE(delegate->active());
  EXPECT_FALSE(control->hasStarted());
  // A new session's library lists the ended recording, with its stream data.
  ASSERT_TRUE(connect());
  auto bridge = control->hollisPlayer();
  ASSERT_TRUE(bridge);
  bridge->setPlayerItem(std::make_shared<app::ChannelPlayerItem>(checked[0]));
  std::shared_ptr<const app::FileContentArray> contents;
  ASSERT_TRUE(pumpUntil([&] {
    auto library = control->fileContentLibrary();
    contents = library ? library->allFileContents() : nullptr;
    return contents && !contents->empty();
  }));
  ASSERT_EQ(contents->size(), 1u);
  EXPECT_GT(contents->front()->fileSize(), 0u);
}

// The station with a caption stream as a broadcast carries it (component tag 0x30): management
// data, then a statement that clears the screen and writes the text, each every half second.
std::filesystem::path captionedStation(const std::filesystem::path& dir,
                                       const std::filesystem::path& plain) {
  const auto es = dir / "captions.es", ts = dir / "captioned.ts";
  const std::string tsgen = (test::source_dir() / "tools/tsgen").string();
  const auto made = test::run(
      {"python3", "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import tsgen\n"
       "groups = [tsgen.caption_group(0x00, tsgen.caption_management([[0, 0, 'jpn']])),\n"
       "          tsgen.caption_group(0x01, tsgen.caption_statement(\n"
       "              [tsgen.caption_unit(b'\\x0c' + bytes(tsgen.arib_text(sys.argv[3])))]))]\n"
       "open(sys.argv[2], 'wb').write(b''.join(groups) * int(sys.argv[4]))\n",
       tsgen, es.string(), "字幕の表示です", std::to_string(kCaptionedSeconds)});
  EXPECT_EQ(made.status, 0) << made.err;
  const auto added = test::run({"python3", tsgen + "/add_captions.py", plain.string(), es.string(),
                                ts.string(), "--tag", "0x30"});
  EXPECT_EQ(added.status, 0) << added.err;
  return made.status == 0 && added.status == 0 ? ts : std::filesystem::path{};
}

// The first station long (its loop moves the captions' times back, which no broadcast does) and
// with captions, the stick sending at the multiplex's rate as a broadcast comes.
class CaptionedStation : public RealModel {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("python3");
    spec.seconds = kCaptionedSeconds;
    const auto plain = test::buildStation(spec);
    ASSERT_FALSE(plain.empty());
    captioned = captionedStation(dir.path(), plain);
    ASSERT_FALSE(captioned.empty());
    bitRate = spec.bitRate;
    RealModel::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sim->setStationFile(spec.frequency, captioned.string());
  }

  test::StationSpec spec = station(521142857, 32736, 1024, "ゼフ総合", "red");
  std::filesystem::path captioned;
};

// Pixels of drawn caption text in the view's picture: opaque and bright.
int captionPixels(QWidget* view) {
  const QImage image = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++count;
    }
  return count;
}

TEST_F(CaptionedStation, ChosenInTheSettingMenuTheyShowOverThePictureAndGoWhenSetToNone) {
  // The application's main window with its player, in place of the stand-in.
  registerMainWindow();
  struct Unregister {
    ~Unregister() { windowFactories().mainWindow = {}; }
  } unregister;
  UDSetBool(true, app::keys::EasySettingIsDone);
  delegate = std::make_unique<AppDelegate>(menu, environment());
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([] { return window("MainWindow"); }));
  ASSERT_TRUE(scan());
  auto control = app::Control::sharedInstance();
  const app::ChannelArray checked = control->channelList().checkedChannelListTR();
  const auto found = std::find_if(checked.begin(), checked.end(), [&](const ChannelPtr& c) {
    return c->serviceId() == spec.serviceId;
  });
  ASSERT_NE(found, checked.end());
  delegate->mainWindowController()->selectChannel(*found, true);
  QWidget* view = window("MainWindow")->findChild<QWidget*>("subtitleView");
  ASSERT_TRUE(view);
  // Captions are off by default: decoded but not shown.
  pumpFor(3s);
  EXPECT_FALSE(view->isVisible());

  QMenu* captions = menu.submenu(MainMenu::kSettingMenu, 803);
  ASSERT_TRUE(captions);
  auto choose = [&](int value) {
    QAction* item = MainMenu::itemWithTag(captions, value);
    ASSERT_TRUE(item);
    item->trigger();
  };
  auto shown = [&] { return view->isVisible() && captionPixels(view) > 50; };
  choose(1);
  EXPECT_EQ(UDInteger(app::keys::UDKeyForSubtitleSetting), 1);
  EXPECT_TRUE(pumpUntil(shown, 10s))
      << "visible " << view->isVisible() << ", caption pixels " << captionPixels(view);
  choose(0);
  EXPECT_TRUE(pumpUntil([&] { return !view->isVisible(); }, 5s));

  // The pages' request for the first language takes the same way.
  bridge::ControlBridgeModel pages(control, nullptr);
  EXPECT_EQ(pages.setSubtitleSetting(1), 0);
  EXPECT_TRUE(pumpUntil(shown, 10s))
      << "visible " << view->isVisible() << ", caption pixels " << captionPixels(view);
  EXPECT_EQ(pages.setSubtitleSetting(0), 0);
  EXPECT_TRUE(pumpUntil([&] { return !view->isVisible(); }, 5s));
}
}  // namespace
}  // namespace zeph::ui
