/*
 * Connects a display's view to the audio output, the programme popover and the fade-out manager. A
 * subclass hands its view to setView(), which translates texts, applies pictures and then runs the
 * set-up that follows the mute state and connects the buttons. User actions go to the control
 * facade's queue, and a mute change comes back through the observer to the main executor before
 * the view is touched. Delayed blocks hold a weak token that expires with the controller. The
 * fade-out manager is shared, so blocking flags must be set on the views before it is asked to
 * update.
 */
#include "OsdViewController.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <chrono>
#include <cstdio>

#include "OsdView.h"
#include "OsdWidgets.h"
#include "app/common/Model/Control/Control.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

namespace {

// The object's address makes the tag differ between controllers alive at the same time, so
// cancelling one controller's timer leaves the others running.
std::string tagFor(const void* object) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "OsdViewController.progress.%p", object);
  return tag;
}

// Accepts ASCII letters, digits, '_', '-' and '+' only. "RFM-WA-001" counts as a key, whereas
// "00:00" fails at the colon and is left alone. The limit of 127 is needed because
// isLetterOrNumber() also accepts Japanese characters.
bool isKey(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (!(c.isLetterOrNumber() || c == '_' || c == '-' || c == '+') || c.unicode() > 127)
      return false;
  return true;
}

}  // namespace

QString osdLocalized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

void localizeTexts(QWidget* root) {
  // The search covers descendants at every depth but not the root itself.
  for (QLabel* label : root->findChildren<QLabel*>())
    if (isKey(label->text())) label->setText(osdLocalized(label->text().toUtf8().constData()));
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
    if (isKey(button->text())) button->setText(osdLocalized(button->text().toUtf8().constData()));
}

void applyImages(QWidget* root, const std::function<QPixmap(const std::string&)>& image) {
  if (!image) return;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QVariant name = w->property("imageName");
    // Widgets without the property, or with an empty one, keep their look.
    if (!name.isValid() || name.toString().isEmpty()) continue;
    const QPixmap pixmap = image(name.toString().toStdString());
    if (pixmap.isNull()) continue;  // the text stays
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The text must be copied to the tip before it is cleared on the next line.
      button->setToolTip(button->text());
      button->setText(QString());
      button->setIcon(QIcon(pixmap));
      button->setIconSize(pixmap.size());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setPixmap(pixmap);
    }
  }
}

// Copies the environment, so later changes to the process's table do not reach this controller.
// There is no view until setView() is called.
OsdViewController::OsdViewController(QObject* parent)
    : QObject(parent), environment_(osdEnvironment()), timerTag_(tagFor(this)) {}

OsdViewController::~OsdViewController() {
  // The token goes first, so that a block still waiting in the main executor finds it expired and
  // does not use the controller.
  alive_.reset();  // posted blocks see the controller gone
  foundation::mainExecutor().cancel(timerTag_);
  mutedToken_.reset();
  // The handler captures this controller, so it is removed before the view and its popover are
  // torn down.
  if (view_ && view_->infoPopover) view_->infoPopover->setCloseHandler({});
  // The controller deletes its view. The QPointer is null if the view has already been deleted
  // elsewhere, and deleting null does nothing.
  delete view_.data();
}

std::shared_ptr<app::Control> OsdViewController::control() const {
  return environment_.control ? environment_.control() : nullptr;
}

foundation::NotificationCenter& OsdViewController::center() const {
  return environment_.center ? *environment_.center
                             : foundation::NotificationCenter::defaultCenter();
}

void OsdViewController::onMain(std::function<void()> block, bool inlineOnMain) {
  foundation::Executor& main = foundation::mainExecutor();
  // Running at once keeps the change in step with the caller; otherwise the block waits its turn
  // and is dropped if the controller has gone by then.
  if (inlineOnMain && main.isCurrent()) return block();
  std::weak_ptr<const int> alive = alive_;
  main.post([alive, block = std::move(block)] {
    if (alive.lock()) block();
  });
}

void OsdViewController::setView(OsdView* view) {
  view_ = view;
  // Translation comes before the pictures because applyImages() moves a button's text into its
  // tip, which should hold the translated text and not the key.
  localizeTexts(view);
  applyImages(view, environment_.image);
  awakeFromNib();
}

