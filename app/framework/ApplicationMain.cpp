#include "app/framework/ApplicationMain.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/common/Model/Alert/AlertPresenter.h"
#include "app/common/Model/Control/Control.h"
#include "app/ui/AppDelegate/AppDelegate.h"
#include "app/ui/AppDelegate/MainMenu.h"
#include "app/ui/ConnectionEstablishment/ConnectionEnvironment.h"
#include "app/ui/ConnectionEstablishment/ConnectionWindowController.h"
#include "app/ui/EasySetting/ChannelListViewController.h"
#include "app/ui/EasySetting/EasySettingWindowController.h"
#include "app/ui/EventHubs/EventHubsSenderHalm.h"
#include "app/ui/MainWindow/ChannelInputWindowController.h"
#include "app/ui/MainWindow/MainWindowController.h"
#include "app/ui/NextKorvelTV/HtmlPages.h"
#include "app/ui/NextKorvelTV/InitialSetting/InitialSettingHtmlViewController.h"
#include "app/ui/NextKorvelTV/Management/ManagementHtmlWindowController.h"
#include "app/ui/NextKorvelTV/Player/PlayerHtmlViewController.h"
#include "app/ui/NextKorvelTV/Setting/SettingHtmlViewController.h"
#include "app/ui/NextKorvelTV/WebSocketServerController.h"
#include "app/ui/Setting/SettingEnvironment.h"
#include "app/ui/Setting/SettingWindowController.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/QtAlertPresenter.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "app/ui/Shell/QuitSignals.h"
#include "platform/foundation/executor.h"
#include "platform/log/log.h"

namespace zeph::framework {

namespace {

constexpr const char* kTag = "zeph-mobile";

// Waits for the facade's queue to end what it was given (a start's restore of the settings, say)
// before the process's statics go; five seconds at most, as a block may wait for the main thread.
void finishFacadeQueue() {
  const std::shared_ptr<app::Control> control = app::Control::sharedInstance();
  if (!control) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  control->queue().post([done] { done->set_value(); });
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    log::write(log::Level::Warning, kTag, "the model's queue had not finished after 5 s");
}

// Whether Qt has a display to open: an X or Wayland display, or a platform named by the
// environment or by "-platform".
bool haveDisplay(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
      return true;
  return false;
}

// Whether a user sees the windows: an X or Wayland display, and a platform that shows on it
// (not offscreen or minimal, by the environment or by "-platform").
bool visibleDisplay(int argc, char** argv) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wayland && *wayland)) return false;
  std::string_view platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
      platform = argv[i + 1];
  return !platform.starts_with("offscreen") && !platform.starts_with("minimal");
}

// The pages' token a host of the pages outside the application gives (16 to 128 letters and
// digits), taken out of the environment so that no child inherits it; empty: a fresh one.
std::string takePageToken() {
  constexpr const char* kName = "ZEPH_PAGE_TOKEN";
  const char* value = std::getenv(kName);
  if (!value) return {};
  std::string token = value;
  ::unsetenv(kName);
  bool valid = token.size() >= 16 && token.size() <= 128;
  for (char c : token) valid = valid && std::isalnum(static_cast<unsigned char>(c));
  if (valid) return token;
  log::write(log::Level::Warning, kTag,
             "ZEPH_PAGE_TOKEN ignored: not 16 to 128 letters and digits");
  return {};
}

