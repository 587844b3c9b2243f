#include "CLTimer.h"

#include <new>

#include "IUContainer.h"

unsigned int CLTimerLoop::task() { return timer_->runLoop(); }

CLTimer::~CLTimer() {
  if (isActive()) stop();
  delete loop_;
}

uint32_t CLTimer::initialize() {
  if (loop_) return zeph::tessel::kResultOk;
  loop_ = new (std::nothrow) CLTimerLoop(this);
  return loop_ ? zeph::tessel::kResultOk : zeph::tessel::kErrorNoMemory;
}

uint32_t CLTimer::start(unsigned int period_ms, Callback callback, void* context) {
  {
    CLLocker lock(&mutex_);
    if (active_ || !loop_) return zeph::tessel::kErrorWrongState;
    // The loop thread of an earlier start has ended (stop joined it); nothing races here.
    period_ = period_ms;
    callback_ = callback;
    context_ = context;
    active_ = true;
  }
  return loop_->run(CLThread::PRIORITY_8) ? zeph::tessel::kResultOk : zeph::tessel::kErrorThread;
}

uint32_t CLTimer::stop() {
  {
    CLLocker lock(&mutex_);
    if (!active_) return zeph::tessel::kResultOk;
    active_ = false;
  }
  // Wake the loop at once, also when it is inside the callback: its next wait then
  // returns immediately instead of after a whole period.
  signal_.set();
  return loop_ ? loop_->terminate(0xFFFFFFFF) : zeph::tessel::kResultOk;
}

void CLTimer::activate() {
  CLLocker lock(&mutex_);
  active_ = true;
}

void CLTimer::deactivate() {
  CLLocker lock(&mutex_);
  active_ = false;
}

bool CLTimer::isActive() {
  CLLocker lock(&mutex_);
  return active_;
}

uint32_t CLTimer::finalize() {
  if (isActive()) {
    stop();
    return zeph::tessel::kErrorWrongState;
  }
  if (loop_) loop_->terminate(0xFFFFFFFF);  // a loop ended by deactivate() is joined first
  delete loop_;
  loop_ = nullptr;
  return zeph::tessel::kResultOk;
}

unsigned int CLTimer::runLoop() {
  signal_.reset();
  while (isActive()) {
    in_callback_ = false;
    signal_.wait(period_);
    in_callback_ = true;
    if (!isActive()) break;
    if (callback_) callback_(context_);
  }
  in_callback_ = false;
  return 0;
}
