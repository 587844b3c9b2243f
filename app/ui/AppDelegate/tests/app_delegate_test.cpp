// The application delegate over fakes: the launch, the session's start and stop, the windows'
// closes, the quit and its refusal, the initialise action, the daily tick, the handlers of
// cautions, scans, sleep and the hand-over, and the menus' actions.
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/common/Model/Control/ControlNeighbours.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/ui/NextKorvelTV/WebSocketServerController.h"
#include "app/ui/NextKorvelTV/tests/halm_fakes.h"
#include "delegate_fakes.h"

namespace zeph::ui::fakes {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// ---- launch and session

TEST_F(DelegateFixture, LaunchRunsItsStepsInOrderAndShowsTheSessionWindowOnTheNextTurn) {
  // The keys are stored before the delegate exists, so the later isNull checks prove that the
  // launch removes them; unset keys would pass those checks by themselves.
  for (const char* key : {"LocalMode", "viaTunnel", "RemoteReservation"}) UDSetBool(true, key);
  delegate = std::make_unique<AppDelegate>(menu, environment());
  // Checked before applicationDidFinishLaunching, so the value has to come from the constructor.
  EXPECT_TRUE(UDBool("NSDisabledCharacterPaletteMenuItem"));
  delegate->applicationDidFinishLaunching();
  // The wizard's window waits for the loop's next turn.
  EXPECT_FALSE(events.has("make easy"));
  // The filter keeps the named entries in the order they were logged, so this compares their
  // sequence and ignores whatever else the launch logs.
  EXPECT_EQ(events.only({"loadCaptionFont", "setChannelList 23", "makeWebServices",
                         "hasCurrentEpgItem none"}),
            (std::vector<std::string>{"loadCaptionFont", "setChannelList 23", "makeWebServices",
                                      "hasCurrentEpgItem none"}));
  main.runPending();
  // "make connection" is in the filter but not in the expected list: with no first run recorded,
  // the session opens the wizard in place of the connection window.
  EXPECT_EQ(events.only({"make easy", "show easy", "make connection"}),
            (std::vector<std::string>{"make easy", "show easy"}));
  for (const char* key : {"LocalMode", "viaTunnel", "RemoteReservation"})
    EXPECT_TRUE(UDObject(key).isNull()) << key;
  // A session counts as active as soon as it has started, while connected stays false until the
  // main window is reached.
  EXPECT_TRUE(delegate->active());
  EXPECT_FALSE(delegate->connected());
}

// Which main menus and items show: at first run, while connecting and while playing.
TEST_F(DelegateFixture, MenusShowWhatEachStateOffers) {
  struct Item {
    int menu, item;  // item 0: the main menu itself
  };
  // The order of this list fixes the meaning of each position in the expected strings below.
  // Adding or moving an entry means changing all three strings.
  const std::vector<Item> items = {
      {1, 0},   {1, 100}, {1, 101}, {1, 102}, {2, 0}, {2, 100}, {2, 10}, {4, 0}, {4, 100}, {5, 0},
      {5, 100}, {5, 800}, {5, 805}, {6, 0},   {7, 0}, {7, 100}, {7, 10}, {8, 0}, {8, 100}};
  // Builds one character per entry, 1 for visible and 0 for hidden; an item that does not exist
  // also reads as 0. It reads each action's own flag, so an item can read 1 under a hidden main
  // menu, as menu 4 with its item 100 does at first run.
  auto shown = [&] {
    std::string out;
    for (const auto& i : items) {
      QAction* a = i.item ? menu.item(i.menu, i.item) : menu.mainItem(i.menu);
      out += a && a->isVisible() ? '1' : '0';
    }
    return out;
  };
  launch();  // first run
  // Read against the list, the zeros are items 100 and 10 of menu 2, main menus 4, 5 and 6, and
  // items 100 and 10 of menu 7.
  EXPECT_EQ(shown(), "1111100010111010011") << "first run";
  // Closing the wizard ends the first run and leads straight to the main window, with no
  // connection window between.
  delegate->easySettingWindowController()->close();
  main.runPending();  // the main window: playing
  EXPECT_EQ(shown(), "1111111111111111111") << "playing";
  delegate->stop();
  delegate->start();
  main.runPending();  // connecting after the first run
  // Unlike at first run, main menu 5 is visible here, but its items 800 and 805 are hidden until
  // something can play.
  EXPECT_EQ(shown(), "1111100011100010011") << "connecting";
  EXPECT_TRUE(events.has("make connection"));
}

// The channel entry is small: no menu bar, which would be cut short there, but the menus' keys
// answer in it. It and the management window (with the menus) open over the main window, and
// within the screen. F11 is a full-screen key on every desktop.
TEST_F(DelegateFixture, WindowsOpenOverTheMainWindowAndSmallOnesTakeOnlyTheMenusKeys) {
  launchPlaying();
  QWidget* main = mainWindow->window();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // This puts the main window's centre about 10 pixels right of and 10 below the screen's centre.
  // A window centred on the screen instead of on the main window would be off by about 20 and fail
  // the limit of 2 below.
  main->setGeometry(QRect(area.topLeft() + QPoint(60, 40), area.size() - QSize(100, 60)));
  auto expectOverMain = [&](QWidget* w) {
    // The tolerance of 2 leaves one pixel on each axis for the rounding of a centre when a width
    // or height is even.
    const QPoint off = w->geometry().center() - main->geometry().center();
    EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
    EXPECT_TRUE(area.contains(w->geometry())) << w->objectName().toStdString();
  };
  QAction* fullScreen = menu.item(MainMenu::kViewMenu, 10);
  EXPECT_TRUE(fullScreen->shortcuts().contains(QKeySequence(Qt::Key_F11)));

  delegate->showChannelInputWindow();
  QWidget* entry = delegate->channelInputWindowController()->window();
  EXPECT_TRUE(entry->isVisible());
  EXPECT_EQ(entry->findChild<QMenuBar*>(), nullptr);
  // The actions are added to the window itself, which is how Qt lets their shortcuts answer in a
  // window that has no menu bar to hold them.
  EXPECT_TRUE(entry->actions().contains(fullScreen));
  EXPECT_TRUE(entry->actions().contains(menu.item(MainMenu::kOperationMenu, 100)));  // Ctrl+T
  expectOverMain(entry);

  delegate->showManagementWindow();
  QWidget* management = delegate->managementHtmlWindowController()->window();
  EXPECT_TRUE(management->isVisible());
  EXPECT_NE(management->findChild<QMenuBar*>("menubar"), nullptr);
  expectOverMain(management);
  // Shown again where the user left it.
  management->move(management->pos() + QPoint(7, 5));
  // The window was moved by 7 and 5 pixels, so centring it again on the second show would change
  // this geometry and fail the comparison.
  const QRect moved = management->geometry();
  delegate->showManagementWindow();
  EXPECT_EQ(management->geometry(), moved);
}

TEST_F(DelegateFixture, ASecondStartOrOneAfterTheQuitBeganDoesNothing) {
  // With the first run marked as done, the launch opens the connection window, so counting "make
  // connection" counts the sessions started.
  UDSetBool(true, "EasySettingIsDone");
  launch();
  // The session from the launch is still active, so this start must leave the count at one.
  delegate->start();
  main.runPending();
  EXPECT_EQ(events.count("make connection"), 1u);
  delegate->stop();
  // After a plain stop a start would open a new session; the flag set here is what makes the next
  // one do nothing.
  delegate->setWillTerminate(true);
  delegate->start();
  main.runPending();
  EXPECT_EQ(events.count("make connection"), 1u);
  EXPECT_FALSE(delegate->active());
}

TEST_F(DelegateFixture, StopWithoutASessionChangesNothing) {
  delegate = std::make_unique<AppDelegate>(menu, environment());
  model->channelList().setChannelList(ChannelArray{channel("A", 0x7FE0, 1)}, 23);
  // The store is written out before the file is read, so the text kept for comparison already
  // holds everything changed up to here, and a later difference can come from the stop alone.
  ASSERT_TRUE(store->synchronize());
  const std::string before = test::read_text(store->path());
  delegate->stop();
  main.runPending();
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(test::read_text(store->path()), before);
  EXPECT_FALSE(events.has("controlStop"));
}

// The model's record stop asks what the main window's player plays (a recording is stopped
// differently from live TV): nothing before the window, the window's source once it plays,
// nothing asked of a delegate that is gone.
TEST_F(DelegateFixture, TheModelAsksTheMainWindowWhatItPlays) {
  delegate = std::make_unique<AppDelegate>(menu, environment());
  // playingSource is a function the delegate's constructor installs in the model. It can be called
  // before any window exists and then returns null.
  ASSERT_TRUE(model->playingSource);
  EXPECT_EQ(model->playingSource(), nullptr);
  // The first delegate goes before launchPlaying makes its own, so the two never share the model's
  // function.
  delegate.reset();
  launchPlaying();
  ASSERT_TRUE(mainWindow);
  ASSERT_TRUE(model->playingSource);
  mainWindow->playing = std::make_shared<app::LiveSource>(channel("A", 0x7FE0, 1));
  // Compares pointers: the model gets the very source object the window holds, not an equal one.
  EXPECT_EQ(model->playingSource(), mainWindow->playing);
  mainWindow->playing = nullptr;
  EXPECT_EQ(model->playingSource(), nullptr);
  delegate.reset();
  // The destructor takes the function back out of the model. Left in place, it would refer to a
  // destroyed delegate the next time a record stop asked.
  EXPECT_FALSE(model->playingSource);
}

TEST_F(DelegateFixture, StopClosesTheSessionsWindowsInOrderThenStopsTheModel) {
  launchPlaying();
  delegate->showChannelInputWindow();
  delegate->showSettingWindow();
  // Drops what the launch and the two shows logged, so the order checked below belongs to the
  // stop.
  events.clear();
  delegate->stop();
  main.runPending();
  // Play ends before any window closes, and the model stops last, once the windows that use it are
  // closed.
  EXPECT_EQ(events.only(
                {"play none", "close channel-input", "close main", "close setting", "controlStop"}),
            (std::vector<std::string>{"play none", "close channel-input", "close main",
                                      "close setting", "controlStop"}));
  EXPECT_TRUE(events.has("drop main"));
  EXPECT_FALSE(events.has("exit 0"));  // the main window closed by the stop does not quit
  EXPECT_FALSE(delegate->active());
  EXPECT_FALSE(delegate->connected());
}

// Each window's close by the user, and the same window closed by the session's stop.
TEST_F(DelegateFixture, WindowClosesFollowTheWindowAndTheSessionState) {
  struct Case {
    const char* name;
    bool firstRunDone;
    bool playing;  // the session reached the main window
    const char* window;
    bool byStop;
    // Entries that must be in the log after the close, in any order, and entries that must not be
    // there.
    std::vector<std::string> happen, never;
  } cases[] = {
      {"connection by user",
       true,
       false,
       "connection",
       false,
       {"drop connection", "make main", "show main", "make management"},
       {"exit 0"}},
      {"connection by stop", true, false, "connection", true, {"drop connection"}, {"make main"}},
      {"wizard by user",
       false,
       false,
       "easy",
       false,
       {"drop easy", "savePairingInfo", "make setting", "make main"},
       {"show setting"}},
      {"wizard by stop",
       false,
       false,
       "easy",
       true,
       {"drop easy"},
       {"savePairingInfo", "make main"}},
      {"main by user", true, true, "main", false, {"drop main", "controlStop", "exit 0"}, {}},
      {"main by stop", true, true, "main", true, {"drop main", "controlStop"}, {"exit 0"}},
      {"settings by user", true, true, "setting", false, {"drop setting"}, {"exit 0"}},
      {"channel entry by user",
       true,
       true,
       "channel-input",
       false,
       {"drop channel-input"},
       {"exit 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old delegate is destroyed and its queued work run before the next case, so nothing left
    // over lands in that case's log or settings.
    delegate.reset();
    main.runPending();
    // A wizard closed by the user stores this key, so each case first removes it and then sets it
    // as its own row demands.
    store->remove("EasySettingIsDone");
    if (c.firstRunDone) UDSetBool(true, "EasySettingIsDone");
    launch();
    if (c.playing) {
      // Closing the connection window is the step that takes a session on to the main window. The
      // cases for main, settings and channel entry need it before there is anything to close.
      delegate->connectionWindowController()->close();
      main.runPending();
      delegate->showSettingWindow();
      delegate->showChannelInputWindow();
    }
    events.clear();
    if (c.byStop) {
      delegate->stop();
    } else {
      // The cast in the settings branch gives the whole conditional chain one type, a WindowOwner
      // pointer, since the controllers are of different classes.
      WindowOwner* owner =
          std::string(c.window) == "main"         ? delegate->mainWindowController()
          : std::string(c.window) == "connection" ? delegate->connectionWindowController()
          : std::string(c.window) == "easy"       ? delegate->easySettingWindowController()
          : std::string(c.window) == "setting"
              ? static_cast<WindowOwner*>(delegate->loadedSettingWindowController())
              : delegate->channelInputWindowController();
      ASSERT_TRUE(owner);
      owner->close();
    }
    main.runPending();
    for (const auto& e : c.happen) EXPECT_TRUE(events.has(e)) << e;
    for (const auto& e : c.never) EXPECT_FALSE(events.has(e)) << e;
    // A wizard closed by the user counts as a finished first run; one closed by the stop leaves
    // the key false, so the wizard comes back at the next start.
    if (std::string(c.window) == "easy") {
      EXPECT_EQ(UDBool("EasySettingIsDone"), !c.byStop);
    }
  }
}

// ---- quit and initialise

TEST_F(DelegateFixture, QuitRunsItsSequenceInOrderAndIsRefusedWhileRecording) {
  launchPlaying();
  model->recording = true;
  events.clear();
  delegate->terminate();
  main.runPending();
  // Compares the whole log, without a filter: a refused quit shows its alert and touches nothing
  // else, so play and the session go on.
  EXPECT_EQ(events.all,
            (std::vector<std::string>{"alert ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING | "
                                      "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING_INFO"}));
  EXPECT_TRUE(delegate->connected());
  model->recording = false;
  // The first pass quits the same delegate that was just refused, which shows that a refusal
  // leaves no trace. The second pass needs a new delegate because the first has already quit.
  for (bool agreementShown : {true, false}) {
    SCOPED_TRACE(agreementShown);
    if (!agreementShown) {
      delegate.reset();
      main.runPending();
      launchPlaying();
    }
    model->agreementNeeded = !agreementShown;
    events.clear();
    delegate->terminate();
    main.runPending();
    // This is the order the quit must keep: play and the window end first, then the model stops,
    // then the guide is saved, and the exit comes after everything else.
    std::vector<std::string> order = {"play none", "close main",     "controlStop",
                                      "saveGuide", "sendDeactivate", "unloadCaptionFont",
                                      "exit 0"};
    // Position 4 is "sendDeactivate", so a step added before it in the list also changes this
    // index.
    if (!agreementShown) order.erase(order.begin() + 4);
    EXPECT_EQ(events.only(order), order);
    EXPECT_TRUE(delegate->willTerminate());
    // Once quitting, nothing starts again and a second request does nothing.
    delegate->start();
    delegate->terminate();
    main.runPending();
    // The count is still one after a second terminate, so the quit sequence does not run twice.
    EXPECT_EQ(events.count("exit 0"), 1u);
    EXPECT_FALSE(events.has("make connection"));
  }
}

// The keys beginning with "Persistent+" survive the initialise action and the others go. Two of
// each kind are stored before the launch, so both outcomes are seen in one run.
TEST_F(DelegateFixture, InitializeKeepsOnlyPersistentSettingsAfterTheStop) {
  UDSetBool(true, "Persistent+IsEnabledCollectLog");
  UDSetBool(true, "Persistent+DidShowAgreementKey");
  UDSetBool(true, "FLOATING_WINDOW");
  UDSetInteger(27, "UDKeyForAreaCode");
  launchPlaying();
  foundation::Value object;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      app::InitializedNotification, [&](const foundation::Notification& n) {
        events.add("InitializedNotification");
        object = n.object;
      });
  events.clear();
  delegate->initialize();
  main.runPending();
  // The model has stopped before the notification goes out, so observers hear of the initialise
  // when no session runs, and the exit follows them.
  EXPECT_EQ(events.only({"controlStop", "InitializedNotification", "exit 0"}),
            (std::vector<std::string>{"controlStop", "InitializedNotification", "exit 0"}));
  EXPECT_EQ(object, delegate->notificationObject());
  // The check reads the file on disk, so the store has to be written out first.
  ASSERT_TRUE(store->synchronize());
  // Python reads the JSON file and prints its sorted keys, so the result does not depend on the
  // store's own reader. Sorting makes the output independent of the order in the file.
  const test::RunResult r =
      test::run({"python3", "-c", "import json,sys; print(sorted(json.load(open(sys.argv[1]))))",
                 store->path().string()});
  EXPECT_EQ(r.out, "['Persistent+DidShowAgreementKey', 'Persistent+IsEnabledCollectLog']\n")
      << r.err;
}

// ---- the daily tick

TEST(FirstFiveAmDelay, EqualsPythonsZoneinfoReckoning) {
  // Japan time instants: 04:59:00, 04:59:59, 05:00:00, 05:00:30, 23:59:59, and the new year.
  const std::vector<std::string> instants = {
      "2026-03-10T04:59:00", "2026-03-10T04:59:59", "2026-03-10T05:00:00",
      "2026-03-10T05:00:30", "2026-03-10T23:59:59", "2025-12-31T23:59:59",
      "2026-01-01T00:00:00", "2026-01-01T05:00:30", "2024-02-29T04:00:00"};
  // The script counts a day from 05:00: it goes back five hours to find the date, then adds 29
  // hours and 1 minute, which is 05:01 on the next date. For 04:59:00 on 10 March the date is 9
  // March and the tick is 120 s ahead; for 05:00:30 the date is 10 March and the tick is 86430 s
  // ahead, on the 11th.
  std::string script =
      "import sys\nfrom datetime import datetime, timedelta\nfrom zoneinfo import ZoneInfo\n"
      "tokyo = ZoneInfo('Asia/Tokyo')\n"
      "for text in sys.argv[1:]:\n"
      "    now = datetime.fromisoformat(text).replace(tzinfo=tokyo)\n"
      "    day = (now - timedelta(hours=5)).date()\n"
      "    tick = datetime(day.year, day.month, day.day, tzinfo=tokyo) + timedelta(hours=29, "
      "minutes=1)\n"
      "    print(int(now.timestamp()), int((tick - now).total_seconds()))\n";
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), instants.begin(), instants.end());
  const test::RunResult r = test::run(argv);
  // Stops here if Python or its time zone data is missing, and shows the error text instead of
  // comparing empty output.
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  size_t n = 0;
  // Each output line holds the instant in seconds since the epoch and the expected delay. The
  // lines come in the order of the arguments, so n also picks the instant's text for messages.
  for (long long now = 0, delay = 0; lines >> now >> delay; ++n) {
    const double got = firstFiveAmDelaySeconds(static_cast<double>(now));
    EXPECT_EQ(got, static_cast<double>(delay)) << instants[n];
    // Just before 05:00 the tick is a little over 60 s ahead, for example 61 s at 04:59:59. At
    // exactly 05:00:00 the wait is longest, 86460 s, which is why the upper bound is included.
    EXPECT_GT(got, 60.0) << instants[n];
    EXPECT_LE(got, 86400.0 + 60.0) << instants[n];
  }
  // Without this count, a script that printed too few lines would pass with some instants never
  // compared.
  EXPECT_EQ(n, instants.size());
}

