/*
 * Connects the selected recording to the player behind the host and announces selection changes by
 * notification. Bridge, player and library are looked up through the weak host when needed, so a
 * missing one gives null and then an error or a neutral answer. The usual order is
 * selectFileContentToPlay(), createPlayControl(), then calls back from that PlayControl through
 * PlayInterface, and at last deselectFileContent(). The selection, its flags and the current
 * control share one mutex, and their values are copied out before other objects are called.
 */
#include "RecPlayController.h"

#include <cmath>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Utilities/ModelNow.h"

namespace zeph::app {

namespace {

// The running recording's programme index in the facade's description.
constexpr char kRecordingProgramIndexKey[] = "programIndex";

}  // namespace

std::shared_ptr<RecPlayController> RecPlayController::create(
    Control* control, std::weak_ptr<PlaybackHost> host, foundation::NotificationCenter* center) {
  auto controller = std::make_shared<RecPlayController>(
      Private{}, control, std::move(host),
      center ? *center : foundation::NotificationCenter::defaultCenter());
  // The observers hold the controller weakly, so they do not keep it alive. They need a finished
  // shared pointer, which is why they are added here and not in the constructor.
  std::weak_ptr<RecPlayController> weak = controller;
  controller->tokens_.push_back(controller->center_.addObserver(
      kFirstFrameDisplayedNotification, [weak](const foundation::Notification& n) {
        if (auto self = weak.lock()) self->firstFrameDisplayedNotified(n);
      }));
  controller->tokens_.push_back(controller->center_.addObserver(
      MediaContentListUpdatedNotification, [weak](const foundation::Notification& n) {
        if (auto self = weak.lock()) self->contentListUpdate(n);
      }));
  return controller;
}

RecPlayController::RecPlayController(Private, Control* control, std::weak_ptr<PlaybackHost> host,
                                     foundation::NotificationCenter& center)
    : FunctionController(control), host_(std::move(host)), center_(center) {}

RecPlayController::~RecPlayController() { tokens_.clear(); }

foundation::Value RecPlayController::notificationObject() const {
  // weak_from_this() gives null where shared_from_this() would throw, so an object no longer
  // shared yields an empty value. The cast drops the const that this method adds.
  auto self = std::const_pointer_cast<RecPlayController>(weak_from_this().lock());
  return self ? foundation::Value::fromObject(std::move(self)) : foundation::Value();
}

void RecPlayController::post(const char* name, foundation::Dictionary userInfo) {
  center_.post(name, notificationObject(), std::move(userInfo));
}

std::shared_ptr<HollisPlayer> RecPlayController::bridge() const {
  auto host = host_.lock();
  return host ? host->hollisPlayer() : nullptr;
}

// A playback controller of another type fails the cast and counts as no player at all.
std::shared_ptr<FileContentPlayerController> RecPlayController::player() const {
  auto b = bridge();
  return b ? std::dynamic_pointer_cast<FileContentPlayerController>(b->playbackController())
           : nullptr;
}

std::shared_ptr<FileContentLibrary> RecPlayController::library() const {
  auto b = bridge();
  return b ? std::dynamic_pointer_cast<FileContentLibrary>(b->fileContentLibrary()) : nullptr;
}

foundation::Dictionary RecPlayController::selectionInfo(const FileContentPtr& content,
                                                        KVCError error) const {
  foundation::Dictionary info{{kErrKey, foundation::Value(error)},
                              {kForTrickPlayKey, foundation::Value(false)}};
  // Without a recording the key is left out, so observers must look for it before reading it.
  if (content) info[kFileContentKey] = fileContentValue(content);
  return info;
}

// ---- selection

KVCError RecPlayController::selectFileContentToPlay(const FileContentPtr& content) {
  {
    std::lock_guard lock(mutex_);
    playingContent_ = content;
    // Cleared before the bridge gets the item. Cleared later, it could wipe out a first picture
    // that had already come, and the next control would stay busy waiting for it.
    firstFrameShown_ = false;
  }
  // Carries error 0 because the outcome is not known yet; the real one goes out with the second
  // notification.
  post(WillSelectMediaContentNotification, selectionInfo(content, 0));
  KVCError error = 0;
  auto b = bridge();
  if (!content) {
    error = KVCErrorFromRCUError(0x80000001);
  } else if (!b) {
    error = kNoPlayerError;
  } else {
    b->setPlayerItem(std::make_shared<FileContentPlayerItem>(content));
    // What the player made of it: callers act on a failure, so it is answered and posted.
    auto p = player();
    // A player without an item has not taken the recording. Its own error is used if it is not 0,
    // otherwise 1, so that a failure cannot read as success.
    if (!p)
      error = kNoPlayerError;
    else if (!p->playerItem())
      error = p->lastSelectError() ? p->lastSelectError() : 1;
  }
  if (error != 0)
    TQLog("RecPlayController: the recording was not played: %lld", static_cast<long long>(error));
  post(DidSelectMediaContentNotification, selectionInfo(content, error));
  return error;
}

void RecPlayController::deselectFileContent() {
  std::shared_ptr<PlayControl> control;
  bool selected = false;
  {
    std::lock_guard lock(mutex_);
    // With nothing selected, no notification goes out and the player is left alone; only the
    // fields are reset below.
    selected = playingContent_ != nullptr;
    control = playControl_;
  }
  if (selected) {
    // A copy, since working out the rewind position below changes it and the display may still use
    // the original. It stays null without a control or after the control's dispose().
    std::shared_ptr<TimeInfo> copy;
    if (control)
      if (auto info = control->timeInfo()) copy = info->copy();
    post(WillDeselectMediaContentNotification);
    // Watched to its last 15 s (or nothing known of the position): next time from the start.
    const double position = copy ? copy->actualPosition() : 0;
    const double length = copy ? copy->actualDuration() : 0;
    // Of 600 s, 590 is rewound and 585 is not. With no copy the test is 0 > -15, which rewinds
    // too.
    if (position > length - kEndMargin) {
      double rewind = 0;
      if (copy) {
        copy->updateApparentPositionSec(0);
        // Read back as the actual position, because the player's time for apparent 0 is what
        // setCurrentTime() needs.
        rewind = copy->actualPosition();
      }
      if (auto p = player()) p->setCurrentTime(rewind);
    }
    // The stream stores where it was left only when it stops: stopped now, the next selection
    // starts there (the rewound start, or the place left), whatever the caller does next.
    if (auto p = player(); p && p->playerItem()) p->stop();
  }
  // playControl_ is kept here; the next createPlayControl() replaces it.
  std::lock_guard lock(mutex_);
  playingContent_.reset();
  isChasing_ = false;
}

std::shared_ptr<PlayControl> RecPlayController::createPlayControl(foundation::Executor* executor) {
  FileContentPtr content;
  bool loading = false;
  {
    std::lock_guard lock(mutex_);
    content = playingContent_;
    loading = !firstFrameShown_;
  }
  if (!content) return nullptr;
  auto timeInfo = TimeInfo::initWithStartOffsetSec(0, content->duration(), content->resumeTime());
  // The control is owned here and points back weakly, so the two do not keep each other alive.
  // shared_from_this() needs an object held by a shared pointer, as create() makes it.
  std::weak_ptr<PlayInterface> self = std::static_pointer_cast<PlayInterface>(shared_from_this());
  auto control = PlayControl::initWithMediaContent(timeInfo, self, loading, executor);
  bool chasing = false;
  if (auto host = host_.lock())
    if (auto info = host->currentRecordingInfo()) {
      auto index = info->find(kRecordingProgramIndexKey);
      // An index that is missing or not an integer means not chasing. The answer is worked out
      // once per control, not at each poll.
      chasing = index != info->end() && index->second.asInteger() &&
                *index->second.asInteger() == content->programIndex();
    }
  // Declared outside the locked block so that the old control is released after the lock. Its end
  // stops the skip manager, which may wait for a settle that needs this mutex.
  std::shared_ptr<PlayControl> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(playControl_, control);
    isChasing_ = chasing;
  }
  return control;
}

