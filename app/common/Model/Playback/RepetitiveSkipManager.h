// Repeated presses of the skip buttons added up into one seek: 15 s forward or 10 s back each,
// the destination held 15 s before the end and at 0; one second after the last press the
// accumulated interval settles back to 0 and the observer is asked to seek to the destination.
//
// Lock order: the manager's lock is taken before the accumulated value's; the value tells its
// observers (the settle) after its own lock is released, and the settle calls the observer
// outside the manager's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "AutoRestoreObject.h"

namespace zeph::app {

// What the skip manager asks of its owner (the playback control).
class RepeptiveSkipObserver {
 public:
  virtual ~RepeptiveSkipObserver() = default;
  virtual double currentPosition() = 0;
  virtual double duration() = 0;
  virtual void timeoutWithPosition(double position) = 0;
};

class RepetitiveSkipManager : public std::enable_shared_from_this<RepetitiveSkipManager> {
 public:
  static constexpr int64_t kIdle = 0;
  static constexpr int64_t kSkippingBack = 1;
  static constexpr int64_t kSkippingForward = 2;
  static constexpr double kForwardStep = 15;
  static constexpr double kBackStep = -10;
  static constexpr double kEndMargin = 15;
  static constexpr double kSettleSeconds = 1.0;

  // The observer is held weakly; the settle timer runs on `executor` (null: the main one).
  static std::shared_ptr<RepetitiveSkipManager> initWithOwner(
      std::weak_ptr<RepeptiveSkipObserver> observer, foundation::Executor* executor = nullptr);
  RepetitiveSkipManager(const RepetitiveSkipManager&) = delete;
  RepetitiveSkipManager& operator=(const RepetitiveSkipManager&) = delete;
  ~RepetitiveSkipManager();

  // The accumulated interval (seconds).
  double skipInterval() const;
  void skipForward();
  void skipBack();

  int64_t skipRepeatState() const;
  void setSkipRepeatState(int64_t state);
  double skipDestination() const;
  void setSkipDestination(double destination);

 private:
  RepetitiveSkipManager(std::weak_ptr<RepeptiveSkipObserver> observer,
                        foundation::Executor* executor);
  // The accumulated interval changed.
  void intervalChanged(const foundation::Value& now, const foundation::Value& old);
  // The interval of a press: the step, or what reaches the limit.
  void press(bool forward);

  const std::weak_ptr<RepeptiveSkipObserver> observer_;
  mutable std::recursive_mutex lock_;
  std::shared_ptr<AutoRestoreObject> cumulativeInterval_;
  double currentPos_ = 0;
  int64_t skipRepeatState_ = kIdle;
  double skipDestination_ = 0;
  foundation::ObserverToken token_;
};

}  // namespace zeph::app