TEST_F(DelegateFixture, TheTickIsPostedAtFiveOhOneAndEveryDayAfterAcrossSessions) {
  // 2026-03-10 04:59:00 Japan time: the first tick is 120 s ahead.
  app::ScopedModelNow now(1773086340.0);
  size_t ticks = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      app::FiveAMNotification, [&](const foundation::Notification&) { ++ticks; });
  launch();
  // One millisecond short of the 120 s, so the pair of checks fixes the tick to the exact moment,
  // neither early nor late.
  main.advance(milliseconds(119999));
  EXPECT_EQ(ticks, 0u);
  main.advance(milliseconds(1));
  EXPECT_EQ(ticks, 1u);
  delegate->stop();  // sessions do not touch the tick
  // One second short of a full day after the first tick; the next second completes the 86400 s
  // between ticks.
  main.advance(seconds(86399));
  EXPECT_EQ(ticks, 1u);
  main.advance(seconds(1));
  EXPECT_EQ(ticks, 2u);
  main.advance(seconds(86400));
  EXPECT_EQ(ticks, 3u);
}

// ---- notifications

TEST_F(DelegateFixture, CautionsStopPlayOrReopenTheSessionByTunerAndCode) {
  // Code 0x20 depends on the tuner: with both flags false it shows the alert and stops play, with
  // either one true it reopens the session. In these rows 0x21 and 0x22 reopen it, and 0x23 and
  // 0x1F on either side do nothing.
  struct Case {
    bool nollet, mv520;
    int code;
    bool alert, reopen;
  } cases[] = {
      {false, false, 0x20, true, false},  {true, false, 0x20, false, true},
      {false, true, 0x20, false, true},   {false, false, 0x21, false, true},
      {true, true, 0x22, false, true},    {false, false, 0x23, false, false},
      {false, false, 0x1F, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nollet << c.mv520 << " 0x" << std::hex << c.code);
    delegate.reset();
    main.runPending();
    launchPlaying();
    model->nollet = c.nollet;
    model->mv520 = c.mv520;
    events.clear();
    // Posted on another thread (the receiver's note thread): the work waits for the main one.
    std::thread([&] {
      foundation::NotificationCenter::defaultCenter().post(kHollisInformationCautionNotification,
                                                           {}, {{"MainCode", c.code}});
    }).join();
    // The posting thread has been joined, so the notification has been fully delivered. An empty
    // log therefore means that the work was queued and not done on that thread.
    EXPECT_TRUE(events.all.empty());
    main.runPending();
    // The two spaces are right: the alert's title is empty, and the separator follows it.
    const std::string alert = "alert  | PCNOLLET_SERVER_INTERNAL_ERROR_CONTINUE";
    EXPECT_EQ(events.has(alert), c.alert);
    EXPECT_EQ(events.has("select none"), c.alert);
    EXPECT_EQ(events.has("controlStop"), c.reopen);
    EXPECT_EQ(events.has("make connection"), c.reopen);
    // Active in every row, because a reopened session is stopped and started again within the same
    // run of the loop.
    EXPECT_EQ(delegate->active(), true);
  }
}

