// A view with a restricted responder chain, and its subclass that pops up a context menu. The
// interface's widgets wrap them and forward their events.
#pragma once

#include <memory>
#include <string>

#include "app/common/Views/View.h"

namespace zeph::app {

// A link in a chain of objects that handle events; the links are not owned.
class Responder {
 public:
  virtual ~Responder() = default;
  Responder* nextResponder() const { return next_; }
  virtual void setNextResponder(Responder* responder) { next_ = responder; }

 private:
  Responder* next_ = nullptr;
};

class ViewController : public Responder {};

class RespondersView : public View, public Responder {
 public:
  RespondersView() = default;
  ~RespondersView() override;  // detaches a held controller

  // The controller held (never set to anything but none by this class).
  ViewController* viewController() const { return viewController_; }
  // A controller has no effect; none detaches a held controller (the view's next responder
  // becomes the controller's, the controller's none) and forgets it.
  void setViewController(ViewController* controller);
  // Only none is taken: it clears the held controller's next responder, else the view's own;
  // any other responder leaves the chain as it is.
  void setNextResponder(Responder* responder) override;

 private:
  ViewController* viewController_ = nullptr;
};

// What the interface's context menu does for the view.
class ContextMenu {
 public:
  virtual ~ContextMenu() = default;
  // The view to tell when the menu closes (menuDidClose).
  virtual void setDelegate(class MenuContextView* view) = 0;
};

struct MouseEvent {
  bool controlKey = false;  // the Control key was held
};

class MenuContextView : public RespondersView {
 public:
  enum class MouseDown { PopUpMenu, Ignored, PassedOn };

  MenuContextView();
  ~MenuContextView() override;

  // Makes the view the menu's delegate, then the menu the view's.
  void setMenu(std::shared_ptr<ContextMenu> menu);
  const std::shared_ptr<ContextMenu>& menu() const { return menu_; }
  // The menu closed: a mouse-down within 0.1 s (the click that closed it) is ignored.
  void menuDidClose();
  void cancel();
  bool needsHandleEvent() const;
  // With the Control key the menu pops up; otherwise a mouse-down right after the menu closed is
  // ignored (once), and any other is passed on to the view's own handling.
  MouseDown mouseDown(const MouseEvent& event);

 private:
  struct State {
    bool needsHandleEvent = false;  // main executor only
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<ContextMenu> menu_;
  std::string cancelTag_;
};

}  // namespace zeph::app
