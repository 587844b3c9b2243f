// Short sounds from files (the caption's built-in sounds): a file read whole with libsndfile as
// 16-bit PCM and played in a loop through an output queue until stopped. The queue comes from a
// replaceable factory: ALSA unless a test puts its own (a TestDevice) in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"

namespace zeph::audio {

using OutputFactory =
    std::function<std::unique_ptr<OutputQueue>(const PcmFormat& format, OutputCallback callback)>;

// The factory every sound player opens its queue with from now on; an empty one restores ALSA
// (the device alsaDevice() names).
void setSoundOutputFactory(OutputFactory factory);

class SoundPlayer {
 public:
  // Longest sound taken, in bytes of 16-bit PCM (about five minutes of 48 kHz stereo).
  static constexpr size_t kMaxBytes = 64u << 20;

  // The whole sound of a file libsndfile reads (WAV among others); null with a log line when it
  // cannot be read, holds no sound, has more than 8 channels or is longer than kMaxBytes.
  static std::unique_ptr<SoundPlayer> open(const std::string& path);
  // Stops first.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Plays from the start and starts again at the end, until stop(); playing already does
  // nothing. False when no output queue could be opened.
  bool play();
  // Stops at once; returns when the queue's thread has ended.
  void stop();
  bool isPlaying() const;

  const PcmFormat& format() const { return format_; }
  // The sound, interleaved 16-bit samples in native byte order.
  const std::vector<int16_t>& samples() const { return samples_; }

 private:
  SoundPlayer() = default;
  void fill(QueueBuffer* buffer);  // under mutex_

  PcmFormat format_;
  std::vector<int16_t> samples_;
  mutable std::mutex mutex_;
  std::unique_ptr<OutputQueue> queue_;  // while playing
  bool playing_ = false;
  size_t position_ = 0;  // next sample to hand over
};

}  // namespace zeph::audio
