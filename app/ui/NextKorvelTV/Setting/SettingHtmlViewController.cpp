/*
 * Shows the settings page in a web view and wraps it in a top-level window that tells its host
 * when it closes. Registration stores a factory, and the page starts loading as soon as that
 * factory builds a window.
 */
#include "SettingHtmlViewController.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "platform/foundation/localizer.h"

namespace zeph::ui {

SettingHtmlViewController::SettingHtmlViewController(QWidget* parent)
    : QWidget(parent), html_(this, "SettingHtmlViewController") {
  setObjectName("SettingHtmlViewController");
  html_.load(kHtmlMelkFolder, "setting/index.html", true);
}

// Reports an accepted close to the host.
class SettingHtmlWindowController::Window : public QWidget {
 public:
  explicit Window(WindowHost* host) : host_(host) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The base handler runs first so that the event's final state decides: an ignored close leaves
    // the window open and is not reported. The host may be null.
    QWidget::closeEvent(event);
    if (event->isAccepted() && host_) host_->windowWillClose(this);
  }

 private:
  WindowHost* host_;
};

SettingHtmlWindowController::SettingHtmlWindowController(WindowHost* host)
    : window_(std::make_unique<Window>(host)) {
  window_->setObjectName("SettingHtmlWindow");
  window_->setWindowTitle(QString::fromStdString(foundation::localizedString("MENU_SETTING")));
  window_->resize(960, 640);
  // The window is the parent and deletes the page, so page_ is a plain pointer valid only as long
  // as window_.
  page_ = new SettingHtmlViewController(window_.get());
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
}

// Defined here because unique_ptr needs the complete Window type to delete it.
SettingHtmlWindowController::~SettingHtmlWindowController() = default;

QWidget* SettingHtmlWindowController::window() { return window_.get(); }

void registerSettingHtmlWindow() {
  windowFactories().settingWindow = [](WindowHost& host) {
    return std::make_unique<SettingHtmlWindowController>(&host);
  };
}

}  // namespace zeph::ui
