// The settings window's HTML form on an X server of the test's own, hosting the application's
// own settings page in a real web view: the window's size, minimum and buttons as the X server
// holds them (read with xwininfo and xprop), the page's address (it reaches the pages' server
// with it), and the page drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QSet>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <regex>
#include <string>

#include "app/ui/NextKorvelTV/HtmlPages.h"
#include "app/ui/NextKorvelTV/Setting/SettingHtmlViewController.h"
#include "app/ui/NextKorvelTV/WebSocketServerController.h"
#include "app/ui/Setting/SettingEnvironment.h"
#include "app/ui/Setting/SettingWindowController.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "web_view_wait.h"
#include "xvfb.h"
#include "zeph_test.h"

namespace zeph::ui {
namespace {

namespace fs = std::filesystem;

using test::evaluate;
using test::waitFor;

// What an X client reads of the window: a tool's output on the test's display.
std::string xTool(const std::string& display, const std::string& tool, WId window) {
  const auto r = test::run({"env", "DISPLAY=" + display, tool, "-id", std::to_string(window)});
  EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
  return r.out;
}

std::string match(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(SettingHtmlForm, HostsTheSettingsPageInAResizableWindow) {
  if (!test::have_tool("Xvfb") || !test::have_tool("xprop") || !test::have_tool("xwininfo")) {
    if (test::in_ci()) FAIL() << "Xvfb, xprop or xwininfo missing";
    GTEST_SKIP() << "Xvfb, xprop or xwininfo missing";
  }
  test::Xvfb x(1280, 800);
  const std::string display = x.name();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 0);
  prepareHtmlPages();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int argc = 1;
  char name[] = "setting-html-test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QtMainLoop loop;
  {
    // The application's pages from the build's resource folder, as the application serves them.
    HtmlPageContext pages;
    ASSERT_TRUE(fs::is_regular_file(pages.root() / "html_melk/setting/index.html")) << pages.root();
    // The pages' server on a free port, admitting the pages' origin only; it answers a page's
    // first request (which opens the connection for the page) and leaves the rest unanswered.
    net::WebSocketServerOptions options;
    options.origins = {htmlPageOrigin()};
    WebSocketServerController server(options, [](const std::string& request) -> WebSocketReply {
      const std::string session = match(request, R"re("SessionId"\s*:\s*(\d+))re");
      if (request.find("\"reqInitialize\"") == std::string::npos || session.empty())
        return std::nullopt;
      return std::string(R"({"ApiName":"resInitialize","SessionId":)") + session +
             R"(,"Result":"success","Data":{"notSupportedItem":[]}})";
    });
    ASSERT_TRUE(waitFor([&] { return !server.pageQuery().empty(); }, 5000));
    const std::string query = server.pageQuery();
    setHtmlPageQuery([&server] { return server.pageQuery(); });
    settingEnvironment().htmlPage = [](QWidget* parent) -> QWidget* {
      return new SettingHtmlViewController(parent);
    };
    SettingWindowController controller;
    ASSERT_FALSE(controller.nativeForm());
    auto* page = dynamic_cast<SettingHtmlViewController*>(controller.settingHtmlViewController());
    ASSERT_NE(page, nullptr);
    QWebEngineView* view = page->htmlView();
    bool loaded = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    controller.showWindow();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return loaded; })) << "the settings page did not load";

