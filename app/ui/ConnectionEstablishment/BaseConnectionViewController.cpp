/*
 * Shows a connection session's progress as a status text and a looping frame animation. setUp
 * starts the animation, observes device-list notifications, starts the session and then observes
 * its state. Both observers bring their work to the GUI thread, where updateAppearances turns
 * state and error into a text and calls the searchFinished and searchFailed hooks. Posted blocks
 * share alive_ with the pane, so a block that runs after the pane's destruction does nothing.
 */
#include "BaseConnectionViewController.h"

#include <chrono>
#include <cstdio>

#include "ConnectionEnvironment.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/executor.h"

namespace zeph::ui {

// The pane as the main executor's blocks see it: cleared by the pane's destructor, read and
// cleared on the GUI thread only.
struct BaseConnectionViewController::Alive {
  BaseConnectionViewController* pane;
};

namespace {
// With the 11 pictures that setUp asks for, one loop takes 1.1 s.
constexpr std::chrono::milliseconds kFrameInterval{100};
}

BaseConnectionViewController::BaseConnectionViewController(QWidget* parent)
    : FinishingViewController(parent), alive_(std::make_shared<Alive>(Alive{this})) {
  // The pane's address keeps the tag distinct among living panes, so cancelling one pane's
  // animation leaves another's running.
  char tag[64];
  std::snprintf(tag, sizeof tag, "connection-pane.%p", static_cast<void*>(this));
  tag_ = tag;
}

// The observers go first, so that they stop posting. Blocks posted by onGui carry no tag and
// cannot be cancelled here; the cleared pane pointer is what stops them. The cancel removes the
// pending animation step.
BaseConnectionViewController::~BaseConnectionViewController() {
  stateToken_.reset();
  deviceToken_.reset();
  alive_->pane = nullptr;
  foundation::mainExecutor().cancel(tag_);
}

void BaseConnectionViewController::onGui(std::function<void()> work) {
  if (foundation::mainExecutor().isCurrent()) {
    work();
    return;
  }
  // The block holds its own reference to the Alive record, so the check stays valid after the pane
  // is gone.
  foundation::mainExecutor().post([alive = alive_, work = std::move(work)] {
    if (alive->pane) work();
  });
}

// Missing pictures close up the list: if number 3 of 11 is missing, the result has 10 frames and
// frames[2] is number 4. Without an image entry in the environment the result is empty.
std::vector<QPixmap> BaseConnectionViewController::framesNamed(const char* format, unsigned count) {
  std::vector<QPixmap> frames;
  const auto& image = connectionEnvironment().image;
  for (unsigned i = 1; i <= count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, format, i);
    QPixmap p = image ? image(name) : QPixmap();
    if (!p.isNull()) frames.push_back(std::move(p));
  }
  return frames;
}

// Meant for a subclass constructor: the virtual calls made here reach the overrides of the class
// whose constructor is running, so its views must already exist.
void BaseConnectionViewController::setUp() {
  const ConnectionEnvironment& env = connectionEnvironment();
  mAnimating = false;
  // stepAnimation increments before it shows, so the loop begins with index 1 and reaches index 0
  // after the first wrap.
  mAnimatingCount = 0;
  if (baseShapeOfMacView && env.image)
    baseShapeOfMacView->setPixmap(
        env.image(env.isNoteType && env.isNoteType() ? "nl_macbook" : "nl_imac"));
  mAnimationImages = framesNamed("nl_fl_%u_data_mac_reverse", 11);
  mAnimating = true;
  runAnimation();
  // Registered before the session starts, so a list change reported during the start is not
  // missed.
  deviceToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
      TunerDeviceListChangedNotification,
      [this, alive = alive_](const foundation::Notification& n) {
        // Copied because the posted block can run after the notification has been delivered.
        foundation::Dictionary info = n.userInfo;
        auto work = [this, info] { tunerDeviceChanged(info); };
        if (foundation::mainExecutor().isCurrent()) {
          if (alive->pane) work();
        } else {
          foundation::mainExecutor().post([alive, work] {
            if (alive->pane) work();
          });
        }
      });
  // Without a session the pane still animates and follows device changes, but no state drives its
  // text.
  if (!env.session) return;
  app::ConnectionEstablishSession& session = env.session();
  session.start();
  stateToken_ = session.state.observe(
      [this](const int32_t&) { onGui([this] { updateAppearances(); }); }, true);
}