// During the first run a scan's end plays nothing. After it, a finished scan plays the first
// channel of the new list, or none if the list is empty, and an unfinished one goes back to the
// last channel whatever the list holds.
TEST_F(DelegateFixture, AScanEndSavesRebuildsAndPlaysByFirstRunFinishedAndList) {
  const ChannelPtr a = channel("A", 0x7FE0, 0x400), b = channel("B", 0x7FE1, 0x408);
  const ChannelPtr last = channel("L", 0x7FE2, 0x410);
  struct Case {
    bool firstRunDone, finished, empty;
    const char* played;  // nullptr: nothing
  } cases[] = {
      {false, true, false, nullptr},           {false, false, true, nullptr},
      {true, true, false, "select A viewer"},  {true, true, true, "select none viewer"},
      {true, false, false, "select L viewer"}, {true, false, true, "select L viewer"},
  };
  launchPlaying();
  model->last = last;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstRunDone << c.finished << c.empty);
    store->remove("EasySettingIsDone");
    if (c.firstRunDone) UDSetBool(true, "EasySettingIsDone");
    model->channelList().setChannelList(c.empty ? ChannelArray{} : ChannelArray{a, b}, 23);
    // The saved list is removed after the new one is set, so finding the key again below proves
    // that the handler for the scan's end saved it.
    store->remove("ChannelListWithAreaCode_23");
    events.clear();
    foundation::NotificationCenter::defaultCenter().post(ChannelScanDidEndNotification, {},
                                                         {{ChannelScanIsFinishedKey, c.finished}});
    main.runPending();
    std::vector<std::string> selects;
    // The handler logs other work as well, so the select entries are picked out; comparing the
    // whole vector also catches a second selection.
    for (const auto& e : events.all)
      if (e.rfind("select", 0) == 0) selects.push_back(e);
    EXPECT_EQ(selects, c.played ? std::vector<std::string>{c.played} : std::vector<std::string>{});
    // The check marks saved, the channel menu rebuilt.
    EXPECT_FALSE(UDObject("ChannelListWithAreaCode_23").isNull());
    QMenu* tr = menu.submenu(MainMenu::kChannelMenu, 0);
    // An empty list still gives one entry, the disabled placeholder; otherwise the channels A and
    // B each have theirs.
    EXPECT_EQ(tr->actions().size(), c.empty ? 1 : 2);
  }
  events.clear();
  foundation::NotificationCenter::defaultCenter().post(ChannelScanWillStartNotification);
  main.runPending();
  // A scan's start stops play and does nothing else, as the whole log shows.
  EXPECT_EQ(events.all, std::vector<std::string>{"select none"});
}

