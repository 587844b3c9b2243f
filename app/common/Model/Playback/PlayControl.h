// The playback control of a recording being played, which the playback display drives: it
// polls the player once a second into a `TimeInfo`, maps seek-bar fractions to positions (held
// at least 15 s before the end), turns repeated skip presses into one seek a second after the
// last one, and pauses and resumes.
//
// Threads: it runs on its executor (the facade's queue in the application, as the player waits
// on the receiver; the main executor when none is given), where both timers (the poll and the
// skip's settle) run and where the display hands its calls; `firstFrameDisplayed` comes on the
// receiver's note thread. The fields are guarded by a lock that is never held while the player
// or the skip manager is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "RepetitiveSkipManager.h"
#include "TimeInfo.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/observable.h"

namespace zeph::app {

// What the playback control asks of the player (the recorded-file player's controller); 0 is
// success.
class PlayInterface {
 public:
  virtual ~PlayInterface() = default;
  virtual int32_t pause() = 0;
  virtual int32_t resume() = 0;
  virtual double currentPosition() = 0;
  virtual double duration() = 0;
  virtual int32_t seek(double seconds) = 0;
};

class PlayControl : public RepeptiveSkipObserver, public std::enable_shared_from_this<PlayControl> {
 public:
  static constexpr int64_t kPlaying = 0;
  static constexpr int64_t kPaused = 1;
  static constexpr double kSeekBarEndMargin = 15;
  static constexpr std::chrono::seconds kPollInterval{1};

  // Keeps the time information and the player (weakly), starts the 1.0 s poll on `executor`
  // (null: the main executor) and makes the skip manager. `loading`: the recording's first
  // picture is still to come (busy until `firstFrameDisplayed`).
  static std::shared_ptr<PlayControl> initWithMediaContent(
      std::shared_ptr<TimeInfo> timeInfo, std::weak_ptr<PlayInterface> player, bool loading = false,
      foundation::Executor* executor = nullptr);
  ~PlayControl() override;

  // Stops the poll and drops the player, the skip manager and the time information; nothing
  // runs afterwards.
  void dispose();

  // The player's answer; the state follows in every case.
  int32_t pause();
  int32_t resume();
  int32_t head();
  int32_t skipForward();
  int32_t skipBackward();
  int32_t startDraggingSeekbarWithNormalizedPos(double fraction);
  int32_t seekbarValueChangeWithNormalizedPos(double fraction);
  int32_t endDraggingSeekbarWithNormalizedPos(double fraction);
  // Shows the position and asks the player to seek there: busy meanwhile; playing on success.
  int32_t seek(double seconds);
  // The recording's first picture is shown: no longer loading.
  void firstFrameDisplayed();
  void pollingTimerEllapsed();

  // RepeptiveSkipObserver: the apparent position and duration the player's give, and the
  // settled skip's seek (unless busy).
  double currentPosition() override;
  double duration() override;
  void timeoutWithPosition(double position) override;

  // Null after `dispose`.
  std::shared_ptr<TimeInfo> timeInfo() const;
  // Where it runs (see above).
  foundation::Executor& executor() const { return executor_; }

  // Observable state: busy while a seek or the recording's load is in progress; 0 playing, 1
  // paused; the skip manager's state and accumulated interval.
  foundation::Observable<bool> isBusy{false};
  foundation::Observable<int64_t> state{kPlaying};
  foundation::Observable<int64_t> skipRepeatState{RepetitiveSkipManager::kIdle};
  foundation::Observable<double> skipInterval{0.0};

  struct Private {};
  PlayControl(Private, std::shared_ptr<TimeInfo> timeInfo, std::weak_ptr<PlayInterface> player,
              bool loading, foundation::Executor& executor);

 private:
  struct Parts {
    std::shared_ptr<TimeInfo> timeInfo;
    std::shared_ptr<PlayInterface> player;
    std::shared_ptr<RepetitiveSkipManager> skipManager;
  };
  Parts parts() const;
  // Either flag unchanged when not given; `isBusy` follows both.
  void updateBusy(const std::optional<bool>& loading, const std::optional<bool>& seeking);
  void copySkipState(const std::shared_ptr<RepetitiveSkipManager>& manager);

  foundation::Executor& executor_;
  const std::string tag_;
  mutable std::mutex mutex_;
  std::shared_ptr<TimeInfo> timeInfo_;
  std::weak_ptr<PlayInterface> player_;
  std::shared_ptr<RepetitiveSkipManager> skipManager_;
  bool loading_ = false;
  bool seeking_ = false;
  bool disposed_ = false;
};

}  // namespace zeph::app