void OsdViewController::awakeFromNib() {
  OsdView* v = view_;
  v->setAttribute(Qt::WA_TranslucentBackground);
  // The popover and the outlets exist only after this call, so everything below depends on it.
  v->awakeFromNib();
  // Only the face matters here: OsdView::setFont() keeps the title's own size, so the 10 has no
  // effect on it.
  if (environment_.captionFont) v->setFont(environment_.captionFont(10));
  if (InfoPopoverView* content = v->infoPopoverView()) {
    content->setFonts(environment_.captionFont);
    content->setRespondMouse(false);
    v->infoPopover->setCloseHandler([this] { popoverShouldClose(); });
  }
  if (auto c = control()) {
    if (auto audio = c->audioOutputController()) {
      std::weak_ptr<const int> alive = alive_;
      // Observing starts before the current value is read below, so a change that falls between
      // the two steps is not missed.
      mutedToken_ = audio->isMuted.observe([this, alive](const bool& muted) {
        if (alive.lock()) isMutedChanged(muted);
      });
      // Set only when an audio output was found; cleanup() relies on it.
      isRegistered_ = true;
      v->mute(audio->isMuted.get());
      v->setVolume(audio->volume());
    }
  }
  // Each phase of the slider sets the volume, so the sound follows the drag and does not wait for
  // the release.
  if (v->volumeSlider)
    connect(v->volumeSlider, &OsdSlider::valueChangedWithPhase, this,
            [this](double, int) { volumeSliderValueChanged(view_->volumeSlider); });
  if (v->muteButton)
    connect(v->muteButton, &QAbstractButton::clicked, this, [this] { muteButtonPressed(); });
  if (v->unmuteButton)
    connect(v->unmuteButton, &QAbstractButton::clicked, this, [this] { unmuteButtonPressed(); });
  if (v->searchButton)
    connect(v->searchButton, &QAbstractButton::clicked, this, [this] { searchButtonPressed(); });
  if (v->infoButton)
    connect(v->infoButton, &QAbstractButton::clicked, this,
            [this] { infoButtonPressed(view_->infoButton); });
}

void OsdViewController::isMutedChanged(bool muted) {
  onMain(
      [this, muted] {
        if (view_) view_->mute(muted);
      },
      true);
}

// The receiver takes mute and volume on the facade's queue; the view follows the model's state.
void OsdViewController::muteButtonPressed() {
  // The block gets the facade as its argument and captures nothing of the controller, so it can
  // still run after the display has closed.
  if (auto c = control())
    c->perform([](app::Control& c) {
      if (auto audio = c.audioOutputController()) audio->setMute(true);
    });
}

void OsdViewController::unmuteButtonPressed() {
  if (auto c = control())
    c->perform([](app::Control& c) {
      if (auto audio = c.audioOutputController()) audio->setMute(false);
    });
}

void OsdViewController::volumeSliderValueChanged(OsdSlider* slider) {
  if (slider) setAudioVolume(static_cast<float>(slider->doubleValue()));
}

void OsdViewController::setAudioVolume(float volume) {
  // The volume is captured by value, because the slider may have moved on or gone by the time the
  // queue runs the block.
  if (auto c = control())
    c->perform([volume](app::Control& c) {
      if (auto audio = c.audioOutputController()) audio->setAudioVolume(volume);
    });
}

void OsdViewController::searchButtonPressed() { FadeoutManager::sharedInstance()->resetBlocking(); }

// Goes through the virtual method, so a subclass that overrides searchButtonPressed() is followed
// here too.
void OsdViewController::searchButtonPressedNext() { searchButtonPressed(); }

void OsdViewController::infoButtonPressed(QWidget* button) {
  if (!view_ || !view_->infoPopover) return;
  InfoPopoverView* content = view_->infoPopoverView();
  // The popover is shown before its text is scrolled to the top. The content is then marked as
  // blocking, and only after that does the manager recompute, so the controls stay visible while
  // the popover is open.
  view_->infoPopover->showRelativeToControl(button);
  content->workAround();
  content->setIsBlocking(true);
  FadeoutManager::sharedInstance()->updateBlockingState();
}

void OsdViewController::infoButtonPressedNext(QWidget* button) { infoButtonPressed(button); }

// Reached from the popover's hide event through the close handler, which ignores the answer.
// Clearing the flag before the update lets the controls fade again.
bool OsdViewController::popoverShouldClose() {
  if (view_)
    if (InfoPopoverView* content = view_->infoPopoverView()) content->setIsBlocking(false);
  FadeoutManager::sharedInstance()->updateBlockingState();
  return true;
}

void OsdViewController::restartTimerWithUserInfo(const foundation::Dictionary& userInfo) {
  foundation::Executor& main = foundation::mainExecutor();
  // Cancelling by tag first keeps a single timer per controller, however often this is called. The
  // user info is copied into the block, so each tick passes on the values given at the restart.
  main.cancel(timerTag_);
  std::weak_ptr<const int> alive = alive_;
  timerRunning_ = true;
  main.postRepeating(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(kProgressInterval)),
      [this, alive, userInfo] {
        if (alive.lock()) progressTimerTicked(userInfo);
      },
      timerTag_);
}

// The base has nothing to show on a tick; a subclass overrides this to update its display.
void OsdViewController::progressTimerTicked(const foundation::Dictionary&) {}

void OsdViewController::cleanup() {
  // A second call returns here, so it can't unregister clients that were added to the shared
  // manager after the first.
  if (!isRegistered_) return;
  mutedToken_.reset();
  isRegistered_ = false;
  auto manager = FadeoutManager::sharedInstance();
  manager->unregisterAll();
  // A popover left open or the pointer left on an area blocked the fade: nothing blocks now.
  manager->updateBlockingState();
}

}  // namespace zeph::ui
