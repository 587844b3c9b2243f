/*
 * Loads a sound file into memory and loops it through an output queue. open() decodes the whole
 * file; play() opens a queue, fills its buffers from the samples and starts it, after which the
 * queue's callback refills each buffer that comes back. play(), stop() and the callback share
 * mutex_, which guards the read position, the playing flag and the queue pointer. The output
 * factory is process-wide and has a mutex of its own.
 */
#include "platform/audio/sound_player.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "platform/log/log.h"

namespace zeph::audio {

namespace {

constexpr const char* kSoundTag = "sound";
// Each of the queue's buffers holds this much sound.
constexpr double kBufferSeconds = 0.05;

std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}

OutputFactory& factory() {
  static OutputFactory f;
  return f;
}

std::unique_ptr<OutputQueue> openOutput(const PcmFormat& format, OutputCallback callback) {
  OutputFactory f;
  {
    // Copied out so that the factory runs unlocked and may itself call setSoundOutputFactory().
    std::lock_guard lock(factoryMutex());
    f = factory();
  }
  if (f) return f(format, std::move(callback));
  return openAlsaOutput(format, std::move(callback), alsaDevice());
}

}  // namespace

void setSoundOutputFactory(OutputFactory f) {
  std::lock_guard lock(factoryMutex());
  factory() = std::move(f);
}

std::unique_ptr<SoundPlayer> SoundPlayer::open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    log::writef(log::Level::Warning, kSoundTag, "%s: %s", path.c_str(), sf_strerror(nullptr));
    return nullptr;
  }
  std::unique_ptr<SoundPlayer> player;
  const uint64_t bytes =
      static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(info.channels) * 2;
  if (info.frames <= 0 || info.channels <= 0 || info.channels > 8 || info.samplerate <= 0 ||
      bytes > kMaxBytes) {
    log::writef(log::Level::Warning, kSoundTag, "%s: %lld frames of %d channels at %d Hz refused",
                path.c_str(), static_cast<long long>(info.frames), info.channels, info.samplerate);
  } else {
    player.reset(new SoundPlayer());
    player->format_.sampleRate = info.samplerate;
    player->format_.channels = static_cast<uint32_t>(info.channels);
    player->format_.bitsPerChannel = 16;
    player->samples_.resize(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_short(file, player->samples_.data(), info.frames);
    if (read <= 0) {
      log::writef(log::Level::Warning, kSoundTag, "%s: no sound read", path.c_str());
      player.reset();
    } else {
      // Fewer frames than the header promised may be read; the tail of zeros would sound as a gap
      // in the loop.
      player->samples_.resize(static_cast<size_t>(read) * info.channels);
    }
  }
  sf_close(file);
  return player;
}

SoundPlayer::~SoundPlayer() { stop(); }

// Fills the whole buffer, wrapping as often as needed: 2,400 samples from a 1,000-sample sound are
// copied as 1,000, 1,000 and 400, leaving position_ at 400. samples_ must not be empty, or the
// loop would never end; play() checks that.
void SoundPlayer::fill(QueueBuffer* buffer) {
  const size_t capacity = buffer->capacity / sizeof(int16_t);
  auto* out = reinterpret_cast<int16_t*>(buffer->data);
  size_t written = 0;
  while (written < capacity) {
    const size_t n = std::min(capacity - written, samples_.size() - position_);
    std::memcpy(out + written, samples_.data() + position_, n * sizeof(int16_t));
    written += n;
    position_ += n;
    if (position_ == samples_.size()) position_ = 0;  // the loop point
  }
  buffer->size = static_cast<uint32_t>(written * sizeof(int16_t));
}

bool SoundPlayer::play() {
  std::lock_guard lock(mutex_);
  if (playing_) return true;
  if (samples_.empty()) return false;
  auto queue = openOutput(format_, [this](OutputQueue& q, QueueBuffer* buffer) {
    // play() still holds the mutex while it starts the queue, so an early callback waits here
    // until queue_ is set.
    std::lock_guard lock(mutex_);
    if (!playing_) return;  // stopped meanwhile: the buffer stays with the queue
    fill(buffer);
    q.enqueue(buffer);
  });
  if (!queue) {
    log::write(log::Level::Warning, kSoundTag, "no output for the sound");
    return false;
  }
  const uint32_t frameBytes = format_.bytesPerFrame();
  // 48 kHz gives 2,400 frames a buffer; below 20 Hz the product is under one, hence the minimum.
  const auto frames =
      std::max<uint32_t>(1, static_cast<uint32_t>(format_.sampleRate * kBufferSeconds));
  position_ = 0;
  playing_ = true;
  for (size_t i = 0; i < OutputQueue::kMaxBuffers; ++i) {
    QueueBuffer* buffer = nullptr;
    if (queue->allocateBuffer(frames * frameBytes, &buffer) != Result::Ok) break;
    fill(buffer);
    queue->enqueue(buffer);
  }
  queue->start();
  queue_ = std::move(queue);
  return true;
}

void SoundPlayer::stop() {
  std::unique_ptr<OutputQueue> queue;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the queue goes, so a callback that was waiting for the lock enqueues nothing
    // more.
    playing_ = false;
    queue = std::move(queue_);
  }
  // Outside the lock: the queue's callback takes it, and disposing of the queue waits for it.
  queue.reset();
}

bool SoundPlayer::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

}  // namespace zeph::audio
