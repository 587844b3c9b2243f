// The channel entry window: a three-digit channel number with an optional branch digit and the
// broadcast type (segments TR, BS, CS, whose ids are the channel list's broadcast index 0, 1,
// 2). Done tunes the channel through the main window, turns a channel that is not playable or
// not listed into a screen error, or says that the type has no channels; a text of the wrong
// length is refused with an alert and keeps the window.
#pragma once

#include <QButtonGroup>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/ui/AppDelegate/WindowOwners.h"

namespace Ui {
class ChannelInputWindowController;
}

namespace zeph::app {
class Control;
}

namespace zeph::ui {

class ChannelInputWindowController : public WindowOwner {
 public:
  struct Environment {
    std::shared_ptr<app::Control> control;         // null: the process's facade
    std::function<MainWindowOwner*()> mainWindow;  // empty: the application delegate's
  };

  // `host` is told of the window's accepted close (none: nobody).
  explicit ChannelInputWindowController(WindowHost* host = nullptr, Environment environment = {});
  ~ChannelInputWindowController() override;
  ChannelInputWindowController(const ChannelInputWindowController&) = delete;
  ChannelInputWindowController& operator=(const ChannelInputWindowController&) = delete;

  QWidget* window() override;
  void done();
  void cancel();

  Ui::ChannelInputWindowController& ui() { return *ui_; }
  QButtonGroup* broadcastTypeSelector() const { return selector_; }

 private:
  class Window;
  WindowHost* host_;
  Environment env_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Ui::ChannelInputWindowController> ui_;
  QPointer<QButtonGroup> selector_;
};

// Makes the application's channel entry windows from this class.
void registerChannelInputWindow();

}  // namespace zeph::ui
