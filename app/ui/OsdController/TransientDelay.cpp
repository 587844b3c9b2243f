/*
 * Smooths a stepped input into a gradual value: a repeating 100 ms job on the chosen executor
 * calls tick(), which updates the values under mutex_ and then tells the observers. Objects are
 * made through init(), since the job needs a weak pointer to a shared object.
 */
#include "TransientDelay.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace zeph::ui {

namespace {

std::string delayTagFor(const void* object) {
  char tag[64];
  // The address sets living objects apart, so cancelling one leaves the others' timers running.
  std::snprintf(tag, sizeof tag, "TransientDelay.%p", object);
  return tag;
}

}  // namespace

std::shared_ptr<TransientDelay> TransientDelay::init(foundation::Executor* executor) {
  auto delay = std::make_shared<TransientDelay>(Private{},
                                                executor ? *executor : foundation::mainExecutor());
  std::weak_ptr<TransientDelay> weak = delay;
  delay->running_ = true;
  delay->executor_.postRepeating(
      std::chrono::milliseconds(100),
      [weak] {
        if (auto self = weak.lock()) self->tick();
      },
      delay->tag_);
  return delay;
}

TransientDelay::TransientDelay(Private, foundation::Executor& executor)
    : executor_(executor), tag_(delayTagFor(this)) {}

TransientDelay::~TransientDelay() { invalidate(); }

void TransientDelay::invalidate() {
  {
    std::lock_guard lock(mutex_);
    // Makes a second call, such as the destructor's after an explicit one, do nothing.
    if (!running_) return;
    running_ = false;
  }
  executor_.cancel(tag_);
}

void TransientDelay::setInput(double input) {
  std::lock_guard lock(mutex_);
  input_ = input;
}

double TransientDelay::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

double TransientDelay::internalValue() const {
  std::lock_guard lock(mutex_);
  return internalValue_;
}

double TransientDelay::transientValue() const {
  std::lock_guard lock(mutex_);
  return transientValue_;
}

void TransientDelay::tick() {
  double value = 0;
  double old = 0;
  {
    std::lock_guard lock(mutex_);
    // Halfway to input / 10 per tick with dt 0.1; published in twentieths.
    internalValue_ = (input_ * kDt + internalValue_) / (kDt * 10 + 1);
    old = transientValue_;
    transientValue_ = std::round(internalValue_ / 0.1 * 20) / 20;
    value = transientValue_;
  }
  // Sent on each tick, even when unchanged, and unlocked so that observers may call the getters.
  observers_.notify(value, old);
}

foundation::ObserverToken TransientDelay::observe(Observer observer) {
  return observers_.add(std::move(observer));
}

}  // namespace zeph::ui