TEST_F(DelegateFixture, SleepEndsTheRecordingStopsAndQuitsWakeStartsAgain) {
  launchPlaying();
  // A recording would make an ordinary quit refuse with an alert. Sleep must not wait for the
  // user, so the recording is ended first and the quit then goes through.
  model->recording = true;
  events.clear();
  delegate->systemWillSleep();
  main.runPending();
  EXPECT_EQ(events.only({"stopRecording", "controlStop", "exit 0"}),
            (std::vector<std::string>{"stopRecording", "controlStop", "exit 0"}));
  EXPECT_FALSE(
      events.has("alert ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING | "
                 "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING_INFO"));
  // Woken while the session stands: nothing more; once stopped: a new one.
  delegate.reset();
  main.runPending();
  launchPlaying();
  events.clear();
  delegate->systemDidAwake();
  main.runPending();
  EXPECT_FALSE(events.has("make connection"));
  delegate->stop();
  delegate->systemDidAwake();
  main.runPending();
  // The wake goes through the same rule as start: ignored while a session is active, a new session
  // once it is stopped.
  EXPECT_TRUE(events.has("make connection"));
}

TEST_F(DelegateFixture, TheHandOverAlertClosesItselfAfterTenSecondsAndTheApplicationQuits) {
  launchPlaying();
  // The fake alert stays open until it is aborted, as a real one does when the user gives no
  // answer.
  presenter->awaitAbort = true;
  presenter->whileShown = [this] {
    // Time may move only once the watcher is waiting on the clock; advanced earlier, the fake time
    // would pass before the limit was being counted.
    clock.awaitWaiters(1);  // the alert's watcher waits for its limit
    clock.advance(milliseconds(9999));
    // A marker in the log. With "alert aborted" after it, the alert was still open at 9999 ms and
    // closed by the last millisecond, which makes 10 s.
    events.add("9.999 s");
    clock.advance(milliseconds(1));
  };
  events.clear();
  delegate->oskaStartMove();
  main.runPending();
  EXPECT_EQ(events.only({"controlStop", "alert ERR_START_MOVE | ERR_START_MOVE_INFO", "9.999 s",
                         "alert aborted", "exit 0"}),
            (std::vector<std::string>{"controlStop", "alert ERR_START_MOVE | ERR_START_MOVE_INFO",
                                      "9.999 s", "alert aborted", "exit 0"}));
}

