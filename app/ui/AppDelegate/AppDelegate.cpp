/*
 * Takes the application from launch through a tuner session to its exit, on the main executor's
 * thread. Launch prepares the pages' server, the login item, the channel list and the display
 * assertion, then start() posts connectToNollet(), which opens the wizard or the connection
 * window. The close of that window comes back through windowWillClose() and leads to startPlay(),
 * which makes the main window and reveals the menus hidden before. The flags active_ and
 * connected_ decide what a close means, so stop() clears both before it closes windows. Quitting
 * passes through terminate(), which may refuse, then applicationWillTerminate().
 */
#include "AppDelegate.h"

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "AppBridgeUi.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Control/ControlNeighbours.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/Daemon/DaemonAccess.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "app/ui/NextKorvelTV/WebSocketServerController.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/login_items.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

namespace keys = app::keys;

namespace {

// Set by the constructor. With two delegates alive the later one wins, which is why the destructor
// compares before it clears.
AppDelegate* gShared = nullptr;

constexpr double kJapanOffset = 9 * 3600.0;
constexpr double kDay = 86400.0;
constexpr double kFiveHours = 18000.0;
constexpr double kTickAfterMidnight = 104460.0;  // 29 h 1 min

// The helper application's login item.
constexpr char kHelperName[] = "Zeph Helper";
constexpr char kHelperEntryId[] = "zeph-helper";

}  // namespace

// Taking off five hours makes the day change at 05:00, so a call from 05:00 on aims at the next
// day's tick. With now = 0 (09:00 in Japan) shifted is 14,400, midnight is -32,400 and the result
// 72,060 s, or 20 h 1 min. At 04:59:59 the result is 61 s; one second later it is 86,460 s.
double firstFiveAmDelaySeconds(double now) {
  // 00:00 Japan time (no daylight saving: UTC+9 all year) of the Japan date of now - 5 h.
  const double shifted = now - kFiveHours + kJapanOffset;
  const double midnight = std::floor(shifted / kDay) * kDay - kJapanOffset;
  return midnight + kTickAfterMidnight - now;
}

AppDelegate::AppDelegate(MainMenu& menu, Environment environment)
    : menu_(menu), env_(std::move(environment)) {
  // The address makes the tag this delegate's own, so the cancel in the destructor leaves another
  // delegate's tick alone.
  char tag[64];
  std::snprintf(tag, sizeof tag, "AppDelegate.fiveAM.%p", static_cast<void*>(this));
  tickTag_ = tag;
  model_ = env_.model ? env_.model : processAppModel();
  factories_ = completeFactories(env_.windows);
  if (!env_.exitApplication)
    env_.exitApplication = [](int status) { QCoreApplication::exit(status); };
  gShared = this;
  // The model's record stop asks what the main window's player plays (on the main executor,
  // where the stop runs).
  model_->setPlayingSource([this]() -> app::PlaybackSourcePtr {
    return mainWindowController_ ? mainWindowController_->playingSource() : nullptr;
  });
  awakeFromNib();
}

// alive_ is cleared first, so blocks still queued do nothing while the members are taken down. The
// tick and the model's callback go next, as both capture this. The owners are reset directly and
// not through release(), whose posted block would run after the delegate has gone.
AppDelegate::~AppDelegate() {
  *alive_ = false;
  foundation::mainExecutor().cancel(tickTag_);
  model_->setPlayingSource(nullptr);
  stopObserveNotifications();
  // Windows go before the menus their bars show.
  mainWindowController_.reset();
  connectionWindowController_.reset();
  easySettingWindowController_.reset();
  channelInputWindowController_.reset();
  settingWindowController_.reset();
  managementHtmlWindowController_.reset();
  stopPagesServer();
  if (gShared == this) gShared = nullptr;
}

AppDelegate* AppDelegate::shared() { return gShared; }

// The weak pointer covers a delegate already destroyed, the flag one whose destructor is still
// running. The block itself may therefore capture a plain this.
void AppDelegate::later(std::function<void()> block) {
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().post([alive, block = std::move(block)] {
    if (auto a = alive.lock(); a && *a) block();
  });
}

// The member is null as soon as this returns, so tests such as the one in startPlay() see no
// window, while the object lives on until the executor's turn. An owner's close() may still be on
// the stack when windowWillClose() lets that owner go.
template <class T>
void AppDelegate::release(std::unique_ptr<T>& owner) {
  if (!owner) return;
  std::shared_ptr<T> gone(owner.release());
  foundation::mainExecutor().post([gone]() mutable { gone.reset(); });
}

