// The main executor on Qt's event loop. Blocks and timers of the main loop run on the GUI thread
// (the process's main thread) wherever Qt runs events: its own loop and its nested ones (dialogs,
// menus, drags). A post from any thread asks for one queued pump (further posts before it runs
// ask for nothing more); after each pump a precise single-shot timer waits for the next timer.
// Nested run()/stop() of the main loop run and quit a QEventLoop.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/executor.h"

class QEvent;
class QEventLoop;

namespace zeph::ui {

class QtMainLoop : public QObject {
 public:
  // Made on the main thread after the QApplication; one at a time. Takes the loop's wake handler
  // and run hooks, and gives them back (empty) when destroyed. It must outlive the loop's runs.
  explicit QtMainLoop(foundation::LoopExecutor& loop = foundation::mainLoop());
  ~QtMainLoop() override;
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

  // How many pumps have run (each queued call or timer that pumped).
  uint64_t pumpCount() const { return pumps_; }

 private:
  struct Shared;

  bool event(QEvent* event) override;
  void pumpNow();
  void runLevel(size_t level);

  foundation::LoopExecutor& loop_;
  std::shared_ptr<Shared> shared_;
  QTimer timer_;
  std::vector<QEventLoop*> levels_;  // the QEventLoop of each nested run, by level
  uint64_t pumps_ = 0;
};

}  // namespace zeph::ui
