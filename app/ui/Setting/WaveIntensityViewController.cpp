/*
 * Turns the tuner's signal status into a level and repeats the reading while polling is on.
 * Control runs in a loop: updateWaveIntensity reads on the global queue, readDone shows the result
 * on the main executor and arms the timer that calls updateWaveIntensity again. Three things end
 * the loop: the generation number outdates reads in flight, the tag cancels the waiting timer, and
 * alive_ keeps late callbacks off a destroyed page.
 */
#include "WaveIntensityViewController.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "SettingEnvironment.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Tuner/ProductNameManager.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

namespace {
constexpr char kCnrKey[] = "EventSignalLevelCnrValueInChar";
}

int32_t WaveIntensityViewController::levelOfStatus(const foundation::Dictionary& status) {
  auto it = status.find(kCnrKey);
  if (it == status.end()) return kNoReading;
  int64_t raw = 0;
  if (const int64_t* i = it->second.asInteger()) {
    raw = *i;
  } else if (const double* d = it->second.asDouble()) {
    raw = static_cast<int64_t>(*d);
  } else {
    return kNoReading;
  }
  // Only the low byte counts, read as signed: 276 gives 20 and so level 50, while 255 gives -1 and
  // so level 0.
  const int32_t c = static_cast<int8_t>(static_cast<uint8_t>(raw & 0xFF));
  // The cut-offs keep the result within 0 to 100: 3 gives 9 and so 0, 4 gives 2, 36 gives 98, and
  // 37 would give 101.
  if (c == 127 || 3 * c < 10) return 0;
  if (c >= 37) return 100;
  return 3 * c - 10;
}

QString WaveIntensityViewController::levelText(int32_t level) {
  return level > 100 ? QString::fromUtf8("ー") : QString::number(level);
}

WaveIntensityViewController::WaveIntensityViewController(QWidget* parent)
    : QWidget(parent), tag_("wave-intensity-" + std::to_string(reinterpret_cast<uintptr_t>(this))) {
  setObjectName("WaveIntensityViewController");
  auto* layout = new QVBoxLayout(this);
  intensityTextFiled_ = new QLabel(levelText(kNoReading), this);
  intensityTextFiled_->setObjectName("intensityTextFiled");
  QFont big = intensityTextFiled_->font();
  big.setPointSize(big.pointSize() * 3);
  intensityTextFiled_->setFont(big);
  intensityTextFiled_->setAlignment(Qt::AlignCenter);
  layout->addWidget(intensityTextFiled_);
  for (int i = 0; i < 4; ++i) {
    // The key is put together at run time, so the locale test can't find it in the source and
    // lists these four itself; change both together.
    const std::string key = "WaveIntensity_" + std::to_string(i);
    aboutWaveIntensity_[i] = new QLabel(localized(key.c_str()), this);
    aboutWaveIntensity_[i]->setObjectName(QStringLiteral("aboutWaveIntensity%1").arg(i));
    aboutWaveIntensity_[i]->setWordWrap(true);
    layout->addWidget(aboutWaveIntensity_[i]);
  }
  attenuatorBox_ = new QGroupBox(this);
  attenuatorBox_->setObjectName("attenuatorBox");
  auto* boxLayout = new QVBoxLayout(attenuatorBox_);
  attenuatorCheckBox_ = new QCheckBox(attenuatorBox_);
  attenuatorCheckBox_->setObjectName("attenuatorCheckBox");
  boxLayout->addWidget(attenuatorCheckBox_);
  layout->addWidget(attenuatorBox_);
  layout->addStretch(1);
  const SettingEnvironment& env = settingEnvironment();
  if (env.products && env.products().connectedTunerHasAttenuator()) {
    attenuatorCheckBox_->setText(localized("Attenuator"));
    attenuatorCheckBox_->setEnabled(true);
  } else {
    attenuatorBox_->hide();
    attenuatorCheckBox_->hide();
  }
  connect(attenuatorCheckBox_, &QCheckBox::clicked, this, [this] { attenuatorChecked(); });
}

WaveIntensityViewController::~WaveIntensityViewController() {
  *alive_ = false;
  foundation::mainExecutor().cancel(tag_);
}

void WaveIntensityViewController::startIntensityUpdate() {
  if (polling_) return;  // one chain at most
  polling_ = true;
  // After a quick stop and start polling_ is true again, so only the number tells an old read
  // apart: one begun under 1 is dropped once the count is 3. Otherwise it would arm a second
  // chain.
  ++generation_;
  updateWaveIntensity();
}

void WaveIntensityViewController::stopIntensityUpdate() {
  polling_ = false;
  ++generation_;
  foundation::mainExecutor().cancel(tag_);
}

void WaveIntensityViewController::updateWaveIntensity() {
  // Copied here because the task on the global queue must not touch members; it uses this only to
  // pass it on to the main executor, where alive is checked first.
  const uint64_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  auto read = settingEnvironment().signalStatus;
  foundation::globalQueue().post([this, alive, generation, read] {
    const int32_t level = levelOfStatus(read ? read() : foundation::Dictionary{});
    foundation::mainExecutor().post([this, alive, generation, level] {
      if (auto a = alive.lock(); a && *a) readDone(generation, level);
    });
  });
}

void WaveIntensityViewController::readDone(uint64_t generation, int32_t level) {
  // A read that began before a stop (or a restart) shows and arms nothing.
  if (generation != generation_ || !polling_) return;
  show(level);
  std::weak_ptr<bool> alive = alive_;
  foundation::mainExecutor().postAfter(
      kInterval,
      [this, alive, generation] {
        // Checked again although stopping cancels the tag: an observer that stops the polling from
        // within show() does so before this timer is armed, and that cancel can't reach it.
        if (auto a = alive.lock(); a && *a && generation == generation_ && polling_)
          updateWaveIntensity();
      },
      tag_);
}

void WaveIntensityViewController::show(int32_t level) {
  intensityTextFiled_->setText(levelText(level));
  if (observer_) observer_(level);
}

void WaveIntensityViewController::attenuatorChecked() {
  TQLog("attenuator: %d", attenuatorCheckBox_->isChecked() ? 1 : 0);
}

}  // namespace zeph::ui
