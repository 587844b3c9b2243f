// A value that falls back to its initial value after an idle interval: each change to another
// value arms (or re-arms) a one-shot timer on the executor that drives it, and when the timer
// fires the initial value comes back. The repeated skip's settle and the on-screen controls'
// fade-out use it.
//
// Observers get the new and the old value on the changing thread, after the object's lock is
// released: an observer may take its own lock, which another thread may hold while it sets the
// value, without the two locks ever being taken in both orders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class AutoRestoreObject : public std::enable_shared_from_this<AutoRestoreObject> {
 public:
  using Observer =
      std::function<void(const foundation::Value& newValue, const foundation::Value& oldValue)>;

  // Value and initial value `initial`; the timer runs on `executor` (null: the main executor).
  static std::shared_ptr<AutoRestoreObject> initWithInitialObject(
      foundation::Value initial, double interval, foundation::Executor* executor = nullptr);
  // Cancels the timer.
  ~AutoRestoreObject();
  AutoRestoreObject(const AutoRestoreObject&) = delete;
  AutoRestoreObject& operator=(const AutoRestoreObject&) = delete;

  foundation::Value value() const;
  // Another value (or any value with `allowEqualValue`): stores it, cancels the timer and, unless
  // it is the initial value, arms a new one; then tells the observers. An equal value otherwise
  // changes nothing and keeps the running timer.
  void setValue(const foundation::Value& value);
  // Cancels the timer; the value stays.
  void stop();
  bool allowEqualValue() const;
  void setAllowEqualValue(bool allow);
  const foundation::Value& initValue() const { return initValue_; }
  double interval() const { return interval_; }
  // Whether a timer is armed.
  bool isArmed() const;

  [[nodiscard]] foundation::ObserverToken observe(Observer observer);

  struct Private {};
  AutoRestoreObject(Private, foundation::Value initial, double interval,
                    foundation::Executor& executor);

 private:
  // The timer of `generation` fired: the initial value back, unless it was cancelled meanwhile.
  void timerEllapsed(uint64_t generation);
  // Applies the value under the lock; true (with the old value) when observers are to be told.
  bool apply(const foundation::Value& value, foundation::Value* old);
  void cancelTimer();  // lock_ held

  const foundation::Value initValue_;
  const double interval_;
  foundation::Executor& executor_;
  const std::string tag_;
  mutable std::recursive_mutex lock_;
  foundation::Value value_;
  bool allowEqualValue_ = false;
  uint64_t generation_ = 0;  // counts timers armed and cancelled
  bool armed_ = false;
  foundation::detail::ObserverList<foundation::Value, foundation::Value> observers_;
};

}  // namespace zeph::app
