// The connection window: shown at a session's start once the first-run set-up is done, with the
// mode pane (paired, no mode chosen, a remotable tuner) or the reconnecting pane, and closed 2 s
// after the session reports "connected". It has no close button, and a close from the window
// manager is ignored; the application's own close (quit, the session's end) goes through.
//
// Frames are given as the set-up's layout has them, origin at the bottom left of the primary
// screen (W x H, 0 x 0 without one), and placed with Qt's top = H - (y + height); sizes are the
// client area.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "ReConnectionViewController.h"
#include "SelectConnectionViewController.h"
#include "app/ui/AppDelegate/WindowOwners.h"
#include "platform/foundation/observer_token.h"

namespace zeph::ui {

class ConnectionWindowController : public WindowOwner {
 public:
  static constexpr auto kCloseDelay = std::chrono::seconds(2);

  // `host` is told of the window's accepted close (none: nobody).
  explicit ConnectionWindowController(WindowHost* host = nullptr);
  ~ConnectionWindowController() override;
  ConnectionWindowController(const ConnectionWindowController&) = delete;
  ConnectionWindowController& operator=(const ConnectionWindowController&) = delete;

  QWidget* window() override;
  // The application's close of the window (the only one it accepts).
  void close() override;
  // Drops the mode pane and shows a new reconnecting pane in the 804 x 452 frameless layout.
  void showConnectionViewController();

  ReConnectionViewController* connectionViewController() const { return connection_; }
  SelectConnectionViewController* selectViewController() const { return select_; }

  // Qt's rectangle of a frame whose origin (x, y) is the bottom-left corner on a screen of
  // `screen` size.
  static QRect qtFrame(QSize screen, double x, double y, int width, int height);
  // The window's frame for a layout of that size, centred across and at 0.6 of the height.
  static QRect layoutFrame(QSize screen, int width, int height);

 private:
  class Window;
  void setLayout(bool titled, int width, int height);
  void stateChanged(int32_t state);

  WindowHost* host_;
  std::unique_ptr<Window> window_;
  QPointer<ReConnectionViewController> connection_;
  QPointer<SelectConnectionViewController> select_;
  std::shared_ptr<ConnectionWindowController*> alive_;
  std::string tag_;
  bool closing_ = false;
  foundation::ObserverToken stateToken_;
};

// Makes the application's connection windows from this class.
void registerConnectionWindow();

}  // namespace zeph::ui