// A null owner or one without a window is passed over, so callers need no test. The position is
// set only while the window is hidden: one already on screen stays where the user put it.
void AppDelegate::showOwned(WindowOwner* owner, bool withMenuBar, bool overMainWindow) {
  QWidget* window = owner ? owner->window() : nullptr;
  if (!window) return;
  if (withMenuBar)
    menu_.installIn(window);
  else
    menu_.installShortcutsIn(window);
  if (!window->isVisible()) {
    QWidget* main = mainWindowController_ ? mainWindowController_->window() : nullptr;
    if (overMainWindow)
      placeOver(window, main && main->isVisible() ? main : nullptr);
    else
      keepWithinScreen(window);
  }
  owner->showWindow();
}

void AppDelegate::showManagementWindow() {
  showOwned(managementHtmlWindowController_.get(), true, true);
}

foundation::Value AppDelegate::notificationObject() const {
  // An aliasing shared pointer with an empty owner: it carries the address without a share in the
  // ownership. Keeping the value does not keep the delegate alive.
  return foundation::Value::fromObject(
      std::shared_ptr<const AppDelegate>(std::shared_ptr<const AppDelegate>(), this));
}

bool AppDelegate::holdsDisplaySleepAssertion() const {
  return displaySleep_ && displaySleep_->isHeld();
}

// ---- launch

void AppDelegate::applicationDidFinishLaunching() {
  // 1, 2: a write to a closed socket is an error, never the end of the process.
  setWillTerminate(false);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // 3
  activity_ = foundation::beginProcessActivity(0xFFFF, "Vantor");
  // 4: the HTML pages' server.
  startPagesServer();
  // 5, 6
  installHelperLoginItem();
  // 7
  UDRemoveObject(keys::LocalMode);
  UDRemoveObject(keys::viaTunnel);
  UDRemoveObject(keys::RemoteReservation);
  UDSynchronize();
  // 8
  startObserveNotifications();
  // 9: the caption font for the captions and for the menus' programme names.
  model_->loadCaptionFont();
  const auto font = foundation::Bundle::main().resource("CaptionFont.ttf");
  // The id is -1 when Qt cannot load the font; menuWillOpen() then keeps the default one.
  captionFontId_ = QFontDatabase::addApplicationFont(QString::fromStdString(font.string()));
  // 10
  app::ChannelList& list = model_->channelList();
  list.loadChannelList();
  const uint8_t area = model_->areaCode();
  model_->setChannelList(list.channelListWithAreaCode(area), area);
  // 11: the display stays awake while the application runs.
  displaySleep_ = std::make_unique<foundation::DisplaySleepAssertion>(
      env_.systemBus ? env_.systemBus : foundation::Bus::system(),
      env_.sessionBus ? env_.sessionBus : foundation::Bus::session());
  if (const int r = displaySleep_->take("Zeph Mobile", "Zeph is running."); r != 0)
    TQLog("fail to IOPMAssertionCreateWithName, ioResult = %d", r);
  // 12
  start();
  // 13
  armFirstTick();
  // 14: no value transformer to register. 15
  model_->makeWebServices();
  // 16
  if (!model_->hasCurrentEpgItem(model_->lastChannel())) TQLog("epgItem == nil");
  // 17
  std::weak_ptr<bool> alive = alive_;
  volumeObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      app::SelectedRecVolumeIsUnmount, [this, alive](const foundation::Notification&) {
        if (auto a = alive.lock(); a && *a) notifySelectedRecVolumeIsUnmount();
      });
}

void AppDelegate::startPagesServer() {
  // No port means no server and no bridge either; an existing server makes a second call do
  // nothing.
  if (!env_.webSocketPort || webSocketServerController_) return;
  bridge_ = model_->htmlBridge();
  net::WebSocketServerOptions options;
  options.port = *env_.webSocketPort;
  options.token = env_.webSocketToken;
  if (!env_.webSocketOrigins.empty()) options.origins = env_.webSocketOrigins;
  // Weak, so that the request handler does not keep the bridge alive; once the bridge has gone,
  // requests get an empty reply.
  std::weak_ptr<bridge::HalmController> weak = bridge_;
  webSocketServerController_ = std::make_unique<WebSocketServerController>(
      options, [weak](const std::string& request) -> WebSocketReply {
        auto bridge = weak.lock();
        return bridge ? bridge->makeSendData(request) : WebSocketReply();
      });
  if (!bridge_) return;
  bridge_->setUi(std::make_shared<AppBridgeUi>());
  // The bridge now holds a plain pointer to the server, which is why stopPagesServer() shuts the
  // bridge down before it resets the server.
  bridge_->setBroadcast([server = webSocketServerController_.get()](const std::string& text) {
    return server->writeWebSocketFrame(text);
  });
}

void AppDelegate::stopPagesServer() {
  // The bridge ends its waits on this thread and its events before its server goes.
  if (bridge_) bridge_->shutdown();
  webSocketServerController_.reset();
  bridge_.reset();
}

