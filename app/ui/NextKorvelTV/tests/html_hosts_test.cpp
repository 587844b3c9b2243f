// The page hosts in real Qt WebEngine views on an X server of the test's own, over fixture
// pages served through the application's scheme; and the pages' file look-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/ui/NextKorvelTV/HtmlPages.h"
#include "app/ui/NextKorvelTV/InitialSetting/InitialSettingHtmlViewController.h"
#include "app/ui/NextKorvelTV/Management/ManagementHtmlWindowController.h"
#include "app/ui/NextKorvelTV/Player/PlayerHtmlViewController.h"
#include "app/ui/NextKorvelTV/Setting/SettingHtmlViewController.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/QtMainLoop.h"
#include "platform/foundation/localizer.h"
#include "platform/log/log.h"
#include "web_view_wait.h"
#include "xvfb.h"
#include "zeph_test.h"

namespace zeph::ui {
namespace {

namespace fs = std::filesystem;
constexpr char kToken[] = "Tok3nThatMustNeverBeLogged0123456789";

void writePage(const fs::path& root, const std::string& path, const std::string& text) {
  fs::create_directories((root / path).parent_path());
  test::write_file(root / path, text.data(), text.size());
}

// The fixture pages: a player page with a banner in its top-left corner that it reports as its
// one drawn area, and pages named by their paths.
fs::path makeRoot(const fs::path& dir) {
  const std::string csp =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'self'; style-src 'self'; connect-src ws://127.0.0.1:*\">";
  writePage(dir, "html_melk/preview/index.html",
            "<!doctype html><html><head>" + csp +
                "<link rel=stylesheet href=player.css><script type=module src=player.js>"
                "</script></head><body><div id=banner data-hit>banner</div></body></html>");
  writePage(dir, "html_melk/preview/player.css",
            "html,body{margin:0;background:transparent}"
            "#banner{position:absolute;left:0;top:0;width:100px;height:50px;"
            "background:rgb(255,0,0)}");
  writePage(dir, "html_melk/preview/player.js",
            "import { area } from './area.js';\n"
            "window.zephHitAreas = [area];\n"
            "window.zephSetControlsAlpha = (a) => { window.controlsAlpha = a; };\n"
            "window.zephControlsHold = false;\n"
            "console.log('page at ' + location.href);\n");
  writePage(dir, "html_melk/preview/area.js",
            "export const area = { x: 0, y: 0, width: 100, height: 50 };\n");
  for (const char* p :
       {"html_melk/preview_10_9/index.html", "html_melk/recordList/index.html",
        "html_melk/reservationList/index.html", "html_melk/programList/index.html",
        "html_melk/searchResult/index.html", "html_melk/setting/index.html",
        "html_melk/initial/index.html", "html/preview.html", "html/player.html",
        "html/splash/\u30B9\u30D5\u309A\u30E9\u30C3\u30B7\u30E5_170921_pc_\u30EB\u30FC"
        "\u30D5\u309A.html"})
    writePage(dir, p, "<!doctype html><title>page</title><body>" + std::string(p));
  writePage(dir, "secret/index.html", "secret");
  return dir;
}

using test::evaluate;
using test::waitFor;

std::string pathOf(QWebEngineView* view) {
  return view->url().path(QUrl::FullyDecoded).toStdString();
}

class HtmlHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::have_tool("Xvfb")) return;
    x_ = new test::Xvfb(1280, 800);
    ::setenv("DISPLAY", x_->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 0);
    prepareHtmlPages();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "html-hosts-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    loop_ = new QtMainLoop;
    dir_ = new test::TempDir;
    context_ = new HtmlPageContext(makeRoot(dir_->path()));
    setHtmlPageQuery([] { return std::string("?port=51999&token=") + kToken; });
  }
  static void TearDownTestSuite() {
    setHtmlPageQuery({});
    delete context_;
    delete loop_;
    delete app_;
    delete dir_;
    delete x_;
  }
  void SetUp() override {
    if (!app_) {
      if (test::in_ci()) FAIL() << "Xvfb missing";
      GTEST_SKIP() << "Xvfb missing";
    }
  }

  static inline test::Xvfb* x_ = nullptr;
  static inline QApplication* app_ = nullptr;
  static inline QtMainLoop* loop_ = nullptr;
  static inline test::TempDir* dir_ = nullptr;
  static inline HtmlPageContext* context_ = nullptr;
};

