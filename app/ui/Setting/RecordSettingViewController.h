// The recording-quality page: one radio button per quality. A change is refused while a
// recording runs; nothing reaches a tuner here, and the page is disabled, with its reason,
// where the connected tuner's quality cannot be set.
#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;

namespace zeph::ui {

class RecordSettingViewController : public QWidget {
 public:
  explicit RecordSettingViewController(QWidget* parent = nullptr);

  // The group's action: the quality of the button chosen.
  void selectVideoQuality();
  void setVideoQualityToTuner(int quality);
  void updateAppearances();

  QButtonGroup* videoQualityMatrix() const { return matrix_; }
  QLabel* reasonField() const { return reason_; }
  int quality() const { return quality_; }

 private:
  QButtonGroup* matrix_ = nullptr;
  QWidget* box_ = nullptr;
  QLabel* reason_ = nullptr;
  int quality_ = 0;
};

}  // namespace zeph::ui
