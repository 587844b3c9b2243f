/*
 * Takes only null into a view's responder chain, and swallows the click that closed a context
 * menu. On closing, menuDidClose raises a flag and queues a 100 ms timer that lowers it; mouseDown
 * reads the flag and the first plain click uses it up. The flag lives in shared state that the
 * timer also holds, so the timer's block never touches the view itself.
 */
#include "app/common/Views/RespondersView.h"

#include <atomic>
#include <chrono>

#include "platform/foundation/executor.h"

namespace zeph::app {

RespondersView::~RespondersView() { setViewController(nullptr); }

void RespondersView::setViewController(ViewController* controller) {
  if (controller) return;
  if (viewController_) {
    Responder::setNextResponder(viewController_->nextResponder());
    viewController_->setNextResponder(nullptr);
  }
  viewController_ = nullptr;
}

void RespondersView::setNextResponder(Responder* responder) {
  if (responder) return;
  if (viewController_) {
    viewController_->setNextResponder(nullptr);
  } else {
    Responder::setNextResponder(nullptr);
  }
}

namespace {
// Gives each view its own tag, so cancelling one view's timer leaves another's alone.
std::atomic<uint64_t> gNextView{1};
}  // namespace

MenuContextView::MenuContextView()
    : cancelTag_("MenuContextView.cancel." + std::to_string(gNextView++)) {}

MenuContextView::~MenuContextView() { foundation::mainExecutor().cancel(cancelTag_); }

void MenuContextView::setMenu(std::shared_ptr<ContextMenu> menu) {
  if (menu) menu->setDelegate(this);
  menu_ = std::move(menu);
}

void MenuContextView::menuDidClose() {
  state_->needsHandleEvent = true;
  foundation::mainExecutor().postAfter(
      std::chrono::milliseconds(100), [state = state_] { state->needsHandleEvent = false; },
      cancelTag_);
}

void MenuContextView::cancel() { state_->needsHandleEvent = false; }

bool MenuContextView::needsHandleEvent() const { return state_->needsHandleEvent; }

MenuContextView::MouseDown MenuContextView::mouseDown(const MouseEvent& event) {
  // Returns before the flag is read, so a Control click does not use it up.
  if (event.controlKey) return MouseDown::PopUpMenu;
  if (state_->needsHandleEvent) {
    state_->needsHandleEvent = false;
    return MouseDown::Ignored;
  }
  return MouseDown::PassedOn;
}

}  // namespace zeph::app