    // The page's address: the application's settings page with the pages' server and token,
    // with which the page connects.
    EXPECT_EQ(view->url().scheme().toStdString(), kHtmlPageScheme);
    EXPECT_EQ(view->url().host().toStdString(), "pages");
    EXPECT_EQ(view->url().path().toStdString(), "/html_melk/setting/index.html");
    EXPECT_EQ("?" + view->url().query().toStdString(), query);
    EXPECT_TRUE(waitFor([&] { return server.connectedSockets().size() == 1; }))
        << "the page did not reach the pages' server";
    EXPECT_TRUE(waitFor(
        [&] { return evaluate(view, "document.body.dataset.connection").toString() == "open"; }));
    // It fills the window.
    EXPECT_EQ(view->mapTo(window, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(view->size(), window->size());

    // As Qt and the X server hold it: 1000 x 750, at least 800 x 600, with a title, a close,
    // a minimise and a maximise button.
    EXPECT_EQ(window->size(), QSize(1000, 750));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    const Qt::WindowFlags f = window->windowFlags();
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowCloseButtonHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
      EXPECT_TRUE(f.testFlag(hint)) << hint;
    const std::string info = xTool(display, "xwininfo", window->winId());
    EXPECT_EQ(match(info, R"(Width: (\d+))"), "1000") << info;
    EXPECT_EQ(match(info, R"(Height: (\d+))"), "750") << info;
    const std::string props = xTool(display, "xprop", window->winId());
    EXPECT_EQ(match(props, R"(program specified minimum size: (\d+ by \d+))"), "800 by 600")
        << props;
    // No maximum: the window can grow.
    EXPECT_EQ(match(props, R"(program specified maximum size: (\d+ by \d+))"), "") << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << props;
    // Centred on the 1280 x 800 screen.
    EXPECT_EQ(match(info, R"(Absolute upper-left X: +(-?\d+))"), "140") << info;
    EXPECT_EQ(match(info, R"(Absolute upper-left Y: +(-?\d+))"), "25") << info;

    // The page drew its texts in the page's language: its heading and its first tab.
    const QString heading = evaluate(view, "document.querySelector('h1').textContent").toString();
    EXPECT_TRUE(heading == "設定" || heading == "Settings") << heading.toStdString();
    EXPECT_EQ(evaluate(view, "document.title").toString(), heading);
    EXPECT_TRUE(evaluate(view, "!document.getElementById('sec-reception').hidden").toBool());

    // What the X server shows of the window (before anything asks Qt for a picture of it), and
    // what Qt draws of it.
    const fs::path shots = test::binary_dir() / "test-artifacts" / "setting";
    fs::create_directories(shots);
    if (test::have_tool("import")) {
      const fs::path shown = shots / "setting-html-x.png";
      QImage onScreen;
      QSet<QRgb> shownColours;
      EXPECT_TRUE(waitFor(
          [&] {
            const auto r = test::run({"env", "DISPLAY=" + display, "import", "-window",
                                      std::to_string(window->winId()), shown.string()});
            if (r.status != 0 || !onScreen.load(QString::fromStdString(shown.string())))
              return false;
            shownColours.clear();
            for (int y = 0; y < onScreen.height(); y += 4)
              for (int x = 0; x < onScreen.width(); x += 4)
                shownColours.insert(onScreen.pixel(x, y));
            return shownColours.size() > 20;
          },
          10000))
          << shownColours.size() << " colours on the screen";
    }

    QImage picture;
    QSet<QRgb> colours;
    ASSERT_TRUE(waitFor([&] {
      picture = window->grab().toImage();
      colours.clear();
      for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
      return colours.size() > 20;
    })) << colours.size()
        << " colours";
    picture.save(QString::fromStdString((shots / "setting-html.png").string()));

    // Made larger the page follows; made smaller it stops at 800 x 600.
    for (const auto& [asked, got] : {std::pair{QSize(1200, 780), QSize(1200, 780)},
                                     std::pair{QSize(640, 480), QSize(800, 600)}}) {
      window->resize(asked);
      EXPECT_TRUE(waitFor([&, got = got] {
        const std::string now = xTool(display, "xwininfo", window->winId());
        return match(now, R"(Width: (\d+))") == std::to_string(got.width()) &&
               match(now, R"(Height: (\d+))") == std::to_string(got.height()) &&
               view->size() == got;
      })) << asked.width()
          << " x " << asked.height();
    }
    setHtmlPageQuery({});
    settingEnvironment().htmlPage = nullptr;
  }
}

}  // namespace
}  // namespace zeph::ui