TEST_F(DelegateFixture, AMissingStickAndALostVolumeEachShowTheirAlert) {
  launchPlaying();
  events.clear();
  // Both notifications are posted before the loop runs, so the test also shows that queued alerts
  // come one after the other in the order posted.
  foundation::NotificationCenter::defaultCenter().post(app::kTunerDeviceNotFoundNotification);
  foundation::NotificationCenter::defaultCenter().post("SelectedRecVolumeIsUnmount");
  EXPECT_TRUE(events.all.empty());
  main.runPending();
  EXPECT_EQ(events.all,
            (std::vector<std::string>{"alert ERR_TUNER_DISCONNECTED | ERR_TUNER_DISCONNECTED_INFO",
                                      "alert ERR_RECPARTITION_LOST | ERR_RECPARTITION_LOST_INFO"}));
}

// ---- menus

class MenuFixture : public DelegateFixture {
 protected:
  // The launch's entries are cleared, so each menu test can compare the whole log with what its
  // own actions cause.
  void SetUp() override {
    launchPlaying();
    events.clear();
  }
  // Changes the list and rebuilds the menus directly, without going through a scan's end.
  void setList(const ChannelArray& list) {
    model->channelList().setChannelList(list, 23);
    delegate->setupChannelMenu();
  }
  std::vector<std::string> titles(QMenu* m) {
    std::vector<std::string> out;
    for (QAction* a : m->actions()) out.push_back(a->text().toStdString());
    return out;
  }
  // The notification carries no channel here, so the list's current channel has to be set before
  // it is posted for the marks to move to the right item.
  void select(const ChannelPtr& c) {
    model->channelList().setCurrentChannel(c);
    foundation::NotificationCenter::defaultCenter().post(app::kDidSelectChannelNotification);
    main.runPending();
  }
};

