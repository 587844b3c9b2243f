// The settings page in a web view, for the settings window.
#pragma once

#include <QWidget>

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

}  // namespace zeph::ui
