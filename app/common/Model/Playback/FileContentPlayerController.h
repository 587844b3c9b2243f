// The recorded-file player: the player interface the player bridge makes for a recording's
// receiver. It selects the recording at its resume point, pauses, resumes, jumps, positions,
// reports the position and stops, each as one receiver request, and announces each step that
// succeeded. It tells the receiver where to draw at once: on the surface the player view's
// video output gives for the shown segment.
//
// Threads: called on the main thread (and the HTML bridge's queue); requests are synchronous
// calls into the receiver. Posts go out on the calling thread, with the controller as object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/common/Model/FileContent/PlayerInterface.h"
#include "app/common/Model/Player/PlayerItem.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

inline constexpr char FileContentPlayerControllerDidStartNotification[] =
    "FileContentPlayerControllerDidStartNotification";
inline constexpr char FileContentPlayerControllerDidResumeNotification[] =
    "FileContentPlayerControllerDidResumeNotification";
inline constexpr char FileContentPlayerControllerDidPauseNotification[] =
    "FileContentPlayerControllerDidPauseNotification";
inline constexpr char FileContentPlayerControllerDidSeekNotification[] =
    "FileContentPlayerControllerDidSeekNotification";
inline constexpr char FileContentPlayerControllerDidStopNotification[] =
    "FileContentPlayerControllerDidStopNotification";

class FileContentPlayerController
    : public PlayerInterface,
      public std::enable_shared_from_this<FileContentPlayerController> {
 public:
  // Start positions are 90 kHz ticks in an unsigned 32-bit field (13 h 15 min at most).
  static constexpr double kTicksPerSecond = 90000;
  static constexpr uint32_t kStorage = 2;
  // Answered when no receiver is there to ask.
  static constexpr uint32_t kNoReceiver = 0x80000004;

  // The surface the receiver draws the picture on (null: none).
  using SurfaceFunction = std::function<void*()>;

  // A player of the receiver, which is told at once where to draw; null without a receiver.
  static std::shared_ptr<FileContentPlayerController> initWithReceiverControl(
      ReceiverAccess receiver, SurfaceFunction surface = {},
      foundation::NotificationCenter* center = nullptr);
  FileContentPlayerController(const FileContentPlayerController&) = delete;
  FileContentPlayerController& operator=(const FileContentPlayerController&) = delete;

  // Sends the video surface (kind 1, the surface, no rectangles); YES when the receiver took it.
  bool configureVideoSurface();

  // Forgets the item, then selects a recording's item at its resume point; kept, and
  // "FileContentPlayerControllerDidStartNotification" posted, only when the receiver started it.
  // A start beyond the field's range is sent clamped and followed by an absolute seek to the
  // exact time. Other items are ignored.
  void setPlayerItem(const PlayerItemPtr& item) override;
  PlayerItemPtr playerItem() const;
  // The error of the last selection (0: started).
  KVCError lastSelectError() const;

  // YES when the receiver answered 0, which posts the step's notification.
  bool play();
  bool pause();
  // A relative seek by the seconds (milliseconds truncated toward zero).
  bool jump(double seconds);
  // An absolute seek; no answer and no notification.
  void setCurrentTime(double seconds);
  // The position in seconds; -1.0 when the receiver refuses.
  double currentTime();
  // Stops the stored stream.
  bool stop();

  foundation::Value notificationObject() const;

  struct Private {};
  FileContentPlayerController(Private, ReceiverAccess receiver, SurfaceFunction surface,
                              foundation::NotificationCenter& center);

 private:
  uint32_t trickPlay(uint32_t operation, uint32_t origin = 0, int64_t milliseconds = 0,
                     int64_t* position = nullptr);
  void post(const char* name);

  const ReceiverAccess receiver_;
  const SurfaceFunction surface_;
  foundation::NotificationCenter& center_;
  mutable std::mutex mutex_;
  PlayerItemPtr playerItem_;
  KVCError lastSelectError_ = 0;
};

}  // namespace zeph::app
