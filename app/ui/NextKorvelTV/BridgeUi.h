// What the HTML bridge asks of the user interface: the main window and its player, the player's
// on-screen display, the application delegate and the other windows. The application's windows
// implement it; tools give a stand-in. Every call is made on the main executor.
#pragma once

#include <cstdint>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/Player/PlayerItem.h"

namespace zeph::bridge {

class BridgeUi {
 public:
  // What the main window's player shows.
  enum class SourceKind { kNone, kLive, kRecording };
  // The on-screen display the player shows.
  enum class OsdKind { kNone, kLive, kPlayback, kOther };

  virtual ~BridgeUi() = default;

  // ---- the main window
  virtual void orderFrontMainWindow() = 0;
  virtual void showMainWindow() = 0;
  // Plays the channel (through the one entry of the main window); null plays nothing.
  virtual void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) = 0;
  virtual void toggleFullScreen() = 0;
  virtual bool isFullScreen() = 0;
  // The player's HTML view shows the preview page.
  virtual void changeToPreviewHtml() = 0;
  // Plays the source (a recording) through the main window's one entry; null plays nothing.
  virtual void play(const app::PlaybackSourcePtr& source, bool gotoViewer) = 0;
  // What the main window's player plays; null when nothing.
  virtual app::PlaybackSourcePtr playingSource() = 0;

  // ---- the player view
  virtual SourceKind playingSourceKind() = 0;
  // Plays the playing source again (after an audio change).
  virtual void restartPlayer() = 0;

  // ---- the player's on-screen display (each does nothing without one)
  virtual OsdKind osdKind() = 0;
  virtual void setAudioVolume(float volume) = 0;
  virtual void muteButtonPressed() = 0;
  virtual void unmuteButtonPressed() = 0;
  // Opens a web search for the programme shown.
  virtual void searchButtonPressed() = 0;
  // The live display's info button.
  virtual void infoButtonPressed() = 0;
  // The playback display's buttons and seek bar (a fraction of the recording, 0 to 1).
  virtual void pauseButtonPressed() = 0;
  virtual void playButtonPressed() = 0;
  virtual void stopButtonPressed() = 0;
  virtual void startDraggingSeekbar(double fraction) = 0;
  virtual void seekbarValueChange(double fraction) = 0;
  virtual void endDraggingSeekbar(double fraction) = 0;

  // ---- the application delegate
  // The initialise action: every setting but the "Persistent+" ones removed, then quit.
  virtual void initialize() = 0;
  virtual void selectChannelUp() = 0;
  virtual void selectChannelDown() = 0;

  // ---- other windows
  virtual void showManagementWindow() = 0;
  // Window type 4, 5, 6 or 9: the record list, reservation list, programme list or search
  // result page.
  virtual void changeManagementHtml(int64_t windowType) = 0;
  virtual void showSettingsWindow() = 0;
  virtual void closeFirstRunWindow() = 0;
};

// A user interface with no windows: every action does nothing, nothing plays.
class NoBridgeUi : public BridgeUi {
 public:
  void orderFrontMainWindow() override {}
  void showMainWindow() override {}
  void selectChannel(const app::ChannelPtr&, bool) override {}
  void toggleFullScreen() override {}
  bool isFullScreen() override { return false; }
  void changeToPreviewHtml() override {}
  void play(const app::PlaybackSourcePtr&, bool) override {}
  app::PlaybackSourcePtr playingSource() override { return nullptr; }
  SourceKind playingSourceKind() override { return SourceKind::kNone; }
  void restartPlayer() override {}
  OsdKind osdKind() override { return OsdKind::kNone; }
  void setAudioVolume(float) override {}
  void muteButtonPressed() override {}
  void unmuteButtonPressed() override {}
  void searchButtonPressed() override {}
  void infoButtonPressed() override {}
  void pauseButtonPressed() override {}
  void playButtonPressed() override {}
  void stopButtonPressed() override {}
  void startDraggingSeekbar(double) override {}
  void seekbarValueChange(double) override {}
  void endDraggingSeekbar(double) override {}
  void initialize() override {}
  void selectChannelUp() override {}
  void selectChannelDown() override {}
  void showManagementWindow() override {}
  void changeManagementHtml(int64_t) override {}
  void showSettingsWindow() override {}
  void closeFirstRunWindow() override {}
};

}  // namespace zeph::bridge
