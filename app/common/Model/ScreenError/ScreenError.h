// Errors shown over the picture: one error per receiver main code with its translated message
// and priority, errors that dismiss themselves after a few seconds, and the set of errors that
// apply to the segment on screen (`ScreenErrorController`), which announces the error to show
// with "ScreenErrorUpdatedNotification".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FunctionController.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace zeph::foundation {
class Executor;
}

namespace zeph::app {

inline constexpr char ScreenErrorUpdatedNotification[] = "ScreenErrorUpdatedNotification";

// True for the signal errors 0xE200 to 0xE210.
bool IsSignalError(uint32_t code);

class ScreenError;
using ScreenErrorPtr = std::shared_ptr<ScreenError>;

class ScreenError {
 public:
  explicit ScreenError(uint32_t mainCode);
  virtual ~ScreenError();
  ScreenError(const ScreenError&) = delete;
  ScreenError& operator=(const ScreenError&) = delete;

  // The translated message of a main code; nothing for a code without one. Some codes name
  // their message through a second key (the text the first key translates to).
  static std::optional<std::string> messageForMainCode(uint32_t code);
  // Smaller is shown first: 0xE202 1, 0xE204 2, 0xE200 3, 0xE203 4, 0xE210 5, others last.
  static int32_t priorityForMainCode(uint32_t code);

  uint32_t mainCode() const { return mainCode_; }
  const std::optional<std::string>& message() const { return message_; }
  int32_t priority() const { return priority_; }

 private:
  const uint32_t mainCode_;
  const std::optional<std::string> message_;
  const int32_t priority_;
};

class AutoDismissScreenError;

class AutoDismissScreenErrorDelegate {
 public:
  virtual ~AutoDismissScreenErrorDelegate() = default;
  virtual void dismissMe(const std::shared_ptr<AutoDismissScreenError>& error) = 0;
};

// An error that asks its delegate to dismiss it once its timer runs out. The timer runs on the
// main executor, whatever thread armed it, and holds neither the error nor the delegate: a
// timer whose error or delegate is gone does nothing.
class AutoDismissScreenError : public ScreenError,
                               public std::enable_shared_from_this<AutoDismissScreenError> {
 public:
  explicit AutoDismissScreenError(uint32_t mainCode);
  ~AutoDismissScreenError() override;  // cancels the timer

  // Replaces a running timer.
  void startTimer(std::chrono::duration<double> delay,
                  std::weak_ptr<AutoDismissScreenErrorDelegate> delegate);
  void stopTimer();
  // What the timer runs: tells the delegate.
  void timerCollapsed();

 private:
  std::mutex mutex_;
  std::weak_ptr<AutoDismissScreenErrorDelegate> delegate_;
  foundation::Executor* executor_ = nullptr;  // where the timer is armed
  std::string tag_;
};

// The screen errors of the segment shown, sorted by priority (equal priorities in arrival
// order). It follows the receiver's cautions and tuner errors and empties itself on a channel
// selection, a segment change and the first picture. Every change and the notification it
// posts happen under one lock, so observers see the changes in order; observers may call back
// into the controller on the posting thread.
class ScreenErrorController : public FunctionController,
                              public AutoDismissScreenErrorDelegate,
                              public std::enable_shared_from_this<ScreenErrorController> {
 public:
  // Whether the one-segment picture is shown now.
  using OnesegShown = std::function<bool()>;
  static constexpr std::chrono::seconds kDismissDelay{5};

  // Made shared, so that dismissal timers can find it while it lives; observes the
  // notification center given (the default one unless a test gives its own).
  static std::shared_ptr<ScreenErrorController> create(
      Control* control, OnesegShown onesegShown,
      foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter());
  ~ScreenErrorController() override;

  void pushErrorWithMainCode(uint32_t code, bool isFromOneseg);
  void removeErrorWithMainCode(uint32_t code);
  void removeAllErros();
  // Nothing for no codes; otherwise the valid ones, in order, replace the set.
  void updateErrorsWithMainCodes(const std::optional<std::vector<uint32_t>>& codes,
                                 bool isFromOneseg);

  // 0xE200, 0xE204 and 0xE210 dismiss themselves after kDismissDelay.
  ScreenErrorPtr screenErrorFactory(uint32_t code);
  // Errors of the segment not shown are not kept.
  bool isValidErrorCode(uint32_t code, bool isFromOneseg) const;
  ScreenErrorPtr findFirstErrorToDisplay() const;
  ScreenErrorPtr findError(uint32_t code) const;
  bool errorExists(uint32_t code) const;
  std::vector<ScreenErrorPtr> errors() const;

  void dismissMe(const std::shared_ptr<AutoDismissScreenError>& error) override;
  // Posts the first error ({"screenError": error}), or an empty dictionary without one.
  void notifyScreenErrorUpdated();
  // The debug line of a notification's "MainCode", "MainCodes", "Action" and "isFromOneseg".
  void outputUserInfo(const foundation::Dictionary& userInfo, const std::string& prefix) const;

  ScreenErrorPtr currentError() const;
  void setCurrentError(ScreenErrorPtr error);

  struct Private {};
  ScreenErrorController(Private, Control* control, OnesegShown onesegShown,
                        foundation::NotificationCenter& center);

 private:
  void observe();
  void handleInformation(const foundation::Notification& n);
  void handleTunerErrorState(const foundation::Notification& n);
  void sortErrors();
  void removeIfExists(uint32_t code);
  ScreenErrorPtr firstError() const;  // under mutex_
  void leaveSet(const ScreenErrorPtr& error);

  const OnesegShown onesegShown_;
  foundation::NotificationCenter& center_;
  // Guards errors_ and currentError_ and is held while a change is posted.
  mutable std::recursive_mutex mutex_;
  std::vector<ScreenErrorPtr> errors_;
  ScreenErrorPtr currentError_;
  std::vector<foundation::ObserverToken> tokens_;
};

// A screen error as a notification value, and back.
foundation::Value screenErrorValue(const ScreenErrorPtr& error);
ScreenErrorPtr screenErrorFromValue(const foundation::Value& value);

}  // namespace zeph::app
