// The control facade's player of recordings: the user interface selects and deselects the
// recording to play through it; it hands the recording to the player bridge (which makes the
// recordings' receiver and its recorded-file player), makes the playback control of the
// playback display and serves it as its player, and knows whether the recording played is the
// one being recorded ("chasing": its playable length grows with the clock).
//
// Threads: driven on the main thread (and the HTML bridge's queue); the first-frame note comes
// on the receiver's note thread and the list update on the thread that changed the recorder's
// state. The fields are guarded by a lock that is never held while the player bridge, the
// player or an observer is called; the playback control is shared, so a note reaching it after
// the display disposed of it finds it still there, inert.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FileContentPlayerController.h"
#include "PlayControl.h"
#include "app/common/Model/FileContent/FileContent.h"
#include "app/common/Model/FunctionController/FunctionController.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

class FileContentLibrary;
class HollisPlayer;

inline constexpr char WillSelectMediaContentNotification[] = "WillSelectMediaContentNotification";
inline constexpr char DidSelectMediaContentNotification[] = "DidSelectMediaContentNotification";
inline constexpr char WillDeselectMediaContentNotification[] =
    "WillDeselectMediaContentNotification";
inline constexpr char kErrKey[] = "err";
inline constexpr char kFileContentKey[] = "FileContent";
inline constexpr char kForTrickPlayKey[] = "forTrickPlay";

// What the player of recordings asks of the control facade.
class PlaybackHost {
 public:
  virtual ~PlaybackHost() = default;
  // The player bridge; null without a receiver bridge.
  virtual std::shared_ptr<HollisPlayer> hollisPlayer() const = 0;
  // The running recording's description ("programIndex"); nothing when none runs.
  virtual std::optional<foundation::Dictionary> currentRecordingInfo() const = 0;
};

class RecPlayController : public FunctionController,
                          public PlayInterface,
                          public std::enable_shared_from_this<RecPlayController> {
 public:
  // Seconds before the end within which a deselected recording starts from its beginning next.
  static constexpr double kEndMargin = 15;
  // A selection without a player bridge or recorded-file player.
  static constexpr KVCError kNoPlayerError = 5;

  // Observes the first frame shown and the recorder's state changes; the host is held weakly.
  static std::shared_ptr<RecPlayController> create(
      Control* control, std::weak_ptr<PlaybackHost> host,
      foundation::NotificationCenter* center = nullptr);
  ~RecPlayController() override;

  // Keeps the recording, posts "WillSelectMediaContentNotification", has the player bridge play
  // it and posts "DidSelectMediaContentNotification" with the selection's error under "err";
  // answers that error (0: playing).
  KVCError selectFileContentToPlay(const FileContentPtr& content);
  // Posts "WillDeselectMediaContentNotification"; a recording left within its last 15 s is
  // rewound to 0, so that it plays from its start next time; then nothing is selected.
  void deselectFileContent();
  // The playback control of the selected recording (its length and resume point), busy until
  // the first picture when that has not come yet; null when nothing is selected. Decides
  // whether the recording is the one being recorded. It runs on `executor` (null: the main
  // executor).
  std::shared_ptr<PlayControl> createPlayControl(foundation::Executor* executor = nullptr);

  // PlayInterface, through the player bridge's recorded-file player.
  int32_t pause() override;
  // Resumes only a paused playback control (0 without a request otherwise).
  int32_t resume() override;
  double currentPosition() override;
  // 0 without a recording; while chasing the seconds since the recording started; else its
  // length.
  double duration() override;
  // Resumes, then seeks; 0.
  int32_t seek(double seconds) override;

  void firstFrameDisplayedNotified(const foundation::Notification& notification);
  // The selected recording as the library lists it now.
  void contentListUpdate(const foundation::Notification& notification);

  FileContentPtr playingContent() const;
  void setPlayingContent(FileContentPtr content);
  bool isChasing() const;
  void setIsChasing(bool chasing);
  std::shared_ptr<PlayControl> playControl() const;

  // The player bridge's recorded-file player and library; null when there is none.
  std::shared_ptr<FileContentPlayerController> player() const;
  std::shared_ptr<FileContentLibrary> library() const;

  foundation::Value notificationObject() const;

  struct Private {};
  RecPlayController(Private, Control* control, std::weak_ptr<PlaybackHost> host,
                    foundation::NotificationCenter& center);

 private:
  void post(const char* name, foundation::Dictionary userInfo = {});
  foundation::Dictionary selectionInfo(const FileContentPtr& content, KVCError error) const;
  std::shared_ptr<HollisPlayer> bridge() const;

  const std::weak_ptr<PlaybackHost> host_;
  foundation::NotificationCenter& center_;
  mutable std::mutex mutex_;
  std::shared_ptr<PlayControl> playControl_;
  bool isChasing_ = false;
  FileContentPtr playingContent_;
  bool firstFrameShown_ = false;  // since the last selection
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::app
