/*
 * Builds simple Qt windows behind the owner interfaces, enough to take a session from connecting
 * to playing. Each owner holds its window by value and gives it the host, so an accepted close
 * arrives at windowWillClose whether the user, a button, a timer or WindowOwner::close caused it.
 * The connection window follows the state of the shared ConnectionEstablishSession, crossing to
 * the GUI thread through the main executor. The main window drives the shared Control and
 * remembers the source it last played. The make functions at the end are the fallbacks
 * completeFactories takes.
 */
#include "StandInWindows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

namespace {

QString windowLocalized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

// A window that reports its accepted close to the host.
template <class Base>
class ReportingWindow : public Base {
 public:
  ReportingWindow(WindowHost& host, const char* name, const QString& title) : host_(host) {
    // The base depends on the template argument, so its members are found only through this->.
    // Top-level windows are looked up by this object name.
    this->setObjectName(name);
    this->setWindowTitle(title);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    Base::closeEvent(event);
    // The base handles the event first, because only then is it known whether the close was
    // accepted. The host drops the owner in answer, so nothing may follow the report.
    if (event->isAccepted()) host_.windowWillClose(this);
  }

 private:
  WindowHost& host_;
};

class PlainOwner : public WindowOwner {
 public:
  PlainOwner(WindowHost& host, const char* name, const QString& title, QSize size)
      : window_(host, name, title) {
    window_.resize(size);
  }
  QWidget* window() override { return &window_; }

 protected:
  // A member, not a heap object: Qt::WA_DeleteOnClose must stay unset on it. Child widgets made
  // with new are deleted along with it.
  ReportingWindow<QWidget> window_;
};

class StandInMainWindow : public MainWindowOwner {
 public:
  explicit StandInMainWindow(WindowHost& host)
      : window_(host, "main-window", QStringLiteral("Zeph Mobile")) {
    window_.resize(960, 540);
    label_ = new QLabel(&window_);
    label_->setObjectName(QStringLiteral("playing"));
    label_->setAlignment(Qt::AlignCenter);
    window_.setCentralWidget(label_);
  }
  QWidget* window() override { return &window_; }

  void selectChannel(const app::ChannelPtr& channel, bool gotoViewer) override {
    // A null channel becomes a null source, which play takes as a stop.
    play(channel ? std::make_shared<app::LiveSource>(channel) : nullptr, gotoViewer);
  }

  void play(const app::PlaybackSourcePtr& source, bool) override {
    auto control = app::Control::sharedInstance();
    if (!source || !source->channel()) {
      // The transfer is stopped only if something was playing; the label is cleared either way.
      if (playing_ && control) control->stopStreamTransfer();
      playing_.reset();
      label_->clear();
      return;
    }
    // As the player does: the channel's item, the channel shown, the tune.
    const app::ChannelPtr channel = source->channel();
    auto bridge = control ? control->hollisPlayer() : nullptr;
    // Without a bridge the earlier source and label stay, so playingSource() still answers what
    // was there before.
    if (!bridge) {
      TQLog("stand-in main window: no player bridge to play on");
      return;
    }
    bridge->setPlayerItem(std::make_shared<app::ChannelPlayerItem>(channel));
    control->channelList().setCurrentChannel(channel);
    // switchChannel takes no argument, so the target has to be set before it is called.
    control->setNextChannel(channel);
    const uint32_t r = control->switchChannel();
    TQLog("stand-in main window: played %u, 0x%08X", channel->channelRefId(), r);
    playing_ = source;
    // The two-argument arg() replaces both places in one pass, so a service name that itself
    // contains "%2" is shown as it is: "A%2" on "011" gives "A%2 (011)".
    label_->setText(
        QString("%1 (%2)").arg(QString::fromStdString(channel->displayServiceName().value_or("")),
                               QString::fromStdString(channel->displayChannel())));
  }

  app::PlaybackSourcePtr playingSource() const override { return playing_; }
  void restart() override {
    // The local copy keeps the source alive and apart from playing_, which play reassigns while it
    // still reads its reference parameter.
    if (auto playing = playing_) play(playing, false);
  }

