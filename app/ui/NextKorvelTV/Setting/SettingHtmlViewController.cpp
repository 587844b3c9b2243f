#include "SettingHtmlViewController.h"

namespace zeph::ui {

SettingHtmlViewController::SettingHtmlViewController(QWidget* parent)
    : QWidget(parent), html_(this, "SettingHtmlViewController") {
  setObjectName("SettingHtmlViewController");
  html_.load(kHtmlMelkFolder, "setting/index.html", true);
}

}  // namespace zeph::ui
