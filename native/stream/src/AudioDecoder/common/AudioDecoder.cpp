/*
 * Splits a stream of PES payload bytes into whole ADTS frames and gives each frame a 90 kHz time.
 * A caller strips the PES header with GetPayload, appends the payload with setBuffer, then calls
 * getAdts until it returns 0. The last two share one window of buffer_, the held_ bytes from read_
 * on, and pass times through current_time_ and next_time_. Draining before the next setBuffer
 * matters, because a new time goes to the frame after the one at the front.
 */
#include "AudioDecoder.h"

#include <cstring>
#include <new>

// Indexed by the header's 4-bit frequency index; values 13 to 15 have no entry and must be ruled
// out before a lookup.
const int32_t AudioDecoder::sampling_rate_info__[13] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

AudioDecoder::AudioDecoder() { mutex_.Initialize(); }
AudioDecoder::~AudioDecoder() = default;

uint32_t AudioDecoder::Init(AudioDecoderInitInfo* info) {
  update_callback_ = info ? info->update_callback : nullptr;
  update_context_ = info ? info->update_context : nullptr;
  held_ = read_ = 0;
  waiting_for_time_ = true;
  discontinuity_pending_ = true;
  current_time_ = 0;
  next_time_pending_ = false;
  return audio_result::kOk;
}

// Only silences updateInfo; buffered bytes and times stay until Init resets them.
uint32_t AudioDecoder::Terminate() {
  update_callback_ = nullptr;
  update_context_ = nullptr;
  return audio_result::kOk;
}

uint32_t AudioDecoder::SetStereoMode(AudioStereoMode) { return audio_result::kOk; }
uint32_t AudioDecoder::SetDualMonoMode(DualMonoMode) { return audio_result::kNotSupported; }
uint32_t AudioDecoder::GetDualMonoMode(DualMonoMode*) { return audio_result::kNotSupported; }
uint32_t AudioDecoder::SetPlayRate(uint32_t) { return audio_result::kNotSupported; }
uint32_t AudioDecoder::ChangeAudioSource(AudioSourceType) { return audio_result::kOk; }
uint32_t AudioDecoder::SetMute(bool) { return audio_result::kOk; }
uint32_t AudioDecoder::Notify(void*) { return audio_result::kOk; }
uint32_t AudioDecoder::SetPlayerOrder(bool) { return audio_result::kOk; }
bool AudioDecoder::isNextFrame() { return next_frame_; }

uint32_t AudioDecoder::DestroyInstance(AudioDecoder* decoder) {
  delete decoder;
  return audio_result::kOk;
}

// Returns 0 with a payload, 1 when there is nothing to take (stream id outside 0xC0 to 0xDF, or no
// bytes after the header) and 0xFFFFFFFF for a malformed or cut header.
uint32_t AudioDecoder::GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload,
                                  uint32_t* payload_length) {
  if (!pes || !payload || !payload_length || length <= 5 || pes[0] != 0 || pes[1] != 0 ||
      pes[2] != 1)
    return 0xFFFFFFFFu;
  if (pes[3] < 0xC0 || pes[3] > 0xDF) return 1;
  if (length <= 8 || 9u + pes[8] > length) return 0xFFFFFFFFu;
  // Nine fixed bytes, then as many as pes[8] says: with pes[8] = 1 the payload starts at 10.
  const uint32_t start = 9u + pes[8];
  if (start == length) {
    *payload = nullptr;
    *payload_length = 0;
    return 1;
  }
  *payload = pes + start;
  *payload_length = length - start;
  return 0;
}

// Writes info on failure too, as all zeros, so a caller never keeps fields of an earlier header.
bool AudioDecoder::AnalyzeHeader(const uint8_t* b, uint32_t n, AdtsHeaderInfo* info) {
  AdtsHeaderInfo h{};
  const bool ok = b && n >= 7 && b[0] == 0xFF && (b[1] & 0xF0) == 0xF0;
  if (ok) {
    h.id = (b[1] >> 3) & 1;
    h.profile = b[2] >> 6;
    h.sampling_frequency_index = (b[2] >> 2) & 0x0F;
    h.sampling_rate =
        h.sampling_frequency_index < 13 ? sampling_rate_info__[h.sampling_frequency_index] : 0;
    h.channel_configuration = ((b[2] & 1) << 2) | (b[3] >> 6);
    h.raw_data_blocks = b[6] & 3;
  }
  if (info) *info = h;
  return ok;
}