// For a paired machine the stored flag decides, otherwise the helper server's readiness. Paired
// with the flag unset gives CN-EM-014 even when the server is ready.
std::string BaseConnectionViewController::noTunerTextKey() const {
  const ConnectionEnvironment& env = connectionEnvironment();
  const bool paired = env.hasBeenDonePairing && env.hasBeenDonePairing();
  const bool mv520 = paired ? UDBoolWithDefault("UDKeyForPairedInLocalMV520", false)
                            : (env.serverReady && env.serverReady());
  return mv520 ? "CN-EM-014_MV520" : "CN-EM-014";
}

void BaseConnectionViewController::updateAppearances() {
  // Without a message field the search hooks are not called from here either.
  if (!baseMessageField) return;
  const ConnectionEnvironment& env = connectionEnvironment();
  if (!env.session) return;
  app::ConnectionEstablishSession& session = env.session();
  auto show = [this](const std::string& key) { baseMessageField->setText(localized(key.c_str())); };
  switch (session.state.get()) {
    case 0:
    case 1:
      show("FindingNollet");
      return;
    case 2:
    case 4:
      show("FoundNollet");
      return;
    case 3:
      show("CN-IM-002");
      return;
    case 5:
      show("NolletConnectedMessage");
      return;
    case 7:
      searchFinished();
      return;
    case 6:
      break;
    default:
      return;
  }
  const std::optional<app::SessionError> error = session.error.get();
  // The codes below have a meaning within this domain alone. An error of another domain with code
  // 5 gets the "no tuner" text and does not call searchFailed.
  if (!error || error->domain != app::EstablishSessionErrorDomain) {
    show(noTunerTextKey());
    return;
  }
  switch (error->code) {
    // Same text as the default case, but this code also counts as a failed search.
    case 2:
      show(noTunerTextKey());
      searchFailed();
      break;
    case 3:
      show("CN-EM-012");
      break;
    case 4: {
      const std::string name = env.bundleName ? env.bundleName() : std::string();
      const QString format = localized("UserConfirmationResetText");
      // QString::arg warns when the text has no placeholder, so a translation without %1 is shown
      // as it is.
      baseMessageField->setText(format.contains("%1") ? format.arg(QString::fromStdString(name))
                                                      : format);
      break;
    }
    case 5:
    case 6:
      show("CN-EM-010");
      searchFailed();
      break;
    case 7:
      show("CN-EM-22");
      searchFailed();
      break;
    case 8:
      show("CN-EM-005");
      searchFailed();
      break;
    default:
      show(noTunerTextKey());
      break;
  }
}

void BaseConnectionViewController::searchFinished() {
  if (baseMessageField) baseMessageField->setText(localized(noTunerTextKey().c_str()));
}

void BaseConnectionViewController::cancelAnimationStep() {
  foundation::mainExecutor().cancel(tag_);
}

// The member pointer keeps virtual dispatch, so passing the base's runAnimation still calls a
// subclass's override.
void BaseConnectionViewController::scheduleAnimationStep(
    void (BaseConnectionViewController::*step)()) {
  foundation::mainExecutor().postAfter(
      kFrameInterval,
      [alive = alive_, step] {
        if (alive->pane) (alive->pane->*step)();
      },
      tag_);
}

void BaseConnectionViewController::stepAnimation(std::vector<QPixmap>& frames, QLabel* view,
                                                 void (BaseConnectionViewController::*step)()) {
  // Returning without scheduling ends the chain; setting mAnimating again needs a new runAnimation
  // call.
  if (!mAnimating) return;
  // With no frame at all there is nothing to show: the view is cleared and stepping stops.
  if (frames.empty()) {
    if (view) view->clear();
    return;
  }
  ++mAnimatingCount;
  // The list may have been replaced since the last step: going from index 10 of 11 frames to a
  // list of 5 gives 11, which wraps to 0.
  if (mAnimatingCount < 0 || static_cast<size_t>(mAnimatingCount) >= frames.size())
    mAnimatingCount = 0;
  if (view) view->setPixmap(frames[static_cast<size_t>(mAnimatingCount)]);
  scheduleAnimationStep(step);
}

void BaseConnectionViewController::runAnimation() {
  // A direct call while a step is pending would otherwise start a second chain and double the
  // speed.
  cancelAnimationStep();
  stepAnimation(mAnimationImages, baseAnimationImageView,
                &BaseConnectionViewController::runAnimation);
}

}  // namespace zeph::ui
