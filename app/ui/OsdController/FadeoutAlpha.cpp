/*
 * Turns calls to `update` into a smoothed opacity by chaining two timed stages. A change of the
 * step input goes through stepInputChanged into the delay, and the values the delay publishes come
 * back through transientValueChanged, which stores them and notifies the observers. The mutex
 * guards `alpha_` and `pause_` alone and is not held while a stage or an observer is called.
 */
#include "FadeoutAlpha.h"

namespace zeph::ui {

namespace {

double numberOf(const foundation::Value& value) {
  if (const double* d = value.asDouble()) return *d;
  if (const int64_t* i = value.asInteger()) return static_cast<double>(*i);
  return 0;
}

}  // namespace

// The observers are attached here, not in the constructor, because the weak pointer they capture
// exists only after make_shared has returned.
std::shared_ptr<FadeoutAlpha> FadeoutAlpha::init(foundation::Executor* executor) {
  foundation::Executor& on = executor ? *executor : foundation::mainExecutor();
  auto alpha = std::make_shared<FadeoutAlpha>(Private{}, on);
  std::weak_ptr<FadeoutAlpha> weak = alpha;
  alpha->stepToken_ = alpha->stepInput_->observe(
      [weak](const foundation::Value& newValue, const foundation::Value& oldValue) {
        if (auto self = weak.lock()) self->stepInputChanged(newValue, oldValue);
      });
  alpha->transientToken_ = alpha->transientOutput_->observe([weak](double newValue, double old) {
    if (auto self = weak.lock()) self->transientValueChanged(newValue, old);
  });
  return alpha;
}

FadeoutAlpha::FadeoutAlpha(Private, foundation::Executor& executor)
    : stepInput_(app::AutoRestoreObject::initWithInitialObject(0.0, kHoldSeconds, &executor)),
      transientOutput_(TransientDelay::init(&executor)) {
  // Setting 1.0 again restarts the hold.
  stepInput_->setAllowEqualValue(true);
}

FadeoutAlpha::~FadeoutAlpha() {
  stepToken_.reset();
  transientToken_.reset();
  transientOutput_->invalidate();
  stepInput_->stop();
}

void FadeoutAlpha::update() {
  if (pause()) return;
  stepInput_->setValue(1.0);
}

bool FadeoutAlpha::pause() const {
  std::lock_guard lock(mutex_);
  return pause_;
}

double FadeoutAlpha::alpha() const {
  std::lock_guard lock(mutex_);
  return alpha_;
}

double FadeoutAlpha::input() const { return numberOf(stepInput_->value()); }

void FadeoutAlpha::setPause(bool pause) {
  bool was = false;
  {
    std::lock_guard lock(mutex_);
    was = pause_;
  }
  if (pause && !was) {
    // The controls stay as they are: the hold no longer ends.
    stepInput_->stop();
  } else if (!pause && was) {
    // The value is fed to the delay by hand: setting it again below is a change from, say, 1.0 to
    // 1.0, which stepInputChanged drops, and `pause_` is still true here as well.
    const foundation::Value value = stepInput_->value();
    transientOutput_->setInput(numberOf(value));
    stepInput_->setValue(value);  // a fresh hold
  }
  std::lock_guard lock(mutex_);
  pause_ = pause;
}

void FadeoutAlpha::stepInputChanged(const foundation::Value& newValue,
                                    const foundation::Value& oldValue) {
  // An update during a hold sets 1.0 over 1.0: the hold restarts, but the delay already has that
  // input.
  if (newValue == oldValue || pause()) return;
  transientOutput_->setInput(numberOf(newValue));
}

void FadeoutAlpha::transientValueChanged(double newValue, double oldValue) {
  if (newValue == oldValue) return;
  {
    std::lock_guard lock(mutex_);
    alpha_ = newValue;
  }
  observers_.notify(newValue, oldValue);
}

foundation::ObserverToken FadeoutAlpha::observeAlpha(Observer observer) {
  return observers_.add(std::move(observer));
}

}  // namespace zeph::ui
