#include "app/ui/Shell/QtAlertPresenter.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

namespace {

// The result a box ends with when its run is aborted (no button answers it).
constexpr int kAborted = -1;

// A message box whose Escape and close reach only a "Cancel" button.
class AlertBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;
  QPushButton* cancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      if (cancel) cancel->click();
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (cancel && isVisible()) {
      cancel->click();
      event->accept();
      return;
    }
    event->ignore();
  }
};

bool isCancelTitle(const std::string& title) {
  return title == "Cancel" ||
         title == foundation::localizedString("Cancel", foundation::Localizer::kDefaultTable);
}

}  // namespace

int QtAlertPresenter::runModal(const app::AlertRequest& request, app::AlertRun& run) {
  return show(nullptr, request, run);
}

int QtAlertPresenter::runSheet(QWidget* window, const app::AlertRequest& request,
                               app::AlertRun& run) {
  return show(window, request, run);
}

int QtAlertPresenter::show(QWidget* window, const app::AlertRequest& request, app::AlertRun& run) {
  AlertBox box(window);
  // Not the program's file name, which Qt would show.
  box.setWindowTitle(applicationName());
  box.setText(QString::fromStdString(request.messageText));
  box.setInformativeText(QString::fromStdString(request.informativeText));
  if (window) {
    box.setWindowModality(Qt::WindowModal);
  } else {
    box.setWindowModality(Qt::ApplicationModal);
  }
  std::vector<QPushButton*> buttons;
  for (size_t i = 0; i < request.buttons.size(); ++i) {
    const std::string& title = request.buttons[i].title;
    // One role for all keeps them in the order asked.
    QPushButton* button = box.addButton(QString::fromStdString(title), QMessageBox::ActionRole);
    button->setAutoDefault(false);
    if (!box.cancel && isCancelTitle(title)) box.cancel = button;
    buttons.push_back(button);
  }
  if (request.defaultButton >= 0 && size_t(request.defaultButton) < buttons.size())
    box.setDefaultButton(buttons[size_t(request.defaultButton)]);
  // Qt would take a lone button for Escape: only "Cancel" does here.
  box.setEscapeButton(static_cast<QAbstractButton*>(box.cancel));

  // Known before the abort check, so an abort either finds the box or is seen here.
  {
    std::lock_guard lock(mutex_);
    showing_[&run] = Showing{nextSerial_++, &box};
  }
  struct Forget {
    QtAlertPresenter* self;
    const app::AlertRun* run;
    ~Forget() {
      std::lock_guard lock(self->mutex_);
      self->showing_.erase(run);
    }
  } forget{this, &run};
  if (run.isAborted()) return app::kModalResponseAbort;

  box.exec();
  // Ended by a button, or by an abort (no button).
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return request.buttons[i].response;
  return app::kModalResponseAbort;
}

void QtAlertPresenter::abort(app::AlertRun& run) {
  uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = showing_.find(&run);
    if (it == showing_.end()) return;  // not shown yet: the run sees its abort before it shows
    serial = it->second.serial;
  }
  // The serial keeps a later run at the same address from being ended by this abort.
  std::weak_ptr<QtAlertPresenter> weak = weak_from_this();
  const app::AlertRun* key = &run;
  foundation::mainExecutor().post([weak, key, serial] {
    if (auto self = weak.lock()) self->end(key, serial);
  });
}

void QtAlertPresenter::end(const app::AlertRun* run, uint64_t serial) {
  QPointer<QMessageBox> box;
  {
    std::lock_guard lock(mutex_);
    auto it = showing_.find(run);
    if (it == showing_.end() || it->second.serial != serial) return;
    box = it->second.box;
  }
  if (box) box->done(kAborted);
}

QMessageBox* QtAlertPresenter::boxOf(const app::AlertRun& run) const {
  std::lock_guard lock(mutex_);
  auto it = showing_.find(&run);
  return it == showing_.end() ? nullptr : it->second.box.data();
}

}  // namespace zeph::ui
