// A value whose observers are called on the thread that sets it.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "platform/foundation/observer_token.h"

namespace zeph::foundation {

template <class T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }

  // Stores the value, then calls every observer with it on this thread.
  void set(T value) {
    {
      std::lock_guard lock(m_);
      value_ = value;
    }
    observers_.notify(value);
  }

  // With `initial`, the observer is also called at once with the current value.
  [[nodiscard]] ObserverToken observe(Observer observer, bool initial = false) {
    Observer copy = initial ? observer : Observer();
    ObserverToken token = observers_.add(std::move(observer));
    if (copy) copy(get());
    return token;
  }

 private:
  mutable std::mutex m_;
  T value_{};
  detail::ObserverList<T> observers_;
};

}  // namespace zeph::foundation
