// The HTML bridge's windows in the application: each action goes to the application delegate
// (read at the call, so a bridge outliving the delegate does nothing) and its window owners;
// actions whose windows the application does not have yet are logged. Called on the GUI
// thread (the main executor's), as the bridge does.
#pragma once

#include "app/ui/NextKorvelTV/BridgeUi.h"

namespace zeph::ui {

class AppBridgeUi : public bridge::BridgeUi {
 public:
  void orderFrontMainWindow() override;
  void showMainWindow() override;
  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) override;
  void toggleFullScreen() override;
  bool isFullScreen() override;
  void changeToPreviewHtml() override;
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer) override;
  app::PlaybackSourcePtr playingSource() override;
  SourceKind playingSourceKind() override;
  void restartPlayer() override;
  OsdKind osdKind() override;
  void setAudioVolume(float volume) override;
  void muteButtonPressed() override;
  void unmuteButtonPressed() override;
  void searchButtonPressed() override;
  void infoButtonPressed() override;
  void pauseButtonPressed() override;
  void playButtonPressed() override;
  void stopButtonPressed() override;
  void startDraggingSeekbar(double fraction) override;
  void seekbarValueChange(double fraction) override;
  void endDraggingSeekbar(double fraction) override;
  void initialize() override;
  void selectChannelUp() override;
  void selectChannelDown() override;
  void showManagementWindow() override;
  void changeManagementHtml(int64_t windowType) override;
  void showSettingsWindow() override;
  void closeFirstRunWindow() override;
};

}  // namespace zeph::ui
