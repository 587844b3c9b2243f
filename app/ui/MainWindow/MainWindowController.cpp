/*
 * Runs the main window: the player with an HTML page over it, a toolbar that adapts to the width,
 * and the window's size, full-screen state and level. Window passes Qt's events to the controller,
 * which corrects the size to the video's aspect and tells the shared FadeoutManager about changes.
 * Requests to play, by channel or by source, meet in one play() that hands them to the player.
 * Callbacks that can outlive the controller reach it through a weak pointer to `alive_`, which the
 * destructor clears.
 */
#include "MainWindowController.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidgetAction>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "app/ui/OsdController/FadeoutManager.h"
#include "app/ui/OsdController/OsdViewController.h"
#include "app/ui/OsdController/PlayOsdViewController.h"
#include "app/ui/Player/PlayerViewController.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/notification_center.h"

namespace zeph::ui {

namespace {

QString localized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

constexpr char kSpace[] = "NSToolbarSpaceItem";
constexpr char kFlexibleSpace[] = "NSToolbarFlexibleSpaceItem";
constexpr char kSelectTab[] = "SelectTab";
constexpr char kCard[] = "Card";
constexpr char kEpg[] = "Epg";
// Must equal the length of defaultItemIdentifiers(). windowDidResize() reads from the item count
// how many leading spaces are left: 7 items mean two, 6 mean one, 5 mean none.
constexpr int kDefaultItemCount = 7;

// The content: the player with the page over it, both filling it.
class Content : public QWidget {
 public:
  using QWidget::QWidget;
  // There is no layout: each child widget gets the whole area, so the page covers the player
  // exactly.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QObject* child : children())
      if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
  }
};

}  // namespace

class MainWindowController::Window : public QMainWindow {
 public:
  explicit Window(MainWindowController& owner) : owner_(owner) {}

 protected:
  // A close by the user may be refused while recording; close() sets `closing_` to get past that
  // question. The host is told only once the base class has accepted.
  void closeEvent(QCloseEvent* event) override {
    if (!owner_.closing_ && !owner_.windowShouldClose()) {
      event->ignore();
      return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && owner_.host_) owner_.host_->windowWillClose(this);
  }
  // Also runs for sizes the controller sets itself. The chain ends because resize() does nothing
  // once the size fits.
  void resizeEvent(QResizeEvent* event) override {
    QMainWindow::resizeEvent(event);
    owner_.outsideResize(event->oldSize());
  }
  // Minimising and maximising arrive here too. The old full-screen flag is passed on so that
  // stateChanged() can pick out the real transitions.
  void changeEvent(QEvent* event) override {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      owner_.stateChanged(change->oldState().testFlag(Qt::WindowFullScreen));
    }
  }
  // The constructor installs this on the whole application, because moves over child widgets do
  // not reach the window's own handlers. The event is only watched and goes on to its target.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove && isFullScreen()) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->window() == this)
        owner_.mouseMovedTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    }
    return QMainWindow::eventFilter(watched, event);
  }

 private:
  MainWindowController& owner_;
};

// The bridge's way to the display the player shows now.
class MainWindowController::Osd : public PlayerOsd {
 public:
  explicit Osd(MainWindowController& owner) : owner_(owner) {}
  // Asked anew for each command and never kept, since the player may show another display by then.
  // Without one, the commands do nothing and isRec() is false.
  OsdViewController* osd() const {
    return owner_.player_ ? owner_.player_->osdViewController() : nullptr;
  }
  // Null unless the display is the one for playback, so pause, play, stop and the seek bar have no
  // effect on other displays.
  PlayOsdViewController* play() const { return dynamic_cast<PlayOsdViewController*>(osd()); }
  bool isRec() const override { return osd() && osd()->isRec(); }
  void setAudioVolume(float volume) override {
    if (auto* o = osd()) o->setAudioVolume(volume);
  }
  void muteButtonPressed() override {
    if (auto* o = osd()) o->muteButtonPressed();
  }
  void unmuteButtonPressed() override {
    if (auto* o = osd()) o->unmuteButtonPressed();
  }
  void searchButtonPressed() override {
    if (auto* o = osd()) o->searchButtonPressed();
  }
  // The playback display has its own version without an argument, so it is tried before the
  // general one.
  void infoButtonPressed() override {
    if (auto* p = play())
      p->infoButtonPressed();
    else if (auto* o = osd())
      o->infoButtonPressed(nullptr);
  }
  void pauseButtonPressed() override {
    if (auto* p = play()) p->pauseButtonPressed();
  }
  void playButtonPressed() override {
    if (auto* p = play()) p->playButtonPressed();
  }
  void stopButtonPressed() override {
    if (auto* p = play()) p->stopButtonPressed();
  }
  void startDraggingSeekbar(double position) override {
    if (auto* p = play()) p->startDraggingSeekbarWithNormalizedPos(position);
  }
  void seekbarValueChange(double position) override {
    if (auto* p = play()) p->seekbarValueChangeWithNormalizedPos(position);
  }
  void endDraggingSeekbar(double position) override {
    if (auto* p = play()) p->endDraggingSeekbarWithNormalizedPos(position);
  }