 private:
  ReportingWindow<QMainWindow> window_;
  QLabel* label_ = nullptr;
  app::PlaybackSourcePtr playing_;
};

class StandInConnectionWindow : public PlainOwner {
 public:
  explicit StandInConnectionWindow(WindowHost& host)
      : PlainOwner(host, "connection-window", QStringLiteral("Zeph Mobile"), QSize(480, 240)) {
    auto* layout = new QVBoxLayout(&window_);
    label_ = new QLabel(&window_);
    label_->setObjectName(QStringLiteral("state"));
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);
    auto& session = app::ConnectionEstablishSession::sharedInstance();
    std::weak_ptr<bool> alive = alive_;
    // The state is set on the thread that learnt of the device; the window moves on the GUI's.
    token_ = session.state.observe(
        [this, alive](const int32_t& state) {
          // The task can run after this owner is gone, so it looks at the alive flag on the GUI
          // thread before touching any member.
          foundation::mainExecutor().post([this, alive, state] {
            if (auto a = alive.lock(); a && *a) show(state);
          });
        },
        true);
    // Started only after the observer is in place, so that states set during the start are seen
    // too.
    if (!session.start()) TQLog("stand-in connection window: the session did not start");
  }
  // The flag is cleared first, which turns tasks already posted into no-ops; resetting the token
  // then ends the observation before the members go.
  ~StandInConnectionWindow() override {
    *alive_ = false;
    token_.reset();
  }

 private:
  void show(int32_t state) {
    label_->setText(QString("connection state %1").arg(state));
    if (state != app::ConnectionEstablishSession::kStateConnected || closing_) return;
    // The connected state can be reported more than once; this lets only the first report schedule
    // a close.
    closing_ = true;
    std::weak_ptr<bool> alive = alive_;
    foundation::mainExecutor().postAfter(kStandInConnectedCloseDelay, [this, alive] {
      if (auto a = alive.lock(); a && *a) window_.close();
    });
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QLabel* label_ = nullptr;
  bool closing_ = false;
  foundation::ObserverToken token_;
};

class StandInEasySettingWindow : public PlainOwner {
 public:
  explicit StandInEasySettingWindow(WindowHost& host)
      : PlainOwner(host, "easy-setting-window", QStringLiteral("Zeph Mobile"), QSize(480, 240)) {
    auto* layout = new QVBoxLayout(&window_);
    auto* done = new QPushButton(windowLocalized("OK"), &window_);
    done->setObjectName(QStringLiteral("done"));
    layout->addWidget(done);
    // Closing goes through closeEvent, which is how the host learns that the first run was
    // finished.
    QObject::connect(done, &QPushButton::clicked, &window_, [this] { window_.close(); });
  }
};

class StandInSettingWindow : public SettingWindowOwner {
 public:
  explicit StandInSettingWindow(WindowHost& host)
      : window_(host, "setting-window", QStringLiteral("Zeph Mobile")) {
    window_.resize(640, 480);
  }
  QWidget* window() override { return &window_; }

 private:
  ReportingWindow<QWidget> window_;
};

}  // namespace

// The owner's window keeps a reference to the host, so the host must outlive what this and the
// other make functions return.
std::unique_ptr<MainWindowOwner> makeStandInMainWindow(WindowHost& host) {
  return std::make_unique<StandInMainWindow>(host);
}

// The session is started by the constructor, before the window is shown.
std::unique_ptr<WindowOwner> makeStandInConnectionWindow(WindowHost& host) {
  return std::make_unique<StandInConnectionWindow>(host);
}

std::unique_ptr<WindowOwner> makeStandInEasySettingWindow(WindowHost& host) {
  return std::make_unique<StandInEasySettingWindow>(host);
}

std::unique_ptr<SettingWindowOwner> makeStandInSettingWindow(WindowHost& host) {
  return std::make_unique<StandInSettingWindow>(host);
}

// The result is a plain WindowOwner, so a cast to ManagementWindowOwner gives null and changeHtml
// cannot be reached through it.
std::unique_ptr<WindowOwner> makeStandInManagementWindow(WindowHost& host) {
  return std::make_unique<PlainOwner>(host, "management-window", QStringLiteral("Zeph Mobile"),
                                      QSize(960, 640));
}

std::unique_ptr<WindowOwner> makeStandInChannelInputWindow(WindowHost& host) {
  return std::make_unique<PlainOwner>(host, "channel-input-window", QStringLiteral("Zeph Mobile"),
                                      QSize(320, 120));
}

}  // namespace zeph::ui
