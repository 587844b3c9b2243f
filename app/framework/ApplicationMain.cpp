#include "app/framework/ApplicationMain.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/Model/Alert/AlertPresenter.h"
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
  if (!haveDisplay(argc, argv)) {
    // Qt would abort without a display; say what is missing instead.
    log::write(log::Level::Error, kTag,
               "no display: set DISPLAY (or WAYLAND_DISPLAY), or QT_QPA_PLATFORM=offscreen");
    return 1;
  }
  // Before Qt's threads start: the environment is changed.
  ui::AppDelegate::Environment environment;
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
  log::writef(log::Level::Info, kTag, "quit with status %d", status);
  return status;
}

}  // namespace zeph::framework
