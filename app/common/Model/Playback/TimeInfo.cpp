#include "TimeInfo.h"

#include <cstdio>

namespace zeph::app {

namespace {

// The value, or 0 when it is negative or not a number.
double nonNegative(double x) { return x >= 0 ? x : 0; }

}  // namespace

std::shared_ptr<TimeInfo> TimeInfo::initWithStartOffsetSec(double offset, double duration,
                                                           double position) {
  return std::make_shared<TimeInfo>(offset, duration, position);
}

TimeInfo::TimeInfo(double offset, double duration, double position) : offset_(offset) {
  updateActualPositionSec(position, duration);
}

std::shared_ptr<TimeInfo> TimeInfo::copy() const {
  std::lock_guard lock(lock_);
  return std::make_shared<TimeInfo>(offset_, v_.actualDuration, v_.actualPosition);
}

void TimeInfo::deriveFromPosition() {
  if (v_.apparentDuration != 0) {
    v_.apparentNormalizedPosition = v_.apparentPosition / v_.apparentDuration;
    v_.apparentRemaining = nonNegative(v_.apparentDuration - v_.apparentPosition);
  }
}

void TimeInfo::updateActualPositionSec(double position, double duration) {
  Values values;
  {
    std::lock_guard lock(lock_);
    v_.actualDuration = duration;
    v_.apparentDuration = nonNegative(duration - offset_);
    v_.actualPosition = position;
    v_.apparentPosition = nonNegative(position - offset_);
    deriveFromPosition();
    values = v_;
  }
  notify(values, true);
}

void TimeInfo::updateApparentPositionSec(double position) {
  Values values;
  {
    std::lock_guard lock(lock_);
    v_.apparentPosition = nonNegative(position);
    v_.actualPosition = position + offset_;
    deriveFromPosition();
    values = v_;
  }
  notify(values, false);
}

void TimeInfo::notify(const Values& v, bool all) {
  if (observers_.empty()) return;
  if (all) observers_.notify(Key::apparentDuration, v.apparentDuration);
  observers_.notify(Key::apparentPosition, v.apparentPosition);
  observers_.notify(Key::apparentRemaining, v.apparentRemaining);
  observers_.notify(Key::apparentNormalizedPosition, v.apparentNormalizedPosition);
  observers_.notify(Key::actualPosition, v.actualPosition);
  if (all) observers_.notify(Key::actualDuration, v.actualDuration);
}

foundation::ObserverToken TimeInfo::observe(Observer observer) {
  return observers_.add(std::move(observer));
}

double TimeInfo::offset() const { return offset_; }

double TimeInfo::apparentDuration() const {
  std::lock_guard lock(lock_);
  return v_.apparentDuration;
}

double TimeInfo::apparentPosition() const {
  std::lock_guard lock(lock_);
  return v_.apparentPosition;
}

double TimeInfo::apparentRemaining() const {
  std::lock_guard lock(lock_);
  return v_.apparentRemaining;
}

double TimeInfo::apparentNormalizedPosition() const {
  std::lock_guard lock(lock_);
  return v_.apparentNormalizedPosition;
}

double TimeInfo::actualPosition() const {
  std::lock_guard lock(lock_);
  return v_.actualPosition;
}

double TimeInfo::actualDuration() const {
  std::lock_guard lock(lock_);
  return v_.actualDuration;
}

std::string TimeInfo::debugDescription() const {
  char s[64];
  std::snprintf(s, sizeof s, "apN=%f", apparentNormalizedPosition());
  return s;
}

}  // namespace zeph::app
