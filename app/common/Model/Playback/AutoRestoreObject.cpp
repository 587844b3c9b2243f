/*
 * Keeps a value under a lock and posts a delayed task that puts the initial value back. setValue()
 * and the timer both go through apply(), which makes the change under the lock and reports whether
 * observers are to be told once it is released. Each task carries the generation it was armed
 * with, and cancelling raises the counter, so a task that already left the executor finds itself
 * outdated and does nothing.
 */
#include "AutoRestoreObject.h"

#include <cstdio>

namespace zeph::app {

namespace {

// The address keeps tags of living objects apart, so cancelling one object's timer leaves others
// on the same executor alone.
std::string tagFor(const void* object) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "AutoRestoreObject.%p", object);
  return tag;
}

}  // namespace

std::shared_ptr<AutoRestoreObject> AutoRestoreObject::initWithInitialObject(
    foundation::Value initial, double interval, foundation::Executor* executor) {
  return std::make_shared<AutoRestoreObject>(Private{}, std::move(initial), interval,
                                             executor ? *executor : foundation::mainExecutor());
}

AutoRestoreObject::AutoRestoreObject(Private, foundation::Value initial, double interval,
                                     foundation::Executor& executor)
    : initValue_(initial),
      interval_(interval),
      executor_(executor),
      tag_(tagFor(this)),
      value_(std::move(initial)) {}

AutoRestoreObject::~AutoRestoreObject() {
  std::lock_guard lock(lock_);
  cancelTimer();
}

foundation::Value AutoRestoreObject::value() const {
  std::lock_guard lock(lock_);
  return value_;
}

bool AutoRestoreObject::allowEqualValue() const {
  std::lock_guard lock(lock_);
  return allowEqualValue_;
}

void AutoRestoreObject::setAllowEqualValue(bool allow) {
  std::lock_guard lock(lock_);
  allowEqualValue_ = allow;
}

bool AutoRestoreObject::isArmed() const {
  std::lock_guard lock(lock_);
  return armed_;
}

void AutoRestoreObject::cancelTimer() {
  if (armed_) executor_.cancel(tag_);
  armed_ = false;
  ++generation_;
}

void AutoRestoreObject::stop() {
  std::lock_guard lock(lock_);
  cancelTimer();
}

bool AutoRestoreObject::apply(const foundation::Value& value, foundation::Value* old) {
  if (!allowEqualValue_ && value == value_) return false;
  *old = value_;
  value_ = value;
  // Has to come before the generation is read below: it raises the counter, and the new task must
  // carry the raised number to be accepted.
  cancelTimer();
  if (!(value == initValue_)) {
    const uint64_t generation = generation_;
    // A weak pointer, so a waiting timer does not keep the object alive.
    std::weak_ptr<AutoRestoreObject> weak = weak_from_this();
    armed_ = true;
    executor_.postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(interval_)),
        [weak, generation] {
          if (auto self = weak.lock()) self->timerEllapsed(generation);
        },
        tag_);
  }
  return true;
}

void AutoRestoreObject::setValue(const foundation::Value& value) {
  foundation::Value old;
  bool changed = false;
  {
    std::lock_guard lock(lock_);
    changed = apply(value, &old);
  }
  if (changed) observers_.notify(value, old);
}

void AutoRestoreObject::timerEllapsed(uint64_t generation) {
  foundation::Value old;
  bool changed = false;
  {
    std::lock_guard lock(lock_);
    if (generation != generation_) return;  // cancelled meanwhile
    // Cleared first, so that cancelTimer() inside apply() does not ask the executor to cancel the
    // task that is running now.
    armed_ = false;
    changed = apply(initValue_, &old);
  }
  if (changed) observers_.notify(initValue_, old);
}

foundation::ObserverToken AutoRestoreObject::observe(Observer observer) {
  return observers_.add(std::move(observer));
}

}  // namespace zeph::app
