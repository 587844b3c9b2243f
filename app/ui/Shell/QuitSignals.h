// SIGINT and SIGTERM as a request to quit: the handlers only write the signal's number into a
// pipe, whose reading end Qt's loop watches; the function then runs on the GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace zeph::ui {

class QuitSignals {
 public:
  // Made on the GUI thread after the QApplication; one at a time. Previous handlers come back
  // when it is destroyed.
  explicit QuitSignals(std::function<void(int signal)> onSignal);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the pipe or the handlers could not be set up (nothing is then caught).
  bool active() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zeph::ui
