// The main window: the player with the HTML player page laid over it, both filling the
// window's content (the central widget). It is the one entry through which the menus, the
// channel entry, the on-screen displays and the HTML bridge play a channel or a recording. It
// keeps the content at 16:9 (an outside size change is checked against the minimum, then the
// height is fitted to the width), handles full screen (the menu bar hidden, shown again at the
// top edge) and lowers a floating window while alerts run.
//
// Levels keep the numbers of the system the window was designed for: 0 normal, 23 floating
// (stays on top), the modal-panel level minus 2 (not on top) while an alert runs. Alerts may
// nest: the level is saved when the first begins and restored when the last ends.
//
// Everything runs on the GUI thread; the programme-update observer moves its work there.
#pragma once

#include <QPointer>
#include <QSize>
#include <QToolBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/AppDelegate/WindowOwners.h"
#include "app/ui/Player/PlayerViewController.h"
#include "platform/foundation/observer_token.h"

class QMainWindow;
class QButtonGroup;

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class MainWindowController : public MainWindowOwner {
 public:
  static constexpr int kNormalWindowLevel = 0;
  static constexpr int kFloatingWindowLevel = 23;
  static constexpr int kModalPanelWindowLevel = 8;
  static constexpr int kFullScreenPresentationOptions = 3077;
  static constexpr QSize kMinimumContentSize{480, 270};

  struct Environment {
    std::shared_ptr<app::Control> control;  // null: the process's facade
    // The HTML player page laid over the player (made as a child of the content; the player's
    // view given); empty: an empty widget that lets the mouse through.
    std::function<QWidget*(QWidget* parent, QWidget* playerView)> pageHost;
  };

  // `host` is told of the window's accepted close (none: nobody).
  explicit MainWindowController(WindowHost* host = nullptr, Environment environment = {});
  ~MainWindowController() override;
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  // ---- MainWindowOwner
  QWidget* window() override;
  // Tells the player to prepare, then closes the window (not asking `windowShouldClose`).
  void close() override;
  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) override;
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer) override;
  app::PlaybackSourcePtr playingSource() const override;
  void restart() override;
  bool canCloseAutoMessage() const override;
  void closeAutoMessage() override;
  PlayerOsd* playerOsd() override;

  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer, bool forcePlay);
  void play(const app::PlaybackSourcePtr& source, bool gotoViewer, bool forcePlay);
  void goToRecList() { selectSegmentWithSegment(1); }
  void goToResList() { selectSegmentWithSegment(2); }
  void selectSegmentWithSegment(int segment);
  bool isSelectedPlayerTab() const { return true; }
  PlayerViewController* playerViewController() const;
  QWidget* playerHtmlViewController() const;
  QWidget* contentView() const;

  // ---- size
  // Fits the window's height to the content's 16:9 at its width (not in full screen).
  void resize();
  // The frame size to take for a proposed frame size: below the minimum content width, the
  // minimum width and its 16:9 height plus the title bar (menu bar and decorations).
  QSize windowWillResize(QSize proposedFrameSize) const;
  // The toolbar's leading spaces in step with the width.
  void windowDidResize(int width);

  // ---- full screen and levels
  int windowWillUseFullScreenPresentationOptions() const { return kFullScreenPresentationOptions; }
  void windowWillEnterFullScreen();
  void windowDidExitFullScreen();
  int windowLevel() const;
  void setWindowLevel(int level);
  // An alert is about to run (true) or has ended (false).
  void alertNotification(bool begins);
  // Whether the window may close: not while recording (after an alert).
  bool windowShouldClose();
  // While the menu bar is hidden in full screen, the cursor may be hidden.
  bool canHideMouseCursor() const;

  // ---- toolbar (built, never installed on the window)
  QToolBar* toolbar() const { return toolbar_.get(); }
  static std::vector<std::string> defaultItemIdentifiers();
  std::vector<std::string> toolbarItemIdentifiers() const { return items_; }
  void setToolbarItemIdentifiers(const std::vector<std::string>& identifiers);
  // A new item for the identifier (null for an unknown one).
  QAction* makeToolbarItem(const std::string& identifier);
  QButtonGroup* segmentControl() const { return segmentControl_; }

 private:
  class Window;
  friend class Window;
  class Osd;
  void insertItem(const std::string& identifier, int index);
  void removeItem(int index);
  void outsideResize(QSize oldSize);
  void stateChanged(bool wasFullScreen);
  void mouseMovedTo(QPoint global);
  void applyLevel(int level);

  WindowHost* host_;
  std::shared_ptr<app::Control> control_;
  std::unique_ptr<Window> window_;
  QPointer<QWidget> content_;
  QPointer<PlayerViewController> player_;
  QPointer<QWidget> page_;
  std::unique_ptr<QToolBar> toolbar_;
  std::vector<std::string> items_;
  QPointer<QButtonGroup> segmentControl_;
  std::optional<int> loweredLevel_;  // the level set while alerts run
  int savedLevel_ = kNormalWindowLevel;
  int alertDepth_ = 0;
  bool lowered_ = false;
  bool closing_ = false;
  bool prepared_ = false;
  std::unique_ptr<Osd> osd_;
  bool cursorHidden_ = false;
  QSize normalSize_;  // the window's size before full screen, given back when it ends
  std::shared_ptr<MainWindowController*> alive_;
  std::vector<foundation::ObserverToken> tokens_;
};

// Makes the application's main windows from this class, with the environment's page host.
void registerMainWindow(MainWindowController::Environment environment = {});

}  // namespace zeph::ui