 private:
  MainWindowController& owner_;
};

// The order matters: the content exists before the player and page that fill it, and the toolbar
// is filled before resize() first fits the window. The callbacks for the cursor and the
// notifications come last, when all they touch is there.
MainWindowController::MainWindowController(WindowHost* host, Environment environment)
    : host_(host),
      control_(environment.control ? std::move(environment.control)
                                   : app::Control::sharedInstance()),
      window_(std::make_unique<Window>(*this)),
      toolbar_(std::make_unique<QToolBar>()),
      alive_(std::make_shared<MainWindowController*>(this)) {
  Window* w = window_.get();
  w->setObjectName(QStringLiteral("MainWindow"));
  w->setWindowTitle(localized("MainWindowTitle"));
  w->setMouseTracking(true);
  auto* content = new Content(w);
  content->setObjectName(QStringLiteral("contentView"));
  content->setMouseTracking(true);
  content->setMinimumSize(kMinimumContentSize);
  w->setCentralWidget(content);
  content_ = content;
  player_ = new PlayerViewController(control_, content);
  player_->setMouseTracking(true);
  if (auto* avplayer = player_->avplayerViewController())
    avplayer->setSelectChannelHandler(
        [this](const app::ChannelPtr& channel) { selectChannel(channel, false); });
  // The HTML player page over the player.
  QWidget* page = environment.pageHost ? environment.pageHost(content, player_) : nullptr;
  if (!page) {
    // Without a page from the environment an empty one takes its place. It lets the mouse through,
    // as it would otherwise cover the player and take its clicks.
    page = new QWidget(content);
    page->setAttribute(Qt::WA_TransparentForMouseEvents);
    page->setAttribute(Qt::WA_NoSystemBackground);
  }
  page->setObjectName(QStringLiteral("PlayerHtmlViewController"));
  page->raise();
  page_ = page;
  osd_ = std::make_unique<Osd>(*this);
  w->resize(960, 540);
  qApp->installEventFilter(w);

  toolbar_->setObjectName(QStringLiteral("MainWindowToolbar"));
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->setMovable(false);
  setToolbarItemIdentifiers(defaultItemIdentifiers());

  resize();
  // The FadeoutManager and tasks already posted can hold these callbacks longer than the
  // controller lives. Each one locks the pointer and checks it for null before use.
  std::weak_ptr<MainWindowController*> alive = alive_;
  // What hiding the cursor asks of the window.
  FadeoutManager::CursorEnvironment cursor;
  cursor.isMenuBarVisible = [alive] {
    auto a = alive.lock();
    return a && *a && !(*a)->canHideMouseCursor();
  };
  cursor.isMainWindowFrontmost = [alive] {
    auto a = alive.lock();
    return a && *a && QApplication::activeWindow() == (*a)->window_.get();
  };
  cursor.isMainWindowFullScreen = [alive] {
    auto a = alive.lock();
    return a && *a && (*a)->window_->isFullScreen();
  };
  cursor.isSelectedPlayerTab = [] { return true; };
  // Qt stacks override cursors, so each set needs exactly one restore. `cursorHidden_` keeps a
  // second call from pushing another and is checked wherever the cursor is restored.
  cursor.hideCursorUntilMouseMoves = [alive] {
    auto a = alive.lock();
    if (!a || !*a || (*a)->cursorHidden_) return;
    (*a)->cursorHidden_ = true;
    QApplication::setOverrideCursor(Qt::BlankCursor);
  };
  cursor.showCursor = [alive] {
    auto a = alive.lock();
    if (!a || !*a || !(*a)->cursorHidden_) return;
    (*a)->cursorHidden_ = false;
    QApplication::restoreOverrideCursor();
  };
  FadeoutManager::sharedInstance()->setCursorEnvironment(std::move(cursor));
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The fit is posted and not done on the spot, so it runs on the main executor whichever thread
  // sent the notice. Whether the controller still lives is checked when the task runs.
  tokens_.push_back(center.addObserver(app::kProgramUpdateWithServiceIdNotification,
                                       [alive](const foundation::Notification&) {
                                         foundation::mainExecutor().post([alive] {
                                           if (auto a = alive.lock(); a && *a) (*a)->resize();
                                         });
                                       }));
  tokens_.push_back(
      center.addObserver(app::kAlertNotificationName, [alive](const foundation::Notification& n) {
        // The notification's object says whether an alert begins (true) or ends (false); anything
        // but a bool is ignored. The value is copied into the task, which may run after the
        // notification is gone.
        const bool* begins = n.object.asBool();
        if (!begins) return;
        auto work = [alive, b = *begins] {
          if (auto a = alive.lock(); a && *a) (*a)->alertNotification(b);
        };
        if (foundation::mainExecutor().isCurrent())
          work();
        else
          foundation::mainExecutor().post(work);
      }));
}