TEST(HtmlPageFile, OnlyFilesOfThePagesFolders) {
  test::TempDir dir;
  const fs::path root = makeRoot(dir.path());
  fs::create_symlink("/etc", root / "html_melk" / "out");
  struct Case {
    const char* url;
    bool found;
  } cases[] = {
      {"zeph-page://pages/html_melk/preview/index.html", true},
      {"zeph-page://pages/html_melk/preview/./index.html?port=1&token=x", true},
      {"zeph-page://pages/html/player.html", true},
      {"zeph-page://pages/secret/index.html", false},
      {"zeph-page://pages/html_melk/../secret/index.html", false},
      {"zeph-page://pages/html_melk/%2e%2e/secret/index.html", false},
      {"zeph-page://pages/html_melk/out/hostname", false},
      {"zeph-page://pages/html_melk/preview", false},
      {"zeph-page://pages/html_melk/missing.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!htmlPageFile(root, QUrl(c.url)).empty(), c.found) << c.url;
}

TEST(HtmlPageFile, TokenLeftOutOfLogText) {
  setHtmlPageQuery([] { return std::string("?port=1&token=") + kToken; });
  EXPECT_EQ(withoutPageToken("ws://127.0.0.1:1/?token=abc&x=1 failed"),
            "ws://127.0.0.1:1/?token=…&x=1 failed");
  EXPECT_EQ(withoutPageToken(std::string("said ") + kToken), "said …");
  setHtmlPageQuery({});
  EXPECT_EQ(htmlPageUrl("html_melk", "setting/index.html", "?port=5&token=T").toString(),
            "zeph-page://pages/html_melk/setting/index.html?port=5&token=T");
}

// The player page over a coloured widget: the colour shows through where the page draws
// nothing, the banner where it draws; the pointer reaches the button beneath outside the
// banner; the token is in the address and in no log line; the last channel starts after the
// load, and a model without channels gets the alert instead.
TEST_F(HtmlHosts, PlayerPageOverThePicture) {
  log::CaptureSink log;
  QWidget window;
  window.resize(640, 360);
  window.setStyleSheet("background: rgb(0, 0, 255)");
  auto* button = new QPushButton("native", &window);
  button->setGeometry(300, 200, 120, 40);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  int starts = 0, alerts = 0;
  bool known = true;
  PlayerHtmlViewController::Environment env;
  env.hasLastChannel = [&] { return known; };
  env.startLastChannel = [&] { ++starts; };
  env.showNoChannel = [&] { ++alerts; };
  auto* player = new PlayerHtmlViewController(&window, env);
  player->setGeometry(0, 0, 640, 360);
  window.show();
  ASSERT_TRUE(waitFor([&] { return starts == 1; })) << "no last-channel start";
  EXPECT_EQ(alerts, 0);
  EXPECT_TRUE(player->hasPreviewHtml());
  EXPECT_EQ(pathOf(player->htmlView()), "/html_melk/preview/index.html");
  EXPECT_NE(player->htmlView()->url().query().toStdString().find(kToken), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return log.contains("page at zeph-page://pages/html_melk"); }));
  ASSERT_TRUE(waitFor([&] { return player->hitRegion() == QRegion(0, 0, 100, 50); }));

  // The page's controls fade with the native ones: the opacity goes to the page (0 until the
  // pointer moves), a move shows them, and the page's hold keeps them.
  auto fade = FadeoutManager::sharedInstance();
  EXPECT_TRUE(fade->isRegistered(player));
  auto pageAlpha = [&] { return evaluate(player->htmlView(), "window.controlsAlpha"); };
  ASSERT_TRUE(waitFor([&] { return pageAlpha() == QVariant(0); }))
      << pageAlpha().toString().toStdString();
  fade->mouseMoved();
  ASSERT_TRUE(waitFor([&] { return pageAlpha() == QVariant(1); }))
      << pageAlpha().toString().toStdString();
  evaluate(player->htmlView(), "window.zephControlsHold = true");
  ASSERT_TRUE(waitFor([&] { return player->isBlocking(); }));
  EXPECT_TRUE(fade->fadeoutAlpha().pause());
  evaluate(player->htmlView(), "window.zephControlsHold = false");
  ASSERT_TRUE(waitFor([&] { return !player->isBlocking(); }));
  EXPECT_FALSE(fade->fadeoutAlpha().pause());
  // The pointer resting on what the page draws holds them too (xdotool on the X server).
  if (test::have_tool("xdotool")) {
    auto moveTo = [&](QPoint point) {
      const QPoint at = window.mapToGlobal(point);
      return test::run({"sh", "-c",
                        "DISPLAY=" + x_->name() + " xdotool mousemove --sync " +
                            std::to_string(at.x()) + " " + std::to_string(at.y())})
          .status;
    };
    EXPECT_EQ(moveTo(QPoint(50, 25)), 0);
    EXPECT_TRUE(waitFor([&] { return player->isBlocking(); })) << "not held on the banner";
    EXPECT_EQ(moveTo(QPoint(200, 200)), 0);
    EXPECT_TRUE(waitFor([&] { return !player->isBlocking(); })) << "held off the banner";
  }
  // The on-screen displays' clean-up lets go of every client; the page takes part again.
  fade->unregisterAll();
  EXPECT_TRUE(waitFor([&] { return fade->isRegistered(player); }));
  // Without a hold the controls fade 1.25 s after the move.
  ASSERT_TRUE(waitFor([&] { return pageAlpha() == QVariant(0); }))
      << pageAlpha().toString().toStdString();
  for (const auto& line : log.lines())
    EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;

  // What the user sees.
  QImage picture;
  ASSERT_TRUE(waitFor([&] {
    picture = window.grab().toImage();
    return QColor(picture.pixel(50, 25)) == QColor(255, 0, 0);
  })) << "banner colour "
      << QColor(picture.pixel(50, 25)).name().toStdString();
  EXPECT_EQ(QColor(picture.pixel(200, 120)), QColor(0, 0, 255));
  const fs::path shots = test::binary_dir() / "test-artifacts" / "pages";
  fs::create_directories(shots);
  picture.save(QString::fromStdString((shots / "host-player.png").string()));

  // A real pointer (xdotool on the X server) clicks the button beneath through the page's
  // idle area; over the banner the page takes it.
  EXPECT_EQ(window.childAt(360, 220), button);
  EXPECT_NE(window.childAt(50, 25), button);
  if (test::have_tool("xdotool")) {
    const QPoint at = window.mapToGlobal(QPoint(360, 220));
    const auto r =
        test::run({"sh", "-c",
                   "DISPLAY=" + x_->name() + " xdotool mousemove --sync " + std::to_string(at.x()) +
                       " " + std::to_string(at.y()) + " click 1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(waitFor([&] { return clicks == 1; }, 5000)) << "the native button got no click";
  } else if (test::in_ci()) {
    ADD_FAILURE() << "xdotool missing";
  }

  // No channel known: the alert, no start.
  known = false;
  player->htmlView()->reload();
  ASSERT_TRUE(waitFor([&] { return alerts == 1; }));
  EXPECT_EQ(starts, 1);
  window.close();
}

// "10.9" in the system version loads the older preview page; the alternative pages switch on the
// GUI thread when asked from another thread, and asking for the shown one does nothing.
TEST_F(HtmlHosts, PreviewPagesAndTheirSwitches) {
  setLaunchOptions(LaunchOptions{std::nullopt, std::string("10.9.5"), std::nullopt});
  QWidget window;
  window.resize(320, 240);
  PlayerHtmlViewController::Environment env;
  int starts = 0;
  env.hasLastChannel = [] { return true; };
  env.startLastChannel = [&] { ++starts; };
  auto* player = new PlayerHtmlViewController(&window, env);
  setLaunchOptions(LaunchOptions{});
  window.show();
  ASSERT_TRUE(waitFor([&] { return starts == 1; }));
  EXPECT_EQ(pathOf(player->htmlView()), "/html_melk/preview_10_9/index.html");

  std::thread([&] { player->changeToPreviewHtml(); }).join();
  QTest::qWait(300);
  EXPECT_EQ(pathOf(player->htmlView()), "/html_melk/preview_10_9/index.html");

  player->changeToPlayerHtml();
  EXPECT_FALSE(player->hasPreviewHtml());
  ASSERT_TRUE(waitFor([&] { return starts == 2; }));
  EXPECT_EQ(pathOf(player->htmlView()), "/html/player.html");
  EXPECT_TRUE(player->htmlView()->url().query().isEmpty());

  std::thread([&] { player->changeToPreviewHtml(); }).join();
  EXPECT_TRUE(player->hasPreviewHtml());
  ASSERT_TRUE(waitFor([&] { return starts == 3; }));
  EXPECT_EQ(pathOf(player->htmlView()), "/html/preview.html");
}

// The management window loads the page of each of its window types afresh and ignores others;
// a page cannot leave the pages' files, open windows or read local files; a missing page is
// only logged.
TEST_F(HtmlHosts, ManagementPagesStayOnTheirFiles) {
  log::CaptureSink log;
  ManagementHtmlWindowController controller;
  controller.show();
  // Its title is a text of both tables, not the key.
  for (const char* lang : {"ja", "en"}) {
    const foundation::Localizer texts(foundation::Bundle(test::binary_dir() / "share/zeph-mobile"),
                                      lang);
    EXPECT_NE(texts.localizedString("ManagementWindowTitle"), "ManagementWindowTitle") << lang;
  }
  QWebEngineView* view = controller.managementHtmlViewController()->htmlView();
  struct Case {
    int64_t type;
    const char* path;
  } cases[] = {
      {4, "/html_melk/recordList/index.html"},      {5, "/html_melk/reservationList/index.html"},
      {8, "/html_melk/reservationList/index.html"}, {6, "/html_melk/programList/index.html"},
      {9, "/html_melk/searchResult/index.html"},    {2, "/html_melk/searchResult/index.html"}};
  for (const Case& c : cases) {
    bool loaded = false;
    auto connection =
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    controller.changeHtml(c.type);
    if (c.type == 8 || c.type == 2) {
      QTest::qWait(200);
    } else {
      EXPECT_TRUE(waitFor([&] { return loaded; })) << c.type;
    }
    EXPECT_EQ(pathOf(view), c.path) << c.type;
    QObject::disconnect(connection);
  }

  EXPECT_TRUE(
      evaluate(view, "window.open('zeph-page://pages/html/player.html') === null").toBool());
  evaluate(view,
           "fetch('file:///etc/hostname').then(() => console.log('read a file'),"
           " () => console.log('file refused'));"
           "fetch('https://127.0.0.1:9/').then(() => console.log('went out'),"
           " () => console.log('https refused'));");
  EXPECT_TRUE(
      waitFor([&] { return log.contains("file refused") && log.contains("https refused"); }));
  evaluate(view, "location.href = 'file:///etc/hostname'");
  QTest::qWait(500);
  evaluate(view, "location.href = 'https://example.invalid/'");
  QTest::qWait(500);
  EXPECT_EQ(pathOf(view), "/html_melk/searchResult/index.html");
  EXPECT_EQ(view->url().scheme().toStdString(), kHtmlPageScheme);
  EXPECT_TRUE(log.contains("navigation refused"));

  bool failed = false;
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { failed = !ok; });
  view->load(htmlPageUrl(kHtmlMelkFolder, "nothing/index.html", ""));
  EXPECT_TRUE(waitFor([&] { return failed; }));
  EXPECT_TRUE(log.contains("no page at zeph-page://pages/html_melk/nothing/index.html"));
}

// The settings window, the wizard's form and the splash load their pages: the first two with the
// pages' query, the splash (its name's marks decomposed) without.
TEST_F(HtmlHosts, SettingInitialAndSplashPages) {
  SettingHtmlWindowController settings;
  settings.showWindow();
  InitialSettingHtmlViewController initial;
  initial.show();
  QWidget splashHost;
  QWidget* splash = makeSplashHtmlView(&splashHost);
  splashHost.show();
  struct Case {
    QWebEngineView* view;
    const char* path;
    bool query;
  } cases[] = {
      {settings.settingHtmlViewController()->htmlView(), "/html_melk/setting/index.html", true},
      {initial.htmlView(), "/html_melk/initial/index.html", true},
      {splash->findChild<QWebEngineView*>(),
       "/html/splash/\u30B9\u30D5\u309A\u30E9\u30C3\u30B7\u30E5_170921_pc_\u30EB\u30FC"
       "\u30D5\u309A.html",
       false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.view, nullptr) << c.path;
    EXPECT_TRUE(waitFor([&] { return pathOf(c.view) == c.path; })) << pathOf(c.view);
    EXPECT_EQ(c.view->url().query().toStdString().find(kToken) != std::string::npos, c.query)
        << c.path;
  }
}

}  // namespace
}  // namespace zeph::ui
