#include "AppBridgeUi.h"

#include <QWidget>

#include "AppDelegate.h"
#include "app/common/Log/TQLog.h"

namespace zeph::ui {

namespace {

MainWindowOwner* mainOwner() {
  AppDelegate* d = AppDelegate::shared();
  return d ? d->mainWindowController() : nullptr;
}

}  // namespace

void AppBridgeUi::orderFrontMainWindow() { showMainWindow(); }

void AppBridgeUi::showMainWindow() {
  if (AppDelegate* d = AppDelegate::shared()) d->showMainWindow();
}

void AppBridgeUi::selectChannel(const app::ChannelPtr& channel, bool gotoViewer) {
  if (MainWindowOwner* owner = mainOwner()) owner->selectChannel(channel, gotoViewer);
}

void AppBridgeUi::toggleFullScreen() {
  if (AppDelegate* d = AppDelegate::shared()) d->toggleFullScreen();
}

bool AppBridgeUi::isFullScreen() {
  MainWindowOwner* owner = mainOwner();
  return owner && owner->window() && owner->window()->isFullScreen();
}

void AppBridgeUi::changeToPreviewHtml() { TQLog("bridge: no player page to show the preview"); }

bridge::BridgeUi::SourceKind AppBridgeUi::playingSourceKind() {
  MainWindowOwner* owner = mainOwner();
  const app::PlaybackSourcePtr source = owner ? owner->playingSource() : nullptr;
  if (!source) return SourceKind::kNone;
  return source->isRec() ? SourceKind::kRecording : SourceKind::kLive;
}

void AppBridgeUi::play(const app::PlaybackSourcePtr& source, bool gotoViewer) {
  if (MainWindowOwner* owner = mainOwner()) owner->play(source, gotoViewer);
}

app::PlaybackSourcePtr AppBridgeUi::playingSource() {
  MainWindowOwner* owner = mainOwner();
  return owner ? owner->playingSource() : nullptr;
}

void AppBridgeUi::restartPlayer() {
  if (MainWindowOwner* owner = mainOwner()) owner->restart();
}

// The player has no on-screen display yet.
bridge::BridgeUi::OsdKind AppBridgeUi::osdKind() { return OsdKind::kNone; }
void AppBridgeUi::setAudioVolume(float volume) {
  TQLog("bridge: no on-screen display for the volume %f", static_cast<double>(volume));
}
void AppBridgeUi::muteButtonPressed() { TQLog("bridge: no on-screen display to mute"); }
void AppBridgeUi::unmuteButtonPressed() { TQLog("bridge: no on-screen display to unmute"); }
void AppBridgeUi::searchButtonPressed() { TQLog("bridge: no on-screen display to search from"); }
void AppBridgeUi::infoButtonPressed() { TQLog("bridge: no on-screen display to inform from"); }
void AppBridgeUi::pauseButtonPressed() { TQLog("bridge: no playback display to pause"); }
void AppBridgeUi::playButtonPressed() { TQLog("bridge: no playback display to play"); }
void AppBridgeUi::stopButtonPressed() { TQLog("bridge: no playback display to stop"); }
void AppBridgeUi::startDraggingSeekbar(double) { TQLog("bridge: no playback display's seek bar"); }
void AppBridgeUi::seekbarValueChange(double) { TQLog("bridge: no playback display's seek bar"); }
void AppBridgeUi::endDraggingSeekbar(double) { TQLog("bridge: no playback display's seek bar"); }

void AppBridgeUi::initialize() {
  if (AppDelegate* d = AppDelegate::shared()) d->initialize();
}

void AppBridgeUi::selectChannelUp() {
  if (AppDelegate* d = AppDelegate::shared()) d->selectChannelUp();
}

void AppBridgeUi::selectChannelDown() {
  if (AppDelegate* d = AppDelegate::shared()) d->selectChannelDown();
}

void AppBridgeUi::showManagementWindow() {
  AppDelegate* d = AppDelegate::shared();
  WindowOwner* owner = d ? d->managementHtmlWindowController() : nullptr;
  if (owner)
    owner->showWindow();
  else
    TQLog("bridge: no management window to show");
}

void AppBridgeUi::changeManagementHtml(int64_t windowType) {
  AppDelegate* d = AppDelegate::shared();
  auto* owner =
      dynamic_cast<ManagementWindowOwner*>(d ? d->managementHtmlWindowController() : nullptr);
  if (owner)
    owner->changeHtml(windowType);
  else
    TQLog("bridge: no management page of window type %lld", static_cast<long long>(windowType));
}

void AppBridgeUi::showSettingsWindow() {
  if (AppDelegate* d = AppDelegate::shared()) d->showSettingWindow();
}

void AppBridgeUi::closeFirstRunWindow() {
  AppDelegate* d = AppDelegate::shared();
  if (WindowOwner* owner = d ? d->easySettingWindowController() : nullptr) owner->close();
}

}  // namespace zeph::ui