TEST_F(MenuFixture, NextAndPreviousWrapInTheCurrentSegmentsCheckedList) {
  const ChannelPtr a = channel("A", 0x7FE0, 0x400), b = channel("B", 0x7FE1, 0x408),
                   c = channel("C", 0x7FE2, 0x410), x = channel("X", 0x7FE3, 0x418, false),
                   o1 = channel("O1", 0x7FE0, 0x588, true, 0xC0),
                   o2 = channel("O2", 0x7FE1, 0x590, true, 0xC0);
  setList({a, b, x, c, o1, o2});
  // Unchecked channels are left out and the ends wrap: from C the next is A. The unchecked X and
  // no channel at all have no place in the checked list, so next gives its first, A, and previous
  // its last, C. O2 stays in its own segment, where O1 is the neighbour on both sides.
  struct Case {
    ChannelPtr current;
    const char *next, *previous;
  } cases[] = {{a, "B", "C"}, {c, "A", "B"}, {x, "A", "C"}, {nullptr, "A", "C"}, {o2, "O1", "O1"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(nameOf(k.current));
    model->channelList().setCurrentChannel(k.current);
    events.clear();
    // Selecting is only logged here and does not move the current channel, so both items count
    // from the same one. From A they give B and C; had the first moved to B, the second would give
    // A.
    menu.item(MainMenu::kChannelMenu, 100)->trigger();
    menu.item(MainMenu::kChannelMenu, 101)->trigger();
    EXPECT_EQ(events.all,
              (std::vector<std::string>{std::string("select ") + k.next + " viewer",
                                        std::string("select ") + k.previous + " viewer"}));
  }
  // No checked channel of the segment: nothing; the items are disabled.
  setList({x});
  model->channelList().setCurrentChannel(x);
  events.clear();
  // Called directly and not through the menu, so the methods themselves are shown to cope with an
  // empty checked list, whatever the items' state.
  delegate->selectChannelUp();
  delegate->selectChannelDown();
  EXPECT_TRUE(events.all.empty());
  EXPECT_FALSE(menu.item(MainMenu::kChannelMenu, 100)->isEnabled());
  EXPECT_FALSE(menu.item(MainMenu::kChannelMenu, 101)->isEnabled());
}

TEST_F(MenuFixture, TheNextBroadcastTypeTriesEachTypeOnceFromTheLastChannels) {
  const ChannelPtr t = channel("T", 0x7FE0, 0x400), t2 = channel("T2", 0x7FE1, 0x408),
                   bs = channel("BS1", 4, 101), cs = channel("CS1", 6, 201);
  // The types go round from TR to BS to CS and back to TR. An empty type is skipped, and the
  // starting type is not tried again, so a list with one type plays nothing. The first channel of
  // the new type is played: from CS with T, BS1 and CS1 listed, that is T. Without a last channel
  // the search begins at TR itself.
  struct Case {
    const char* name;
    ChannelArray list;
    ChannelPtr last;
    const char* played;
  } cases[] = {
      {"from BS to CS", {t, bs, cs}, bs, "CS1"},
      {"from CS to TR, the last channel not terrestrial", {t, bs, cs}, cs, "T"},
      {"from TR to BS", {t, t2, bs, cs}, t2, "BS1"},
      {"from TR past an empty BS", {t, cs}, t, "CS1"},
      {"from TR, nothing else", {t, t2}, t, nullptr},
      {"no last channel", {t2, bs}, nullptr, "T2"},
      {"from BS past an empty CS", {t, bs}, bs, "T"},
      {"from CS, nothing else", {cs}, cs, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setList(c.list);
    // The starting type comes from lastALL, not from the list's current channel, which this test
    // does not set.
    model->lastALL = c.last;
    events.clear();
    menu.item(MainMenu::kOperationMenu, 10)->trigger();
    EXPECT_EQ(events.all,
              c.played ? std::vector<std::string>{std::string("select ") + c.played + " viewer"}
                       : std::vector<std::string>{});
  }
}

TEST_F(MenuFixture, ChannelMenusListTheCheckedChannelsAndMarkTheOneSelected) {
  setList({});
  // Each of the three submenus gets a placeholder when it has no channels, so none opens as an
  // empty box.
  for (int wave : {0, 1, 2})
    EXPECT_EQ(titles(menu.submenu(MainMenu::kChannelMenu, wave)),
              std::vector<std::string>{"NO_ITEMS"});
  EXPECT_FALSE(menu.submenu(MainMenu::kChannelMenu, 0)->actions()[0]->isEnabled());
  // B is unchecked, so the first submenu must list A alone although both belong to it.
  const ChannelPtr a = channel("A", 0x7FE0, 0x400, true, 1, 11),
                   b = channel("B", 0x7FE1, 0x408, false, 1, 21), bs = channel("BS1", 4, 101),
                   cs = channel("CS1", 6, 201);
  setList({a, b, bs, cs});
  EXPECT_EQ(titles(menu.submenu(MainMenu::kChannelMenu, 0)),
            std::vector<std::string>{"A (" + a->displayChannel() + ")"});
  EXPECT_EQ(titles(menu.submenu(MainMenu::kChannelMenu, 1)).size(), 1u);
  EXPECT_TRUE(menu.item(MainMenu::kChannelMenu, 100)->isEnabled());
  select(bs);
  // The mark sits at two levels: on the submenu's own entry in the channel menu and on the
  // channel's item inside it. Both must move together when another channel is selected.
  EXPECT_TRUE(menu.item(MainMenu::kChannelMenu, 1)->isChecked());
  EXPECT_FALSE(menu.item(MainMenu::kChannelMenu, 0)->isChecked());
  EXPECT_TRUE(menu.submenu(MainMenu::kChannelMenu, 1)->actions()[0]->isChecked());
  select(a);
  EXPECT_TRUE(menu.item(MainMenu::kChannelMenu, 0)->isChecked());
  // The mark left in the other submenu is cleared too, so marks do not pile up when the selection
  // passes from one broadcast type to another.
  EXPECT_FALSE(menu.submenu(MainMenu::kChannelMenu, 1)->actions()[0]->isChecked());
  EXPECT_TRUE(menu.submenu(MainMenu::kChannelMenu, 0)->actions()[0]->isChecked());
  // A channel item plays its channel.
  events.clear();
  menu.submenu(MainMenu::kChannelMenu, 2)->actions()[0]->trigger();
  EXPECT_EQ(events.all, std::vector<std::string>{"select CS1 viewer"});
}

TEST_F(MenuFixture, TheProgrammeOnAirBecomesEachChannelItemsSubmenu) {
  const ChannelPtr a = channel("A", 0x7FE0, 0x400), b = channel("B", 0x7FE1, 0x408);
  setList({a, b});
  const std::string longName = "ニュース・天気・スポーツの時間です。今日の出来事をお伝えします";
  // The name is keyed by the channel's network and service numbers, the same two values given to
  // channel A above. B has no entry and so gets no submenu.
  model->eventNames[{0x7FE0, 0x400}] = longName;
  QMenu* tr = menu.submenu(MainMenu::kChannelMenu, 0);
  // Sends the signal Qt emits when a menu is about to open. The programme names are looked up at
  // that moment, not when the menu is built.
  Q_EMIT tr->aboutToShow();
  QMenu* programme = tr->actions()[0]->menu();
  ASSERT_TRUE(programme);
  ASSERT_EQ(programme->actions().size(), 1);
  // The name is longer than 20 characters, so the item shows the shortened form and the tooltip
  // keeps the whole text.
  EXPECT_EQ(programme->actions()[0]->toolTip().toStdString(), longName);
  EXPECT_EQ(programme->actions()[0]->text().toStdString(), shortenedEventName(longName));
  EXPECT_EQ(tr->actions()[1]->menu(), nullptr);  // no programme known
  events.clear();
  // An item with a submenu cannot itself be chosen, so the programme's item inside it plays the
  // channel instead.
  programme->actions()[0]->trigger();
  EXPECT_EQ(events.all, std::vector<std::string>{"select A viewer"});
  // The next opening replaces it.
  model->eventNames[{0x7FE0, 0x400}] = "次の番組";
  Q_EMIT tr->aboutToShow();
  EXPECT_EQ(tr->actions()[0]->menu()->actions()[0]->text().toStdString(), "次の番組");
}

TEST(ShortenedEventName, CountsCharactersAsPythonDoes) {
  // The limit is 20 characters, counted as code points; a longer name keeps its first 19 and gets
  // three dots. U+1F4FA is one character to Python but two units in a QString. So 18 digits and
  // two of them make 20 and stay whole, though a QString holds 22 units; with the "!" the cut
  // falls after the first of them.
  const std::vector<std::string> names = {
      "12345678901234567890",                        // 20: whole
      "123456789012345678901",                       // 21: cut
      "一二三四五六七八九十一二三四五六七八九十",    // 20 Japanese
      "一二三四五六七八九十一二三四五六七八九十一",  // 21 Japanese
      "123456789012345678\U0001F4FA\U0001F4FA",      // a pair at 19-20 of the 20: whole
      "123456789012345678\U0001F4FA\U0001F4FA!",     // 21: the pair at 19 kept whole
      "",
  };
  // Python prints the expected result as hexadecimal bytes, so the comparison does not depend on
  // the encoding Python uses for its output.
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys\nfor n in sys.argv[1:]:\n"
      "    print((n if len(n) <= 20 else n[:19] + '...').encode().hex())\n"};
  argv.insert(argv.end(), names.begin(), names.end());
  const test::RunResult r = test::run(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const auto& name : names) {
    std::string hex;
    // Reads by line and not by word, because the empty name produces an empty line that a word
    // read would skip.
    std::getline(lines, hex);
    std::string got;
    // The bytes are taken as unsigned: a negative char would be widened to a large number by the
    // format, and the two-digit buffer would then hold the wrong digits.
    for (unsigned char ch : shortenedEventName(name)) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", ch);
      got += two;
    }
    EXPECT_EQ(got, hex) << name;
  }
}

