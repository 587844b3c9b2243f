// The seam between the application's alerts and whatever shows them: the user interface installs
// a presenter (message boxes), tools a console one, tests a scripted one. A presenter shows one
// request modally on the main executor and answers the response of the button chosen; an alert
// run may be aborted from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeph::app {

// Responses of a modal run: buttons added one by one answer 1000, 1001, 1002, ... in order;
// alerts built from a default, an alternate and an other button answer 1, 0 and -1; an aborted
// run answers -1001.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;
inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;
inline constexpr int kAlertOtherReturn = -1;
inline constexpr int kModalResponseAbort = -1001;

// The name posted around every modal run, with the object true before it and false after it.
inline constexpr const char* kAlertNotificationName = "AlertNotificationName";

struct AlertButton {
  std::string title;
  int response = 0;
  friend bool operator==(const AlertButton&, const AlertButton&) = default;
};

// What a presenter shows; texts are final (already translated).
struct AlertRequest {
  std::string messageText;
  std::string informativeText;
  std::vector<AlertButton> buttons;  // in the order they were added
  int defaultButton = 0;             // index of the button that answers Return; -1 none
  friend bool operator==(const AlertRequest&, const AlertRequest&) = default;
};

class AlertPresenter;

// One modal run of an alert. It may be aborted from any thread, before it shows (it then never
// shows and answers the abort response) or while it shows (the presenter is asked to end it).
class AlertRun {
 public:
  AlertRun() = default;
  AlertRun(const AlertRun&) = delete;
  AlertRun& operator=(const AlertRun&) = delete;

  void abort();
  bool isAborted() const;

  // Runs the request on the presenter (on the main executor); the abort response when the run
  // was aborted before or no presenter is given.
  int run(const std::shared_ptr<AlertPresenter>& presenter, const AlertRequest& request);

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  bool done_ = false;
  std::shared_ptr<AlertPresenter> showing_;  // the presenter while it shows this run
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Called on the main executor: shows the request and returns once it is answered (the
  // response of the button chosen) or aborted (kModalResponseAbort). A run already aborted
  // (run.isAborted()) when it would show answers the abort response at once.
  virtual int runModal(const AlertRequest& request, AlertRun& run) = 0;
  // Called from any thread while runModal of this run is in progress (also just before the
  // request shows): ends the run with the abort response.
  virtual void abort(AlertRun& run) = 0;
};

// The presenter every alert uses from now on (null: none; alerts are then logged and answer the
// abort response).
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
std::shared_ptr<AlertPresenter> alertPresenter();

}  // namespace zeph::app
