// One-button recording of the channel being watched: until the end of the present programme,
// or of the following one, as the programme guide gives them. The on-screen display and the
// HTML bridge start it; the control facade owns it and stops recordings through it. It turns
// the library's reports of the recorder's state into "DirectRecordStarted" and
// "DirectRecordStopped".
#pragma once

#include <cstdint>
#include <memory>

#include "RecordingHost.h"
#include "app/common/Model/FileContent/PlayerInterface.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

inline constexpr char DirectRecordStarted[] = "DirectRecordStarted";
inline constexpr char DirectRecordStopped[] = "DirectRecordStopped";
// The key of the present programme among the options of a recording until the following one.
inline constexpr char kEPGItemsKey[] = "EPGItems";

class DirectRecordController : public std::enable_shared_from_this<DirectRecordController> {
 public:
  static constexpr double kFallbackSeconds = 43200;  // 12 hours after the present's start
  static constexpr uint16_t kNoServiceError = 0xE203;

  struct Environment {
    // Held weakly (the host owns the bridge that owns this); null: the process's.
    std::shared_ptr<RecordingHost> host;
    foundation::NotificationCenter* center = nullptr;  // null: the default center
  };

  static std::shared_ptr<DirectRecordController> create(Environment environment);
  static std::shared_ptr<DirectRecordController> create();
  ~DirectRecordController();
  DirectRecordController(const DirectRecordController&) = delete;
  DirectRecordController& operator=(const DirectRecordController&) = delete;

  // Records the current channel until the present programme's end (or the following one's);
  // answers 0 when the recording started, else the recorder's refusal (2 without a recorder).
  KVCError startRecording(bool untilNext);
  // Asks the player bridge's recorder to stop; 0.
  KVCError stopRecording(int64_t ignored = 0);
  // "MediaContentListUpdatedNotification".
  void contentListUpdate(const foundation::Notification& notification);
  // 3 with the screen error E203, 4 with another, 8 with 500 or more legacy recorded items,
  // else 0.
  int64_t validateError();

  foundation::Value notificationObject() const;

 private:
  explicit DirectRecordController(Environment environment);
  std::shared_ptr<RecordingHost> host() const;

  const std::weak_ptr<RecordingHost> host_;
  const bool processHost_;
  foundation::NotificationCenter& center_;
  foundation::ObserverToken token_;
};

}  // namespace zeph::app
