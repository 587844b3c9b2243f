// The smoother of the on-screen controls' opacity: every 0.1 s its internal value moves halfway
// to a tenth of the input, and the published value is that in twentieths (rounded half away
// from zero). Its timer is a tagged repeating timer of the executor it was made on (the main
// executor), so a test clock drives it.
//
// Observers get the new and the old published value on the timer's thread, outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"

namespace zeph::ui {

class TransientDelay : public std::enable_shared_from_this<TransientDelay> {
 public:
  using Observer = std::function<void(double newValue, double oldValue)>;
  static constexpr double kDt = 0.1;

  // Starts the timer on `executor` (null: the main executor).
  static std::shared_ptr<TransientDelay> init(foundation::Executor* executor = nullptr);
  // Stops the timer.
  ~TransientDelay();
  TransientDelay(const TransientDelay&) = delete;
  TransientDelay& operator=(const TransientDelay&) = delete;

  void setInput(double input);
  double input() const;
  double internalValue() const;
  double transientValue() const;
  // Stops the timer; the values stay.
  void invalidate();

  [[nodiscard]] foundation::ObserverToken observe(Observer observer);

  struct Private {};
  TransientDelay(Private, foundation::Executor& executor);

 private:
  void tick();

  foundation::Executor& executor_;
  const std::string tag_;
  mutable std::mutex mutex_;
  double internalValue_ = 0;
  double transientValue_ = 0;
  double input_ = 0;
  bool running_ = false;
  foundation::detail::ObserverList<double, double> observers_;
};

}  // namespace zeph::ui
