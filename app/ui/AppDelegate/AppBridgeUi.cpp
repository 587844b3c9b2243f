/*
 * Forwards the HTML bridge's calls to whichever window objects exist at that moment. Window-level
 * actions go straight to the AppDelegate, channel and playback calls go on to the MainWindowOwner
 * it hands out, and player controls go one step further, to that owner's PlayerOsd. The class
 * keeps no pointer between calls: the chain is walked again each time, and a null on the way turns
 * an action into nothing or a log line, and a query into its false, null or kNone answer.
 */
#include "AppBridgeUi.h"

#include <QWidget>

#include "AppDelegate.h"
#include "app/common/Log/TQLog.h"

namespace zeph::ui {

namespace {

// Null stands for both a missing delegate and a delegate without a main window controller, so
// callers need one test only.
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

// An owner may have no window, so both pointers are tested before the widget is asked; either one
// missing reads as not full screen.
bool AppBridgeUi::isFullScreen() {
  MainWindowOwner* owner = mainOwner();
  return owner && owner->window() && owner->window()->isFullScreen();
}

void AppBridgeUi::changeToPreviewHtml() { TQLog("bridge: no player page to show the preview"); }

// With no owner the source stays null, so a missing main window and an idle player both answer
// kNone.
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

namespace {

// The display the main window's player shows; none without a main window or display.
PlayerOsd* playerOsd() {
  MainWindowOwner* owner = mainOwner();
  return owner ? owner->playerOsd() : nullptr;
}

}  // namespace

// Asks the display, not the source that playingSourceKind() reads; nothing here keeps the two
// answers in step.
bridge::BridgeUi::OsdKind AppBridgeUi::osdKind() {
  PlayerOsd* osd = playerOsd();
  if (!osd) return OsdKind::kNone;
  return osd->isRec() ? OsdKind::kPlayback : OsdKind::kLive;
}

void AppBridgeUi::setAudioVolume(float volume) {
  if (PlayerOsd* osd = playerOsd()) osd->setAudioVolume(volume);
}
void AppBridgeUi::muteButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->muteButtonPressed();
}
void AppBridgeUi::unmuteButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->unmuteButtonPressed();
}
void AppBridgeUi::searchButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->searchButtonPressed();
}
void AppBridgeUi::infoButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->infoButtonPressed();
}
void AppBridgeUi::pauseButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->pauseButtonPressed();
}
void AppBridgeUi::playButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->playButtonPressed();
}
void AppBridgeUi::stopButtonPressed() {
  if (PlayerOsd* osd = playerOsd()) osd->stopButtonPressed();
}
// The three drag calls each look the display up afresh, so one replaced in mid-drag gets the later
// calls without this start.
void AppBridgeUi::startDraggingSeekbar(double position) {
  if (PlayerOsd* osd = playerOsd()) osd->startDraggingSeekbar(position);
}
void AppBridgeUi::seekbarValueChange(double position) {
  if (PlayerOsd* osd = playerOsd()) osd->seekbarValueChange(position);
}
void AppBridgeUi::endDraggingSeekbar(double position) {
  if (PlayerOsd* osd = playerOsd()) osd->endDraggingSeekbar(position);
}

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
  if (d && d->managementHtmlWindowController())
    d->showManagementWindow();
  else
    TQLog("bridge: no management window to show");
}

void AppBridgeUi::changeManagementHtml(int64_t windowType) {
  AppDelegate* d = AppDelegate::shared();
  // The cast gives null for a null controller and for one of another type, so both end in the log
  // line below, as a missing delegate does.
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
