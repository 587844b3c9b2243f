// The model's wall-clock "now". It is the system's time, unless a test or a driver set an
// instant: then "now" starts at that instant and runs on with zeph::sync's clock, so a test
// clock moves it together with every timer and timed wait.
#pragma once

#include <optional>

namespace zeph::app {

// Seconds since 1970-01-01 00:00:00 UTC.
double modelNow();

// Sets the instant "now" is from this moment on (nothing: the system's time again). Time runs
// on the clock that is current when "now" is read; a clock replaced in between only loses the
// time it ran since the last reading.
void setModelNow(std::optional<double> instant);

// Sets an instant while alive; the previous setting comes back at its end.
class ScopedModelNow {
 public:
  explicit ScopedModelNow(double instant);
  ~ScopedModelNow();
  ScopedModelNow(const ScopedModelNow&) = delete;
  ScopedModelNow& operator=(const ScopedModelNow&) = delete;

 private:
  std::optional<double> previous_;
};

}  // namespace zeph::app
