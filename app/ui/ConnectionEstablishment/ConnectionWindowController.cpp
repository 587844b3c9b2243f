/*
 * Owns the connection window, chooses its first pane and closes it after the session connects. The
 * constructor picks the mode pane or the reconnecting pane from the pairing, the tuner and three
 * stored flags; showConnectionViewController later swaps the first for the second. State changes
 * are posted to the main executor, where stateChanged schedules one delayed close. The panes are
 * children of the window's content widget, and posted blocks reach the controller through alive_,
 * which the destructor clears.
 */
#include "ConnectionWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "ConnectionEnvironment.h"
#include "ReConnectionViewController.h"
#include "SelectConnectionViewController.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "app/ui/Shell/HostedWindow.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

// No close button: only the application closes the window, never the window manager (Alt+F4).
// The panes lie in the content, below the menu bar the application gives the window.
class ConnectionWindowController::Window : public HostedWindow<QWidget> {
 public:
  explicit Window(Closed closed) : HostedWindow(false, std::move(closed)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content = new QWidget(this);
    content->setObjectName("ConnectionContent");
    layout->addWidget(content);
  }
  QWidget* content = nullptr;
};

// y + height is the frame's top edge measured from the bottom, so subtracting it from the screen
// height gives Qt's distance from the top.
QRect ConnectionWindowController::qtFrame(QSize screen, double x, double y, int width, int height) {
  const double top = screen.height() - (y + height);
  return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top)), width, height);
}

// For 560 x 360 on a 1920 x 1080 screen, x is 680 and y is 648 - 180 = 468, so Qt's top is 1080 -
// 828 = 252.
QRect ConnectionWindowController::layoutFrame(QSize screen, int width, int height) {
  return qtFrame(screen, (screen.width() - width) * 0.5, screen.height() * 0.6 - height / 2.0,
                 width, height);
}

namespace {

QSize primaryScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace

ConnectionWindowController::ConnectionWindowController(WindowHost* host)
    : host_(host),
      window_(std::make_unique<Window>([this](QWidget* w) {
        if (host_) host_->windowWillClose(w);
      })),
      alive_(std::make_shared<ConnectionWindowController*>(this)) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "connection-window.%p", static_cast<void*>(this));
  tag_ = tag;
  window_->setObjectName("ConnectionWindow");
  window_->setWindowTitle(localized("Nollet"));
  setLayout(true, 560, 360);

  const bool localMode = UDBoolWithDefault("LocalMode", false);
  const bool viaTunnel = UDBoolWithDefault("viaTunnel", false);
  const bool remoteReservation = UDBoolWithDefault("RemoteReservation", false);
  const ConnectionEnvironment& env = connectionEnvironment();
  const bool paired = env.hasBeenDonePairing && env.hasBeenDonePairing();
  const bool remotable = env.connectedTunerRemotable && env.connectedTunerRemotable();
  // The mode pane needs all of these; a single stored mode, a missing pairing or a tuner that is
  // not remotable leads to the reconnecting pane.
  if (paired && !localMode && !viaTunnel && !remoteReservation && remotable) {
    setLayout(true, 560, 360);
    auto* pane = new SelectConnectionViewController(window_->content);
    pane->setWindowController(this);
    pane->setGeometry(0, 0, 560, 360);
    select_ = pane;
  } else {
    setLayout(false, 804, 452);
    auto* pane = new ReConnectionViewController(window_->content);
    pane->setGeometry(0, 0, 804, 452);
    connection_ = pane;
  }

  if (env.session) {
    stateToken_ = env.session().state.observe(
        [alive = alive_](const int32_t& state) {
          // Always posted, even from the GUI thread, so stateChanged does not run inside the
          // session's own notification. The state travels by value.
          foundation::mainExecutor().post([alive, state] {
            if (*alive) (*alive)->stateChanged(state);
          });
        },
        true);
  }
}

ConnectionWindowController::~ConnectionWindowController() {
  // Posted state changes carry no tag, so the cancel below misses them; clearing *alive_ makes
  // them do nothing. The cancel removes a waiting delayed close.
  stateToken_.reset();
  *alive_ = nullptr;
  foundation::mainExecutor().cancel(tag_);
}

QWidget* ConnectionWindowController::window() { return window_.get(); }

void ConnectionWindowController::close() {
  // Without this the window would ignore the close, as it does one from the window manager.
  window_->setCloseAllowed(true);
  window_->close();
}

void ConnectionWindowController::setLayout(bool titled, int width, int height) {
  // Qt hides a window when its flags change, so the visibility is noted first and restored at the
  // end.
  const bool visible = window_->isVisible();
  // Titled and minimisable without a close button, or no frame at all.
  const Qt::WindowFlags flags = titled ? Qt::Window | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                                       : Qt::Window | Qt::FramelessWindowHint;
  window_->setWindowFlags(flags);
  // The layout's size is the content's: the menu bar, when the window has one, adds to it.
  QRect frame = layoutFrame(primaryScreenSize(), width, height);
  // The top stays where the content height alone put it, so the window grows downwards: 360 with a
  // menu bar of 24 gives 384.
  frame.setHeight(height + menuBarHeight(window_.get()));
  setFixedFrame(window_.get(), frame, false);
  if (visible) window_->show();
}

void ConnectionWindowController::showConnectionViewController() {
  if (select_) {
    // Deletion waits for the event loop, so the pane is hidden now to keep it from showing behind
    // the new one.
    select_->hide();
    select_->deleteLater();  // its own button's handler may still be running
    // The QPointer clears itself when the object is deleted, which is later; until then
    // selectViewController would return the dying pane.
    select_ = nullptr;
  }
  setLayout(false, 804, 452);
  auto* pane = new ReConnectionViewController(window_->content);
  pane->setGeometry(0, 0, 804, 452);
  // A child added to a window already on screen stays hidden until shown, unlike the constructor's
  // pane, which appears with the window.
  pane->show();
  connection_ = pane;
}

void ConnectionWindowController::stateChanged(int32_t state) {
  // closing_ is not reset, so a second "connected" does not schedule another close, and leaving
  // that state within the delay does not stop the first.
  if (state != app::ConnectionEstablishSession::kStateConnected || closing_) return;
  closing_ = true;
  foundation::mainExecutor().postAfter(
      kCloseDelay,
      [alive = alive_] {
        if (*alive) (*alive)->close();
      },
      tag_);
}

void registerConnectionWindow() {
  // Windows made through this factory get the host, so it is told when they close.
  windowFactories().connectionWindow = [](WindowHost& host) {
    return std::make_unique<ConnectionWindowController>(&host);
  };
}

}  // namespace zeph::ui