// The observers go first so that no new notice arrives, then the pointer is cleared for tasks
// already queued. A hidden cursor is restored here because no callback will do it later.
MainWindowController::~MainWindowController() {
  tokens_.clear();
  *alive_ = nullptr;
  if (cursorHidden_) QApplication::restoreOverrideCursor();
  FadeoutManager::sharedInstance()->setCursorEnvironment({});
  qApp->removeEventFilter(window_.get());
  // Skipped if close() has already prepared the player, so this happens once.
  if (player_ && !prepared_) player_->prepairToClose();
}

QWidget* MainWindowController::window() { return window_.get(); }
QWidget* MainWindowController::contentView() const { return content_; }
PlayerViewController* MainWindowController::playerViewController() const { return player_; }
QWidget* MainWindowController::playerHtmlViewController() const { return page_; }

// Closes without the recording check: `closing_` is set just for this call, and later closes by
// the user are questioned again. `prepared_` keeps a second call from preparing the player twice.
void MainWindowController::close() {
  if (player_ && !prepared_) {
    prepared_ = true;
    player_->prepairToClose();
  }
  closing_ = true;
  window_->close();
  closing_ = false;
}

// ---- playing

void MainWindowController::selectChannel(const app::ChannelPtr& channel, bool gotoViewer) {
  selectChannel(channel, gotoViewer, false);
}

void MainWindowController::selectChannel(const app::ChannelPtr& channel, bool gotoViewer,
                                         bool forcePlay) {
  // A null channel becomes a null source, which still goes to the player.
  play(channel ? std::make_shared<app::LiveSource>(channel) : nullptr, gotoViewer, forcePlay);
}

void MainWindowController::play(const app::PlaybackSourcePtr& source, bool gotoViewer) {
  play(source, gotoViewer, false);
}

void MainWindowController::play(const app::PlaybackSourcePtr& source, bool gotoViewer,
                                bool forcePlay) {
  // While this holds, the whole request is dropped, including the change of segment. The
  // selectChannel() and play() variants all come through here.
  if (control_ && control_->isRemoteReservation()) return;
  if (player_) player_->play(source, forcePlay);
  // Segment 1 is for a recording and 0 for everything else, a null source included.
  if (gotoViewer) selectSegmentWithSegment(source && source->isRec() ? 1 : 0);
}

app::PlaybackSourcePtr MainWindowController::playingSource() const {
  return player_ ? player_->playingSource() : nullptr;
}

void MainWindowController::restart() {
  if (player_) player_->restart();
}

bool MainWindowController::canCloseAutoMessage() const {
  return player_ && player_->canCloseAutoMessage();
}

void MainWindowController::closeAutoMessage() {
  if (player_) player_->closeAutoMessage();
}

// Null while the player has no display, so callers must check. The object belongs to the
// controller.
PlayerOsd* MainWindowController::playerOsd() { return osd_ && osd_->osd() ? osd_.get() : nullptr; }

void MainWindowController::selectSegmentWithSegment(int segment) {
  // The window has one tab, the player's: the segments only remember the choice.
  if (segmentControl_)
    if (QAbstractButton* b = segmentControl_->button(segment)) b->setChecked(true);
}