void AppDelegate::installHelperLoginItem() {
  const std::filesystem::path folder =
      env_.autostartFolder.empty() ? foundation::autostartFolder() : env_.autostartFolder;
  // Old entries go first, whether or not the helper is found, so a missing helper gets no new
  // entry and an installed one gets an entry with its present path.
  foundation::removeAutostartEntries(app::DaemonAccess::kHelperProgram, folder);
  const auto helper = app::DaemonAccess::helperProgramPath();
  TQLog("Helper Path: %s", helper.c_str());
  std::error_code error;
  const bool installed = std::filesystem::is_regular_file(helper, error);
  TQLog("helperInstalls: %d", installed ? 1 : 0);
  if (installed) foundation::addAutostartEntry(helper, kHelperName, kHelperEntryId, folder);
}

void AppDelegate::armFirstTick() {
  const double now = app::modelNow();
  const double delay = firstFiveAmDelaySeconds(now);
  TQLog("now: %.3f", now);
  TQLog("postEpgNotificationDate: %.3f", now + delay);
  TQLog("afterDelay: %f", delay);
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().postAfter(
      std::chrono::duration_cast<foundation::Executor::Duration>(
          std::chrono::duration<double>(delay)),
      [this, alive] {
        if (auto a = alive.lock(); a && *a) postEpgNotification();
      },
      tickTag_);
}

// The next run is counted from this one, not worked out from the clock again; a plain 24 h will do
// because Japan has no daylight saving. The tag is the first tick's, so one cancel in the
// destructor covers both.
void AppDelegate::postEpgNotification() {
  foundation::NotificationCenter::defaultCenter().post(app::FiveAMNotification);
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().postAfter(
      kFiveAmInterval,
      [this, alive] {
        if (auto a = alive.lock(); a && *a) postEpgNotification();
      },
      tickTag_);
}

void AppDelegate::notifySelectedRecVolumeIsUnmount() {
  later([] { ErrorAlert("ERR_RECPARTITION_LOST", "ERR_RECPARTITION_LOST_INFO"); });
}

// ---- the session

bool AppDelegate::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool AppDelegate::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool AppDelegate::willTerminate() const { return willTerminate_; }
void AppDelegate::setWillTerminate(bool on) { willTerminate_ = on; }

app::ChannelPtr AppDelegate::lastChannel() { return model_->lastChannel(); }

// Refuses once quitting has begun. The test and the change of active_ share one lock, so of two
// callers only one goes on to open a window.
void AppDelegate::start() {
  if (willTerminate_) return;
  {
    std::lock_guard lock(mutex_);
    if (active_) return;
    active_ = true;
  }
  later([this] { connectToNollet(); });
}

void AppDelegate::connectToNollet() {
  // No tuner yet: only what needs none is offered.
  for (int tag : {100, 10}) {
    if (QAction* a = menu_.item(MainMenu::kOperationMenu, tag)) a->setVisible(false);
    if (QAction* a = menu_.item(MainMenu::kViewMenu, tag)) a->setVisible(false);
  }
  menu_.mainItem(MainMenu::kChannelMenu)->setVisible(false);
  menu_.mainItem(MainMenu::kMessageMenu)->setVisible(false);
  const bool firstRunDone = UDBool(keys::EasySettingIsDone);
  menu_.mainItem(MainMenu::kSettingMenu)->setVisible(firstRunDone);
  if (firstRunDone) {
    for (QAction* a : menu_.menu(MainMenu::kSettingMenu)->actions())
      a->setVisible(MainMenu::tagOf(a) == 100 && !a->isSeparator());
  }
  for (int tag : {201, 202}) {
    if (QAction* a = menu_.item(MainMenu::kOperationMenu, tag)) {
      menu_.menu(MainMenu::kOperationMenu)->removeAction(a);
      a->deleteLater();
    }
  }
  // Either window leads on by its close: windowWillClose() posts startPlay() for both while the
  // session is active.
  if (!firstRunDone) {
    easySettingWindowController_ = factories_.easySettingWindow(*this);
    showOwned(easySettingWindowController_.get());
  } else {
    connectionWindowController_ = factories_.connectionWindow(*this);
    showOwned(connectionWindowController_.get());
  }
}

