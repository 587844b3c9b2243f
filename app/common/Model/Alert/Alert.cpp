/*
 * Builds modal alerts, shows them through a replaceable presenter on the main executor, and can
 * end them after a time limit. The helper functions assemble an alert and pass it to its modal
 * run, which posts a notification before and after and lets an AlertRun call the presenter. The
 * AlertRun connects the showing side with whoever wants to abort, and works for one showing only.
 * The timed variant starts a watcher thread that waits for a deadline or a stop request, and
 * aborts just the run it was started for.
 */
#include "app/common/Model/Alert/Alert.h"

#include <chrono>

#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/notification_center.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"

using zeph::app::AlertPresenter;
using zeph::app::AlertRequest;
using zeph::app::AlertRun;
using zeph::app::kModalResponseAbort;
namespace foundation = zeph::foundation;

namespace zeph::app {

namespace {

// A function-local static is built on first use, so the presenter can be set or read even while
// other globals are being initialized.
std::mutex& presenterMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<AlertPresenter>& presenterSlot() {
  static std::shared_ptr<AlertPresenter> p;
  return p;
}

}  // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
  std::lock_guard lock(presenterMutex());
  presenterSlot() = std::move(presenter);
}

// Returns an owning copy, so a presenter replaced during a modal alert lives on until that alert
// returns.
std::shared_ptr<AlertPresenter> alertPresenter() {
  std::lock_guard lock(presenterMutex());
  return presenterSlot();
}

// Takes effect at most once, and not at all after the run is done. Before the presenter is known
// it only sets the flag, which makes a later run return the abort response without showing
// anything.
void AlertRun::abort() {
  std::shared_ptr<AlertPresenter> showing;
  {
    std::lock_guard lock(mutex_);
    if (aborted_ || done_) return;
    aborted_ = true;
    showing = showing_;
  }
  // Outside the lock: the presenter may call back into the run (isAborted).
  if (showing) showing->abort(*this);
}

bool AlertRun::isAborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

int AlertRun::run(const std::shared_ptr<AlertPresenter>& presenter, const AlertRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // A run is single use: once done or aborted, or without a presenter, it answers abort and
    // stays done.
    if (aborted_ || done_ || !presenter) {
      done_ = true;
      return kModalResponseAbort;
    }
    showing_ = presenter;
  }
  // Called without the lock, so abort and isAborted work while the alert is up. An abort may reach
  // the presenter before runModal has begun, so the presenter has to check isAborted as well.
  const int response = presenter->runModal(request, *this);
  std::lock_guard lock(mutex_);
  // Drops the run's hold on the presenter; from here on abort does nothing.
  showing_.reset();
  done_ = true;
  return response;
}

}  // namespace zeph::app