// ---- size

void MainWindowController::resize() {
  if (window_->isFullScreen()) return;
  const app::VideoSizeInfo info = control_ ? control_->videoSizeInfo() : app::VideoSizeInfo{};
  const int H = content_->height();
  const int W = content_->width();
  // An aspect width of 0 means no known video size: the height stays, and the division by zero is
  // avoided.
  const int wanted =
      info.aspectWidth == 0 ? H : qRound(double(W) * info.aspectHeight / info.aspectWidth);
  const QSize size(window_->width(), window_->height() - H + wanted);
  // The comparison ends the loop with the resize event that this call causes.
  if (size != window_->size()) window_->resize(size);
}

// Takes and returns sizes with the window frame. Only a width below the minimum is corrected, to
// the minimum width and the height that the video's aspect gives for it.
QSize MainWindowController::windowWillResize(QSize proposed) const {
  const app::VideoSizeInfo info = control_ ? control_->videoSizeInfo() : app::VideoSizeInfo{};
  const QRect frame = window_->frameGeometry();
  const int sides = frame.width() - content_->width();
  const int minWidth = kMinimumContentSize.width() + sides;
  if (proposed.width() >= minWidth || info.aspectWidth == 0) return proposed;
  const int titleBar = frame.height() - content_->height();
  return {minWidth, titleBar + qRound(double(kMinimumContentSize.width()) * info.aspectHeight /
                                      info.aspectWidth)};
}

// The toolbar adapts first, then the minimum width is enforced, and the fit to the aspect comes
// last.
void MainWindowController::outsideResize(QSize) {
  if (window_->isFullScreen()) return;
  windowDidResize(window_->frameGeometry().width());
  // Qt's size() leaves out the frame that windowWillResize() counts in, so it is added before the
  // call and taken off again for the resize.
  const QSize decorations = window_->frameGeometry().size() - window_->size();
  const QSize frame = window_->size() + decorations;
  const QSize answer = windowWillResize(frame);
  if (answer != frame) window_->resize(answer - decorations);
  resize();
}

// Leaves no leading space below 440, one from 440 to 479 and two from 480. From 7 items, a width
// of 430 removes two, 450 then puts one back (6 items) and 500 the other (7). A toolbar with any
// other number of items is left as it is.
void MainWindowController::windowDidResize(int width) {
  auto firstIsSpace = [this] { return !items_.empty() && items_.front() == kSpace; };
  const int count = static_cast<int>(items_.size());
  if (width < 440) {
    if (count == kDefaultItemCount) {
      // The test is repeated because removing the first item moves the next one to the front. An
      // item that is not a space is never removed.
      if (firstIsSpace()) removeItem(0);
      if (firstIsSpace()) removeItem(0);
    } else if (count == kDefaultItemCount - 1) {
      if (firstIsSpace()) removeItem(0);
    }
  } else if (width < 480) {
    if (count == kDefaultItemCount) {
      if (firstIsSpace()) removeItem(0);
    } else if (count == kDefaultItemCount - 2) {
      insertItem(kSpace, 0);
    }
  } else {
    if (count == kDefaultItemCount - 1) {
      insertItem(kSpace, 0);
    } else if (count == kDefaultItemCount - 2) {
      insertItem(kSpace, 0);
      insertItem(kSpace, 0);
    }
  }
  FadeoutManager::sharedInstance()->resetBlocking();
}

// ---- full screen, levels, close

void MainWindowController::stateChanged(bool wasFullScreen) {
  const bool isFullScreen = window_->isFullScreen();
  if (isFullScreen && !wasFullScreen)
    windowWillEnterFullScreen();
  else if (!isFullScreen && wasFullScreen)
    windowDidExitFullScreen();
}

void MainWindowController::windowWillEnterFullScreen() {
  // Qt's normal geometry still gives the size from before full screen here;
  // windowDidExitFullScreen() restores it.
  normalSize_ = window_->normalGeometry().size();
  window_->setSizeIncrement(1, 1);
  if (QMenuBar* bar = window_->menuBar(); bar && window_->isFullScreen()) bar->hide();
  FadeoutManager::sharedInstance()->windowWillEnterFullScreen();
  // A floating window gives up its level while it fills the screen and gets it back on leaving.
  if (UDBool(app::keys::FLOATING_WINDOW)) setWindowLevel(kNormalWindowLevel);
  foundation::NotificationCenter::defaultCenter().post(bridge::ChangeFullScreenNotification);
}

