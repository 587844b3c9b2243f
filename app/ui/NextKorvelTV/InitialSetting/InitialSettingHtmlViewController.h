// The initial-setting page in a web view: the first-run wizard's HTML form. The page finishes
// the set-up through the HTML bridge, which closes the wizard's window.
#pragma once

#include "app/ui/EasySetting/FinishingViewController.h"
#include "app/ui/NextKorvelTV/HtmlPages.h"

namespace zeph::ui {

class InitialSettingHtmlViewController : public FinishingViewController {
 public:
  // Loads the initial-setting page.
  explicit InitialSettingHtmlViewController(QWidget* parent = nullptr);
  QWebEngineView* htmlView() const { return html_.view(); }

 private:
  HtmlView html_;
};

}  // namespace zeph::ui
