/*
 * Builds and drives the settings window in one of two forms, chosen once at construction. The HTML
 * form leaves the constructor early, so its toolbar, stack and pane map stay empty and it observes
 * no notifications. In the native form one identifier string ties a toolbar action (its object
 * name) to a pane (its property and its key in panes_). Toolbar clicks, outside requests and tuner
 * events all switch the stack and then go through tabViewDidSelectTabViewItem, which sets focus
 * and window height. Work queued for the GUI thread checks alive_ before it touches the
 * controller.
 */
#include "SettingWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "InfoSettingViewController.h"
#include "SettingEnvironment.h"
#include "TunerSettingViewController.h"
#include "TvSettingViewController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EasySetting/AgreementViewController.h"
#include "app/ui/EasySetting/ChannelScanNotifications.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "app/ui/Shell/HostedWindow.h"
#include "app/ui/Shell/LaunchOptions.h"
#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

namespace {

// Used here only as the text of the placeholder label; the real page comes from the environment's
// htmlPage hook.
constexpr char kHtmlPage[] = "html_melk/setting/index.html";

// The toolbar's image of a pane: our own pictures, the style's information icon.
QIcon iconOf(const std::string& identifier, const QStyle* style) {
  // An identifier that matches none of the three gets no image name and falls through to the
  // style's icon, so the information pane needs no picture of its own. The channel pane, for
  // example, resolves to "ic_setting_ch.png" in the main bundle.
  const char* image = identifier == kTunerSettingIdentifier       ? "ic_setting_tuner"
                      : identifier == kTvSettingIdentifier        ? "ic_setting_ch"
                      : identifier == kAgreementSettingIdentifier ? "ic_setting_sendHistory"
                                                                  : nullptr;
  if (!image) return style->standardIcon(QStyle::SP_MessageBoxInformation);
  const auto path = foundation::Bundle::main().resource(std::string(image) + ".png").string();
  return QIcon(QString::fromStdString(path));
}

// What the HTML form shows where no web page host is given: the page's address.
QWidget* placeholderPage(QWidget* parent) {
  auto* page = new QLabel(kHtmlPage, parent);
  page->setAlignment(Qt::AlignCenter);
  return page;
}

// Centres on the primary screen's available area, and on an assumed 1280 x 800 area when there is
// no screen. With that fallback, a 1000 x 750 window gets x = (1280 - 1000) / 2 = 140 and y = (800
// - 750) / 2 = 25.
QRect centredFrame(int width, int height) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2,
               width, height);
}

}  // namespace

// No close while a channel scan runs (the window has no close button then).
class SettingWindowController::Window : public HostedWindow<QMainWindow> {
 public:
  using HostedWindow::HostedWindow;
};

