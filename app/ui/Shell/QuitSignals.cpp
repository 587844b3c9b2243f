/*
 * Brings SIGINT and SIGTERM out of signal context into Qt's event loop. The handler writes the
 * signal's number as one byte to a pipe, and a socket notifier on the reading end passes it to the
 * callback, which may therefore run ordinary code. The writing end is a global, so only one object
 * can be in use at a time.
 */
#include "app/ui/Shell/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/log/log.h"

namespace zeph::ui {

namespace {

// The pipe's writing end, for the handlers.
std::atomic<int> gWriteFd{-1};

void onQuitSignal(int signal) {
  // The interrupted code may be about to read errno, which write() can change.
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t n = ::write(fd, &byte, 1);  // async-signal-safe; a full pipe already asks to quit
    (void)n;
  }
  errno = saved;
}

}  // namespace

struct QuitSignals::State {
  int fds[2] = {-1, -1};
  struct sigaction previousInt {};
  struct sigaction previousTerm {};
  bool intInstalled = false;
  bool termInstalled = false;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(int)> onSignal;
};

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : state_(std::make_unique<State>()) {
  state_->onSignal = std::move(onSignal);
  if (::pipe2(state_->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    log::writef(log::Level::Error, "QuitSignals", "no pipe for the quit signals: errno %d", errno);
    return;
  }
  // Set before the handlers are installed, so the first signal already finds the pipe.
  gWriteFd = state_->fds[1];
  state_->notifier = std::make_unique<QSocketNotifier>(state_->fds[0], QSocketNotifier::Read);
  State* state = state_.get();
  QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [state] {
    unsigned char byte = 0;
    // Empties the pipe, calling back once per byte; being non-blocking, the read fails when
    // nothing is left and ends the loop.
    while (::read(state->fds[0], &byte, 1) == 1) {
      if (state->onSignal) state->onSignal(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = &onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  state_->intInstalled = ::sigaction(SIGINT, &action, &state_->previousInt) == 0;
  state_->termInstalled = ::sigaction(SIGTERM, &action, &state_->previousTerm) == 0;
}

QuitSignals::~QuitSignals() {
  // The old handlers return before the pipe closes, so a later signal cannot write to a closed or
  // reused descriptor.
  if (state_->intInstalled) ::sigaction(SIGINT, &state_->previousInt, nullptr);
  if (state_->termInstalled) ::sigaction(SIGTERM, &state_->previousTerm, nullptr);
  gWriteFd = -1;
  state_->notifier.reset();
  for (int fd : state_->fds)
    if (fd >= 0) ::close(fd);
}

bool QuitSignals::active() const { return state_->intInstalled && state_->termInstalled; }

}  // namespace zeph::ui
