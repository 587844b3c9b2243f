/*
 * Keeps a TimeInfo in step with a player and turns display commands into player calls. A repeating
 * task reads the player's position into the TimeInfo, but stands back while isBusy is set, so that
 * the target of a seek stays on show. Commands copy the shared pointers through parts() and then
 * work without the lock. Skips go to the skip manager, which asks back for position and duration
 * during a press and later calls timeoutWithPosition(), which seeks unless busy.
 */
#include "PlayControl.h"

#include <algorithm>
#include <cstdio>

namespace zeph::app {

namespace {

// The object's address keeps the tags of two live controls on one executor apart, so cancelling
// one poll leaves the other running.
std::string controlTagFor(const void* object) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "PlayControl.%p.poll", object);
  return tag;
}

}  // namespace

std::shared_ptr<PlayControl> PlayControl::initWithMediaContent(std::shared_ptr<TimeInfo> timeInfo,
                                                               std::weak_ptr<PlayInterface> player,
                                                               bool loading,
                                                               foundation::Executor* executor) {
  foundation::Executor& on = executor ? *executor : foundation::mainExecutor();
  auto control =
      std::make_shared<PlayControl>(Private{}, std::move(timeInfo), std::move(player), loading, on);
  // Made here and not in the constructor, as the manager needs a weak pointer to the finished
  // control. The control owns the manager, and the weak way back avoids a cycle.
  control->skipManager_ = RepetitiveSkipManager::initWithOwner(control, &on);
  std::weak_ptr<PlayControl> weak = control;
  on.postRepeating(
      kPollInterval,
      [weak] {
        if (auto self = weak.lock()) self->pollingTimerEllapsed();
      },
      control->tag_);
  return control;
}

PlayControl::PlayControl(Private, std::shared_ptr<TimeInfo> timeInfo,
                         std::weak_ptr<PlayInterface> player, bool loading,
                         foundation::Executor& executor)
    : isBusy(loading),
      executor_(executor),
      tag_(controlTagFor(this)),
      timeInfo_(std::move(timeInfo)),
      player_(std::move(player)),
      loading_(loading) {}

// Ends the poll also when dispose() was never called; the task's weak pointer does not keep the
// control alive.
PlayControl::~PlayControl() { executor_.cancel(tag_); }

void PlayControl::dispose() {
  std::shared_ptr<RepetitiveSkipManager> manager;
  {
    std::lock_guard lock(mutex_);
    disposed_ = true;
    timeInfo_.reset();
    player_.reset();
    manager = std::move(skipManager_);
  }
  executor_.cancel(tag_);
  // The manager goes outside the lock: its end waits for a settle on another thread, which
  // calls back here.
  manager.reset();
}

PlayControl::Parts PlayControl::parts() const {
  // Locking the weak player here holds it for the whole of the caller's operation, even if
  // dispose() runs meanwhile.
  std::lock_guard lock(mutex_);
  return {timeInfo_, player_.lock(), skipManager_};
}

std::shared_ptr<TimeInfo> PlayControl::timeInfo() const {
  std::lock_guard lock(mutex_);
  return timeInfo_;
}

void PlayControl::updateBusy(const std::optional<bool>& loading,
                             const std::optional<bool>& seeking) {
  bool busy = false;
  {
    std::lock_guard lock(mutex_);
    if (loading) loading_ = *loading;
    if (seeking) seeking_ = *seeking;
    // Both reasons count: a seek that succeeds before the first picture clears seeking_, but
    // loading_ keeps the control busy.
    busy = loading_ || seeking_;
  }
  if (isBusy.get() != busy) isBusy.set(busy);
}

void PlayControl::copySkipState(const std::shared_ptr<RepetitiveSkipManager>& manager) {
  if (!manager) return;
  skipInterval.set(manager->skipInterval());
  skipRepeatState.set(manager->skipRepeatState());
}

int32_t PlayControl::pause() {
  auto p = parts();
  const int32_t r = p.player ? p.player->pause() : -1;
  state.set(kPaused);
  return r;
}

int32_t PlayControl::resume() {
  auto p = parts();
  const int32_t r = p.player ? p.player->resume() : -1;
  // Set only after the call: RecPlayController::resume() asks its player to play only while this
  // state still reads kPaused.
  state.set(kPlaying);
  return r;
}

