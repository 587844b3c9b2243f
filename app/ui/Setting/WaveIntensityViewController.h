// The signal-level page (the channel pane's "AntennaLevel" tab): the reception quality of the
// tuned channel from 0 to 100, read every 5 s while the tab is shown, and the attenuator switch
// of tuners that have one (it changes nothing).
//
// The status is read on the global queue and shown on the main executor, which arms the next
// read 5 s later (a tagged timer). One chain at most runs: a start while polling does nothing,
// and a read that ends after the stop or the page's end shows and arms nothing.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

class QCheckBox;
class QGroupBox;
class QLabel;

namespace zeph::ui {

class WaveIntensityViewController : public QWidget {
 public:
  static constexpr int32_t kNoReading = 1000;
  static constexpr std::chrono::seconds kInterval{5};

  // The level of a signal status by the carrier-to-noise value c under
  // "EventSignalLevelCnrValueInChar" (signed 8 bits): 127 or 3c below 10 give 0, 37 and more
  // 100, else 3c - 10; kNoReading without the value.
  static int32_t levelOfStatus(const foundation::Dictionary& status);
  // "ー" above 100, else the decimal number.
  static QString levelText(int32_t level);

  explicit WaveIntensityViewController(QWidget* parent = nullptr);
  ~WaveIntensityViewController() override;

  void startIntensityUpdate();
  void stopIntensityUpdate();
  void updateWaveIntensity();
  // Shows a level (main thread).
  void show(int32_t level);
  void attenuatorChecked();

  bool isPolling() const { return polling_; }
  QLabel* intensityField() const { return intensityTextFiled_; }
  QGroupBox* attenuatorBox() const { return attenuatorBox_; }
  QCheckBox* attenuatorCheckBox() const { return attenuatorCheckBox_; }
  // Told of each level shown (drivers print it).
  void setLevelObserver(std::function<void(int32_t)> observer) { observer_ = std::move(observer); }

 private:
  void readDone(uint64_t generation, int32_t level);

  QLabel* intensityTextFiled_ = nullptr;
  QLabel* aboutWaveIntensity_[4] = {};
  QGroupBox* attenuatorBox_ = nullptr;
  QCheckBox* attenuatorCheckBox_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool polling_ = false;
  uint64_t generation_ = 0;  // moves on at each start and stop
  std::string tag_;
  std::function<void(int32_t)> observer_;
};

}  // namespace zeph::ui
