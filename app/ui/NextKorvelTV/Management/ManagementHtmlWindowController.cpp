/*
 * Builds the management window and swaps the page in its single web view according to a numeric
 * window type. The registered factory makes the controller, which owns the window; the window in
 * turn owns the widget holding the view. A change of page goes from the controller to that widget,
 * and an accepted close goes back to the host.
 */
#include "ManagementHtmlWindowController.h"

#include <QCloseEvent>

#include "app/common/Log/TQLog.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

ManagementHtmlViewController::ManagementHtmlViewController(QWidget* parent)
    : QWidget(parent), html_(this, "ManagementHtmlViewController") {
  setObjectName("ManagementHtmlViewController");
}

void ManagementHtmlViewController::changeHtml(int64_t windowType) {
  TQLog("changeHtml, windowType = %lld", static_cast<long long>(windowType));
  // An unknown type leaves the pointer null, so the page shown stays as it is.
  const char* page = windowType == kRecordList        ? "recordList/index.html"
                     : windowType == kReservationList ? "reservationList/index.html"
                     : windowType == kProgramList     ? "programList/index.html"
                     : windowType == kSearchResult    ? "searchResult/index.html"
                                                      : nullptr;
  if (page) html_.load(kHtmlMelkFolder, page, true);
}

// The window reports an accepted close to the host.
class ManagementHtmlWindowController::Window : public QMainWindow {
 public:
  explicit Window(WindowHost* host) : host_(host) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The base class runs first because it settles whether the close is accepted; a refused close
    // is not reported.
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && host_) host_->windowWillClose(this);
  }

 private:
  // Not owned and may be null; otherwise it must outlive the window.
  WindowHost* host_;
};

ManagementHtmlWindowController::ManagementHtmlWindowController(WindowHost* host)
    : window_(std::make_unique<Window>(host)) {
  window_->setObjectName("ManagementHtmlWindow");
  window_->setWindowTitle(
      QString::fromStdString(foundation::localizedString("ManagementWindowTitle")));
  window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  window_->resize(1280, 720);
  // The window deletes this widget, so controller_ is a plain pointer valid only while window_
  // lives.
  controller_ = new ManagementHtmlViewController(window_.get());
  window_->setCentralWidget(controller_);
}

ManagementHtmlWindowController::~ManagementHtmlWindowController() = default;

QWidget* ManagementHtmlWindowController::window() { return window_.get(); }

void ManagementHtmlWindowController::changeHtml(int64_t windowType) {
  controller_->changeHtml(windowType);
}

void registerManagementHtmlWindow() {
  windowFactories().managementWindow = [](WindowHost& host) {
    return std::make_unique<ManagementHtmlWindowController>(&host);
  };
}

}  // namespace zeph::ui
