/*
 * Shows one progress value as a bar and a percentage, both drawn from the same clamped number.
 */
#include "ProgressViewController.h"

#include <algorithm>
#include <cmath>

#include "ui_ProgressViewController.h"

namespace zeph::ui {

ProgressViewController::ProgressViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ProgressViewController>()) {
  ui_->setupUi(this);
  setProgress(0.0);
}

ProgressViewController::~ProgressViewController() = default;

void ProgressViewController::setProgress(double value) {
  progress_ = value;
  // NaN would pass through std::clamp unchanged, so a value that is not finite shows as 0;
  // progress() still returns the raw value.
  const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  ui_->progressBar->setValue(static_cast<int>(std::lround(clamped * ui_->progressBar->maximum())));
  // The integer part, so 0.999 reads 99% until the scan is really done.
  ui_->persentField->setText(QString::asprintf("%d%%", static_cast<int>(clamped * 100)));
}

}  // namespace zeph::ui
