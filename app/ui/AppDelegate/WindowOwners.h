// The top-level windows the application delegate keeps, each behind the owner of its window
// (its controller), and the factories that make them. The user interface's windows register
// their factories here; a kind without one gets the stand-in of StandInWindows.h.
//
// An owner reports the accepted close of its window to its host before the window goes
// (`windowWillClose`); the delegate then drops the owner. Everything runs on the GUI thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/Player/PlayerItem.h"

class QWidget;

namespace zeph::ui {

// What the windows' owners are given: where to report an accepted close.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void windowWillClose(QWidget* window) = 0;
};

class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  virtual QWidget* window() = 0;
  // Shows the window in front.
  virtual void showWindow();
  // Closes the window as the user would (the owner reports it).
  virtual void close();
};

// The on-screen display the player shows, as the HTML bridge drives it (the playback
// display's operations do nothing on the live one).
class PlayerOsd {
 public:
  virtual ~PlayerOsd() = default;
  virtual bool isRec() const = 0;
  virtual void setAudioVolume(float volume) = 0;
  virtual void muteButtonPressed() = 0;
  virtual void unmuteButtonPressed() = 0;
  virtual void searchButtonPressed() = 0;
  virtual void infoButtonPressed() = 0;
  virtual void pauseButtonPressed() = 0;
  virtual void playButtonPressed() = 0;
  virtual void stopButtonPressed() = 0;
  // Seek-bar positions from 0 to 1.
  virtual void startDraggingSeekbar(double position) = 0;
  virtual void seekbarValueChange(double position) = 0;
  virtual void endDraggingSeekbar(double position) = 0;
};

// The main window with the player (made by `startPlay`, kept until its window closes).
class MainWindowOwner : public WindowOwner {
 public:
  // Plays the channel (none: stops playback); gotoViewer shows the player.
  virtual void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) = 0;
  // Plays the source (none: stops playback).
  virtual void play(const app::PlaybackSourcePtr& source, bool gotoViewer) = 0;
  // What the player plays now (none while stopped).
  virtual app::PlaybackSourcePtr playingSource() const = 0;
  // Plays the playing source again.
  virtual void restart() = 0;
  // The player's automatic message.
  virtual bool canCloseAutoMessage() const { return false; }
  virtual void closeAutoMessage() {}
  // The display the player shows now (none without one).
  virtual PlayerOsd* playerOsd() { return nullptr; }
};

// The settings window (loaded on first use, kept for the process).
class SettingWindowOwner : public WindowOwner {
 public:
  // Shows the window at a pane (empty: the one last shown) and one of its sub-panes.
  virtual void showWindowWithIdentifier(const std::string& identifier,
                                        const std::string& subIdentifier);
};

// The management window of the HTML pages (record list, reservations, guide, search result).
class ManagementWindowOwner : public WindowOwner {
 public:
  // Loads the page of a window type afresh (4, 5, 6, 9); other types change nothing.
  virtual void changeHtml(int64_t windowType) = 0;
};

struct WindowFactories {
  std::function<std::unique_ptr<MainWindowOwner>(WindowHost&)> mainWindow;
  // The connection window (a session's start after the first run).
  std::function<std::unique_ptr<WindowOwner>(WindowHost&)> connectionWindow;
  // The first-run wizard.
  std::function<std::unique_ptr<WindowOwner>(WindowHost&)> easySettingWindow;
  std::function<std::unique_ptr<SettingWindowOwner>(WindowHost&)> settingWindow;
  // The management HTML window (made once by the first `startPlay`, not shown there).
  std::function<std::unique_ptr<WindowOwner>(WindowHost&)> managementWindow;
  // The three-digit channel entry.
  std::function<std::unique_ptr<WindowOwner>(WindowHost&)> channelInputWindow;
};

// The process's factories, which the windows' modules fill in before the delegate is made.
WindowFactories& windowFactories();

// Each kind of `given` that is set, else the process's, else the stand-in.
WindowFactories completeFactories(const WindowFactories& given);

}  // namespace zeph::ui
