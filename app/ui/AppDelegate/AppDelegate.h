// The application delegate: owner of the top-level windows and of the application's life. It
// runs the launch (the loop's first turn), opens and closes the tuner session (the connection
// window or the first-run wizard, then the main window), keeps the display awake, posts the
// daily guide tick at 05:01 Japan time, answers the quit request and tears everything down. Its
// notification handling and its menu handling are parts of this class (AppDelegateNotifications,
// AppDelegateMenu), sharing its fields.
//
// Threads: everything runs on the GUI thread (the main executor's). Notifications posted on
// other threads (the receiver's note thread, the bridge's queue, the bus threads) move their
// work to the main executor and never wait for it. `start` and `stop` test and change `active`
// under the delegate's lock.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppModel.h"
#include "MainMenu.h"
#include "WindowOwners.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/power_services.h"
#include "platform/foundation/session_bus.h"
#include "platform/foundation/value.h"

class QAction;
class QMenu;
class WebSocketServerController;

namespace zeph::bridge {
class HalmController;
}

namespace zeph::ui {

// Notifications of the delegate and of the windows that cross the application.
inline constexpr char ChannelScanWillStartNotification[] = "ChannelScanWillStartNotification";
inline constexpr char ChannelScanDidEndNotification[] = "ChannelScanDidEndNotification";
inline constexpr char ChannelScanIsFinishedKey[] = "ChannelScanIsFinishedKey";
inline constexpr char kHollisInformationCautionNotification[] = "HollisInformation::CAUTION";
// After the prefix of the bus names.
inline constexpr char OskaStartMoveNotificationSuffix[] = ".Oska.startMoveNotification";

// The delay from `now` (seconds since 1970) to the first daily tick: 05:01 Japan time of the
// day after the Japan date of now - 5 h, so more than 60 s and at most 24 h 1 min ahead.
double firstFiveAmDelaySeconds(double now);
inline constexpr std::chrono::seconds kFiveAmInterval{86400};

// A channel menu's programme name: whole up to 20 characters (Unicode code points), else its
// first 19 followed by "...".
std::string shortenedEventName(const std::string& name);

class AppDelegate : public QObject, public WindowHost {
 public:
  struct Environment {
    std::shared_ptr<AppModel> model;  // null: processAppModel()
    WindowFactories windows;          // kinds left empty: the process's, else stand-ins
    // The buses of the sleep, display and hand-over services (null: the process's).
    std::shared_ptr<foundation::Bus> systemBus;
    std::shared_ptr<foundation::Bus> sessionBus;
    std::filesystem::path autostartFolder;  // empty: the user's
    // The WebSocket server's port (0: any free one); none: no server.
    std::optional<uint16_t> webSocketPort = uint16_t{51000};
    // The pages' token (empty: a fresh one).
    std::string webSocketToken;
    // The Origins the server admits (empty: the server's defaults).
    std::vector<std::string> webSocketOrigins;
    // Ends the application once its quit sequence ran (QCoreApplication::exit unless given).
    std::function<void(int status)> exitApplication;
  };

  // Makes the delegate with its menus set up (as the main nib loads); the launch runs later,
  // on the loop's first turn.
  AppDelegate(MainMenu& menu, Environment environment);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The application's delegate, while one exists.
  static AppDelegate* shared();

  // ---- the application's callbacks
  void applicationDidFinishLaunching();
  // False (after the refusal alert) while a recording runs.
  bool applicationShouldTerminate();
  void applicationWillTerminate();
  // The quit request (menu, a closed main window, handlers, SIGINT and SIGTERM): asks, then
  // runs the quit sequence and ends the application.
  void terminate();

  // ---- the tuner session
  void start();
  void stop();
  void connectToNollet();
  void startPlay();
  // The settings' initialise action: stop, "InitializedNotification", every setting but the
  // "Persistent+" ones removed, quit.
  void initialize();
  void windowWillClose(QWidget* window) override;

  bool active() const;
  bool connected() const;
  bool willTerminate() const;
  void setWillTerminate(bool on);
  app::ChannelPtr lastChannel();

  // ---- windows
  // Shows the main window in front, when there is one.
  void showMainWindow();
  MainWindowOwner* mainWindowController() const { return mainWindowController_.get(); }
  WindowOwner* connectionWindowController() const { return connectionWindowController_.get(); }
  WindowOwner* easySettingWindowController() const { return easySettingWindowController_.get(); }
  WindowOwner* channelInputWindowController() const { return channelInputWindowController_.get(); }
  WindowOwner* managementHtmlWindowController() const {
    return managementHtmlWindowController_.get();
  }
  // Shows the management window in front, with the menus; over the main window when it was not
  // shown.
  void showManagementWindow();
  // Loaded on first use.
  SettingWindowOwner* settingWindowController();
  SettingWindowOwner* loadedSettingWindowController() const {
    return settingWindowController_.get();
  }

