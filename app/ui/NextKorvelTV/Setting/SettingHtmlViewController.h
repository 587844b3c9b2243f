// The settings page in a web view, for the settings window; and a settings window of its own
// that holds only this page.
#pragma once

#include <QWidget>
#include <memory>

#include "app/ui/AppDelegate/WindowOwners.h"
#include "app/ui/NextKorvelTV/HtmlPages.h"

namespace zeph::ui {

class SettingHtmlViewController : public QWidget {
 public:
  // Loads the settings page.
  explicit SettingHtmlViewController(QWidget* parent = nullptr);
  QWebEngineView* htmlView() const { return html_.view(); }

 private:
  HtmlView html_;
};

// A settings window showing the settings page (loaded when the window is made, kept for the
// process as the delegate keeps its settings window).
class SettingHtmlWindowController : public SettingWindowOwner {
 public:
  explicit SettingHtmlWindowController(WindowHost* host = nullptr);
  ~SettingHtmlWindowController() override;
  QWidget* window() override;
  SettingHtmlViewController* settingHtmlViewController() const { return page_; }

 private:
  class Window;
  std::unique_ptr<Window> window_;
  SettingHtmlViewController* page_ = nullptr;  // owned by the window
};

// Makes the application's settings window from SettingHtmlWindowController.
void registerSettingHtmlWindow();

}  // namespace zeph::ui
