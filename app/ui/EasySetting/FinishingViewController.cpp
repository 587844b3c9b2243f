/*
 * Passes a page's finish on to its delegate and turns localisation keys into Qt strings.
 */
#include "FinishingViewController.h"

#include "platform/foundation/localizer.h"

namespace zeph::ui {

void FinishingViewController::done() {
  if (delegate_) delegate_->viewControllerDidFinish(this);
}

QString localized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

}  // namespace zeph::ui
