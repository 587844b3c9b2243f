/*
 * Drives a recording's playback by filling one parameter object per step and handing it to the
 * receiver through receiver_, which is given kNoReceiver as the answer for when there is none.
 * Play, pause, seeks and the position query share trickPlay(); selecting, stopping and the video
 * surface have requests of their own. The mutex guards only the item and the last selection error.
 * It is not held during requests or posts, so an observer may call back into the controller.
 */
#include "FileContentPlayerController.h"

#include <cmath>
#include <limits>

#include "app/common/Log/TQLog.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"

namespace zeph::app {

namespace {

constexpr uint32_t kSeek = 0, kPause = 2, kPlay = 3, kPosition = 4;

// Truncated toward zero; not-a-number gives 0, values beyond the range its end.
int64_t truncatedMilliseconds(double seconds) {
  // Truncating after the multiplication turns -1.2345 seconds into -1234 milliseconds.
  const double ms = std::trunc(seconds * 1000);
  if (std::isnan(ms)) return 0;
  // The limits lie just inside the 64-bit range of about 9.22e18, because converting a double
  // beyond that range to an integer is undefined.
  if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

}  // namespace

std::shared_ptr<FileContentPlayerController> FileContentPlayerController::initWithReceiverControl(
    ReceiverAccess receiver, SurfaceFunction surface, foundation::NotificationCenter* center) {
  // Checked before anything is built, since each request calls receiver_ without testing it.
  if (!receiver) return nullptr;
  auto player = std::make_shared<FileContentPlayerController>(
      Private{}, std::move(receiver), std::move(surface),
      center ? *center : foundation::NotificationCenter::defaultCenter());
  // A refused surface is only logged; the caller still gets a player and can call
  // configureVideoSurface() again.
  if (!player->configureVideoSurface()) TQLog("FileContentPlayerController: no video surface");
  return player;
}

FileContentPlayerController::FileContentPlayerController(Private, ReceiverAccess receiver,
                                                         SurfaceFunction surface,
                                                         foundation::NotificationCenter& center)
    : receiver_(std::move(receiver)), surface_(std::move(surface)), center_(center) {}

foundation::Value FileContentPlayerController::notificationObject() const {
  // lock() gives null when no shared pointer owns the object, where shared_from_this() would
  // throw; the notification then carries an empty value.
  auto self = std::const_pointer_cast<FileContentPlayerController>(weak_from_this().lock());
  return self ? foundation::Value::fromObject(std::move(self)) : foundation::Value();
}

void FileContentPlayerController::post(const char* name) {
  center_.post(name, notificationObject());
}

bool FileContentPlayerController::configureVideoSurface() {
  // Asked for again on each call. Without a surface function the request still goes out, with a
  // null output.
  void* surface = surface_ ? surface_() : nullptr;
  const uint32_t r = receiver_(
      [&](IReceiverControl& receiver) {
        CReceiverSurface s;
        s.surfaceType = 1;
        s.output = surface;
        return receiver.set(&s);
      },
      kNoReceiver);
  return r == 0;
}

void FileContentPlayerController::setPlayerItem(const PlayerItemPtr& item) {
  {
    std::lock_guard lock(mutex_);
    // Cleared before any check, so a null, unsuitable or refused item leaves the player without
    // one.
    playerItem_.reset();
  }
  auto recording = std::dynamic_pointer_cast<const FileContentPlayerItem>(item);
  if (!recording || !recording->fileContent()) return;
  const FileContent& content = *recording->fileContent();

  // 90 kHz ticks of the resume point, truncated; past the 32-bit field the start is clamped and
  // an exact seek follows.
  const double ticks = std::trunc(content.resumeTime() * kTicksPerSecond);
  // A resume point of 60 s is 5,400,000 ticks and fits. One of 50,000 s would be 4,500,000,000,
  // above the field's 4,294,967,295, and is clamped.
  const bool clamped = ticks > double(std::numeric_limits<uint32_t>::max());
  // A negative or not-a-number resume point falls through to 0, so the cast only sees values that
  // fit the field.
  const uint32_t start = clamped      ? std::numeric_limits<uint32_t>::max()
                         : ticks >= 0 ? static_cast<uint32_t>(ticks)
                                      : 0;
  const uint32_t r = receiver_(
      [&](IReceiverControl& receiver) {
        CReceiverSelectContent select;
        select.programIndex = static_cast<uint32_t>(content.programIndex());
        select.startPosition = start;
        select.storageType = kStorage;
        return receiver.execute(&select);
      },
      kNoReceiver);
  {
    std::lock_guard lock(mutex_);
    // Written after each selection sent, so a success replaces an earlier error. Ignored items
    // return before this and leave the previous one.
    lastSelectError_ = KVCErrorFromRCUError(r);
  }
  if (r != 0) {
    TQLog("FileContentPlayerController: the recording %lld was not selected: 0x%x",
          static_cast<long long>(content.programIndex()), r);
    return;
  }
  if (clamped) {
    // The seek counts 64-bit milliseconds from the start, so 50,000 s goes out as 50,000,000. If
    // it fails, the recording still counts as started.
    const uint32_t s = trickPlay(kSeek, 0, truncatedMilliseconds(content.resumeTime()));
    if (s != 0) TQLog("FileContentPlayerController: no seek to the resume point: 0x%x", s);
  }
  {
    std::lock_guard lock(mutex_);
    playerItem_ = item;
  }
  // Posted once the item is stored and the lock released, so an observer that calls playerItem()
  // gets the new item.
  post(FileContentPlayerControllerDidStartNotification);
}

PlayerItemPtr FileContentPlayerController::playerItem() const {
  std::lock_guard lock(mutex_);
  return playerItem_;
}

KVCError FileContentPlayerController::lastSelectError() const {
  std::lock_guard lock(mutex_);
  return lastSelectError_;
}

uint32_t FileContentPlayerController::trickPlay(uint32_t operation, uint32_t origin,
                                                int64_t milliseconds, int64_t* position) {
  return receiver_(
      [&](IReceiverControl& receiver) {
        CReceiverTrickPlay p;
        p.operation = operation;
        p.seekOrigin = static_cast<SeekReferencePosition>(origin);
        p.seekPosition = milliseconds;
        const uint32_t r = receiver.execute(&p);
        // Written only on success, so a refusal leaves the caller's variable as it was.
        if (r == 0 && position) *position = p.position;
        return r;
      },
      kNoReceiver);
}

bool FileContentPlayerController::play() {
  if (trickPlay(kPlay) != 0) return false;
  post(FileContentPlayerControllerDidResumeNotification);
  return true;
}

bool FileContentPlayerController::pause() {
  if (trickPlay(kPause) != 0) return false;
  post(FileContentPlayerControllerDidPauseNotification);
  return true;
}

bool FileContentPlayerController::jump(double seconds) {
  // Origin 1 makes the seek relative: -10.5 seconds goes out as -10500 and jumps back.
  if (trickPlay(kSeek, 1, truncatedMilliseconds(seconds)) != 0) return false;
  post(FileContentPlayerControllerDidSeekNotification);
  return true;
}

void FileContentPlayerController::setCurrentTime(double seconds) {
  const uint32_t r = trickPlay(kSeek, 0, truncatedMilliseconds(seconds));
  if (r != 0) TQLog("FileContentPlayerController: no seek to %f: 0x%x", seconds, r);
}

double FileContentPlayerController::currentTime() {
  int64_t position = 0;
  if (trickPlay(kPosition, 0, 0, &position) != 0) return -1.0;
  // The receiver answers in milliseconds, so 1500 gives 1.5.
  return static_cast<double>(position) * 0.001;
}

bool FileContentPlayerController::stop() {
  const uint32_t r = receiver_(
      [](IReceiverControl& receiver) {
        CReceiverStreamTransfer transfer;
        transfer.action = 3;
        return receiver.execute(&transfer);
      },
      kNoReceiver);
  // The item is kept either way, so playerItem() still names the recording after a stop.
  if (r != 0) return false;
  post(FileContentPlayerControllerDidStopNotification);
  return true;
}

}  // namespace zeph::app
