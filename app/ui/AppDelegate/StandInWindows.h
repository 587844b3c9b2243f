// Stand-ins for the windows whose own owners the user interface has not registered: enough to
// run a tuner session. The connection window starts the connection session and closes 2 s
// after it connected; the first-run window is one button that finishes it; the main window
// plays a channel through the control facade as the player would (the item, the current
// channel, the tune); the settings, management and channel entry windows are empty.
#pragma once

#include <chrono>
#include <memory>

#include "WindowOwners.h"

namespace zeph::ui {

inline constexpr std::chrono::seconds kStandInConnectedCloseDelay{2};

std::unique_ptr<MainWindowOwner> makeStandInMainWindow(WindowHost& host);
std::unique_ptr<WindowOwner> makeStandInConnectionWindow(WindowHost& host);
std::unique_ptr<WindowOwner> makeStandInEasySettingWindow(WindowHost& host);
std::unique_ptr<SettingWindowOwner> makeStandInSettingWindow(WindowHost& host);
std::unique_ptr<WindowOwner> makeStandInManagementWindow(WindowHost& host);
std::unique_ptr<WindowOwner> makeStandInChannelInputWindow(WindowHost& host);

}  // namespace zeph::ui
