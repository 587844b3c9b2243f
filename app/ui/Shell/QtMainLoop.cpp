#include "app/ui/Shell/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

namespace zeph::ui {

namespace {

// Plain events, posted from any thread: what they ask for lies in the shared state.
QEvent::Type pumpEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type quitEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// What the posting threads reach: the object to post to, cleared when it goes.
struct QtMainLoop::Shared {
  std::mutex mutex;
  QObject* target = nullptr;  // under mutex
  std::vector<size_t> quits;  // levels asked to quit, under mutex
  std::atomic<bool> pumpQueued{false};

  // Any thread. One queued pump serves every post before it.
  void wake() {
    if (pumpQueued.exchange(true)) return;
    std::lock_guard lock(mutex);
    if (target) QCoreApplication::postEvent(target, new QEvent(pumpEventType()));
  }

  // Any thread.
  void quit(size_t level) {
    std::lock_guard lock(mutex);
    if (!target) return;
    quits.push_back(level);
    QCoreApplication::postEvent(target, new QEvent(quitEventType()));
  }
};

QtMainLoop::QtMainLoop(foundation::LoopExecutor& loop)
    : loop_(loop), shared_(std::make_shared<Shared>()) {
  shared_->target = this;
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { pumpNow(); });
  std::shared_ptr<Shared> shared = shared_;
  loop_.setWakeHandler([shared] { shared->wake(); });
  loop_.setRunHooks(
      {[this](size_t level) { runLevel(level); }, [shared](size_t level) { shared->quit(level); }});
  // Blocks posted before the loop existed.
  shared_->wake();
}

QtMainLoop::~QtMainLoop() {
  loop_.setRunHooks({});
  loop_.setWakeHandler({});
  std::lock_guard lock(shared_->mutex);
  shared_->target = nullptr;
}

bool QtMainLoop::event(QEvent* event) {
  std::vector<size_t> quits;
  QEvent::Type type;
  {
    // Our events are made and posted under the mutex: taking it before the event is read orders
    // the hand-over through Qt's queue for ThreadSanitizer as well, which does not see Qt's locks.
    std::lock_guard lock(shared_->mutex);
    type = event->type();
    if (type == quitEventType()) quits.swap(shared_->quits);
  }
  if (type == pumpEventType()) {
    pumpNow();
    return true;
  }
  if (type == quitEventType()) {
    // A level that has ended meanwhile quits nothing; one run again at that level may be quit
    // early, and the executor runs it again as long as its stop has not come.
    for (size_t level : quits)
      if (level < levels_.size() && levels_[level]) levels_[level]->quit();
    return true;
  }
  return QObject::event(event);
}

void QtMainLoop::pumpNow() {
  // Cleared first: a post while the blocks run asks for the next pump.
  shared_->pumpQueued = false;
  ++pumps_;
  const std::optional<foundation::Executor::Duration> next = loop_.pump();
  if (!next) {
    timer_.stop();
    return;
  }
  if (*next <= foundation::Executor::Duration::zero()) {
    // More is ready: let Qt's own events in before the next pump.
    timer_.stop();
    shared_->wake();
    return;
  }
  // Rounded up, so the timer never fires before the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next).count();
  timer_.start(static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max())));
}

void QtMainLoop::runLevel(size_t level) {
  QEventLoop eventLoop;
  if (levels_.size() <= level) levels_.resize(level + 1, nullptr);
  levels_[level] = &eventLoop;
  eventLoop.exec();
  levels_[level] = nullptr;
}

}  // namespace zeph::ui