void MainWindowController::windowDidExitFullScreen() {
  if (QMenuBar* bar = window_->menuBar()) bar->show();
  // The state changes before the window manager gives the window its size back: the fit below
  // would otherwise keep the screen's width.
  if (normalSize_.isValid() && normalSize_ != window_->size()) window_->resize(normalSize_);
  resize();
  FadeoutManager::sharedInstance()->windowDidExitFullScreen();
  if (UDBool(app::keys::FLOATING_WINDOW)) setWindowLevel(kFloatingWindowLevel);
  foundation::NotificationCenter::defaultCenter().post(bridge::ChangeFullScreenNotification);
}

// Called for moves in full screen only. Any move brings a hidden cursor back, whether or not the
// menu bar changes.
void MainWindowController::mouseMovedTo(QPoint global) {
  if (cursorHidden_) {
    cursorHidden_ = false;
    QApplication::restoreOverrideCursor();
  }
  QMenuBar* bar = window_->menuBar();
  if (!bar) return;
  // Counted from the window's top. With a bar 22 high, y = 0 shows it, y = 10 leaves it as it is
  // and y = 23 hides it, so the pointer can travel along an open bar.
  const int y = global.y() - window_->geometry().top();
  if (y <= 1 && !bar->isVisible())
    bar->show();
  else if (y > bar->height() && bar->isVisible())
    bar->hide();
}

// A visible menu bar keeps the cursor visible; the FadeoutManager learns of it through
// isMenuBarVisible.
bool MainWindowController::canHideMouseCursor() const {
  QMenuBar* bar = window_->menuBar();
  return !bar || !bar->isVisible();
}

// Qt knows only whether the stay-on-top flag is set. Any level other than normal and floating is
// therefore remembered in `loweredLevel_` and goes before the flag.
int MainWindowController::windowLevel() const {
  if (loweredLevel_) return *loweredLevel_;
  return window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? kFloatingWindowLevel
                                                                   : kNormalWindowLevel;
}

void MainWindowController::setWindowLevel(int level) {
  if (level == kNormalWindowLevel || level == kFloatingWindowLevel)
    loweredLevel_.reset();
  else
    loweredLevel_ = level;
  applyLevel(level);
}