  // ---- the daily tick and the notices
  // Posts "FiveAMNotification" and arms itself again 86,400 s later.
  void postEpgNotification();
  void notifySelectedRecVolumeIsUnmount();

  // ---- notification handling
  void startObserveNotifications();
  void stopObserveNotifications();
  void HollisInformationCautionNotification(const foundation::Dictionary& userInfo);
  void didSelectChannel();
  void tunerDeviceNotFound();
  void scanWillStart();
  void scanDidEnd(const foundation::Dictionary& userInfo);
  void systemWillSleep();
  void systemDidAwake();
  void oskaStartMove();

  // ---- menus
  MainMenu& menu() const { return menu_; }
  // The menus' titles (as the main nib loads).
  void awakeFromNib();
  void setupChannelMenu();
  void setupChannelMenu(QMenu* menu, const app::ChannelArray& channels);
  // Refreshes the check marks of one of the known menus.
  void updateCheckmarkOnMenu(QMenu* menu);
  bool validateMenuItem(const QAction* item) const;
  // Each item's enabled state: an action to send and validateMenuItem.
  void validateMenus();
  // Adds the programme on air to each channel item of the menu.
  void menuWillOpen(QMenu* menu);
  // The player's context menu of channels: none.
  QMenu* contextChannelMenu() const { return nullptr; }

  void selectChannel(const QAction* item);
  void selectChannelUp();
  void selectChannelDown();
  void changeBroadcastType();
  void showChannelInputWindow();
  void changeAudioChannelSetting(int value);
  void changeAudioESSetting(int value);
  void changeSubtitleSetting(int value);
  void changeTextSuperSetting(int value);
  void changeSegmentSelectSetting(int value);
  void dismissAutoMessage();
  void toggleFloatingPlayer();
  void toggleFullScreen();
  void showSettingWindow();
  void showSettingWindowWithIdentifier(const std::string& identifier,
                                       const std::string& subIdentifier = {});
  void showHelp();
  void showCommercial();
  void showAbout();
  void hideApplication();

  // The delegate as a notification's object.
  foundation::Value notificationObject() const;

  // ---- what the launch made (tests)
  WebSocketServerController* webSocketServerController() const {
    return webSocketServerController_.get();
  }
  const std::shared_ptr<bridge::HalmController>& htmlBridge() const { return bridge_; }
  bool holdsDisplaySleepAssertion() const;
  const std::shared_ptr<AppModel>& model() const { return model_; }

 private:
  // Runs the block on the main executor later, unless the delegate is gone by then.
  void later(std::function<void()> block);
  // Shows an owner's window with the menus: a menu bar, or only their shortcuts in a small
  // window; a window not shown yet goes over the main window when asked (within the screen).
  void showOwned(WindowOwner* owner, bool withMenuBar = true, bool overMainWindow = false);
  // Drops an owner after the current event (its window may still be in its close).
  template <class T>
  void release(std::unique_ptr<T>& owner);
  void connectMenuActions();
  void armFirstTick();
  void installHelperLoginItem();
  void playChannel(const app::ChannelPtr& channel);
  // The pages' server with the model's bridge answering, and their end (the bridge first).
  void startPagesServer();
  void stopPagesServer();

  MainMenu& menu_;
  Environment env_;
  std::shared_ptr<AppModel> model_;
  WindowFactories factories_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::unique_ptr<SettingWindowOwner> settingWindowController_;
  std::unique_ptr<WindowOwner> connectionWindowController_;
  std::unique_ptr<WindowOwner> channelInputWindowController_;
  std::unique_ptr<WindowOwner> easySettingWindowController_;
  std::unique_ptr<MainWindowOwner> mainWindowController_;
  std::unique_ptr<WindowOwner> managementHtmlWindowController_;
  std::shared_ptr<bridge::HalmController> bridge_;
  std::unique_ptr<WebSocketServerController> webSocketServerController_;
  std::unique_ptr<foundation::DisplaySleepAssertion> displaySleep_;
  std::unique_ptr<foundation::ProcessActivity> activity_;

  mutable std::mutex mutex_;  // guards active_ and connected_ in start and stop
  bool active_ = false;
  bool connected_ = false;
  std::atomic<bool> willTerminate_{false};
  bool terminating_ = false;  // the quit sequence has begun

  // Observers, installed at launch and removed at quit.
  std::vector<foundation::ObserverToken> observers_;
  std::unique_ptr<foundation::SleepNotifier> sleepNotifier_;
  std::unique_ptr<foundation::DistributedNotificationCenter> distributed_;
  foundation::ObserverToken volumeObserver_;
  int captionFontId_ = -1;  // the caption font in Qt's font database
  std::string tickTag_;
};

}  // namespace zeph::ui
