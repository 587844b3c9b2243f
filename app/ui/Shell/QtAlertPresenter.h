// The application's alerts as Qt message boxes, each run modally with exec() on the GUI thread:
// the buttons in the order asked, each answering its response; the asked default button takes
// Return, a button titled "Cancel" (or its translation) takes Escape, and without one Escape
// and the window's close do nothing. An abort from any thread ends only the box of its own run.
#pragma once

#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/common/Model/Alert/AlertPresenter.h"

class QMessageBox;
class QWidget;

namespace zeph::ui {

class QtAlertPresenter : public app::AlertPresenter,
                         public std::enable_shared_from_this<QtAlertPresenter> {
 public:
  // Application-modal.
  int runModal(const app::AlertRequest& request, app::AlertRun& run) override;
  // A sheet of the window: modal to that window only (null: application-modal).
  int runSheet(QWidget* window, const app::AlertRequest& request, app::AlertRun& run);
  void abort(app::AlertRun& run) override;

  // The box showing the run, while it shows (tests).
  QMessageBox* boxOf(const app::AlertRun& run) const;

 private:
  struct Showing {
    uint64_t serial = 0;
    QPointer<QMessageBox> box;
  };

  int show(QWidget* window, const app::AlertRequest& request, app::AlertRun& run);
  // On the GUI thread: ends the box of that showing, if it still shows.
  void end(const app::AlertRun* run, uint64_t serial);

  mutable std::mutex mutex_;
  std::map<const app::AlertRun*, Showing> showing_;  // under mutex_
  uint64_t nextSerial_ = 1;                          // under mutex_
};

}  // namespace zeph::ui
