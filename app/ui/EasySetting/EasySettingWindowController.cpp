#include "EasySettingWindowController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "AgreementViewController.h"
#include "ChannelScanViewController.h"
#include "GuideViewController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Control/Control.h"
#include "app/ui/ConnectionEstablishment/ConnectionEnvironment.h"
#include "app/ui/ConnectionEstablishment/ConnectionViewController.h"
#include "app/ui/ConnectionEstablishment/ConnectionWindowController.h"
#include "app/ui/Shell/HostedWindow.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/WindowFrames.h"

namespace zeph::ui {

namespace {

QSize primaryScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(0, 0);
}

// What the HTML form shows where no web page host is given: the initial-setting page's address
// and a button that finishes the set-up, so that a first run is never stuck in the wizard.
FinishingViewController* placeholderPage(QWidget* parent) {
  auto* page = new FinishingViewController(parent);
  page->setObjectName("InitialSettingHtmlViewController");
  page->resize(EasySettingWindowController::kHtmlWidth, EasySettingWindowController::kHtmlHeight);
  auto* layout = new QVBoxLayout(page);
  auto* html = new QLabel("html_melk/initial/index.html", page);
  html->setObjectName("htmlView");
  html->setAlignment(Qt::AlignCenter);
  layout->addWidget(html);
  auto* done = new QPushButton(localized("OK"), page);
  done->setObjectName("doneButton");
  layout->addWidget(done, 0, Qt::AlignRight);
  QObject::connect(done, &QPushButton::clicked, page, [page] { page->done(); });
  return page;
}

}  // namespace

EasySettingEnvironment& easySettingEnvironment() {
  static EasySettingEnvironment e = [] {
    EasySettingEnvironment d;
    d.control = [] { return app::Control::sharedInstance(); };
    d.startModel = [] {
      auto control = app::Control::sharedInstance();
      return control && control->start();
    };
    d.htmlPage = placeholderPage;
    return d;
  }();
  return e;
}

// No close button: the wizard ends through its last page, the HTML bridge or the quit. The
// pages lie in the content, below the menu bar the application gives the window.
class EasySettingWindowController::Window : public HostedWindow<QWidget> {
 public:
  explicit Window(Closed closed) : HostedWindow(false, std::move(closed)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content = new QWidget(this);
    content->setObjectName("EasySettingContent");
    layout->addWidget(content);
  }
  QWidget* content = nullptr;
};

EasySettingWindowController::EasySettingWindowController(WindowHost* host)
    : host_(host),
      native_(usesNativeSetUpPages()),
      window_(std::make_unique<Window>([this](QWidget* w) {
        if (host_) host_->windowWillClose(w);
      })) {
  const EasySettingEnvironment& env = easySettingEnvironment();
  if (!native_ && env.startModel && !env.startModel())
    TQLog("EasySetting: the model did not start");
  window_->setObjectName("EasySettingWindow");
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint);
  window_->setWindowTitle(localized("EasyConnectionSetting"));
  // Not resizable: every frame is the window's fixed size.
  setFrame(ConnectionWindowController::layoutFrame(primaryScreenSize(), 560, 360));
  if (native_) {
    setGuideIndex(0);
    return;
  }
  FinishingViewController* page = env.htmlPage ? env.htmlPage(window_->content) : nullptr;
  if (!page) return;
  page_ = page;
  page->setDelegate(this);
  // A page host without a size of its own yet (a web view's) is fitted at the page's size, not
  // at a new widget's 100 x 30, which would put the window's top above the screen.
  if (!page->testAttribute(Qt::WA_Resized)) page->resize(kHtmlWidth, kHtmlHeight);
  fitWindow(page);
  page->move(0, 0);
  page->show();
  page->setFocus();
  // 800 x 600 with the bottom-left corner kept.
  const QRect now = contentFrame();
  QRect frame(now.x(), now.bottom() + 1 - kHtmlHeight, kHtmlWidth, kHtmlHeight);
  // Never above the screen's top, where the window could not be moved back.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    frame.moveTop(std::max(frame.top(), screen->availableGeometry().top()));
  setFrame(frame);
  page->resize(kHtmlWidth, kHtmlHeight);
}

EasySettingWindowController::~EasySettingWindowController() {
  if (page_) page_->setDelegate(nullptr);
}

QWidget* EasySettingWindowController::window() { return window_.get(); }

void EasySettingWindowController::close() {
  window_->setCloseAllowed(true);
  window_->close();
}

QRect EasySettingWindowController::contentFrame() const {
  return window_->geometry().adjusted(0, menuBarHeight(window_.get()), 0, 0);
}

void EasySettingWindowController::setFrame(const QRect& content) {
  setFixedFrame(window_.get(), content.adjusted(0, -menuBarHeight(window_.get()), 0, 0),
                easySettingEnvironment().animate);
}

void EasySettingWindowController::fitWindow(QWidget* page) {
  const QRect now = contentFrame();
  setFrame(QRect(now.x(), now.y(), page->width(), page->height() + 10));
}

void EasySettingWindowController::setGuideIndex(int32_t index) {
  if (index == guideIndex_ && page_) return;
  guideIndex_ = index;
  if (page_) {
    page_->setDelegate(nullptr);
    page_->hide();
    // The page may be finishing inside its own handler (the connection page on "connected").
    page_->deleteLater();
    page_ = nullptr;
  }
  FinishingViewController* page = nullptr;
  const ConnectionEnvironment& connection = connectionEnvironment();
  switch (index) {
    case 0:
      page = new AgreementViewController(window_->content);
      break;
    case 1:
      page = new GuideViewController(
          connection.image, connection.isNoteType && connection.isNoteType(), window_->content);
      break;
    case 2:
      page = new ConnectionViewController(window_->content);
      break;
    case 3: {
      const auto& env = easySettingEnvironment();
      if (auto control = env.control ? env.control() : nullptr)
        page = new ChannelScanViewController(control, window_->content);
      break;
    }
    default:
      break;
  }
  if (!page) return;
  page_ = page;
  page->setDelegate(this);
  // The scan page shows its Done button only with a delegate.
  if (auto* scan = dynamic_cast<ChannelScanViewController*>(page)) scan->updateAppearances();
  fitWindow(page);
  page->move(0, 0);
  page->show();
  page->setFocus();
}

void EasySettingWindowController::viewControllerDidFinish(FinishingViewController*) {
  if (native_ && guideIndex_ <= 2) {
    setGuideIndex(guideIndex_ + 1);
    return;
  }
  close();
}

void registerEasySettingWindow() {
  windowFactories().easySettingWindow = [](WindowHost& host) {
    return std::make_unique<EasySettingWindowController>(&host);
  };
}

}  // namespace zeph::ui