// The form is settled before the window is made and never changes afterwards. The host may be
// null, so the close callback tests it; a host that is given must outlive this window, because
// only its raw pointer is kept.
SettingWindowController::SettingWindowController(WindowHost* host)
    : host_(host),
      native_(usesNativeSetUpPages()),
      window_(std::make_unique<Window>(true, [this](QWidget* w) {
        if (host_) host_->windowWillClose(w);
      })) {
  const SettingEnvironment& env = settingEnvironment();
  window_->setObjectName("SettingWindow");
  window_->setWindowTitle(localized("Setting"));
  if (!native_) {
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // The hook may be unset. Either way the page is made as a child of the window, so html_ is a
    // QPointer that turns null when Qt deletes the page.
    QWidget* page = env.htmlPage ? env.htmlPage(window_.get()) : placeholderPage(window_.get());
    page->setObjectName("SettingHtmlViewController");
    html_ = page;
    window_->setCentralWidget(page);
    window_->setGeometry(centredFrame(kHtmlWidth, kHtmlHeight));
    window_->setMinimumSize(kHtmlMinimumWidth, kHtmlMinimumHeight);
    return;
  }

  // Replaces the window flags before the frame is fixed. The window is not visible yet, so
  // setClosable does not show it.
  setClosable(true);
  // Not resizable: each height is the window's fixed size.
  setFixedFrame(window_.get(), centredFrame(kNativeWidth, kOtherHeight), false);
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Closures hold a weak reference to the flag, not to the controller. A queued closure that runs
  // after destruction finds the flag false or gone and does nothing.
  std::weak_ptr<bool> alive = alive_;
  // Scans and device events may be posted on any thread; the window changes on the GUI's.
  auto onMain = [alive](std::function<void()> block) {
    // On the GUI thread the block runs at once, so the close button changes without waiting for
    // the event loop. From another thread it is queued, and the controller may be gone by the time
    // it runs, hence the check there.
    if (foundation::mainExecutor().isCurrent()) {
      block();
      return;
    }
    foundation::mainExecutor().post([alive, block = std::move(block)] {
      if (auto a = alive.lock(); a && *a) block();
    });
  };
  tokens_.push_back(center.addObserver(
      kChannelScanWillStartNotification,
      [this, onMain](const foundation::Notification&) { onMain([this] { scanWillStart(); }); }));
  tokens_.push_back(center.addObserver(
      kChannelScanDidEndNotification,
      [this, onMain](const foundation::Notification&) { onMain([this] { scanDidEnd(); }); }));
  tokens_.push_back(center.addObserver(
      app::ControlDeviceNotification, [this, alive](const foundation::Notification& n) {
        // Stays empty when the notification carries no string under the type key. The value is
        // copied into the queued closure because the notification itself is only borrowed for this
        // call.
        std::string type;
        if (auto it = n.userInfo.find(app::ControlDeviceNotificationType);
            it != n.userInfo.end() && it->second.asString())
          type = *it->second.asString();
        // Always later on the GUI thread: the toolbar may be in use where the post comes from.
        foundation::mainExecutor().post([this, alive, type] {
          if (auto a = alive.lock(); a && *a) deviceNotificationOnMainThread(type);
        });
      }));

  // The stack must exist before the panes, which are created as its children and are owned through
  // it.
  tabView_ = new QStackedWidget(window_.get());
  tabView_->setObjectName("settingTabView");
  window_->setCentralWidget(tabView_);
  tuner_ = new TunerSettingViewController(tabView_);
  tuner_->setSettingWindow(window_.get());
  // Set before remakeToolBar runs at the end of the constructor, since selecting the tuner pane
  // there calls tuner_->resizeWindow().
  tuner_->setResizer([this](int height) { setHeight(height); });
  tv_ = new TvSettingViewController(env.control ? env.control() : nullptr, tabView_);
  agreement_ = new AgreementViewController(tabView_);
  info_ = new InfoSettingViewController(tabView_);
  // Registers each pane three ways: the property lets selectedIdentifier name the current pane,
  // the map finds a pane by identifier, and the stack shows it. QStackedWidget makes the first
  // widget added current, so the tuner pane is current until remakeToolBar picks the real one.
  for (auto [identifier, pane] : std::initializer_list<std::pair<const char*, QWidget*>>{
           {kTunerSettingIdentifier, tuner_},
           {kTvSettingIdentifier, tv_},
           {kAgreementSettingIdentifier, agreement_},
           {kInfoSettingIdentifier, info_}}) {
    pane->setProperty("identifier", identifier);
    panes_[identifier] = pane;
    tabView_->addWidget(pane);
  }
  remakeToolBar(UDBool(app::keys::EasySettingIsDone) ? kTunerSettingIdentifier
                                                     : kInfoSettingIdentifier);
}

SettingWindowController::~SettingWindowController() {
  *alive_ = false;
  // The flag is already false here, so closures still waiting in the GUI queue are harmless
  // whether they run during or after the teardown.
  tokens_.clear();
}

// The controller keeps ownership; callers must not delete the window or hold it past the
// controller's life.
QWidget* SettingWindowController::window() { return window_.get(); }

