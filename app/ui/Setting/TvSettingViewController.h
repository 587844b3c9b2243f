// The settings window's channel pane: the channel scan page and the signal-level page, whose
// 5 s polling runs only while its tab is shown.
#pragma once

#include <QWidget>
#include <memory>

class QTabWidget;

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class ChannelScanViewController;
class WaveIntensityViewController;

class TvSettingViewController : public QWidget {
 public:
  static constexpr char kChannelScan[] = "ChannelScan";
  static constexpr char kAntennaLevel[] = "AntennaLevel";

  explicit TvSettingViewController(std::shared_ptr<app::Control> control,
                                   QWidget* parent = nullptr);
  ~TvSettingViewController() override;

  void tabViewDidSelectTabViewItem(int index);

  QTabWidget* tabView() const { return tabView_; }
  ChannelScanViewController* channelScanViewController() const { return scan_; }
  WaveIntensityViewController* waveIntensityViewController() const { return wave_; }

 private:
  QTabWidget* tabView_ = nullptr;
  ChannelScanViewController* scan_ = nullptr;
  WaveIntensityViewController* wave_ = nullptr;
};

}  // namespace zeph::ui
