// The application delegate's handling of application-wide notifications: receiver cautions,
// channel selections, a missing stick, channel scans, system sleep and wake, and a sibling
// program's hand-over. Notifications may come on any thread; every handler's work runs on the
// main executor, posted without waiting (removing an observer waits for its call in flight, so
// a handler that waited for the main thread could hang the quit).
#include <QMenu>
#include <QWidget>

#include "AppDelegate.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

namespace {

// The main code of a caution.
int64_t mainCodeOf(const foundation::Dictionary& userInfo) {
  const auto it = userInfo.find("MainCode");
  return it == userInfo.end() ? -1 : app::integerValue(it->second);
}

}  // namespace

void AppDelegate::startObserveNotifications() {
  if (!observers_.empty()) return;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  // Each handler runs on the posting thread only to move its work to the main executor.
  auto on = [&center, &alive, this](const char* name,
                                    std::function<void(const foundation::Dictionary&)> handler) {
    observers_.push_back(center.addObserver(
        name, [alive, handler = std::move(handler)](const foundation::Notification& n) {
          std::weak_ptr<bool> still = alive;
          foundation::mainExecutor().post([still, handler, info = n.userInfo] {
            if (auto a = still.lock(); a && *a) handler(info);
          });
        }));
  };
  on(kHollisInformationCautionNotification,
     [this](const foundation::Dictionary& info) { HollisInformationCautionNotification(info); });
  on(app::kDidSelectChannelNotification, [this](const auto&) { didSelectChannel(); });
  on(app::kTunerDeviceNotFoundNotification, [this](const auto&) { tunerDeviceNotFound(); });
  on(ChannelScanWillStartNotification, [this](const auto&) { scanWillStart(); });
  on(ChannelScanDidEndNotification,
     [this](const foundation::Dictionary& info) { scanDidEnd(info); });

  // System sleep and wake: login1's PrepareForSleep, the sleep delayed until the handler ran.
  sleepNotifier_ = std::make_unique<foundation::SleepNotifier>(
      foundation::mainExecutor(),
      [this, alive] {
        if (auto a = alive.lock(); a && *a) systemWillSleep();
      },
      [this, alive] {
        if (auto a = alive.lock(); a && *a) systemDidAwake();
      },
      "Zeph Mobile", env_.systemBus ? env_.systemBus : foundation::Bus::system());

  // A sibling program's hand-over.
  distributed_ = std::make_unique<foundation::DistributedNotificationCenter>(
      env_.sessionBus ? env_.sessionBus : foundation::Bus::session(), foundation::busNamePrefix());
  observers_.push_back(distributed_->addObserver(
      foundation::busNamePrefix() + OskaStartMoveNotificationSuffix, foundation::mainExecutor(),
      [this, alive](const std::string&, const foundation::Dictionary&) {
        if (auto a = alive.lock(); a && *a) oskaStartMove();
      }));
}

void AppDelegate::stopObserveNotifications() {
  observers_.clear();
  volumeObserver_.reset();
  sleepNotifier_.reset();
  distributed_.reset();
}

void AppDelegate::HollisInformationCautionNotification(const foundation::Dictionary& userInfo) {
  const int64_t code = mainCodeOf(userInfo);
  if (!model_->connectedTunerIsNollet() && !model_->isMV520() && code == 0x20) {
    if (mainWindowController_) mainWindowController_->selectChannel(nullptr, false);
    AlertDialog(std::nullopt, "PCNOLLET_SERVER_INTERNAL_ERROR_CONTINUE", "OK", std::nullopt);
    return;
  }
  if (code == 0x20 || code == 0x21 || code == 0x22) {
    stop();
    start();
  }
}

void AppDelegate::didSelectChannel() {
  updateCheckmarkOnMenu(menu_.menu(MainMenu::kChannelMenu));
  // Nudges the main window so that the player lays its layers out again.
  if (!mainWindowController_ || !mainWindowController_->window()) return;
  QWidget* w = mainWindowController_->window();
  const QRect frame = w->geometry();
  w->setGeometry(frame.x(), frame.y(), frame.width() - 1, frame.height() - 1);
  w->setGeometry(frame);
}

void AppDelegate::tunerDeviceNotFound() {
  ErrorAlert("ERR_TUNER_DISCONNECTED", "ERR_TUNER_DISCONNECTED_INFO");
}

void AppDelegate::scanWillStart() {
  if (mainWindowController_) mainWindowController_->selectChannel(nullptr, false);
}

void AppDelegate::scanDidEnd(const foundation::Dictionary& userInfo) {
  app::ChannelList& list = model_->channelList();
  list.saveChannelCheckedInfo();
  setupChannelMenu();
  if (!UDBool(app::keys::EasySettingIsDone)) return;
  const auto it = userInfo.find(ChannelScanIsFinishedKey);
  const bool finished = it != userInfo.end() && app::boolValue(it->second);
  app::ChannelPtr channel;
  if (finished) {
    const auto channels = list.channels();
    if (channels && !channels->empty()) channel = channels->front();
  } else {
    channel = lastChannel();
  }
  if (mainWindowController_) mainWindowController_->selectChannel(channel, true);
}

void AppDelegate::systemWillSleep() {
  // The recording ends first, so the quit is not refused for it.
  model_->stopRecording();
  stop();
  terminate();
}

void AppDelegate::systemDidAwake() { start(); }

void AppDelegate::oskaStartMove() {
  TQLog("oskaStartMove: was called");
  stop();
  runAlertMainWithAbortTimer(foundation::localizedString("ERR_START_MOVE", "Errors"),
                             foundation::localizedString("ERR_START_MOVE_INFO", "Errors"),
                             foundation::localizedString("OK"), std::nullopt, std::nullopt, 10.0);
  terminate();
}

}  // namespace zeph::ui
