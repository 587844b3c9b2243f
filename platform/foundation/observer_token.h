// Registrations of observers with RAII tokens, shared by the notification center
// and observable values. A removed observer is never called again, and removing it
// waits for its call in flight on another thread to end.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zeph::foundation {

namespace detail {

class Registration {
 public:
  virtual ~Registration() = default;

  // Stops further calls, waits for calls in flight on other threads (a call on
  // this thread, the observer removing itself, is not waited for), then detaches.
  void cancel();

  // Runs f unless cancelled, counting the call as in flight meanwhile.
  template <class F>
  void invoke(F&& f) {
    {
      std::lock_guard lock(m_);
      if (!active_) return;
      callers_.push_back(std::this_thread::get_id());
    }
    struct Leave {
      Registration* r;
      ~Leave() { r->leave(); }
    } leave{this};
    f();
  }

 protected:
  virtual void detach() = 0;

 private:
  void leave();

  std::mutex m_;
  std::condition_variable cv_;
  bool active_ = true;
  std::vector<std::thread::id> callers_;
};

}  // namespace detail

// Keeps an observer registered while it lives; move-only.
class ObserverToken {
 public:
  ObserverToken() = default;
  explicit ObserverToken(std::shared_ptr<detail::Registration> r) : r_(std::move(r)) {}
  ObserverToken(ObserverToken&& o) noexcept : r_(std::move(o.r_)) {}
  ObserverToken& operator=(ObserverToken&& o) noexcept {
    if (this != &o) {
      reset();
      r_ = std::move(o.r_);
    }
    return *this;
  }
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken() { reset(); }

  // Removes the observer now (see Registration::cancel).
  void reset() {
    if (auto r = std::move(r_)) r->cancel();
  }
  explicit operator bool() const { return r_ != nullptr; }

 private:
  std::shared_ptr<detail::Registration> r_;
};

namespace detail {

// Observers called in registration order. One added during a notify is not called
// by it; one removed is not called after its removal.
template <class... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  ObserverToken add(Callback fn) {
    auto e = std::make_shared<Entry>();
    e->fn = std::move(fn);
    e->list = state_;
    {
      std::lock_guard lock(state_->m);
      state_->entries.push_back(e);
    }
    return ObserverToken(e);
  }

  void notify(const Args&... args) const {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(state_->m);
      snapshot = state_->entries;
    }
    for (const auto& e : snapshot) e->invoke([&] { e->fn(args...); });
  }

  bool empty() const {
    std::lock_guard lock(state_->m);
    return state_->entries.empty();
  }

 private:
  struct Entry;
  struct State {
    mutable std::mutex m;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  struct Entry : Registration {
    Callback fn;
    std::weak_ptr<State> list;
    void detach() override {
      auto s = list.lock();
      if (!s) return;
      std::lock_guard lock(s->m);
      std::erase_if(s->entries, [this](const auto& p) { return p.get() == this; });
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace detail

}  // namespace zeph::foundation
