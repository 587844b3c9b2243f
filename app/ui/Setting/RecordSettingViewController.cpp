/*
 * Shows the recording qualities as an exclusive group of radio buttons, whose ids are the quality
 * numbers. A click goes through selectVideoQuality(), which either passes the chosen id on or,
 * while something is being recorded, puts the old choice back and shows an alert. Whether the
 * group is enabled is decided once, in the constructor, from the connected tuner.
 */
#include "RecordSettingViewController.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "SettingEnvironment.h"
#include "SettingSheet.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

RecordSettingViewController::RecordSettingViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("RecordSettingViewController");
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(localized("RecQuality"), this);
  box->setObjectName("videoQualityBox");
  box_ = box;
  auto* buttons = new QVBoxLayout(box);
  matrix_ = new QButtonGroup(this);
  matrix_->setExclusive(true);
  const char* keys[] = {"RecQuality_High", "RecQuality_Standard", "RecQuality_Long"};
  // The tag serves as index into the keys, as button id and as part of the object name: tag 1 is
  // "RecQuality_Standard", id 1 and "videoQuality1". Reordering the keys would change which
  // quality an id means.
  for (int tag = 0; tag < 3; ++tag) {
    auto* b = new QRadioButton(localized(keys[tag]), box);
    b->setObjectName(QStringLiteral("videoQuality%1").arg(tag));
    matrix_->addButton(b, tag);
    buttons->addWidget(b);
  }
  layout->addWidget(box);
  reason_ = new QLabel(this);
  reason_->setObjectName("recordQualityReasonField");
  reason_->setWordWrap(true);
  setGrey(reason_, true);
  layout->addWidget(reason_);
  layout->addStretch(1);
  connect(matrix_, &QButtonGroup::idClicked, this, [this] { selectVideoQuality(); });
  const bool settable = settingEnvironment().products().connectedTunerRecordingQualitySettable();
  setDisabledReason(box_, reason_, settable ? nullptr : "SettingReason_QualityNotSettable");
  updateAppearances();
}

void RecordSettingViewController::updateAppearances() {
  // Checking a button from code does not emit idClicked, so this cannot start selectVideoQuality()
  // again. A quality without a button leaves the group as it is.
  if (QAbstractButton* b = matrix_->button(quality_)) b->setChecked(true);
}

void RecordSettingViewController::selectVideoQuality() {
  const SettingEnvironment& env = settingEnvironment();
  // An environment without this entry counts as not recording, so the change goes ahead.
  if (!(env.hasRecordingContents && env.hasRecordingContents())) {
    setVideoQualityToTuner(matrix_->checkedId());
    return;
  }
  // The clicked button is already checked at this point. The refusal is posted so that it runs
  // after the click has been handled, and the QPointer skips it if the page was deleted meanwhile.
  // The former choice is restored before the alert appears.
  foundation::mainExecutor().post([this, alive = QPointer<QWidget>(this)] {
    if (!alive) return;
    updateAppearances();
    AlertDialog(std::string("REC_QUALITY_SETTING_ERROR_RECORDING"), std::nullopt, std::string("OK"),
                std::nullopt);
  });
}

void RecordSettingViewController::setVideoQualityToTuner(int quality) {
  // No tuner here takes a recording quality.
  TQLog("RecordSetting: quality %d", quality);
}

}  // namespace zeph::ui
