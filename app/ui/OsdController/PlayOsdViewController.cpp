/*
 * Shows a recording's playback on screen and turns button clicks and seek bar moves into calls on
 * the playback control. initAppearances() makes a control, observes its time, busy, skip and play
 * state, and publishes it together with its observer tokens under mutex_. Its reports are passed
 * to onMain() and end in the view's methods, while commands go the other way through
 * withPlayControl(), on the control's own executor. disposePlayControl() lets the control go and
 * may be called repeatedly. The view remembers its state only in its widgets, so the order of
 * calls such as busy() and skipForward() decides what is seen.
 */
#include "PlayOsdViewController.h"

#include <QAbstractButton>
#include <QLabel>
#include <cmath>

#include "OsdTexts.h"
#include "OsdWidgets.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/executor.h"
#include "ui_PlayOsdViewController.h"

namespace zeph::ui {

namespace {

// Runs the work with the playback control on its executor: at once when already there.
void runOnItsExecutor(std::shared_ptr<app::PlayControl> pc,
                      std::function<void(app::PlayControl&)> work) {
  // Without a control the work is dropped silently, so a button pressed after the disposal does
  // nothing.
  if (!pc) return;
  foundation::Executor& on = pc->executor();
  if (on.isCurrent()) return work(*pc);
  // The executor is looked up before pc is moved away. The posted closure owns the control, which
  // keeps it alive until the work has run, even if the controller has let it go by then.
  on.post([pc = std::move(pc), work = std::move(work)] { work(*pc); });
}

}  // namespace

// The text itself is what awakeFromNib() registers for, so a change of its spelling changes which
// posts lead to goToRecList().
inline constexpr char EndOfStreamNotificaiton[] = "EndOfStreamNotificaiton";

// ---- PlayOsdView

PlayOsdView::PlayOsdView(QWidget* parent) : OsdView(parent) {}

// An outlet may come back null, so the code tests these pointers before using them. The base's
// set-up has to precede resetAppearance(), which also touches members that are not bound here,
// such as sliderArea and muteButton.
void PlayOsdView::awakeFromNib() {
  headButton = outlet<QAbstractButton>("headButton");
  playButton = outlet<QAbstractButton>("playButton");
  pauseButton = outlet<QAbstractButton>("pauseButton");
  closeButton = outlet<QAbstractButton>("closeButton");
  playStateBackgroundView = outlet<QWidget>("playStateBackgroundView");
  skipBackButton = outlet<QAbstractButton>("skipBackButton");
  skipForwardButton = outlet<QAbstractButton>("skipForwardButton");
  seekBar = outlet<OsdSlider>("seekBar");
  busyScreen = outlet<QWidget>("busyScreen");
  activityIndicator = outlet<ActivityIndicator>("activityIndicator");
  skipForwardOsdImage = outlet<QLabel>("skipForwardOsdImage");
  skipForwardText = outlet<QLabel>("skipForwardText");
  skipBackOsdImage = outlet<QLabel>("skipBackOsdImage");
  skipBackText = outlet<QLabel>("skipBackText");
  verticalLine = outlet<QWidget>("verticalLine");
  OsdView::awakeFromNib();
  resetAppearance();
  if (activityIndicator) activityIndicator->startAnimation();
  if (closeButton) closeButton->setStyleSheet("color: white;");
  if (verticalLine) verticalLine->setStyleSheet("color: rgba(255, 255, 255, 77);");
  if (playStateBackgroundView) {
    // The attribute asks Qt to paint the style sheet's background on this widget. The selector
    // names the object, so its children do not take the background over; alpha 230 of 255 is about
    // 90% opaque.
    playStateBackgroundView->setAttribute(Qt::WA_StyledBackground);
    playStateBackgroundView->setStyleSheet(
        "#playStateBackgroundView { background: rgba(30, 32, 34, 230); border-radius: 4px; }");
  }
}

// Starts from the look of a running playback: pause shown, play hidden. busy(false) also clears a
// skip display left from before and enables the controls again.
void PlayOsdView::resetAppearance() {
  if (playButton) playButton->setHidden(true);
  if (pauseButton) pauseButton->setHidden(false);
  busy(false);
  parentalLock(false);
}

void PlayOsdView::setEventInfoWithTitleText(const std::string& title, const std::string& position,
                                            const std::string& remained) {
  if (titleLabel) titleLabel->setText(qtext(title));
  if (leftTiimeLabel) leftTiimeLabel->setText(qtext(position));
  if (rightTimeLabel) rightTimeLabel->setText(qtext(remained));
}

void PlayOsdView::setProgress(double progress, const std::string& position,
                              const std::string& remained) {
  // This relies on setDoubleValue() not emitting valueChangedWithPhase; otherwise a position
  // report would come back as a seek.
  if (seekBar) seekBar->setDoubleValue(progress);
  if (leftTiimeLabel) leftTiimeLabel->setText(qtext(position));
  if (rightTimeLabel) rightTimeLabel->setText(qtext(remained));
}

void PlayOsdView::play() { changePauseState(false); }

void PlayOsdView::pause() { changePauseState(true); }

// The visible button is the action on offer, not the state: when paused the play button shows,
// when playing the pause button does.
void PlayOsdView::changePauseState(bool paused) {
  if (playButton) playButton->setHidden(!paused);
  if (pauseButton) pauseButton->setHidden(paused);
  update();
}

void PlayOsdView::hideSkipIndicators() {
  // The element type is spelled out because the list mixes QLabel* and QWidget*, from which no
  // common type would be deduced.
  for (QWidget* w :
       std::initializer_list<QWidget*>{skipForwardOsdImage, skipForwardText, skipBackOsdImage,
                                       skipBackText, playStateBackgroundView})
    if (w) w->setHidden(true);
}

void PlayOsdView::enableControls(bool enable, bool skipButtonsToo) {
  for (QWidget* w : std::initializer_list<QWidget*>{headButton, playButton, pauseButton, seekBar,
                                                    muteButton, unmuteButton, volumeSlider,
                                                    searchButton, infoButton, closeButton})
    if (w) w->setEnabled(enable);
  // With skipButtonsToo false the skip buttons keep whatever state they had; they are not switched
  // the other way.
  if (skipButtonsToo)
    for (QWidget* w : std::initializer_list<QWidget*>{skipBackButton, skipForwardButton})
      if (w) w->setEnabled(enable);
}

// The skip display is hidden whether isBusy is true or false. A caller that wants to show a skip
// must therefore call busy() first, as skipRepeatStateChanged() does. busy(false) is also what
// gives back the controls that skipForward() and skipBackward() disable.
void PlayOsdView::busy(bool isBusy) {
  if (busyScreen) busyScreen->setHidden(!isBusy);
  if (sliderArea) sliderArea->setHidden(isBusy);
  if (controlPanelArea) controlPanelArea->setHidden(isBusy);
  hideSkipIndicators();
  enableControls(!isBusy, true);
  update();
}

// Covers the transport controls alone: sound, search, info and close stay as they are, so a locked
// recording can still be left. No flag is stored, so a later busy() call sets these same buttons
// anew.
void PlayOsdView::parentalLock(bool locked) {
  for (QWidget* w : std::initializer_list<QWidget*>{headButton, playButton, pauseButton, seekBar,
                                                    skipBackButton, skipForwardButton})
    if (w) w->setEnabled(!locked);
  update();
}

// Shows the forward display and removes the backward one, so a change of direction never leaves
// both visible. An empty text still shows the picture.
void PlayOsdView::skipForward(const QString& text) {
  if (skipForwardText) {
    skipForwardText->setText(text);
    skipForwardText->setHidden(false);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{skipForwardOsdImage, playStateBackgroundView})
    if (w) w->setHidden(false);
  for (QWidget* w : std::initializer_list<QWidget*>{skipBackText, skipBackOsdImage})
    if (w) w->setHidden(true);
  // While a skip is shown, the skip buttons alone stay usable, so that further presses can follow.
  // They are enabled explicitly because a preceding busy(true) may have disabled them, and
  // enableControls(false, false) leaves them untouched.
  enableControls(false, false);
  for (QWidget* w : std::initializer_list<QWidget*>{skipBackButton, skipForwardButton})
    if (w) w->setEnabled(true);
}

// The mirror of skipForward(): the same controls are disabled, and the forward display gives way
// to the backward one.
void PlayOsdView::skipBackward(const QString& text) {
  if (skipBackText) {
    skipBackText->setText(text);
    skipBackText->setHidden(false);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{skipBackOsdImage, playStateBackgroundView})
    if (w) w->setHidden(false);
  for (QWidget* w : std::initializer_list<QWidget*>{skipForwardText, skipForwardOsdImage})
    if (w) w->setHidden(true);
  enableControls(false, false);
  for (QWidget* w : std::initializer_list<QWidget*>{skipBackButton, skipForwardButton})
    if (w) w->setEnabled(true);
}

// ---- PlayOsdViewController

PlayOsdViewController::PlayOsdViewController(QObject* parent) : OsdViewController(parent) {
  auto* v = new PlayOsdView;
  // The generated ui object merely holds pointers. The widgets belong to v through Qt's parent
  // ownership, so it may go at the end of the constructor.
  Ui::PlayOsdViewController ui;
  ui.setupUi(v);
  setView(v);
}

PlayOsdViewController::~PlayOsdViewController() {
  // Notifications end first; a selection handled after the disposal would otherwise make a new
  // control. The disposal's closure holds the control and not this object, so it may run after the
  // destructor has returned.
  tokens_.clear();
  disposePlayControl();
}

// The cast holds because the constructor installs a PlayOsdView as the view.
PlayOsdView* PlayOsdViewController::playView() const { return static_cast<PlayOsdView*>(view()); }

void PlayOsdViewController::awakeFromNib() {
  OsdViewController::awakeFromNib();
  // Called once directly, before the observers are registered, so that the display does not depend
  // on a selection notification to get its first control.
  initAppearances();
  auto& c = center();
  tokens_.push_back(c.addObserver(
      app::DidSelectMediaContentNotification, [this](const foundation::Notification& n) {
        const auto it = n.userInfo.find(app::kForTrickPlayKey);
        const bool* trick = it != n.userInfo.end() ? it->second.asBool() : nullptr;
        // A selection marked as trick play keeps the present control and display. A missing key or
        // a value that is not a bool counts as an ordinary selection.
        if (trick && *trick) return;
        onMain([this] { initAppearances(); });
      }));
  tokens_.push_back(c.addObserver(EndOfStreamNotificaiton, [this](const foundation::Notification&) {
    onMain([this] { goToRecList(); });
  }));
  // Not passed through onMain(): the control leaves the member on the posting thread, so a button
  // handled afterwards finds none. This is why disposePlayControl() works under the mutex.
  tokens_.push_back(
      c.addObserver(app::WillDeselectMediaContentNotification,
                    [this](const foundation::Notification&) { disposePlayControl(); }));
  tokens_.push_back(
      c.addObserver(app::kParentalLockNotification, [this](const foundation::Notification& n) {
        const auto it = n.userInfo.find("isLimit");
        const bool* limit = it != n.userInfo.end() ? it->second.asBool() : nullptr;
        // A missing or non-bool "isLimit" means unlocked. The flag is copied out here because n is
        // just a reference to the caller's notification, while the main executor's work may run
        // later.
        const bool locked = limit && *limit;
        onMain([this, locked] { playView()->parentalLock(locked); });
      }));
  PlayOsdView* v = playView();
  auto on = [this](QAbstractButton* button, void (PlayOsdViewController::*action)()) {
    if (button)
      connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
  };
  on(v->headButton, &PlayOsdViewController::headButtonPressed);
  on(v->playButton, &PlayOsdViewController::playButtonPressed);
  on(v->pauseButton, &PlayOsdViewController::pauseButtonPressed);
  on(v->skipForwardButton, &PlayOsdViewController::skipForwardButtonPressed);
  on(v->skipBackButton, &PlayOsdViewController::skipBackButtonPressed);
  on(v->closeButton, &PlayOsdViewController::closeButtonPressed);
  // The value sent with the signal is ignored; sliderValueChanged() reads the slider again.
  if (v->seekBar)
    connect(v->seekBar, &OsdSlider::valueChangedWithPhase, this,
            [this](double, int phase) { sliderValueChanged(playView()->seekBar, phase); });
}

std::shared_ptr<app::PlayControl> PlayOsdViewController::playControl() const {
  std::lock_guard lock(mutex_);
  return playControl_;
}

app::FileContentPtr PlayOsdViewController::playingContent() const {
  std::lock_guard lock(mutex_);
  return playingContent_;
}

// The members are moved out under the lock, and everything else happens outside it: std::mutex is
// not recursive, so a callback that asked for playControl() during the disposal would deadlock. Of
// two concurrent callers one gets the control and the other a null pointer, so dispose() is not
// requested twice.
void PlayOsdViewController::disposePlayControl() {
  std::shared_ptr<app::PlayControl> control;
  std::vector<foundation::ObserverToken> tokens;
  {
    std::lock_guard lock(mutex_);
    control = std::move(playControl_);
    tokens = std::move(controlTokens_);
  }
  // The observations end before dispose() is requested, so that changes caused by the disposal are
  // not shown.
  tokens.clear();
  runOnItsExecutor(std::move(control), [](app::PlayControl& c) { c.dispose(); });
}

void PlayOsdViewController::withPlayControl(std::function<void(app::PlayControl&)> work) {
  runOnItsExecutor(playControl(), std::move(work));
}

// Replaces the control in a fixed order: the old one is disposed of, the new one observed, then
// published, then the view is filled. Without a factory, or when it answers null, the display
// still resets, with no control behind it.
void PlayOsdViewController::initAppearances() {
  disposePlayControl();
  std::shared_ptr<app::PlayControl> pc =
      env().createPlayControl ? env().createPlayControl() : nullptr;
  std::vector<foundation::ObserverToken> tokens;
  if (pc) {
    if (auto info = pc->timeInfo())
      tokens.push_back(info->observe([this](app::TimeInfo::Key key, double) {
        // One key is enough to follow: updateProgress() reads all its figures afresh, so reacting
        // to the others would repeat the work.
        if (key == app::TimeInfo::Key::apparentPosition) onMain([this] { updateProgress(); }, true);
      }));
    // The control holds its observers, so a shared pointer captured here would keep the control
    // alive through its own closure. The busy state is read again when the work runs, so a late
    // hop shows the current value and not an outdated one.
    std::weak_ptr<app::PlayControl> weak = pc;
    tokens.push_back(pc->isBusy.observe([this, weak](const bool&) {
      onMain(
          [this, weak] {
            if (auto p = weak.lock()) playView()->busy(p->isBusy.get());
          },
          true);
    }));
    tokens.push_back(pc->skipRepeatState.observe([this](const int64_t& state) {
      onMain([this, state] { skipRepeatStateChanged(state); }, true);
    }));
    tokens.push_back(pc->state.observe([this](const int64_t& state) {
      onMain(
          [this, state] {
            // Other states leave the two buttons as they are.
            if (state == app::PlayControl::kPaused) playView()->pause();
            if (state == app::PlayControl::kPlaying) playView()->play();
          },
          true);
    }));
  }
  {
    // The control and its tokens are stored in one step, so disposePlayControl() takes a matching
    // pair.
    std::lock_guard lock(mutex_);
    playControl_ = pc;
    controlTokens_ = std::move(tokens);
  }
  // Must follow the publication, since it fetches the control through playControl(). It sets the
  // seek bar's position; the label texts it writes are blanked again below.
  updateProgress();
  app::FileContentPtr item = env().playingContent ? env().playingContent() : nullptr;
  playView()->resetAppearance();
  // The time labels stay empty until the control next reports a position.
  playView()->setEventInfoWithTitleText(item && item->title() ? *item->title() : "", "", "");
  // Locked last, because updateProgress() above takes the same mutex itself.
  std::lock_guard lock(mutex_);
  playingContent_ = item;
}

void PlayOsdViewController::skipRepeatStateChanged(int64_t state) {
  auto pc = playControl();
  if (!pc) return;
  // Comes before the skip display, as busy() hides it. For a state other than 1 or 2 this call
  // alone remains, and so ends the display.
  playView()->busy(pc->isBusy.get());
  const double interval = pc->skipInterval.get();
  // The sign and the fraction are dropped: an interval of -29.7 gives "29" followed by the
  // localized unit.
  const QString text = QString("%1%2")
                           .arg(static_cast<int>(std::trunc(std::fabs(interval))))
                           .arg(osdLocalized("Second"));
  // A forward skip whose accumulated interval is still negative shows the picture without a
  // number.
  if (state == 2) playView()->skipForward(interval < 0 ? QString() : text);
  if (state == 1) playView()->skipBackward(text);
}

std::string PlayOsdViewController::stringFromTimeInterval(double seconds) {
  return ui::stringFromTimeInterval(seconds);
}

void PlayOsdViewController::updateProgress() {
  auto pc = playControl();
  auto info = pc ? pc->timeInfo() : nullptr;
  // With no control or no time information the bar stands full and both times read zero.
  if (!info) {
    playView()->setProgress(1, "00:00:00", "00:00:00");
    return;
  }
  // Position, remaining time and bar value come from one copy, so a report arriving meanwhile
  // cannot mix two moments. While chasing, the remaining time is left blank.
  const auto snapshot = info->copy();
  const bool chasing = env().isChasing && env().isChasing();
  const std::string position = stringFromTimeInterval(snapshot->apparentPosition());
  const std::string remaining =
      chasing ? "" : stringFromTimeInterval(snapshot->apparentRemaining());
  playView()->setProgress(snapshot->apparentNormalizedPosition(), position, remaining);
}

void PlayOsdViewController::goToRecList() {
  if (env().goToRecList) env().goToRecList();
}

void PlayOsdViewController::closeButtonPressed() {
  if (env().stopStreamTransfer) env().stopStreamTransfer();
  if (env().deselectFileContent) env().deselectFileContent();
  goToRecList();
}

void PlayOsdViewController::stopButtonPressed() {
  if (env().deselectFileContent) env().deselectFileContent();
  if (env().stopStreamTransfer) env().stopStreamTransfer();
}

void PlayOsdViewController::playButtonPressed() {
  auto pc = playControl();
  // Acts just from the paused state. The view switches at once and does not wait for the control,
  // whose state report later sets the same buttons.
  if (!pc || pc->state.get() != app::PlayControl::kPaused) return;
  playView()->play();
  withPlayControl([](app::PlayControl& c) { c.resume(); });
}

void PlayOsdViewController::pauseButtonPressed() {
  auto pc = playControl();
  // The counterpart of playButtonPressed(): a press in a state other than playing is ignored.
  if (!pc || pc->state.get() != app::PlayControl::kPlaying) return;
  playView()->pause();
  withPlayControl([](app::PlayControl& c) { c.pause(); });
}

void PlayOsdViewController::headButtonPressed() {
  // The weak token is tested on the main executor before this is used, because the controller may
  // be gone by the time head() has answered. A result of 0 leaves the busy display to the isBusy
  // observer; another result clears it here.
  std::weak_ptr<const int> alive = aliveToken();
  withPlayControl([this, alive](app::PlayControl& c) {
    if (c.head() == 0) return;
    foundation::mainExecutor().post([this, alive] {
      if (alive.lock()) playView()->busy(false);
    });
  });
}

void PlayOsdViewController::skipForwardButtonPressed() {
  withPlayControl([](app::PlayControl& c) { c.skipForward(); });
}

void PlayOsdViewController::skipBackButtonPressed() {
  withPlayControl([](app::PlayControl& c) { c.skipBackward(); });
}

void PlayOsdViewController::sliderValueChanged(OsdSlider* sender, int phase) {
  if (!sender) return;
  const double value = sender->doubleValue();
  // A key or a click on the groove arrives as kMouseUp with no press before it, so the end call
  // has to work without a start. A phase that is neither up nor down is taken as a drag.
  if (phase == OsdSlider::kMouseUp)
    endDraggingSeekbarWithNormalizedPos(value);
  else if (phase == OsdSlider::kMouseDown)
    startDraggingSeekbarWithNormalizedPos(value);
  else
    seekbarValueChangeWithNormalizedPos(value);
}

// A jump from code is handled like a release at that place; position is a fraction of the length,
// as the slider's value is.
void PlayOsdViewController::seek(double position) { endDraggingSeekbarWithNormalizedPos(position); }

void PlayOsdViewController::startDraggingSeekbarWithNormalizedPos(double position) {
  withPlayControl(
      [position](app::PlayControl& c) { c.startDraggingSeekbarWithNormalizedPos(position); });
}

void PlayOsdViewController::seekbarValueChangeWithNormalizedPos(double position) {
  withPlayControl(
      [position](app::PlayControl& c) { c.seekbarValueChangeWithNormalizedPos(position); });
}

void PlayOsdViewController::endDraggingSeekbarWithNormalizedPos(double position) {
  withPlayControl(
      [position](app::PlayControl& c) { c.endDraggingSeekbarWithNormalizedPos(position); });
}

void PlayOsdViewController::searchButtonPressed() {
  if (env().openWebForMediaContent) env().openWebForMediaContent(playingContent());
  OsdViewController::searchButtonPressed();
}

void PlayOsdViewController::infoButtonPressed(QWidget* button) {
  const app::FileContentPtr item = env().playingContent ? env().playingContent() : nullptr;
  if (!item) return;
  // The popover shows the recording: its title, its span and its service.
  auto info = std::make_shared<EventInfo>();
  info->title = item->title().value_or("");
  if (item->recordStartTime() > 0)
    info->time = app::dateString(item->recordStartTime(), item->recordEndTime(), true, true, true);
  info->service = item->serviceName().value_or("");
  // The content is filled before the base handles the press, so the popover does not open with the
  // previous programme. A start time of 0 or less leaves the time unset.
  if (InfoPopoverView* content = view()->infoPopoverView()) content->setEventInfo(info.get());
  OsdViewController::infoButtonPressed(button);
}

app::FileContentPtr PlayOsdViewController::infoButtonPressed() {
  return env().playingContent ? env().playingContent() : nullptr;
}

void PlayOsdViewController::cleanup() {
  // The same order as in the destructor, and for the same reason; the destructor's repeat then
  // meets an empty list.
  tokens_.clear();
  disposePlayControl();
  OsdViewController::cleanup();
}

}  // namespace zeph::ui
