/*
 * Puts up to two pages in a tab widget and asks the owner for a window height when the
 * initialisation page is current. That page sits at index 1 or 0 depending on Wi-Fi, so the code
 * tells tabs apart by comparing with page_, not by index. The resizer has to be set from outside
 * before a tab change can alter the height.
 */
#include "TunerSettingViewController.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "SettingEnvironment.h"
#include "TunerInitializeViewController.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/ui/EasySetting/FinishingViewController.h"

namespace zeph::ui {

TunerSettingViewController::TunerSettingViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("TunerSettingViewController");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabView_ = new QTabWidget(this);
  tabView_->setObjectName("tunerTabView");
  layout->addWidget(tabView_);
  // The connection of a network tuner: only tuners with Wi-Fi have one.
  if (settingEnvironment().products().connectedTunerHasWiFi()) {
    auto* connection = new QLabel(localized("Setting_Nollet_ConnectionMessage"), tabView_);
    connection->setObjectName(kConnectionSetting);
    connection->setWordWrap(true);
    connection->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    tabView_->addTab(connection, localized("Setting_Nollet_Connection"));
  }
  page_ = new TunerInitializeViewController(tabView_);
  page_->setProperty("identifier", kTunerInitialize);
  tabView_->addTab(page_, localized("Setting_Nollet_Hontai"));
  // Connected after the tabs are added, so the currentChanged of the first addTab reaches no
  // handler; the first height needs a call of resizeWindow from outside.
  connect(tabView_, &QTabWidget::currentChanged, this,
          [this](int index) { tabViewDidSelectTabViewItem(index); });
}

QStringList TunerSettingViewController::identifiers() const {
  QStringList ids;
  for (int i = 0; i < tabView_->count(); ++i)
    ids << (tabView_->widget(i) == page_ ? QString(kTunerInitialize) : QString(kConnectionSetting));
  return ids;
}

void TunerSettingViewController::tabViewDidSelectTabViewItem(int) { resizeWindow(); }

void TunerSettingViewController::resizeWindow() {
  if (tabView_->currentWidget() != page_) return;
  // Without a resizer the height stays as it is; calling an empty std::function would throw.
  if (resizer_) resizer_(kTunerInitializeHeight);
}

}  // namespace zeph::ui
