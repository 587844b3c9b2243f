/*
 * Shows the log-collection consent in one of two modes, chosen by a stored default. Until
 * first-run setup is done, the box starts unticked and only done() stores the answer. Afterwards
 * the box starts from the stored answer, Next is hidden, and checkAgreement() stores each click.
 * Both paths write the same key and synchronize at once.
 */
#include "AgreementViewController.h"

#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EventHubs/EventHubsSender.h"
#include "ui_AgreementViewController.h"

namespace zeph::ui {
namespace {

constexpr char kEasySettingIsDone[] = "EasySettingIsDone";

}  // namespace

AgreementViewController::AgreementViewController(QWidget* parent)
    : FinishingViewController(parent), ui_(std::make_unique<Ui::AgreementViewController>()) {
  ui_->setupUi(this);
  ui_->agreementTextView->setPlainText(localized("CollectLogAgreement"));
  ui_->agreementTextView->setReadOnly(true);
  ui_->agreementTextFooter->setText(localized("Setting_CollectLog_TextFooter"));
  ui_->agreementCheckBox->setText(localized("CollectLogCheckBox"));
  ui_->agreementCheckboxFooter->setText(localized("Setting_CollectLog_CheckboxFooter"));
  ui_->agreementNextButton->setText(localized("Next"));
  if (UDBoolWithDefault(kEasySettingIsDone, false)) {
    // The settings pane shows what is stored: no stored answer is no consent.
    ui_->agreementCheckBox->setChecked(isEnabledCollectLog());
    ui_->agreementCheckboxFooter->hide();
    ui_->agreementNextButton->hide();
  } else {
    // Unticked until the user ticks it: Next on an unread page agrees to nothing.
    ui_->agreementCheckBox->setChecked(false);
  }
  // QCheckBox emits clicked for user clicks but not for setChecked(), so presetting the box never
  // stores an answer.
  connect(ui_->agreementCheckBox, &QCheckBox::clicked, this, [this] { checkAgreement(); });
  connect(ui_->agreementNextButton, &QPushButton::clicked, this, [this] { done(); });
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// full type to delete it.
AgreementViewController::~AgreementViewController() = default;

bool AgreementViewController::needsShowAgreement() {
  return !UDBool(app::keys::PersistentDidShowAgreementKey);
}

bool AgreementViewController::isEnabledCollectLog() { return app::isEnabledCollectLog(); }

void AgreementViewController::checkAgreement() {
  // During first-run setup a tick is only a draft, and leaving without Next stores nothing.
  if (!UDBoolWithDefault(kEasySettingIsDone, false)) return;
  UDSetBool(ui_->agreementCheckBox->isChecked(), app::keys::PersistentIsEnabledCollectLog);
  UDSynchronize();
}

void AgreementViewController::done() {
  UDSetBool(ui_->agreementCheckBox->isChecked(), app::keys::PersistentIsEnabledCollectLog);
  // Set whatever the answer was, so a refusal also stops needsShowAgreement() from asking again.
  UDSetBool(true, app::keys::PersistentDidShowAgreementKey);
  UDSynchronize();
  // Runs last, so whatever finishing triggers finds both values stored.
  FinishingViewController::done();
}

}  // namespace zeph::ui