bool AudioDecoder::setBuffer(const uint8_t* bytes, uint32_t n, bool discontinuity, bool time_valid,
                             int64_t time) {
  if (discontinuity) {
    held_ = read_ = 0;
    waiting_for_time_ = true;
  }
  if (waiting_for_time_) {
    // Bytes before the first valid time are dropped, yet this counts as success; false means only
    // a failed allocation.
    if (!time_valid) return true;
    waiting_for_time_ = false;
    discontinuity_pending_ = true;
  }
  if (time_valid) {
    // With bytes held, the front frame began in an earlier PES, so the new time waits until that
    // frame has been taken.
    if (held_ == 0) {
      current_time_ = time;
    } else {
      next_time_ = time;
      next_time_pending_ = true;
    }
  }
  if (!bytes || n == 0) return true;
  if (read_ + held_ + n > buffer_.size()) {
    Compact();
    if (held_ + n > buffer_.size()) {
      try {
        // Twice the need, so that small appends seldom resize: 300 held plus 700 new gives 2000.
        // Growing or compacting moves the bytes and ends the life of a frame pointer from getAdts.
        buffer_.resize(2 * (static_cast<size_t>(held_) + n));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  }
  std::memcpy(buffer_.data() + read_ + held_, bytes, n);
  held_ += n;
  return true;
}

void AudioDecoder::Compact() {
  if (read_ == 0) return;
  std::memmove(buffer_.data(), buffer_.data() + read_, held_);
  read_ = 0;
}

int32_t AudioDecoder::getAdts(const uint8_t** frame, bool* discontinuity, int64_t* time,
                              AdtsHeaderInfo* info) {
  const uint8_t* b = buffer_.data() + read_;
  uint32_t p = 0;
  while (held_ - p >= 3) {
    const uint32_t left = held_ - p;
    // A byte below 0xF0 can be neither the second sync byte nor a 0xFF that starts one, so both
    // positions are ruled out. The loop's minimum of 3 bytes keeps p within held_.
    if (b[p + 1] < 0xF0) {
      p += 2;
      continue;
    }
    if (b[p] != 0xFF) {
      ++p;
      continue;
    }
    if (left < 7) break;
    const int index = (b[p + 2] >> 2) & 0x0F;
    // The 13-bit length counts the header too: bytes 0x80, 0x2E, 0x7F give 0 + 368 + 3 = 371.
    uint32_t length = ((b[p + 3] & 3u) << 11) | (uint32_t{b[p + 4]} << 3) | (b[p + 5] >> 5);
    if (index >= 13 || length <= 7) {
      ++p;
      continue;
    }
    // All ones is taken as an unknown length, and the distance to the next sync pattern replaces
    // it.
    if (length == 0x1FFF) {
      for (uint32_t k = 7; k + 1 < left; ++k) {
        if (b[p + k] == 0xFF && b[p + k + 1] >= 0xF0) {
          length = k;
          break;
        }
      }
    }
    // Leaves p on the header, so the partial frame is kept and parsed again once more bytes have
    // come.
    if (length > left) break;
    const uint32_t after = left - length;
    // A sync pattern can occur inside payload, so the bytes after the frame must look like a
    // header as far as they are there. With nothing after it the frame is accepted at once,
    // without waiting for the next PES.
    const bool accepted = after >= 2 ? b[p + length] == 0xFF && b[p + length + 1] >= 0xF0
                                     : after == 0 || b[p + length] == 0xFF;
    if (!accepted) {
      ++p;
      continue;
    }
    if (frame) *frame = b + p;
    if (discontinuity) *discontinuity = discontinuity_pending_;
    discontinuity_pending_ = false;
    if (time) *time = current_time_;
    if (info) AnalyzeHeader(b + p, length, info);
    if (next_time_pending_) {
      current_time_ = next_time_;
      next_time_pending_ = false;
    } else {
      // 1024 samples in 90 kHz ticks: 1920 at 48000 Hz. At 44100 Hz the division drops a fraction
      // (2089.8 becomes 2089), which the next PES time corrects.
      current_time_ += 92160000 / sampling_rate_info__[index];
    }
    read_ += p + length;
    held_ -= p + length;
    return static_cast<int32_t>(length);
  }
  read_ += p;
  held_ -= p;
  Compact();
  return 0;
}

// Reports a format only when it differs from the last one; last_ starts with -1 channels, so the
// first real format is reported. The info lives on the stack and is valid only during the
// callback.
void AudioDecoder::updateInfo(int32_t channels, int32_t rate, AudioCodingMode mode) {
  if ((channels != last_.channels || rate != last_.rate || mode != last_.mode) &&
      update_callback_) {
    const AudioDecoderUpdateInfo info{channels, rate, mode};
    update_callback_(update_context_, &info);
  }
  last_ = {channels, rate, mode};
}
