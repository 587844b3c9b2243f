// A top-level window whose owner decides when it may close: a close while it is not allowed (the
// window manager's, Alt+F4) is ignored, and each accepted close is told to the owner, which then
// tells its host. Base is QWidget or a window class derived from it (QMainWindow).
#pragma once

#include <QCloseEvent>
#include <QWidget>
#include <functional>
#include <utility>

namespace zeph::ui {

template <class Base>
class HostedWindow : public Base {
 public:
  using Closed = std::function<void(QWidget* window)>;

  HostedWindow(bool closeAllowed, Closed closed)
      : closeAllowed_(closeAllowed), closed_(std::move(closed)) {}

  bool closeAllowed() const { return closeAllowed_; }
  void setCloseAllowed(bool allowed) { closeAllowed_ = allowed; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!closeAllowed_) {
      event->ignore();
      return;
    }
    Base::closeEvent(event);
    if (event->isAccepted() && closed_) closed_(this);
  }

 private:
  bool closeAllowed_;
  Closed closed_;
};

}  // namespace zeph::ui