// Showing alone does not bring an already visible window to the front, hence the raise and the
// activation.
void SettingWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// The second argument is ignored. An empty or unknown identifier, or the HTML form, just brings
// the window forward with its current content.
void SettingWindowController::showWindowWithIdentifier(const std::string& identifier,
                                                       const std::string&) {
  if (native_ && !identifier.empty() && panes_.count(identifier)) {
    // setChecked does not emit triggered, so showTab does not run from here and the pane is
    // switched by hand below. panes_ holds all four panes whatever the toolbar offers, so a pane
    // without a button can be shown too; no action is then checked for it.
    if (group_)
      for (QAction* a : group_->actions())
        if (a->objectName().toStdString() == identifier) a->setChecked(true);
    if (tabView_->currentWidget() != panes_[identifier]) {
      tabView_->setCurrentWidget(panes_[identifier]);
      tabViewDidSelectTabViewItem(identifier);
    }
  }
  showWindow();
}

// Reads the stored setting at every call, so a toolbar built after the set-up finishes gets the
// full list. An existing toolbar changes only when it is rebuilt.
QStringList SettingWindowController::toolbarItemIdentifiers() const {
  if (!UDBool(app::keys::EasySettingIsDone)) return {kInfoSettingIdentifier};
  return {kTunerSettingIdentifier, kTvSettingIdentifier, kAgreementSettingIdentifier,
          kInfoSettingIdentifier};
}

