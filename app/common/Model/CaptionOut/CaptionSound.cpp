/*
 * Carries a caption view's sound requests to a looping audio player. A notification reaches the
 * relay, which calls the registered callback with its reference; the callback functions turn that
 * reference back into a CaptionSound, which opens or drops its player. Both classes copy or move
 * what they need under their mutex and do slow or foreign work outside it where it could block
 * others.
 */
#include "app/common/Model/CaptionOut/CaptionSound.h"

#include <string>

#include "app/common/Model/CaptionOut/SubtitleView.h"

CaptionSound::~CaptionSound() { stopSound(); }

void CaptionSound::playSound(int index) {
  std::lock_guard lock(mutex_);
  if (player_) return;
  // Index 3 opens "rom3.wav".
  const std::string name = "rom" + std::to_string(index) + ".wav";
  std::unique_ptr<zeph::audio::SoundPlayer> player =
      zeph::audio::SoundPlayer::open(SubtitleView::thisBundle().resource(name).string());
  // The player is stored only once it plays, so a failure leaves player_ null and isPlaying false.
  if (!player || !player->play()) return;
  player_ = std::move(player);
}

void CaptionSound::stopSound() {
  std::unique_ptr<zeph::audio::SoundPlayer> player;
  {
    std::lock_guard lock(mutex_);
    // From here isPlaying is false and a new playSound may start, even while the old player is
    // still ending.
    player = std::move(player_);
  }
  player.reset();  // stops and waits for its output's thread, outside the lock
}

bool CaptionSound::isPlaying() const {
  std::lock_guard lock(mutex_);
  return player_ != nullptr;
}

void playCaptionSound(void* reference, int index) {
  if (reference) static_cast<CaptionSound*>(reference)->playSound(index);
}

void stopCaptionSound(void* reference) {
  if (reference) static_cast<CaptionSound*>(reference)->stopSound();
}

namespace zeph::app {

struct SubtitleViewSoundRelay::State {
  std::mutex mutex;
  PlayCallback play = nullptr;
  StopCallback stop = nullptr;
  void* reference = nullptr;
};

SubtitleViewSoundRelay::SubtitleViewSoundRelay(SubtitleView& view)
    : state_(std::make_shared<State>()) {
  // The observers hold their own reference to the state, separate from the relay object.
  auto& center = foundation::NotificationCenter::defaultCenter();
  observations_.push_back(center.addObserver(
      SubtitleView::kPlaySoundNotification, view.senderValue(),
      [state = state_, &view](const foundation::Notification& n) {
        if (view.isHidden()) return;
        PlayCallback play;
        void* reference;
        {
          std::lock_guard lock(state->mutex);
          play = state->play;
          reference = state->reference;
        }
        // A notification whose "Index" is absent or not an integer is dropped.
        auto it = n.userInfo.find("Index");
        const int64_t* index = it == n.userInfo.end() ? nullptr : it->second.asInteger();
        if (play && index) play(reference, static_cast<int>(*index));
      }));
  observations_.push_back(center.addObserver(SubtitleView::kStopSoundNotification,
                                             view.senderValue(),
                                             [state = state_](const foundation::Notification&) {
                                               StopCallback stop;
                                               void* reference;
                                               {
                                                 std::lock_guard lock(state->mutex);
                                                 stop = state->stop;
                                                 reference = state->reference;
                                               }
                                               if (stop) stop(reference);
                                             }));
}

SubtitleViewSoundRelay::~SubtitleViewSoundRelay() { observations_.clear(); }

void SubtitleViewSoundRelay::setObserver(PlayCallback play, StopCallback stop, void* reference) {
  // The three change together, so a notification cannot pair a new callback with an old reference.
  std::lock_guard lock(state_->mutex);
  state_->play = play;
  state_->stop = stop;
  state_->reference = reference;
}

}  // namespace zeph::app
