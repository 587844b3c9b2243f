/*
 * Builds the scan and signal-level tabs and ties the polling of the second to the tab selection. A
 * tab change reaches tabViewDidSelectTabViewItem, which compares the widget, not the index, and
 * starts or stops the reads. The scan tab comes first, so no read starts until the user or a
 * caller changes the tab.
 */
#include "TvSettingViewController.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "WaveIntensityViewController.h"
#include "app/ui/EasySetting/ChannelScanViewController.h"
#include "app/ui/EasySetting/FinishingViewController.h"

namespace zeph::ui {

TvSettingViewController::TvSettingViewController(std::shared_ptr<app::Control> control,
                                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName("TvSettingViewController");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabView_ = new QTabWidget(this);
  tabView_->setObjectName("tvTabView");
  layout->addWidget(tabView_);
  // Without a control an empty label keeps the tab in place and scan_ stays null, so callers of
  // channelScanViewController() must expect null.
  if (control) {
    scan_ = new ChannelScanViewController(std::move(control), tabView_);
    scan_->setObjectName("ChannelScanViewController");
    tabView_->addTab(scan_, localized("ChannelScan"));
  } else {
    tabView_->addTab(new QLabel(tabView_), localized("ChannelScan"));
  }
  wave_ = new WaveIntensityViewController(tabView_);
  tabView_->addTab(wave_, localized("WaveIntensity"));
  connect(tabView_, &QTabWidget::currentChanged, this,
          [this](int index) { tabViewDidSelectTabViewItem(index); });
}

TvSettingViewController::~TvSettingViewController() {
  if (wave_) wave_->stopIntensityUpdate();
}

void TvSettingViewController::tabViewDidSelectTabViewItem(int index) {
  if (tabView_->widget(index) == wave_) {
    wave_->startIntensityUpdate();
  } else {
    wave_->stopIntensityUpdate();
  }
}

}  // namespace zeph::ui