int32_t PlayControl::head() { return seek(0); }

int32_t PlayControl::skipForward() {
  auto p = parts();
  if (!p.skipManager || !p.timeInfo) return 0;
  p.skipManager->skipForward();
  copySkipState(p.skipManager);
  // Shows the destination at once, while the player is left alone until the settle: from 100 s,
  // one press shows 115 s if the end is far enough away.
  p.timeInfo->updateApparentPositionSec(p.skipManager->skipDestination());
  return 0;
}

int32_t PlayControl::skipBackward() {
  auto p = parts();
  if (!p.skipManager || !p.timeInfo) return 0;
  p.skipManager->skipBack();
  copySkipState(p.skipManager);
  p.timeInfo->updateApparentPositionSec(p.skipManager->skipDestination());
  return 0;
}

int32_t PlayControl::startDraggingSeekbarWithNormalizedPos(double fraction) {
  if (auto t = timeInfo()) t->updateApparentPositionSec(t->apparentDuration() * fraction);
  return 0;
}

int32_t PlayControl::seekbarValueChangeWithNormalizedPos(double fraction) {
  if (auto t = timeInfo()) {
    const double d = t->apparentDuration();
    // Moves only the shown position. With a length of 600 s, a fraction of 1 gives min(600, 585),
    // so 585 s.
    t->updateApparentPositionSec(std::min(d * fraction, d - kSeekBarEndMargin));
  }
  return 0;
}

int32_t PlayControl::endDraggingSeekbarWithNormalizedPos(double fraction) {
  auto t = timeInfo();
  if (!t) return -1;
  const double d = t->apparentDuration();
  return seek(std::min(d * fraction, d - kSeekBarEndMargin));
}

int32_t PlayControl::seek(double seconds) {
  auto p = parts();
  if (!p.timeInfo || !p.player) return -1;
  // Busy comes first, so that a poll cannot replace the target with the player's old position.
  updateBusy(std::nullopt, true);
  p.timeInfo->updateApparentPositionSec(seconds);
  // The player gets the actual position that the TimeInfo derives from the apparent one just set,
  // not the argument itself.
  const int32_t r = p.player->seek(p.timeInfo->actualPosition());
  if (r == 0) {
    // The player resumes before it seeks.
    state.set(kPlaying);
    updateBusy(std::nullopt, false);
  } else {
    // A failed seek also ends loading, so the poll can run again; the playing state stays as it
    // was.
    updateBusy(false, false);
  }
  return r;
}

void PlayControl::firstFrameDisplayed() { updateBusy(false, std::nullopt); }

void PlayControl::pollingTimerEllapsed() {
  if (isBusy.get()) return;
  auto p = parts();
  if (!p.timeInfo || !p.player) return;
  double position = p.player->currentPosition();
  const double length = p.player->duration();
  // A pending skip shows at its destination.
  if (skipRepeatState.get() != RepetitiveSkipManager::kIdle) position += skipInterval.get();
  // With the player at 101 s and 30 s accumulated, 131 s goes in here; the length is refreshed on
  // the same tick.
  p.timeInfo->updateActualPositionSec(position, length);
}

double PlayControl::currentPosition() {
  auto p = parts();
  if (!p.timeInfo || !p.player) return 0;
  // Works on a copy, so that answering the skip manager does not change the position and length on
  // display.
  auto copy = p.timeInfo->copy();
  copy->updateActualPositionSec(p.player->currentPosition(), 0);
  return copy->apparentPosition();
}

double PlayControl::duration() {
  auto p = parts();
  if (!p.timeInfo || !p.player) return 0;
  auto copy = p.timeInfo->copy();
  copy->updateActualPositionSec(0, p.player->duration());
  return copy->apparentDuration();
}

void PlayControl::timeoutWithPosition(double position) {
  auto p = parts();
  // The manager is back at kIdle before it calls, so this copy stops the poll from adding the
  // interval. If busy, the position is dropped and not kept for later.
  copySkipState(p.skipManager);
  if (!isBusy.get()) seek(position);
}

}  // namespace zeph::app
