/*
 * Checks the connection window, its mode and reconnecting panes and the page with the tuner list,
 * without a real tuner, helper or display timing. The fixture replaces the callbacks of the shared
 * connection environment with ones that read or count in its own members. Tests then drive the
 * widgets by session states, posted device lists and button clicks. Time passes only when a test
 * advances the manual executor or its clock, so animation steps and the delayed close can be
 * checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BaseConnectionViewController.h"
#include "ConnectionEnvironment.h"
#include "ConnectionViewController.h"
#include "ConnectionWindowController.h"
#include "ReConnectionViewController.h"
#include "SelectConnectionViewController.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "platform/log/log.h"
#include "platform/machine/machine_info.h"
#include "platform/sync/clock.h"
#include "qt_application.h"
#include "ui_ConnectionViewController.h"
#include "ui_ReConnectionViewController.h"
#include "ui_SelectConnectionViewController.h"
#include "zeph_test.h"

namespace zeph::ui {
namespace {

using app::ConnectionEstablishSession;
using app::TunerDevice;
using foundation::Dictionary;
using foundation::Value;

// Frames are pictures of distinct widths: "nl_fl_7_data_mac_reverse" is 7 pixels wide.
int frameNumber(const QString& name) {
  // The number is the part after "fl": "520_fl_05_data_mac" splits into "520", "fl", "05", "data",
  // "mac" and gives 5. A name without that part, such as "nl_earth", gives 0.
  const QStringList parts = name.split('_');
  const qsizetype at = parts.indexOf("fl");
  return at >= 0 && at + 1 < parts.size() ? parts[at + 1].toInt() : 0;
}

// Settings in a temporary store, an empty resource folder (texts show their keys), a manual main
// executor on a test clock and an environment of the test's own.
class ConnectionTest : public ::testing::Test {
 protected:
  // The application object comes first because widgets cannot be built without it. The settings
  // store is installed before a test builds a pane, as panes read and write the user defaults.
  void SetUp() override {
    test::qtApplication();
    foundation::Bundle::setMainFolder(dir_ / "bundle");
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    app::setUserDefaultsStore(store_.get());
    ConnectionEnvironment& env = connectionEnvironment();
    // The environment is shared by the whole process, so a copy is kept for TearDown() to put
    // back; the callbacks set below capture this fixture and must not outlive it.
    saved_ = env;
    env.session = [this]() -> ConnectionEstablishSession& { return session_; };
    env.serverReady = [this] { return serverReady_; };
    env.hasBeenDonePairing = [this] { return paired_; };
    env.pairedTunerUDN = [this] { return pairedUdn_; };
    env.connectedTunerRemotable = [this] { return remotable_; };
    // The prefix makes it visible in the table whether a model name went through this callback or
    // was shown raw.
    env.shownNameFromModelName = [](const std::string& m) {
      return std::optional<std::string>("shown " + m);
    };
    env.selectTuner = [this](const TunerDevice& d) { selected_.push_back(d.serialNumber()); };
    env.viaTunnel = [] { return false; };
    env.stopModel = [this] { ++stops_; };
    env.bundleName = [] { return std::string("Zeph Mobile"); };
    env.isNoteType = [] { return true; };
    env.platformSerialNumber = [] { return std::optional<std::string>("MACHINE-1"); };
    // A name in missing_ gives a null pixmap, as for an absent resource. Other names give a
    // picture as wide as their frame number, but at least 1 pixel, since a width of 0 would be a
    // null pixmap too.
    env.image = [this](const std::string& name) {
      if (missing_.count(name)) return QPixmap();
      QPixmap p(std::max(1, frameNumber(QString::fromStdString(name))), 1);
      p.fill(Qt::red);
      return p;
    };
    env.quit = [this] { ++quits_; };
  }
  void TearDown() override {
    connectionEnvironment() = saved_;
    // The user defaults hold a bare pointer to store_, which is destroyed with the fixture, so the
    // pointer is cleared first.
    app::setUserDefaultsStore(nullptr);
    foundation::Bundle::setMainFolder({});
  }

  test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
  ConnectionEnvironment saved_;
  // The order of these members matters: the session refers to center_, and the clock override and
  // the executor refer to clock_, so what is referred to is built first and destroyed last.
  foundation::NotificationCenter center_;
  ConnectionEstablishSession session_{center_};
  sync::TestClock clock_;
  sync::ClockOverride clockOverride_{clock_};
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scopedMain_{main_};
  bool serverReady_ = false, paired_ = true, remotable_ = false;
  std::optional<std::string> pairedUdn_;
  std::set<std::string> missing_;
  std::vector<std::string> selected_;
  int stops_ = 0, quits_ = 0;
};

TEST(ConnectionWindowGeometry, FramesFromTheBottomLeftOnThePrimaryScreen) {
  struct Case {
    QSize screen;
    QSize layout;
    QPoint topLeft;
  };
  // Horizontally the window is centred: (1920 - 560) / 2 = 680. Vertically it sits above the
  // centre by a tenth of the screen height: (1080 - 360) / 2 - 108 = 252, and (1080 - 452) / 2 -
  // 108 = 206. An empty screen leaves minus half the layout's size.
  const Case cases[] = {{{0, 0}, {560, 360}, {-280, -180}},
                        {{0, 0}, {804, 452}, {-402, -226}},
                        {{1920, 1080}, {560, 360}, {680, 252}},
                        {{1920, 1080}, {804, 452}, {558, 206}}};
  for (const Case& c : cases) {
    const QRect r =
        ConnectionWindowController::layoutFrame(c.screen, c.layout.width(), c.layout.height());
    EXPECT_EQ(r.topLeft(), c.topLeft) << c.screen.width() << " " << c.layout.width();
    EXPECT_EQ(r.size(), c.layout);
  }
}

TEST_F(ConnectionTest, ModePaneOnlyWhenPairedUnchosenAndRemotable) {
  struct Case {
    const char* name;
    bool paired, remotable;
    const char* key;  // a mode key stored YES
    bool modePane;
  };
  // The first row meets every condition; each later row breaks exactly one, so a failure names the
  // condition that was lost.
  const Case cases[] = {{"paired, no key, remotable", true, true, nullptr, true},
                        {"not paired", false, true, nullptr, false},
                        {"not remotable", true, false, nullptr, false},
                        {"LocalMode", true, true, "LocalMode", false},
                        {"viaTunnel", true, true, "viaTunnel", false},
                        {"RemoteReservation", true, true, "RemoteReservation", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store lives through all the rows, so the keys of the row before are removed first.
    for (const char* k : {"LocalMode", "viaTunnel", "RemoteReservation"}) UDRemoveObject(k);
    if (c.key) UDSetBool(true, c.key);
    paired_ = c.paired;
    remotable_ = c.remotable;
    ConnectionWindowController window;
    // Exactly one of the two panes exists, and the title bar and the window size go with it.
    EXPECT_EQ(window.selectViewController() != nullptr, c.modePane);
    EXPECT_EQ(window.connectionViewController() != nullptr, !c.modePane);
    const Qt::WindowFlags f = window.window()->windowFlags();
    EXPECT_EQ(f.testFlag(Qt::WindowTitleHint), c.modePane);
    EXPECT_EQ(f.testFlag(Qt::FramelessWindowHint), !c.modePane);
    EXPECT_FALSE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window.window()->size(), c.modePane ? QSize(560, 360) : QSize(804, 452));
  }
}

TEST_F(ConnectionTest, EachModeButtonStoresTheKeysAndShowsTheReconnectingPane) {
  struct Case {
    const char* button;
    bool local, tunnel, reservation;
  };
  const Case cases[] = {{"homeModeButton", true, false, false},
                        {"remoteModeButton", false, true, false},
                        {"remoteReservationModeButton", false, true, true}};
  // Together with the keys removed in the loop, this makes the window open with the mode pane,
  // whose buttons are to be clicked.
  paired_ = remotable_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    for (const char* k : {"LocalMode", "viaTunnel", "RemoteReservation"}) UDRemoveObject(k);
    ConnectionWindowController window;
    ASSERT_NE(window.selectViewController(), nullptr);
    auto* button = window.window()->findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    button->click();
    // No event loop runs in the test, so the postponed deletion of the clicked pane is delivered
    // by hand before the window is examined.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Stored and synchronised: a second reader of the file sees them.
    foundation::SettingsStore reread(dir_ / "settings.json");
    EXPECT_EQ(reread.object("LocalMode"), Value(c.local));
    EXPECT_EQ(reread.object("viaTunnel"), Value(c.tunnel));
    EXPECT_EQ(reread.object("RemoteReservation"), Value(c.reservation));
    EXPECT_EQ(window.selectViewController(), nullptr);
    ASSERT_NE(window.connectionViewController(), nullptr);
    EXPECT_EQ(window.window()->size(), QSize(804, 452));
    EXPECT_TRUE(window.window()->windowFlags().testFlag(Qt::FramelessWindowHint));
  }
}

TEST_F(ConnectionTest, StatusTextFollowsTheSessionStateAndError) {
  struct Case {
    int32_t state;
    int64_t code;
    bool paired, serverReady, pairedInMV520;
    QString text;
    bool failed;  // the animation stops
  };
  // State 6 is the one whose text depends on the error code. For code 2 a paired machine takes the
  // MV520 text from the stored pairing flag, an unpaired one from serverReady. The last column is
  // separate from the text: codes 2 and 9 can both show "CN-EM-014", yet only code 2 stops the
  // animation.
  const Case cases[] = {
      {0, 0, true, false, false, "FindingNollet", false},
      {1, 0, true, false, false, "FindingNollet", false},
      {2, 0, true, false, false, "FoundNollet", false},
      {4, 0, true, false, false, "FoundNollet", false},
      {3, 0, true, false, false, "CN-IM-002", false},
      {5, 0, true, false, false, "NolletConnectedMessage", false},
      {6, 2, true, false, false, "CN-EM-014", true},
      {6, 2, true, false, true, "CN-EM-014_MV520", true},
      {6, 2, false, true, false, "CN-EM-014_MV520", true},
      {6, 2, false, false, false, "CN-EM-014", true},
      {6, 3, true, false, false, "CN-EM-012", false},
      {6, 4, true, false, false, "UserConfirmationResetText", false},
      {6, 5, true, false, false, "CN-EM-010", true},
      {6, 6, true, false, false, "CN-EM-010", true},
      {6, 7, true, false, false, "CN-EM-22", true},
      {6, 8, true, false, false, "CN-EM-005", true},
      {6, 9, true, false, false, "CN-EM-014", false},
      {6, 0, true, false, false, "CN-EM-014", false},  // failed without an error
      {7, 0, true, false, false, "CN-EM-014", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << "/" << c.code << " paired " << c.paired
                                    << " ready " << c.serverReady);
    paired_ = c.paired;
    serverReady_ = c.serverReady;
    UDSetBool(c.pairedInMV520, "UDKeyForPairedInLocalMV520");
    // Puts the shared session back to a running search, so that the new pane does not start from
    // the final state of the row before.
    session_.setState(1, 0);
    ReConnectionViewController pane;
    // The state changes on another thread; the pane shows it on the GUI thread.
    std::thread([&] { session_.setState(c.state, c.code); }).join();
    // The change made on the other thread waits in the main executor; without this call the pane
    // would still show its earlier text.
    main_.runPending();
    EXPECT_EQ(pane.ui().messageField->text(), c.text);
    EXPECT_EQ(pane.connectionState(), c.failed ? 0 : 1);
    if (c.failed) {
      // A failure only sets the connection state to 0. The step already armed has to fall due, 100
      // ms later, before the animation is really stopped and no timer is left.
      clock_.advance(std::chrono::milliseconds(100));
      main_.runPending();
      EXPECT_FALSE(pane.animating());
      EXPECT_EQ(main_.timerCount(), 0u);
    }
  }
}

TEST_F(ConnectionTest, AnimationStepsEveryTenthOfASecondAndWraps) {
  serverReady_ = false;
  session_.setState(1, 0);
  ReConnectionViewController pane;
  QLabel* view = pane.ui().animationImageView;
  // The set-up shows frame index 1 ("2") at once, then one frame each 0.1 s, wrapping at 11.
  std::vector<int> shown{view->pixmap().width()};
  // Twelve steps from frame 2 pass 3 to 11 (nine steps), wrap to 1 and end at 3, so the wrap and
  // the frames after it are both covered.
  for (int i = 0; i < 12; ++i) {
    main_.advance(std::chrono::milliseconds(100));
    shown.push_back(view->pixmap().width());
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2, 3}));
  // Nothing steps sooner than 0.1 s.
  main_.advance(std::chrono::milliseconds(99));
  EXPECT_EQ(view->pixmap().width(), 3);

  // A longer list mid-run: the index goes on and wraps at 13.
  pane.setAnimationImages(BaseConnectionViewController::framesNamed("520_fl_%02u_data_mac", 13));
  // 99 ms of the current step have already passed, so the first advance below makes one step only,
  // from frame 3 to frame 4. The new list does not restart the sequence.
  shown.clear();
  for (int i = 0; i < 12; ++i) {
    main_.advance(std::chrono::milliseconds(100));
    shown.push_back(view->pixmap().width());
  }
  EXPECT_EQ(shown, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 2}));
}

TEST_F(ConnectionTest, MissingFramesAreSkippedAndNoFrameStopsTheAnimation) {
  // The frames of the normal animation are the ones whose names end in "_reverse"; two of the
  // eleven are taken away here.
  missing_ = {"nl_fl_3_data_mac_reverse", "nl_fl_7_data_mac_reverse"};
  session_.setState(1, 0);
  {
    ReConnectionViewController pane;
    // 11 - 2 = 9: missing pictures are left out of the list and not kept as blanks, so the nine
    // steps below meet every remaining frame once.
    EXPECT_EQ(pane.frameCount(), 9u);
    std::set<int> seen;
    for (int i = 0; i < 9; ++i) {
      main_.advance(std::chrono::milliseconds(100));
      seen.insert(pane.ui().animationImageView->pixmap().width());
    }
    EXPECT_EQ(seen, (std::set<int>{1, 2, 4, 5, 6, 8, 9, 10, 11}));
  }
  // The first pane has gone with its block, so the timer count below speaks for the second pane
  // alone. With all eleven names missing, that pane gets an empty list.
  for (int i = 1; i <= 11; ++i) missing_.insert("nl_fl_" + std::to_string(i) + "_data_mac_reverse");
  ReConnectionViewController pane;
  EXPECT_EQ(pane.frameCount(), 0u);
  EXPECT_TRUE(pane.ui().animationImageView->pixmap().isNull());
  EXPECT_EQ(main_.timerCount(), 0u);  // no step armed
  main_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(pane.ui().animationImageView->pixmap().isNull());
}

// The UDN is derived from the serial number, so two calls with the same model and serial give
// devices equal in every field but distinct as objects.
std::shared_ptr<TunerDevice> device(const std::string& model, const std::string& serial,
                                    const std::string& friendly = "friend") {
  return std::make_shared<TunerDevice>(model, serial, "udn-" + serial, "en0", friendly);
}

// Posts to the default notification center, not to the fixture's center_, which serves the
// session. "add" tells whether the listed devices have appeared or gone.
void post(const std::vector<std::shared_ptr<TunerDevice>>& devices, bool add) {
  foundation::Array list;
  for (const auto& d : devices) list.push_back(Value::fromObject(d));
  foundation::NotificationCenter::defaultCenter().post(
      TunerDeviceListChangedNotification, {}, Dictionary{{"add", add}, {"deviceList", list}});
}

TEST_F(ConnectionTest, TunerListKeepsItsOrderAndTheSelectedDevice) {
  serverReady_ = false;
  session_.setState(1, 0);
  ConnectionViewController page;
  // Joins the two columns of each row as "model|name", so that order and content are compared in
  // one step.
  auto rows = [&] {
    std::vector<std::string> out;
    auto& m = page.tableModel();
    for (int r = 0; r < m.rowCount(); ++r)
      out.push_back(m.data(m.index(r, 0), Qt::DisplayRole).toString().toStdString() + "|" +
                    m.data(m.index(r, 1), Qt::DisplayRole).toString().toStdString());
    return out;
  };
  auto selectedRow = [&] {
    const auto s = page.ui().tunerTableView->selectionModel()->selectedRows();
    return s.isEmpty() ? -1 : s.front().row();
  };
  EXPECT_FALSE(page.ui().selectTunerButton->isEnabled());
  // twin repeats the fields of b2 in another object, to tell identity from equality. orb has a
  // friendly name of its own, which the table should show in place of its serial number.
  const auto b2 = device("KVL-B", "2"), b1 = device("KVL-B", "1"), a = device("KVL-A", "9"),
             twin = device("KVL-B", "2"), orb = device("KVL-NWX-ORB", "5", "Living room");
  // Posted from threads, one at a time: the page takes each on the GUI thread.
  std::thread([&] { post({b2, b1}, true); }).join();
  // Until the executor runs, a list posted from another thread has not reached the page.
  main_.runPending();
  // b2 was posted before b1, but serial 1 sorts before serial 2, so row 1 is b2.
  EXPECT_EQ(rows(), (std::vector<std::string>{"shown KVL-B|1", "shown KVL-B|2"}));
  page.ui().tunerTableView->selectRow(1);  // b2
  EXPECT_TRUE(page.ui().selectTunerButton->isEnabled());
  std::thread([&] { post({a, twin, orb}, true); }).join();
  main_.runPending();
  // Model, then serial; equal fields stay two rows; the friendly name for the network model.
  EXPECT_EQ(rows(), (std::vector<std::string>{"shown KVL-A|9", "shown KVL-B|1", "shown KVL-B|2",
                                              "shown KVL-B|2", "shown KVL-NWX-ORB|Living room"}));
  // The same object is selected at its new row.
  ASSERT_GE(selectedRow(), 0);
  // devices() is in the order of the rows, so the selected row can be used as its index. Comparing
  // the shared pointers proves that it is b2 and not its twin.
  EXPECT_EQ(page.devices()[static_cast<size_t>(selectedRow())], b2);
  // Removal goes by identity: removing the twin keeps b2 selected.
  post({twin}, false);
  // Posted on the main thread, the removal takes effect at once, with no runPending() in between.
  // Five devices less the twin leave four.
  EXPECT_EQ(page.devices().size(), 4u);
  EXPECT_EQ(page.devices()[static_cast<size_t>(selectedRow())], b2);
  post({b2}, false);
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_FALSE(page.ui().selectTunerButton->isEnabled());

  // With twin and b2 gone, the rows are a, b1 and orb, so row 0 is a, whose serial number is "9".
  page.ui().tunerTableView->selectRow(0);
  page.ui().selectTunerButton->click();
  EXPECT_EQ(selected_, std::vector<std::string>{"9"});
  // Once a tuner is chosen, the table is disabled and its selection cleared, so no second choice
  // can be made from it.
  EXPECT_FALSE(page.ui().tunerTableView->isEnabled());
  EXPECT_EQ(selectedRow(), -1);

  // The search ended: with devices nothing changes.
  session_.setState(7, 0);
  EXPECT_TRUE(page.ui().terminateButton->isHidden());
  EXPECT_EQ(stops_, 0);
}

TEST_F(ConnectionTest, SearchFinishedWithoutDevicesOffersToQuit) {
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    serverReady_ = ready;
    // The loop uses one fixture for both rounds, so the counters are reset to let each round
    // expect exactly one stop and one quit.
    stops_ = quits_ = 0;
    session_.setState(1, 0);
    ConnectionViewController page;
    page.show();
    // The tuner table is on view only while the helper is not ready; with it ready there is
    // nothing for the user to choose.
    EXPECT_EQ(page.ui().tunerTableView->isHidden(), ready);
    EXPECT_EQ(page.ui().titleField->text(), "NolletProcessingConnection");
    session_.setState(7, 0);
    EXPECT_EQ(page.ui().messageField->text(),
              QString("\n\n\n") + (ready ? "CN-EM-014_MV520" : "CN-EM-014"));
    EXPECT_FALSE(page.ui().terminateButton->isHidden());
    EXPECT_TRUE(page.ui().shapeOfMacView->isHidden());
    // Having found no device, the page stops the model by itself; quitting is left to the button.
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(page.ui().titleField->text(), "NolletFailed");
    page.ui().terminateButton->click();
    EXPECT_EQ(quits_, 1);
  }
}

TEST_F(ConnectionTest, HelperReadyPicksTheMachinesOwnStick) {
  serverReady_ = true;
  session_.setState(1, 0);
  ConnectionViewController page;
  EXPECT_EQ(page.ui().messageField->text(), "ConnectingTuner");
  // Thirteen frames show that the longer "520" series is in use; the normal one has eleven.
  EXPECT_EQ(page.frameCount(), 13u);
  // Both sticks are of the same model, so only the serial number given by platformSerialNumber,
  // "MACHINE-1", can decide. It is picked without a click, and the list stays empty.
  post({device("KVL-B", "OTHER"), device("KVL-B", "MACHINE-1")}, true);
  EXPECT_EQ(selected_, std::vector<std::string>{"MACHINE-1"});
  EXPECT_TRUE(page.devices().empty());
}

TEST_F(ConnectionTest, ConnectedPageFinishesAndTheWindowClosesTwoSecondsLater) {
  // The two local types count the calls that the window and the page make to their owners.
  struct Host : WindowHost {
    void windowWillClose(QWidget*) override { ++closed; }
    int closed = 0;
  } host;
  struct Wizard : FinishingDelegate {
    void viewControllerDidFinish(FinishingViewController*) override { ++finished; }
    int finished = 0;
  } wizard;
  session_.setState(1, 0);
  // The page and the window share the fixture's session: one change to state 5 both ends the page
  // and starts the window's delay.
  ConnectionViewController page;
  page.setDelegate(&wizard);
  ConnectionWindowController window(&host);
  window.window()->show();
  // A close that is not the application's own (the window manager's) is ignored.
  EXPECT_FALSE(window.window()->close());
  EXPECT_TRUE(window.window()->isVisible());
  EXPECT_EQ(host.closed, 0);

  std::thread([&] { session_.setState(5, 0); }).join();
  main_.runPending();
  EXPECT_EQ(wizard.finished, 1);
  // 1999 ms and then 1 ms more pin the delay to exactly 2000 ms.
  main_.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(host.closed, 0);
  EXPECT_TRUE(window.window()->isVisible());
  main_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.closed, 1);
  EXPECT_FALSE(window.window()->isVisible());
}

// The machine's serial number, read from DMI as the process reads it, picks the stick but goes
// into no log line and no setting.
TEST_F(ConnectionTest, MachineSerialIsComparedOnly) {
  // The value is unlike any other text in the test, so finding it in the log or the settings can
  // only mean that the serial number was written there.
  const std::string serial = "DMI-SERIAL-4711";
  std::filesystem::create_directories(dir_ / "sys/class/dmi/id");
  std::filesystem::create_directories(dir_ / "etc");
  { std::ofstream(dir_ / "sys/class/dmi/id/product_serial") << serial << "\n"; }
  machine::MachineInfo::setRoots(dir_ / "sys", dir_ / "etc");
  // Replaces the fixture's fixed "MACHINE-1" by the default callback, which then reads the file
  // just written under the temporary roots.
  connectionEnvironment().platformSerialNumber =
      defaultConnectionEnvironment().platformSerialNumber;
  // Installed at debug level before the page is built, so that the lines logged during the choice
  // are captured as well.
  log::CaptureSink log(log::Level::Debug);
  serverReady_ = true;
  session_.setState(1, 0);
  {
    ConnectionViewController page;
    post({device("KVL-B", "OTHER"), device("KVL-B", serial)}, true);
  }
  // TearDown() does not restore the machine roots, so they are reset here, before the checks.
  machine::MachineInfo::setRoots({}, {});
  // The match also shows that the line break at the end of the file is not part of the serial
  // number that is read.
  EXPECT_EQ(selected_, std::vector<std::string>{serial});
  EXPECT_FALSE(log.contains(serial));
  UDSetBool(true, "EasySettingIsDone");  // so that the settings file is written
  store_->synchronize();
  EXPECT_EQ(test::read_text(dir_ / "settings.json").find(serial), std::string::npos);
}

}  // namespace
}  // namespace zeph::ui