namespace {

constexpr const char* kTag = "Alert";

std::string orEmpty(const AlertText& t) { return t ? *t : std::string(); }

std::string localized(const std::string& key, std::string_view table) {
  return foundation::localizedString(key, table);
}

// Keeps a missing text missing instead of looking up an empty key.
AlertText localizedOrNone(const AlertText& key, std::string_view table) {
  if (!key) return std::nullopt;
  return localized(*key, table);
}

void post(bool running) {
  foundation::NotificationCenter::defaultCenter().post(zeph::app::kAlertNotificationName,
                                                       foundation::Value(running));
}

// Runs f on the main executor and answers its result; the abort response when the executor
// dropped it.
int onMain(const std::function<int()>& f) {
  // Set in advance, and written through the reference by f on the main executor.
  int result = kModalResponseAbort;
  if (!foundation::mainExecutor().sync([&] { result = f(); })) {
    zeph::log::write(zeph::log::Level::Warning, kTag, "the main executor dropped an alert");
    return kModalResponseAbort;
  }
  return result;
}

// Treats all four texts as keys of the default table. A missing title adds no button, so with only
// second given, that one becomes the first button.
std::shared_ptr<Alert> buttonAlert(const AlertText& message, const AlertText& informative,
                                   const AlertText& first, const AlertText& second) {
  auto alert = std::make_shared<Alert>();
  alert->setMessageText(localized(orEmpty(message), foundation::Localizer::kDefaultTable));
  alert->setInformativeText(localized(orEmpty(informative), foundation::Localizer::kDefaultTable));
  for (const AlertText& title : {first, second}) {
    if (title) alert->addButtonWithTitle(localized(*title, foundation::Localizer::kDefaultTable));
  }
  return alert;
}

std::chrono::steady_clock::duration limitOf(double seconds) {
  // Negative or not a number: at once; beyond ten years: ten years.
  if (!(seconds > 0)) seconds = 0;
  // Ten years is 315,360,000 seconds, about 3.2e17 nanoseconds, which fits a 64-bit count; an
  // unbounded value could overflow in the cast.
  seconds = std::min(seconds, 10.0 * 365 * 86400);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- Alert ----

std::shared_ptr<Alert> Alert::alertWithMessageText(const AlertText& message,
                                                   const AlertText& defaultButton,
                                                   const AlertText& alternateButton,
                                                   const AlertText& otherButton,
                                                   const AlertText& informativeText) {
  auto alert = std::make_shared<Alert>();
  alert->request_.messageText = orEmpty(message);
  alert->request_.informativeText = orEmpty(informativeText);
  // Here each button has a fixed response by role, so leaving out the alternate does not change
  // what the other button returns. Titles are used as given; only the fallback "OK" is localized.
  alert->request_.buttons.push_back(
      {defaultButton ? *defaultButton : localized("OK", foundation::Localizer::kDefaultTable),
       zeph::app::kAlertDefaultReturn});
  if (alternateButton)
    alert->request_.buttons.push_back({*alternateButton, zeph::app::kAlertAlternateReturn});
  if (otherButton) alert->request_.buttons.push_back({*otherButton, zeph::app::kAlertOtherReturn});
  alert->request_.defaultButton = 0;
  return alert;
}

void Alert::addButtonWithTitle(std::string title) {
  // Responses count up in the order of adding: the first button gets kAlertFirstButtonReturn, the
  // third that value plus 2.
  const int response =
      zeph::app::kAlertFirstButtonReturn + static_cast<int>(request_.buttons.size());
  request_.buttons.push_back({std::move(title), response});
  // Every added button resets the default, so setDefaultButton has to come after the last one.
  request_.defaultButton = 0;  // the first button added answers Return
}

// An index outside the current buttons is ignored, and the earlier default stays.
void Alert::setDefaultButton(int index) {
  if (index >= 0 && index < static_cast<int>(request_.buttons.size()))
    request_.defaultButton = index;
}

int Alert::runModalWithNotification() {
  return runModalWithNotification(std::make_shared<AlertRun>());
}

int Alert::runModalWithNotification(const std::shared_ptr<AlertRun>& run) {
  // Works on a copy, so the "OK" added below does not become part of the alert and a later showing
  // starts from the same buttons.
  AlertRequest request = request_;
  if (request.buttons.empty()) {
    // An alert always has a way out: "OK", as the first button.
    request.buttons.push_back({localized("OK", foundation::Localizer::kDefaultTable),
                               zeph::app::kAlertFirstButtonReturn});
    request.defaultButton = 0;
  }
  // Blocks the caller until the alert is answered, which is what lets the lambda capture locals by
  // reference.
  return onMain([&] {
    // Posted in pairs around the run, also when there is no presenter or the run was already
    // aborted, so observers see the start and the end.
    post(true);
    std::shared_ptr<AlertPresenter> presenter = zeph::app::alertPresenter();
    if (!presenter) {
      zeph::log::writef(zeph::log::Level::Warning, kTag, "no alert presenter: %s / %s",
                        request.messageText.c_str(), request.informativeText.c_str());
    }
    // A null presenter is passed on deliberately: run then answers with the abort response.
    const int response = run->run(presenter, request);
    post(false);
    return response;
  });
}

// ---- functions ----

int AlertDialog(const AlertText& message, const AlertText& informative, const AlertText& first,
                const AlertText& second) {
  return buttonAlert(message, informative, first, second)->runModalWithNotification();
}

int AlertDialogWithDefaultCancelButton(const AlertText& message, const AlertText& informative,
                                       const AlertText& first, const AlertText& second) {
  std::shared_ptr<Alert> alert = buttonAlert(message, informative, first, second);
  // Index 1 is the second button. With a single button the default stays on it.
  if (alert->request().buttons.size() > 1) alert->setDefaultButton(1);
  return alert->runModalWithNotification();
}

void ErrorAlert(const AlertText& titleKey, const AlertText& messageKey) {
  // The "Errors" lookup happens here, ahead of the default-table lookup that buttonAlert applies
  // to every text.
  AlertDialog(localizedOrNone(titleKey, "Errors"), localizedOrNone(messageKey, "Errors"),
              localized("OK", foundation::Localizer::kDefaultTable), std::nullopt);
}

// Returns kAlertFirstButtonReturn for OK and one more for Cancel, or the abort response if the
// alert could not be shown.
int ErrorDialog(const AlertText& titleKey, const AlertText& messageKey) {
  return AlertDialog(localizedOrNone(titleKey, "Errors"), localizedOrNone(messageKey, "Errors"),
                     localized("OK", foundation::Localizer::kDefaultTable),
                     localized("Cancel", foundation::Localizer::kDefaultTable));
}

void ErrorAlertOnMainThread(const AlertText& titleKey, const AlertText& messageKey) {
  // No extra dispatch is needed, since the modal run moves to the main executor by itself.
  ErrorAlert(titleKey, messageKey);
}

namespace {

void alertOnMain(const AlertText& message, const AlertText& informative,
                 const AlertText& defaultButton, const AlertText& alternateButton, bool wait,
                 bool secondIsDefault) {
  std::shared_ptr<Alert> alert = Alert::alertWithMessageText(
      message, defaultButton, alternateButton, std::nullopt, informative);
  // Without an alternate button index 1 does not exist, and the call changes nothing.
  if (secondIsDefault) alert->setDefaultButton(1);
  if (wait) {
    alert->runModalWithNotification();
  } else {
    // The lambda shares ownership of the alert, which keeps it alive after this function has
    // returned. The user's answer is dropped on both paths.
    foundation::mainExecutor().post([alert] { alert->runModalWithNotification(); });
  }
}

}  // namespace

void AlertOnMainThreadWait(const AlertText& message, const AlertText& informative,
                           const AlertText& defaultButton, const AlertText& alternateButton,
                           int wait) {
  alertOnMain(message, informative, defaultButton, alternateButton, wait != 0, false);
}

void AlertOnMainThread(const AlertText& message, const AlertText& informative,
                       const AlertText& defaultButton, const AlertText& alternateButton) {
  alertOnMain(message, informative, defaultButton, alternateButton, true, false);
}

void AlertOnMainThreadWithDefalutCancelButton(const AlertText& message,
                                              const AlertText& informative,
                                              const AlertText& defaultButton,
                                              const AlertText& alternateButton) {
  alertOnMain(message, informative, defaultButton, alternateButton, true, true);
}

int runAlertMainWithAbortTimer(const AlertText& message, const AlertText& informative,
                               const AlertText& defaultButton, const AlertText& alternateButton,
                               const AlertText& otherButton, double seconds) {
  std::shared_ptr<WDAlert> alert = WDAlert::alertWithMessageText(
      message, defaultButton, alternateButton, otherButton, informative);
  return alert->runModalWithAbortTimeInterval(seconds);
}

// ---- WDAlert ----

std::shared_ptr<WDAlert> WDAlert::alertWithMessageText(const AlertText& message,
                                                       const AlertText& defaultButton,
                                                       const AlertText& alternateButton,
                                                       const AlertText& otherButton,
                                                       const AlertText& informativeText) {
  return std::make_shared<WDAlert>(Alert::alertWithMessageText(
      message, defaultButton, alternateButton, otherButton, informativeText));
}

WDAlert::WDAlert(std::shared_ptr<Alert> alert) : alert_(std::move(alert)) {}

// The watcher thread uses this object's lock and flags, so it has to be joined before they go
// away.
WDAlert::~WDAlert() { alertAbortThreadStop(); }

int WDAlert::runModal() { return runModal(std::make_shared<AlertRun>()); }

int WDAlert::runModal(const std::shared_ptr<AlertRun>& run) {
  // Without a wrapped alert the answer is abort. The lock is taken only afterwards, so the watcher
  // and modalReturn are not blocked while the alert is up.
  const int response = alert_ ? alert_->runModalWithNotification(run) : kModalResponseAbort;
  std::lock_guard lock(lock_);
  modalReturn_ = response;
  return response;
}

int WDAlert::runModalWithAbortTimeInterval(double seconds) {
  // The clock starts before the alert is shown, so time spent waiting for the main executor counts
  // against the limit.
  alertAbortThreadStart(seconds);
  std::shared_ptr<AlertRun> run;
  {
    std::lock_guard lock(lock_);
    run = run_;
  }
  // The watcher is not stopped when the user answers first. It waits on until its deadline, the
  // next start or destruction, and a late abort finds the run done and has no effect.
  runModal(run);
  return modalReturn();
}

void WDAlert::alertAbortThreadStart(double seconds) {
  // Ends the previous watcher first: a joinable watcher_ must not be assigned over, and its stop
  // flag is reset below.
  alertAbortThreadStop();
  auto run = std::make_shared<AlertRun>();
  std::lock_guard lock(lock_);
  run_ = run;
  abortTimerMustStopFlag_ = false;
  abortTimerRunningFlag_ = true;
  // The thread gets its own reference to the run, so a later run_ cannot be aborted by an older
  // watcher.
  watcher_ = std::thread([this, seconds, run] { alertAbortThread(seconds, run); });
}

void WDAlert::alertAbortThreadStop() {
  std::thread watcher;
  {
    std::lock_guard lock(lock_);
    if (abortTimerRunningFlag_) abortTimerMustStopFlag_ = true;
    changed_.notify_all();
    // Moved out so the join runs without the lock, which the watcher needs to wake up and clear
    // its running flag.
    watcher = std::move(watcher_);
  }
  if (watcher.joinable()) watcher.join();
}

void WDAlert::alertAbortThread(double seconds, std::shared_ptr<AlertRun> run) {
  const zeph::sync::Deadline deadline = zeph::sync::Deadline::after(limitOf(seconds));
  std::unique_lock lock(lock_);
  // The predicate covers a stop asked for before the wait began, which a bare notification would
  // miss.
  const bool stopAsked =
      zeph::sync::waitUntil(changed_, lock, deadline, [this] { return abortTimerMustStopFlag_; });
  if (!stopAsked) {
    // The limit passed: this alert's run ends (at once, should it not have shown yet). A stop
    // request ends the watcher without touching any run.
    lock.unlock();
    // Unlocked because abort calls into the presenter, and the modal run it ends needs lock_ to
    // store its response.
    run->abort();
    lock.lock();
  }
  abortTimerRunningFlag_ = false;
}

int WDAlert::modalReturn() const {
  std::lock_guard lock(lock_);
  return modalReturn_;
}