void MainWindowController::applyLevel(int level) {
  // Only levels above the modal panel's set the flag. The level used during an alert, two below
  // it, therefore clears the flag.
  const bool onTop = level > kModalPanelWindowLevel;
  // Changing a window flag makes Qt hide the window, so nothing is touched when the flag is
  // already right.
  if (window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  // Noted before the flag changes, so that a visible window is shown again and a hidden one stays
  // hidden.
  const bool shown = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (shown) window_->show();
}

void MainWindowController::alertNotification(bool begins) {
  // Nested alerts: the level is saved at the first and restored at the last, so an inner
  // alert neither saves the lowered level nor restores before the outer one ends.
  if (begins) {
    // For two nested alerts the depth goes 1, 2, 1, 0: the level is saved at the first step and
    // restored at the last, and the two between return early.
    if (alertDepth_++ > 0) return;
    // Nothing is lowered for a window that does not float. `lowered_` then stays false, so the end
    // restores nothing even if the setting changes meanwhile.
    if (!UDBool(app::keys::FLOATING_WINDOW) || windowLevel() == kNormalWindowLevel) return;
    savedLevel_ = windowLevel();
    lowered_ = true;
    setWindowLevel(kModalPanelWindowLevel - 2);
  } else {
    // An end without a beginning is ignored, which keeps the depth from falling below zero.
    if (alertDepth_ == 0 || --alertDepth_ > 0) return;
    if (!lowered_) return;
    lowered_ = false;
    setWindowLevel(savedLevel_);
  }
}

// Asked for closes that do not come through close(). The alert explains why the window stays.
bool MainWindowController::windowShouldClose() {
  if (control_ && control_->isRecording()) {
    ErrorAlert("ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING",
               "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING_INFO");
    return false;
  }
  return true;
}

// ---- toolbar

std::vector<std::string> MainWindowController::defaultItemIdentifiers() {
  // The two spaces must stay in front, since windowDidResize() adds and removes at index 0.
  return {kSpace, kSpace, kFlexibleSpace, kSelectTab, kFlexibleSpace, kEpg, kCard};
}

void MainWindowController::setToolbarItemIdentifiers(const std::vector<std::string>& ids) {
  toolbar_->clear();
  items_.clear();
  // The index is the current size and not the loop's position, because an unknown identifier is
  // skipped and adds no item.
  for (const auto& id : ids) insertItem(id, static_cast<int>(items_.size()));
}

// Keeps `items_` and the toolbar's actions in step, index by index, which removeItem() relies on.
// The index must lie between 0 and the item count; at the count the null action makes Qt append.
void MainWindowController::insertItem(const std::string& identifier, int index) {
  QAction* item = makeToolbarItem(identifier);
  if (!item) return;
  const QList<QAction*> actions = toolbar_->actions();
  toolbar_->insertAction(index < actions.size() ? actions[index] : nullptr, item);
  items_.insert(items_.begin() + index, identifier);
}

void MainWindowController::removeItem(int index) {
  const QList<QAction*> actions = toolbar_->actions();
  if (index < 0 || index >= actions.size()) return;
  QAction* item = actions[index];
  // removeAction() only takes the action off the toolbar, so it is deleted separately, once
  // control is back in the event loop.
  toolbar_->removeAction(item);
  item->deleteLater();
  items_.erase(items_.begin() + index);
}

// Builds one item by its identifier, or returns null for one it does not know. The action belongs
// to the toolbar, and the widget made for it to the action.
QAction* MainWindowController::makeToolbarItem(const std::string& identifier) {
  auto* action = new QWidgetAction(toolbar_.get());
  action->setObjectName(QString::fromStdString(identifier));
  if (identifier == kSpace || identifier == kFlexibleSpace) {
    auto* spacer = new QWidget;
    // A plain space is 32 pixels wide; a flexible one takes the room that is left, and the two
    // around the tabs share it.
    if (identifier == kSpace)
      spacer->setFixedWidth(32);
    else
      spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    action->setDefaultWidget(spacer);
  } else if (identifier == kSelectTab) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(box);
    group->setExclusive(true);
    const char* images[] = {"ic_toolbar_tv_nml", "ic_toolbar_reclist_nml", "ic_toolbar_res_nml"};
    const char* tips[] = {"TAB_TV", "TAB_RECPROG", "TAB_RESERVATION_LIST"};
    for (int i = 0; i < 3; ++i) {
      auto* segment = new QToolButton(box);
      segment->setObjectName(QString::fromLatin1(images[i]));
      segment->setCheckable(true);
      segment->setFixedWidth(60);
      segment->setToolTip(localized(tips[i]));
      layout->addWidget(segment);
      // The loop index becomes the button's id, by which selectSegmentWithSegment() finds it: 0 is
      // the first tab, 1 the second.
      group->addButton(segment, i);
    }
    group->button(0)->setChecked(true);
    // The tabs do nothing more: the window has the player's only.
    QObject::connect(group, &QButtonGroup::idClicked, box,
                     [](int id) { TQLog("segmentedControlSelected: %d", id); });
    segmentControl_ = group;
    action->setText(QString());
    action->setDefaultWidget(box);
  } else if (identifier == kCard || identifier == kEpg) {
    const bool card = identifier == kCard;
    auto* button = new QToolButton;
    button->setObjectName(card ? QStringLiteral("ic_toolbar_card_nml")
                               : QStringLiteral("ic_toolbar_epg_nml"));
    button->setToolTip(localized(card ? "TAB_UraEPG" : "TAB_EPG"));
    action->setText(localized(card ? "TAB_UraEPG" : "TAB_EPG"));
    action->setDefaultWidget(button);
    QObject::connect(button, &QToolButton::clicked, button, [card] {
      if (card)
        TQLog("showCard: no toolbar item stays selected");
      else
        TQLog("showEpg:");
    });
  } else {
    // The action already has the toolbar as its parent and would stay there unused until the
    // toolbar goes.
    delete action;
    return nullptr;
  }
  return action;
}

void registerMainWindow(MainWindowController::Environment environment) {
  // The environment is copied into the factory, so it can be used for every window made later.
  windowFactories().mainWindow = [environment](WindowHost& host) {
    return std::make_unique<MainWindowController>(&host, environment);
  };
}

}  // namespace zeph::ui
