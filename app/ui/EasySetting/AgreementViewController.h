// The consent page: in the first-run wizard (before "EasySettingIsDone") it asks whether usage
// history may be sent and stores the answer with Next; in the settings window it shows the
// stored answer and stores each change at once. The two class operations are where the rest of
// the application asks about consent.
#pragma once

#include <memory>

#include "FinishingViewController.h"

namespace Ui {
class AgreementViewController;
}

namespace zeph::ui {

class AgreementViewController : public FinishingViewController {
 public:
  explicit AgreementViewController(QWidget* parent = nullptr);
  ~AgreementViewController() override;

  // YES until the page has been finished once.
  static bool needsShowAgreement();
  // The stored consent, NO when absent (the telemetry sender's own answer).
  static bool isEnabledCollectLog();

  // The check box's action: stores the mark only in the settings window.
  void checkAgreement();
  // Next: stores the mark and that the page was shown, then finishes.
  void done() override;

  Ui::AgreementViewController& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::AgreementViewController> ui_;
};

}  // namespace zeph::ui