// Builds the toolbar from scratch and checks the action for the selected identifier, or none if
// the list lacks it. It does not switch the pane; remakeToolBar does that.
void SettingWindowController::buildToolbar(const std::string& selected) {
  if (toolbar_) {
    window_->removeToolBar(toolbar_);
    // Deletion waits for the event loop, so a button of the old toolbar that is still handling an
    // event is not destroyed under it. The old action group is a child of the toolbar and goes
    // with it, which is why group_ is replaced below as well.
    toolbar_->deleteLater();
  }
  toolbar_ = new QToolBar(window_.get());
  toolbar_->setObjectName("SettingWindowToolbar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  // QMainWindow's own context menu would let the user hide the toolbar. This policy also keeps the
  // request from being passed on to the window.
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setIconSize(QSize(32, 32));
  group_ = new QActionGroup(toolbar_);
  group_->setExclusive(true);
  for (const QString& id : toolbarItemIdentifiers()) {
    const std::string identifier = id.toStdString();
    QAction* item =
        toolbar_->addAction(iconOf(identifier, window_->style()), localized(identifier.c_str()));
    item->setObjectName(id);
    item->setCheckable(true);
    group_->addAction(item);
    if (identifier == selected) item->setChecked(true);
    if (QWidget* button = toolbar_->widgetForAction(item)) button->setObjectName(id);
    // triggered fires on activation, not on setChecked, so the initial selection above does not
    // call showTab. With the toolbar as context object, the connection ends when the toolbar is
    // deleted.
    QObject::connect(item, &QAction::triggered, toolbar_, [this, item] { showTab(item); });
  }
  window_->addToolBar(Qt::TopToolBarArea, toolbar_);
}

// Unlike showTab, this applies focus and height even if the pane was already current, so the
// window is brought to the right size after each rebuild.
void SettingWindowController::remakeToolBar(const std::string& identifier) {
  buildToolbar(identifier);
  if (auto it = panes_.find(identifier); it != panes_.end()) {
    tabView_->setCurrentWidget(it->second);
    tabViewDidSelectTabViewItem(identifier);
  }
}

// Activating the button of the pane already shown does nothing, so its focus and the window height
// are left alone.
void SettingWindowController::showTab(QAction* item) {
  const std::string identifier = item->objectName().toStdString();
  auto it = panes_.find(identifier);
  if (it == panes_.end() || tabView_->currentWidget() == it->second) return;
  tabView_->setCurrentWidget(it->second);
  tabViewDidSelectTabViewItem(identifier);
}

// Every pane switch in this class must be followed by this call; the stack does not announce
// changes to the controller itself.
void SettingWindowController::tabViewDidSelectTabViewItem(const std::string& identifier) {
  if (auto it = panes_.find(identifier); it != panes_.end()) it->second->setFocus();
  resizeWindow(identifier);
}

// The tuner pane works out its own height and reports it through the resizer given in the
// constructor. The other panes use constants: 490 for the channel pane, 540 for anything else,
// including an unknown identifier.
void SettingWindowController::resizeWindow(const std::string& identifier) {
  if (identifier == kTunerSettingIdentifier) {
    tuner_->resizeWindow();
    return;
  }
  setHeight(identifier == kTvSettingIdentifier ? kChannelSettingHeight : kOtherHeight);
}

// Width and position come from the current geometry, so only the bottom edge moves. If the menu
// bar takes 22, for instance, a pane height of 490 gives a window height of 512.
void SettingWindowController::setHeight(int height) {
  const QRect now = window_->geometry();
  // Top-left kept; the menu bar the application gives the window adds to the height.
  const QRect frame(now.x(), now.y(), now.width(), height + menuBarHeight(window_.get()));
  setFixedFrame(window_.get(), frame, settingEnvironment().animate);
}

// CustomizeWindowHint switches off the default title bar buttons, so the close button appears only
// when its hint is added. The hint covers just the button; setCloseAllowed passes the same rule to
// the window class.
void SettingWindowController::setClosable(bool closable) {
  // Read first, because Qt hides a visible window when its flags change. Without the show at the
  // end, the settings window would vanish whenever a scan starts or ends.
  const bool visible = window_->isVisible();
  Qt::WindowFlags flags =
      Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint;
  if (closable) flags |= Qt::WindowCloseButtonHint;
  window_->setWindowFlags(flags);
  window_->setCloseAllowed(closable);
  if (visible) window_->show();
}

void SettingWindowController::scanWillStart() { setClosable(false); }
void SettingWindowController::scanDidEnd() { setClosable(true); }

// Both cases discard the pane the user was on. A disconnection goes to the information pane, yet
// the toolbar still lists all four items if the set-up is done, since the list depends only on
// that setting. Other types are ignored.
void SettingWindowController::deviceNotificationOnMainThread(const std::string& type) {
  if (type == app::ControlDeviceNotification_DeviceConnected) {
    info_->updateAppearances();  // the connected tuner's information
    remakeToolBar(UDBool(app::keys::EasySettingIsDone) ? kTunerSettingIdentifier
                                                       : kInfoSettingIdentifier);
  } else if (type == app::ControlDeviceNotification_DeviceDisconnected) {
    remakeToolBar(kInfoSettingIdentifier);
  }
}

// Names the pane really shown, which can differ from selectedToolbarIdentifier when that pane has
// no button in the current toolbar.
std::string SettingWindowController::selectedIdentifier() const {
  if (!tabView_ || !tabView_->currentWidget()) return {};
  return tabView_->currentWidget()->property("identifier").toString().toStdString();
}

std::string SettingWindowController::selectedToolbarIdentifier() const {
  QAction* checked = group_ ? group_->checkedAction() : nullptr;
  return checked ? checked->objectName().toStdString() : std::string();
}

// Looks up with find rather than the index operator, which would insert a null pane for an unknown
// identifier. In the HTML form the map is empty, so the result is null.
QWidget* SettingWindowController::pane(const std::string& identifier) const {
  auto it = panes_.find(identifier);
  return it == panes_.end() ? nullptr : it->second;
}

// Replaces the factory's settings entry. The window manager that calls it must stay alive as long
// as the controller, which keeps the host's address.
void registerSettingWindow() {
  windowFactories().settingWindow = [](WindowHost& host) {
    return std::make_unique<SettingWindowController>(&host);
  };
}

}  // namespace zeph::ui
