/*
 * Holds the default behaviour of the window owners and chooses, for each kind of window, the
 * factory that makes it.
 */
#include "WindowOwners.h"

#include <QWidget>

#include "StandInWindows.h"

namespace zeph::ui {

void WindowOwner::showWindow() {
  QWidget* w = window();
  if (!w) return;
  w->show();
  w->raise();
  w->activateWindow();
}

void WindowOwner::close() {
  // QWidget::close sends a close event, so the window can still refuse.
  if (QWidget* w = window()) w->close();
}

void SettingWindowOwner::showWindowWithIdentifier(const std::string&, const std::string&) {
  // Both identifiers are ignored here; an owner with panes overrides this.
  showWindow();
}

WindowFactories& windowFactories() {
  static WindowFactories factories;
  return factories;
}

WindowFactories completeFactories(const WindowFactories& given) {
  const WindowFactories& process = windowFactories();
  auto pick = [](const auto& a, const auto& b, auto standIn) {
    using F = std::decay_t<decltype(a)>;
    return a ? a : b ? b : F(standIn);
  };
  WindowFactories out;
  out.mainWindow = pick(given.mainWindow, process.mainWindow, makeStandInMainWindow);
  out.connectionWindow =
      pick(given.connectionWindow, process.connectionWindow, makeStandInConnectionWindow);
  out.easySettingWindow =
      pick(given.easySettingWindow, process.easySettingWindow, makeStandInEasySettingWindow);
  out.settingWindow = pick(given.settingWindow, process.settingWindow, makeStandInSettingWindow);
  out.managementWindow =
      pick(given.managementWindow, process.managementWindow, makeStandInManagementWindow);
  out.channelInputWindow =
      pick(given.channelInputWindow, process.channelInputWindow, makeStandInChannelInputWindow);
  return out;
}

}  // namespace zeph::ui
