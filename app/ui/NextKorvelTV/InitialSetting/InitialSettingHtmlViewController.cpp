/*
 * Shows the first-run settings page, loading it with the server's query as soon as the controller
 * is built.
 */
#include "InitialSettingHtmlViewController.h"

namespace zeph::ui {

InitialSettingHtmlViewController::InitialSettingHtmlViewController(QWidget* parent)
    : FinishingViewController(parent), html_(this, "InitialSettingHtmlViewController") {
  setObjectName("InitialSettingHtmlViewController");
  html_.load(kHtmlMelkFolder, "initial/index.html", true);
}

}  // namespace zeph::ui