TEST_F(MenuFixture, SettingItemsStoreTheirValueAndMoveTheirMark) {
  struct Case {
    int submenu, value;
    const char* event;
  } cases[] = {{800, 2, "setAudioDualMonoSetting 2"},
               {801, 2, "setAudioEsSetting 2"},
               {803, 1, "setSubtitleSetting 1"},
               {804, 2, "setTextSuperSetting 2"},
               {805, 1, "setSegmentChangeMode 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.submenu);
    QMenu* sub = menu.submenu(MainMenu::kSettingMenu, c.submenu);
    events.clear();
    MainMenu::itemWithTag(sub, c.value)->trigger();
    EXPECT_TRUE(events.has(c.event));
    // Goes through the whole submenu, so the old item's mark must also be gone, not just the new
    // one set.
    for (QAction* a : sub->actions())
      EXPECT_EQ(a->isChecked(), MainMenu::tagOf(a) == c.value) << MainMenu::tagOf(a);
  }
  // Dual mono restarts what plays.
  mainWindow->playing = std::make_shared<app::LiveSource>(channel("A", 0x7FE0, 0x400));
  events.clear();
  MainMenu::itemWithTag(menu.submenu(MainMenu::kSettingMenu, 800), 0)->trigger();
  EXPECT_TRUE(events.has("restart"));
}

TEST_F(MenuFixture, TheSegmentModeAnnouncesAChannelSelectionWithoutError) {
  const ChannelPtr a = channel("A", 0x7FE0, 0x400);
  model->channelList().setCurrentChannel(a);
  std::vector<std::string> seen;
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto will = center.addObserver(
      app::kWillSelectChannelNotification, [&](const foundation::Notification& n) {
        seen.push_back("will " + nameOf(app::channelFromValue(n.userInfo.at("Channel"))));
      });
  auto did = center.addObserver(
      app::kDidSelectChannelNotification, [&](const foundation::Notification& n) {
        seen.push_back("did " + nameOf(app::channelFromValue(n.userInfo.at("Channel"))) + " err " +
                       n.userInfo.at("err").debugString());
        EXPECT_EQ(n.object, delegate->notificationObject());
      });
  // The model already has the mode the item is about to choose, which separates the two effects:
  // the setting is not written again, but the selection is still announced.
  model->segmentMode = 2;
  MainMenu::itemWithTag(menu.submenu(MainMenu::kSettingMenu, 805), 2)->trigger();
  EXPECT_FALSE(events.has("setSegmentChangeMode 2"));  // unchanged: not set again
  // The loop is not run between the trigger and this check, so both notifications are sent within
  // the trigger itself, "will" before "did".
  EXPECT_EQ(seen, (std::vector<std::string>{"will A", "did A err 0"}));
}

TEST_F(MenuFixture, FloatingIsStoredAndInFullScreenTheWindowStaysAtTheNormalLevel) {
  QWidget* w = mainWindow->window();
  QAction* floating = menu.item(MainMenu::kViewMenu, 100);
  floating->trigger();
  EXPECT_TRUE(UDBool("FLOATING_WINDOW"));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(floating->isChecked());
  floating->trigger();
  EXPECT_FALSE(UDBool("FLOATING_WINDOW"));
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  w->showFullScreen();
  // In full screen the choice is stored and the item marked, while the window's flag stays off.
  // The setting and the window's level can therefore differ, and code must not read one from the
  // other.
  floating->trigger();
  EXPECT_TRUE(UDBool("FLOATING_WINDOW"));
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(floating->isChecked());
}

TEST_F(MenuFixture, TheAutomaticMessageItemIsNeverEnabled) {
  QMenu* message = menu.menu(MainMenu::kMessageMenu);
  // The menu's opening is signalled first, so the check also covers any update of the items made
  // at that moment.
  Q_EMIT message->aboutToShow();
  EXPECT_FALSE(menu.item(MainMenu::kMessageMenu, 405)->isEnabled());
  // An item of another menu is enabled in the same state, so the disabled one is not just a sign
  // that the whole menu bar is off.
  EXPECT_TRUE(menu.item(MainMenu::kViewMenu, 100)->isEnabled());
}

TEST_F(MenuFixture, TheQuitItemQuitsAndTheSettingsItemShowsTheLoadedWindow) {
  menu.item(MainMenu::kSettingMenu, 100)->trigger();
  EXPECT_TRUE(events.has("show setting /"));
  // The log was cleared after the launch, so this single entry shows that the item makes the
  // settings window once and shows that same one.
  EXPECT_EQ(events.count("make setting"), 1u);
  menu.item(MainMenu::kApplicationMenu, 102)->trigger();
  main.runPending();
  EXPECT_TRUE(events.has("exit 0"));
}

// ---- the pages' bridge

// A page's window actions reach the delegate's windows after their reply; the quit ends the
// bridge and then its server.
TEST_F(DelegateFixture, ThePagesBridgeActsOnTheWindowsAndEndsWithTheQuit) {
  auto bridgeModel = std::make_shared<bridge::fakes::FakeModel>(model->channelList());
  bridge::HalmController::Environment bridgeEnv;
  bridgeEnv.model = bridgeModel;
  // The bridge is put in the model before the delegate is made, since the delegate takes it from
  // there, as the equality check after the launch shows.
  model->bridge = bridge::HalmController::create(bridgeEnv);
  model->channelList().setChannelList(ChannelArray{channel("A", 0x7FE0, 1)}, 23);
  UDSetBool(true, "EasySettingIsDone");
  AppDelegate::Environment env = environment();
  // Port 0 lets the system pick a free port, so the test does not collide with a server already
  // running.
  env.webSocketPort = uint16_t{0};
  delegate = std::make_unique<AppDelegate>(menu, std::move(env));
  delegate->applicationDidFinishLaunching();
  main.runPending();
  ASSERT_EQ(delegate->htmlBridge(), model->bridge);
  ASSERT_NE(delegate->webSocketServerController(), nullptr);
  // The requests below act on the main window, so the session is taken past the connection window
  // first.
  delegate->connectionWindowController()->close();
  main.runPending();
  ASSERT_TRUE(delegate->connected());

  struct Case {
    const char* request;
    std::function<bool()> done;
  };
  auto main_window = [this] { return delegate->mainWindowController()->window(); };
  const Case cases[] = {
      {R"({"ApiName":"reqShowWindow","SessionId":1,"Data":{"windowType":8}})",
       [&] { return events.has("show setting /"); }},
      {R"({"ApiName":"reqShowWindow","SessionId":2,"Data":{"windowType":2}})",
       [&] { return events.has("show main"); }},
      {R"({"ApiName":"reqUpDownSelectChannel","SessionId":3,"Data":{"direction":1}})",
       [&] { return events.has("select A viewer"); }},
      {R"({"ApiName":"reqFullScreen","SessionId":4})",
       [&] { return main_window()->isFullScreen(); }},
  };
  for (const Case& c : cases) {
    // The launch has already logged "show main", so without this the second request would pass
    // without doing anything.
    events.clear();
    WebSocketReply reply = model->bridge->makeSendData(c.request);
    ASSERT_TRUE(reply.text) << c.request;
    EXPECT_EQ(nlohmann::json::parse(*reply.text, nullptr, false).value("Result", ""), "success")
        << *reply.text;
    // The reply's text comes back first and the window work waits in "after", which the test calls
    // as the sender would once the text is out. Nothing happens to the windows if it is not
    // called.
    if (reply.after) reply.after();
    main.runPending();
    EXPECT_TRUE(c.done()) << c.request << " " << testing::PrintToString(events.all);
  }

  delegate->terminate();
  // Checked straight after terminate, without running the loop: the bridge is shut down and the
  // delegate has let go of it and the server before terminate returns.
  EXPECT_TRUE(model->bridge->isShutdown());
  EXPECT_EQ(delegate->webSocketServerController(), nullptr);
  EXPECT_EQ(delegate->htmlBridge(), nullptr);
  EXPECT_TRUE(events.has("exit 0"));
  // After the quit a page's request gets nothing.
  EXPECT_FALSE(model->bridge->makeSendData(R"({"ApiName":"reqInitialize","SessionId":5})").text);
}

}  // namespace
}  // namespace zeph::ui::fakes