// Finds the owner by its window, drops it and then acts by the session's state. The next steps go
// through later(), since the window is still in its close. The management window matches no
// branch, so its owner is kept and can show it again.
void AppDelegate::windowWillClose(QWidget* window) {
  if (!window) return;
  // A window that runs modally ends its modal run.
  if (window == QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
  }
  auto is = [window](auto& owner) { return owner && owner->window() == window; };
  if (is(mainWindowController_)) {
    release(mainWindowController_);
    // stop() clears connected_ first, so a main window closed by the quit sequence does not ask to
    // quit again.
    if (connected()) later([this] { terminate(); });
  } else if (is(connectionWindowController_)) {
    release(connectionWindowController_);
    if (active()) later([this] { startPlay(); });
  } else if (is(easySettingWindowController_)) {
    release(easySettingWindowController_);
    // A wizard closed by stop() finds active_ false: this branch then leaves EasySettingIsDone
    // unset, and the wizard comes up again at the next launch.
    if (active()) {
      model_->channelList().saveChannelCheckedInfo();
      model_->savePairingInfo();
      UDSetBool(true, keys::EasySettingIsDone);
      UDSynchronize();
      settingWindowController();
      later([this] { startPlay(); });
    }
  } else if (settingWindowController_ && settingWindowController_->window() == window) {
    release(settingWindowController_);
  } else if (is(channelInputWindowController_)) {
    release(channelInputWindowController_);
  }
}

void AppDelegate::showMainWindow() { showOwned(mainWindowController_.get()); }

SettingWindowOwner* AppDelegate::settingWindowController() {
  // Made anew after a close, because windowWillClose() drops the owner.
  if (!settingWindowController_) settingWindowController_ = factories_.settingWindow(*this);
  return settingWindowController_.get();
}

void AppDelegate::startPlay() {
  {
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  if (!mainWindowController_) mainWindowController_ = factories_.mainWindow(*this);
  showOwned(mainWindowController_.get());
  if (!managementHtmlWindowController_)
    managementHtmlWindowController_ = factories_.managementWindow(*this);
  setupChannelMenu();
  for (int tag : {801, 800, 803, 804, 805})
    updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, tag));
  updateCheckmarkOnMenu(menu_.menu(MainMenu::kViewMenu));
  if (mainWindowController_ && mainWindowController_->window()) {
    QWidget* w = mainWindowController_->window();
    const bool floating = UDBool(keys::FLOATING_WINDOW);
    // Qt hides a window whose flags change, so it is shown again if it was visible, and a flag
    // that already fits is left alone.
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != floating) {
      const bool shown = w->isVisible();
      w->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
      if (shown) w->show();
    }
  }
  // Undoes the hiding done in connectToNollet().
  for (int tag : menu_.tags()) {
    menu_.mainItem(tag)->setVisible(true);
    for (QAction* a : menu_.menu(tag)->actions()) a->setVisible(true);
  }
  validateMenus();
}

void AppDelegate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    // With both clear, the windows' closes neither start play nor quit.
    active_ = false;
    connected_ = false;
  }
  if (mainWindowController_) mainWindowController_->play(nullptr, false);
  auto close = [](auto& owner) {
    if (owner) owner->close();
  };
  close(connectionWindowController_);
  close(channelInputWindowController_);
  close(easySettingWindowController_);
  close(mainWindowController_);
  close(settingWindowController_);
  model_->channelList().saveChannelCheckedInfo();
  if (!model_->controlStop()) TQLog("stop: fail to stop");
}

void AppDelegate::initialize() {
  // Comes before the reset, because stop() still saves the channels' checked state.
  stop();
  foundation::NotificationCenter::defaultCenter().post(app::InitializedNotification,
                                                       notificationObject());
  app::resetUserDefaultsForInitialise();
  terminate();
}

// ---- quit

bool AppDelegate::applicationShouldTerminate() {
  if (model_->isRecording()) {
    ErrorAlert("ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING",
               "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING_INFO");
    return false;
  }
  return true;
}

void AppDelegate::terminate() {
  // terminating_ is set after the consent, so a refused request can be made again, while further
  // requests during the sequence are dropped.
  if (terminating_) return;
  if (!applicationShouldTerminate()) return;
  terminating_ = true;
  applicationWillTerminate();
  env_.exitApplication(0);
}

void AppDelegate::applicationWillTerminate() {
  // Set first, so that start() can open no new session while the old one is taken down.
  setWillTerminate(true);
  stop();
  // The guide saves 10 s after its last change: what came in since would be lost at the exit.
  model_->saveGuide();
  if (!model_->needsShowAgreement()) model_->sendDeactivate();
  if (displaySleep_) {
    if (const int r = displaySleep_->release(); r != 0)
      TQLog("fail to IOPMAssertionRelease, ioResult = %d", r);
  }
  model_->unloadCaptionFont();
  if (captionFontId_ >= 0) QFontDatabase::removeApplicationFont(captionFontId_);
  // Back to -1, so menuWillOpen() no longer looks up a removed font and a second run removes
  // nothing.
  captionFontId_ = -1;
  stopObserveNotifications();
  stopPagesServer();
}

}  // namespace zeph::ui
