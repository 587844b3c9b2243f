// The application's modal messages: error alerts from keys of the "Errors" table, general
// alerts and dialogs, variants run on the main thread, and an alert that closes itself after a
// time limit (WDAlert). Every modal run is announced before and after with
// "AlertNotificationName" (object true, then false). Alerts run on the main executor through the
// installed AlertPresenter; functions called on another thread move there and wait.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/common/Model/Alert/AlertPresenter.h"

// A text or none.
using AlertText = std::optional<std::string>;

// An alert as the platform builds it: texts and buttons, then a modal run.
class Alert {
 public:
  Alert() = default;
  // An alert of a default, an alternate and an other button (responses 1, 0, -1); a missing
  // message or informative text is empty, a missing default title is "OK" (translated), missing
  // alternate and other titles add no button. No text is translated.
  static std::shared_ptr<Alert> alertWithMessageText(const AlertText& message,
                                                     const AlertText& defaultButton,
                                                     const AlertText& alternateButton,
                                                     const AlertText& otherButton,
                                                     const AlertText& informativeText);

  void setMessageText(std::string text) { request_.messageText = std::move(text); }
  void setInformativeText(std::string text) { request_.informativeText = std::move(text); }
  // Adds a button answering 1000 + the number of buttons added before it.
  void addButtonWithTitle(std::string title);
  // Makes the button at index the one Return answers (nothing for an index without button).
  void setDefaultButton(int index);
  const zeph::app::AlertRequest& request() const { return request_; }

  // Posts "AlertNotificationName" (true), runs the alert modally on the main executor (waiting
  // for it there when called elsewhere), posts "AlertNotificationName" (false) and answers the
  // run's response. Without a presenter the alert is logged and answers the abort response.
  int runModalWithNotification();
  int runModalWithNotification(const std::shared_ptr<zeph::app::AlertRun>& run);

 private:
  zeph::app::AlertRequest request_;
};

// Message and informative text looked up in the default table (missing: empty), one button per
// title given, in order, each looked up in the default table; run on the main thread.
int AlertDialog(const AlertText& message, const AlertText& informative, const AlertText& first,
                const AlertText& second);
// As AlertDialog; with two buttons, the second answers Return.
int AlertDialogWithDefaultCancelButton(const AlertText& message, const AlertText& informative,
                                       const AlertText& first, const AlertText& second);
// Title and message looked up in "Errors", one button "OK" (default table).
void ErrorAlert(const AlertText& titleKey, const AlertText& messageKey);
// As ErrorAlert with a second button "Cancel"; answers the response.
int ErrorDialog(const AlertText& titleKey, const AlertText& messageKey);
void ErrorAlertOnMainThread(const AlertText& titleKey, const AlertText& messageKey);
// An alert of a default and an alternate button, texts as given, run on the main thread; waits
// for it to close when wait is non-zero (the result is dropped).
void AlertOnMainThreadWait(const AlertText& message, const AlertText& informative,
                           const AlertText& defaultButton, const AlertText& alternateButton,
                           int wait);
void AlertOnMainThread(const AlertText& message, const AlertText& informative,
                       const AlertText& defaultButton, const AlertText& alternateButton);
// As AlertOnMainThread with the second button answering Return.
void AlertOnMainThreadWithDefalutCancelButton(const AlertText& message,
                                              const AlertText& informative,
                                              const AlertText& defaultButton,
                                              const AlertText& alternateButton);
// A WDAlert of these texts run with a time limit in seconds; answers its response, the abort
// response when the limit passed unanswered.
int runAlertMainWithAbortTimer(const AlertText& message, const AlertText& informative,
                               const AlertText& defaultButton, const AlertText& alternateButton,
                               const AlertText& otherButton, double seconds);

// An alert run with a watcher thread that aborts the run once a time limit has passed. The
// watcher aborts its own run only: an answered run, a later alert or the alert's release are
// never aborted by it.
class WDAlert {
 public:
  static std::shared_ptr<WDAlert> alertWithMessageText(const AlertText& message,
                                                       const AlertText& defaultButton,
                                                       const AlertText& alternateButton,
                                                       const AlertText& otherButton,
                                                       const AlertText& informativeText);
  explicit WDAlert(std::shared_ptr<Alert> alert);  // initWithAlert:
  ~WDAlert();                                      // stops the watcher
  WDAlert(const WDAlert&) = delete;
  WDAlert& operator=(const WDAlert&) = delete;

  // runModalWithNotification of the alert (on the main executor); kept as modalReturn.
  int runModal();
  // Starts the watcher for the seconds, runs the alert on the main executor waiting for it, and
  // answers modalReturn: the abort response when the limit passed first (also before the alert
  // could show).
  int runModalWithAbortTimeInterval(double seconds);
  void alertAbortThreadStart(double seconds);
  // Asks a running watcher to stop and waits for it to end.
  void alertAbortThreadStop();
  int modalReturn() const;

 private:
  void alertAbortThread(double seconds, std::shared_ptr<zeph::app::AlertRun> run);
  int runModal(const std::shared_ptr<zeph::app::AlertRun>& run);

  std::shared_ptr<Alert> alert_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  bool abortTimerMustStopFlag_ = false;
  bool abortTimerRunningFlag_ = false;
  int modalReturn_ = 0;
  std::shared_ptr<zeph::app::AlertRun> run_;  // the run the watcher watches
  std::thread watcher_;
};
