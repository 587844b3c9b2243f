#include "CLSignal.h"

#include <new>

#include "platform/sync/signal.h"

// Back end: the shared signal. Every thread waiting when set() comes is released; a set()
// without a waiter is kept for the next wait. A new signal starts set.
class CLSignalImpl {
 public:
  zeph::sync::Signal signal{zeph::sync::Signal::Mode::AutoResetWakeAll, true};
};

CLSignal::CLSignal() : impl_(new (std::nothrow) CLSignalImpl) {}

CLSignal::~CLSignal() { delete impl_; }

void CLSignal::set() {
  if (impl_) impl_->signal.set();
}

void CLSignal::reset() {
  if (impl_) impl_->signal.reset();
}

bool CLSignal::wait(unsigned int ms) { return impl_ ? impl_->signal.waitFor(ms) : false; }