// The one application of a user's session: an exclusive lock on "zeph-mobile.lock" in the
// runtime folder (XDG_RUNTIME_DIR), held while the process lives, with the holder's PID in it.
class InstanceLock {
 public:
  InstanceLock() {
    const std::filesystem::path folder =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (folder.empty()) return;
    path_ = (folder / "zeph-mobile.lock").string();
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        held_ = false;
        char text[32] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        if (n > 0) holder_ = std::atol(text);
      }
      ::close(fd_);
      fd_ = -1;
      return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0)
      log::write(log::Level::Warning, kTag, "could not write the PID into " + path_);
  }
  ~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False only when another process holds it (a folder or file that cannot be made locks
  // nothing, and the application runs).
  bool held() const { return held_; }
  long holder() const { return holder_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = true;
  long holder_ = 0;
};

// Whether another program listens on 127.0.0.1:port (the pages' server could not start there).
bool loopbackPortTaken(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                     errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

// Why this application does not start, as one line on stderr and, where a user sees the
// windows, an alert; answers the exit status kAnotherInstance.
int refuseToStart(int argc, char** argv, const std::string& line, const QString& message,
                  const QString& detail) {
  log::write(log::Level::Error, kTag, line);
  if (visibleDisplay(argc, argv)) {
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Zeph Mobile"), message, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("anotherInstance"));
    box.setInformativeText(detail);
    box.exec();
  }
  return kAnotherInstance;
}

}  // namespace

void configureQt() {
  ui::prepareHtmlPages();
  ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  QSurfaceFormat::setDefaultFormat(format);
}

int applicationMain(int argc, char** argv) {
  std::string error;
  const auto options = ui::parseLaunchOptions(argc, argv, &error);
  if (!options) {
    log::write(log::Level::Error, kTag, error);
    return 2;
  }
  ui::setLaunchOptions(*options);
  // One application at a time: a second one would share the first one's settings, recordings
  // and stick, and its pages would find no server of their own.
  const InstanceLock instance;
  if (!instance.held()) {
    const std::string pid = instance.holder() > 0 ? std::to_string(instance.holder()) : "?";
    return refuseToStart(argc, argv,
                         "another zeph-mobile is running (process " + pid + "); this one quits",
                         QStringLiteral("Zeph Mobileはすでに起動しています。"),
                         QStringLiteral("同時に起動できるのは1つだけです（起動中のプロセス %1）。")
                             .arg(QString::fromStdString(pid)));
  }
  if (!haveDisplay(argc, argv)) {
    // Qt would abort without a display; say what is missing instead.
    log::write(log::Level::Error, kTag,
               "no display: set DISPLAY (or WAYLAND_DISPLAY), or QT_QPA_PLATFORM=offscreen");
    return 1;
  }
  ui::AppDelegate::Environment environment;
  if (options->pagePort) environment.webSocketPort = *options->pagePort;
  if (environment.webSocketPort && *environment.webSocketPort != 0 &&
      loopbackPortTaken(*environment.webSocketPort)) {
    const std::string where = "127.0.0.1:" + std::to_string(*environment.webSocketPort);
    return refuseToStart(argc, argv,
                         where + ", the pages' port, is taken by another program (another " +
                             "zeph-mobile?); this one quits",
                         QStringLiteral("Zeph Mobileを起動できません。"),
                         QStringLiteral("ページのポート%1を他のプログラムが使っています。")
                             .arg(QString::fromStdString(where)));
  }
  // Before Qt's threads start: the environment is changed.
  environment.webSocketToken = takePageToken();
  // Only the application's own pages may open the pages' WebSocket.
  environment.webSocketOrigins = {ui::htmlPageOrigin()};
  configureQt();

  // Every argument goes to Qt as it came; Qt takes its own and leaves the rest.
  QApplication app(argc, argv);
  ui::QtMainLoop mainLoop;
  // The application's alerts as message boxes, until the boxes' QApplication goes.
  app::setAlertPresenter(std::make_shared<ui::QtAlertPresenter>());
  struct RemovePresenter {
    ~RemovePresenter() { app::setAlertPresenter(nullptr); }
  } removePresenter;
  // The delegate decides when the application ends, not its last window's close (the
  // connection window closes before the main window opens).
  app.setQuitOnLastWindowClosed(false);
  // The web engine of the pages, ended after the delegate's windows (made below, ended first).
  ui::HtmlPageContext pages;
  ui::setHtmlPageQuery([] {
    ui::AppDelegate* d = ui::AppDelegate::shared();
    WebSocketServerController* server = d ? d->webSocketServerController() : nullptr;
    return server ? server->pageQuery() : std::string();
  });
  // The telemetry's status block reads the main window's frame.
  app::setEventHubsMainWindowSize([]() -> std::optional<std::pair<double, double>> {
    ui::AppDelegate* d = ui::AppDelegate::shared();
    ui::MainWindowOwner* owner = d ? d->mainWindowController() : nullptr;
    QWidget* window = owner ? owner->window() : nullptr;
    if (!window) return std::nullopt;
    const QRect frame = window->frameGeometry();
    return std::pair<double, double>(frame.width(), frame.height());
  });

  // The main menus and the application delegate (what the main nib holds), before Qt's loop
  // starts; the delegate's launch runs on the loop's first turn.
  ui::MainMenu menu;
  // The windows of this interface that the delegate makes, and the channel menu rebuilt when a
  // channel's check mark changes on a scan page.
  ui::registerConnectionWindow();
  ui::registerEasySettingWindow();
  ui::registerManagementHtmlWindow();
  ui::easySettingEnvironment().htmlPage = [](QWidget* parent) -> ui::FinishingViewController* {
    return new ui::InitialSettingHtmlViewController(parent);
  };
  ui::connectionEnvironment().splashPage = ui::makeSplashHtmlView;
  ui::registerMainWindow({nullptr, [](QWidget* parent, QWidget* playerView) -> QWidget* {
                            auto* page = new ui::PlayerHtmlViewController(parent);
                            page->setPlayerView(playerView);
                            return page;
                          }});
  ui::registerChannelInputWindow();
  ui::registerSettingWindow();
  ui::settingEnvironment().htmlPage = [](QWidget* parent) -> QWidget* {
    return new ui::SettingHtmlViewController(parent);
  };
  ui::ChannelListViewController::setChannelMenuRebuilder([] {
    if (ui::AppDelegate* d = ui::AppDelegate::shared()) d->setupChannelMenu();
  });
  ui::AppDelegate delegate(menu, std::move(environment));
  foundation::mainExecutor().post([&delegate] { delegate.applicationDidFinishLaunching(); });
  ui::QuitSignals quitSignals([&delegate](int signal) {
    log::writef(log::Level::Info, kTag, "signal %d: quitting", signal);
    delegate.terminate();
  });

  if (options->tunerSimPort) {
    log::writef(log::Level::Info, kTag, "running (Qt %s, %s), tuner-sim on 127.0.0.1:%u",
                qVersion(), qPrintable(QApplication::platformName()), *options->tunerSimPort);
  } else {
    log::writef(log::Level::Info, kTag, "running (Qt %s, %s)", qVersion(),
                qPrintable(QApplication::platformName()));
  }
  const int status = app.exec();
  finishFacadeQueue();
  log::writef(log::Level::Info, kTag, "quit with status %d", status);
  return status;
}

}  // namespace zeph::framework
