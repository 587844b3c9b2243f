/*
 * Gathers a series of skip presses into one seek, measured from the position at the first press.
 * press() stores the running sum in an AutoRestoreObject, whose return to 0 reaches
 * intervalChanged(), which ends the series and hands the target to the observer. The repeat state
 * tells a first press from a later one and a change of direction from a repeat.
 */
#include "RepetitiveSkipManager.h"

namespace zeph::app {

namespace {

double numberOf(const foundation::Value& v) {
  if (const double* d = v.asDouble()) return *d;
  if (const int64_t* i = v.asInteger()) return static_cast<double>(*i);
  return 0;
}

}  // namespace

std::shared_ptr<RepetitiveSkipManager> RepetitiveSkipManager::initWithOwner(
    std::weak_ptr<RepeptiveSkipObserver> observer, foundation::Executor* executor) {
  std::shared_ptr<RepetitiveSkipManager> manager(
      new RepetitiveSkipManager(std::move(observer), executor));
  // The settle holds the manager while it runs, so that its owner may let it go meanwhile.
  std::weak_ptr<RepetitiveSkipManager> weak = manager;
  // Observed only once the manager is shared, since the callback needs a weak pointer to it.
  manager->token_ = manager->cumulativeInterval_->observe(
      [weak](const foundation::Value& now, const foundation::Value& old) {
        if (auto self = weak.lock()) self->intervalChanged(now, old);
      });
  return manager;
}

RepetitiveSkipManager::RepetitiveSkipManager(std::weak_ptr<RepeptiveSkipObserver> observer,
                                             foundation::Executor* executor)
    : observer_(std::move(observer)),
      cumulativeInterval_(AutoRestoreObject::initWithInitialObject(foundation::Value(0.0),
                                                                   kSettleSeconds, executor)) {}

RepetitiveSkipManager::~RepetitiveSkipManager() {
  // No settle after the manager: the observation ends (waiting for one in flight elsewhere),
  // then the timer goes with the value.
  token_.reset();
  cumulativeInterval_->stop();
}

double RepetitiveSkipManager::skipInterval() const {
  return numberOf(cumulativeInterval_->value());
}

void RepetitiveSkipManager::skipForward() { press(true); }

void RepetitiveSkipManager::skipBack() { press(false); }

void RepetitiveSkipManager::press(bool forward) {
  auto observer = observer_.lock();
  if (!observer) return;
  // Recursive, so that a change notice run by setValue() on this thread can take it again.
  std::lock_guard lock(lock_);
  // Read only at the start of a series: the player moves on between presses, and the sum must keep
  // one base.
  if (skipRepeatState_ == kIdle) currentPos_ = observer->currentPosition();
  const double duration = observer->duration();
  const double c = skipInterval();
  const double p = currentPos_;
  double interval = 0;
  if (forward) {
    // A series that went back starts over at one step from its start position.
    const double step = skipRepeatState_ == kSkippingBack ? kForwardStep : c + kForwardStep;
    // From 100 of 600 s, two presses give 15, then 30. From 580, 595 is past 585, so the interval
    // is cut to 5.
    interval = p + step < duration - kEndMargin ? step : duration - kEndMargin - p;
  } else {
    const double step = skipRepeatState_ == kSkippingForward ? kBackStep : c + kBackStep;
    // After 30 forward from 100, a back press gives -10, so 90. From 4, the interval is cut to -4,
    // so 0.
    interval = p + step > 0 ? step : -p;
  }
  cumulativeInterval_->setValue(foundation::Value(interval));
  skipDestination_ = p + interval;
  // A back press at 0 leaves the interval at 0, for which no settle follows, so the state must
  // return to idle here.
  if (forward)
    skipRepeatState_ = kSkippingForward;
  else
    skipRepeatState_ = interval != 0 ? kSkippingBack : kIdle;
}

void RepetitiveSkipManager::intervalChanged(const foundation::Value& now,
                                            const foundation::Value& old) {
  // The settle: the interval fell back to 0 from another value.
  if (numberOf(now) != 0 || numberOf(old) == 0) return;
  double position = 0;
  {
    std::lock_guard lock(lock_);
    skipRepeatState_ = kIdle;
    // Uses the old value, as the new one is already 0: start 100 and interval 30 give 130.
    position = currentPos_ + numberOf(old);
  }
  if (auto observer = observer_.lock()) observer->timeoutWithPosition(position);
  std::lock_guard lock(lock_);
  skipDestination_ = 0;
}

int64_t RepetitiveSkipManager::skipRepeatState() const {
  std::lock_guard lock(lock_);
  return skipRepeatState_;
}

// After kIdle the next press reads a new start position; the accumulated interval is not cleared.
void RepetitiveSkipManager::setSkipRepeatState(int64_t state) {
  std::lock_guard lock(lock_);
  skipRepeatState_ = state;
}

double RepetitiveSkipManager::skipDestination() const {
  std::lock_guard lock(lock_);
  return skipDestination_;
}

// Changes only what is reported; the settle works out its target from the start position and the
// interval.
void RepetitiveSkipManager::setSkipDestination(double destination) {
  std::lock_guard lock(lock_);
  skipDestination_ = destination;
}

}  // namespace zeph::app