// ---- PlayInterface

int32_t RecPlayController::pause() {
  auto p = player();
  return p && p->pause() ? 0 : -1;
}

int32_t RecPlayController::resume() {
  auto control = playControl();
  // Answers 0 without touching the player unless the control is paused. PlayControl changes its
  // state only after this call, so a real resume still sees kPaused.
  if (!control || control->state.get() != PlayControl::kPaused) return 0;
  auto p = player();
  return p && p->play() ? 0 : -1;
}

double RecPlayController::currentPosition() {
  auto p = player();
  // Negative, so that no player can be told apart from a position at the start.
  return p ? p->currentTime() : -1.0;
}

double RecPlayController::duration() {
  FileContentPtr content;
  bool chasing = false;
  {
    std::lock_guard lock(mutex_);
    content = playingContent_;
    chasing = isChasing_;
  }
  if (!content) return 0;
  if (!chasing) return content->duration();
  // Started at 1000 and now 1300 gives 300 s, growing with each call; a start time still ahead
  // gives 0.
  const double since = modelNow() - content->recordStartTime();
  return since >= 0 ? since : 0;  // also for not-a-number
}

int32_t RecPlayController::seek(double seconds) {
  // The control's state is still kPaused here if it was paused, so playback restarts before the
  // jump. The answer is 0 even without a player, and PlayControl::seek() then takes its success
  // path.
  resume();
  if (auto p = player()) p->setCurrentTime(seconds);
  return 0;
}

// ---- notifications

void RecPlayController::firstFrameDisplayedNotified(const foundation::Notification& n) {
  // Only the first picture of this facade's receiver counts.
  auto model = controlModel();
  if (model && !(n.object == model->notificationObject())) return;
  std::shared_ptr<PlayControl> control;
  {
    std::lock_guard lock(mutex_);
    // A control made later reads this flag; one that already exists is told directly below,
    // outside the lock.
    firstFrameShown_ = true;
    control = playControl_;
  }
  if (control) control->firstFrameDisplayed();
}

void RecPlayController::contentListUpdate(const foundation::Notification&) {
  const FileContentPtr content = playingContent();
  if (!content) return;
  auto l = library();
  // Finds the same recording in the new list by its programme index. If it is no longer listed,
  // the old object stays selected.
  FileContentPtr listed = l ? l->fileContentWithProgramIndex(content->programIndex()) : nullptr;
  if (!listed) return;
  std::lock_guard lock(mutex_);
  // A deselection or another selection meanwhile keeps its own.
  if (playingContent_ == content) playingContent_ = listed;
}

// ---- accessors

FileContentPtr RecPlayController::playingContent() const {
  std::lock_guard lock(mutex_);
  return playingContent_;
}

// Changes the field alone: no notification, no player call, and the first-picture flag stays as it
// is.
void RecPlayController::setPlayingContent(FileContentPtr content) {
  std::lock_guard lock(mutex_);
  playingContent_ = std::move(content);
}

bool RecPlayController::isChasing() const {
  std::lock_guard lock(mutex_);
  return isChasing_;
}

// Switches what duration() answers until the next createPlayControl() or deselection sets it
// again.
void RecPlayController::setIsChasing(bool chasing) {
  std::lock_guard lock(mutex_);
  isChasing_ = chasing;
}

std::shared_ptr<PlayControl> RecPlayController::playControl() const {
  std::lock_guard lock(mutex_);
  return playControl_;
}

}  // namespace zeph::app
