// The position and length of a recording being played, as the playback display shows them:
// "actual" values are positions in the stream, "apparent" ones are relative to the start
// offset and never negative; the normalised position (0..1) and the remaining time follow from
// them. Each value can be observed; an update tells the observers of every value it sets, with
// the new value, after the object's lock is released (so an observer may read the object).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/observer_token.h"

namespace zeph::app {

class TimeInfo {
 public:
  enum class Key {
    apparentDuration,
    apparentPosition,
    apparentRemaining,
    apparentNormalizedPosition,
    actualPosition,
    actualDuration,
  };
  using Observer = std::function<void(Key key, double value)>;

  // Offset, then the actual position and duration set as `updateActualPositionSec` does.
  static std::shared_ptr<TimeInfo> initWithStartOffsetSec(double offset, double duration,
                                                          double position);
  TimeInfo(double offset, double duration, double position);
  TimeInfo(const TimeInfo&) = delete;
  TimeInfo& operator=(const TimeInfo&) = delete;

  // A new object made from this one's offset, actual duration and actual position.
  std::shared_ptr<TimeInfo> copy() const;

  // Sets the actual duration and position and derives the apparent values; with an apparent
  // duration of 0 the normalised position and the remaining time keep their previous values.
  void updateActualPositionSec(double position, double duration);
  // Sets the apparent position (0 for a negative or not-a-number value) and the actual one (the
  // value given plus the offset, unclamped), and derives the normalised position and the
  // remaining time as above.
  void updateApparentPositionSec(double position);

  double offset() const;
  double apparentDuration() const;
  double apparentPosition() const;
  double apparentRemaining() const;
  double apparentNormalizedPosition() const;
  double actualPosition() const;
  double actualDuration() const;
  // "apN=<normalised position>".
  std::string debugDescription() const;

  // Called on the updating thread for each value an update sets.
  [[nodiscard]] foundation::ObserverToken observe(Observer observer);

 private:
  struct Values {
    double apparentDuration = 0;
    double apparentPosition = 0;
    double apparentRemaining = 0;
    double apparentNormalizedPosition = 0;
    double actualPosition = 0;
    double actualDuration = 0;
  };
  void deriveFromPosition();  // lock_ held
  void notify(const Values& values, bool all);

  const double offset_;
  mutable std::recursive_mutex lock_;
  Values v_;
  foundation::detail::ObserverList<Key, double> observers_;
};

}  // namespace zeph::app
