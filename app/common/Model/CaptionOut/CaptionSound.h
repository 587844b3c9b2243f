// The caption's built-in sounds: at most one sound ("rom<index>.wav" of the main bundle) plays,
// looping, until stopped; requests while one plays are ignored, whatever their index. The relay
// passes a view's sound notifications to the output's sound callbacks.
#pragma once

#include <memory>
#include <mutex>

#include "platform/audio/sound_player.h"
#include "platform/foundation/notification_center.h"

class SubtitleView;

class CaptionSound {
 public:
  CaptionSound() = default;
  ~CaptionSound();  // stops
  CaptionSound(const CaptionSound&) = delete;
  CaptionSound& operator=(const CaptionSound&) = delete;

  // Plays "rom<index>.wav" in a loop when nothing plays; a missing or unreadable sound plays
  // nothing (the next request tries again).
  void playSound(int index);
  void stopSound();
  bool isPlaying() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<zeph::audio::SoundPlayer> player_;
};

// The output's sound callbacks; the reference is the CaptionSound.
void playCaptionSound(void* reference, int index);
void stopCaptionSound(void* reference);

namespace zeph::app {

// Passes the built-in sound notifications of one view to the callbacks: a play only while the
// view is shown, a stop always (a sound must not loop on because the captions were hidden). It
// must not outlive the view (the caption output owns both and frees the relay first).
class SubtitleViewSoundRelay {
 public:
  using PlayCallback = void (*)(void* reference, int index);
  using StopCallback = void (*)(void* reference);

  explicit SubtitleViewSoundRelay(SubtitleView& view);
  ~SubtitleViewSoundRelay();
  void setObserver(PlayCallback play, StopCallback stop, void* reference);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::vector<foundation::ObserverToken> observations_;
};

}  // namespace zeph::app
