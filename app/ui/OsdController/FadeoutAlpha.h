// The on-screen controls' opacity: an input that `update` holds at 1.0 for 1.25 s (then back to
// 0.0) feeds the smoother, whose published steps become `alpha`. While paused the input keeps
// its value and `update` is ignored; un-pausing feeds the held value again and restarts the
// 1.25 s hold.
//
// Observers of `alpha` get the new and the old value on the thread of the change (the
// executor's, for the timers), outside the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "TransientDelay.h"
#include "app/common/Model/Playback/AutoRestoreObject.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"

namespace zeph::ui {

class FadeoutAlpha : public std::enable_shared_from_this<FadeoutAlpha> {
 public:
  using Observer = std::function<void(double newValue, double oldValue)>;
  static constexpr double kHoldSeconds = 1.25;

  // Timers on `executor` (null: the main executor).
  static std::shared_ptr<FadeoutAlpha> init(foundation::Executor* executor = nullptr);
  ~FadeoutAlpha();
  FadeoutAlpha(const FadeoutAlpha&) = delete;
  FadeoutAlpha& operator=(const FadeoutAlpha&) = delete;

  // Unless paused: the input 1.0, held for 1.25 s from now.
  void update();
  void setPause(bool pause);
  bool pause() const;
  double alpha() const;
  double input() const;

  [[nodiscard]] foundation::ObserverToken observeAlpha(Observer observer);

  struct Private {};
  FadeoutAlpha(Private, foundation::Executor& executor);

 private:
  void stepInputChanged(const foundation::Value& newValue, const foundation::Value& oldValue);
  void transientValueChanged(double newValue, double oldValue);

  std::shared_ptr<app::AutoRestoreObject> stepInput_;
  std::shared_ptr<TransientDelay> transientOutput_;
  foundation::ObserverToken stepToken_;
  foundation::ObserverToken transientToken_;
  mutable std::mutex mutex_;
  double alpha_ = 0;
  bool pause_ = false;
  foundation::detail::ObserverList<double, double> observers_;
};

}  // namespace zeph::ui
