#include "ModelNow.h"

#include <chrono>
#include <mutex>

#include "platform/sync/clock.h"

namespace zeph::app {
namespace {

struct SetNow {
  std::mutex mutex;
  std::optional<double> instant;  // "now" as of `base` on `clock`
  const sync::Clock* clock = nullptr;
  sync::TimePoint base;
};

SetNow& setNow() {
  static SetNow s;
  return s;
}

// Moves the set instant on by the time the current clock ran since the last reading; a clock
// other than the last one read starts from here. Under the mutex.
double advanceLocked(SetNow& s) {
  sync::Clock& clock = sync::Clock::current();
  const sync::TimePoint now = clock.now();
  if (s.clock == &clock && now >= s.base) {
    *s.instant += std::chrono::duration<double>(now - s.base).count();
  }
  s.clock = &clock;
  s.base = now;
  return *s.instant;
}

}  // namespace

double modelNow() {
  SetNow& s = setNow();
  {
    std::lock_guard lock(s.mutex);
    if (s.instant) return advanceLocked(s);
  }
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void setModelNow(std::optional<double> instant) {
  SetNow& s = setNow();
  std::lock_guard lock(s.mutex);
  s.instant = instant;
  s.clock = nullptr;
  if (instant) advanceLocked(s);
}

ScopedModelNow::ScopedModelNow(double instant) {
  SetNow& s = setNow();
  {
    std::lock_guard lock(s.mutex);
    if (s.instant) previous_ = advanceLocked(s);
  }
  setModelNow(instant);
}

ScopedModelNow::~ScopedModelNow() { setModelNow(previous_); }

}  // namespace zeph::app
