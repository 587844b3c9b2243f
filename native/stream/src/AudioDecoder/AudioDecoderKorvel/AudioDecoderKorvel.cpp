/*
 * Turns AAC frames carried in media samples into 16-bit PCM samples, using two worker threads.
 * Decode runs on the caller's thread, cuts a sample into ADTS frames and queues copies; DecodeLoop
 * decodes them into PCM blocks, and OutputLoop time-scales these if asked and passes them to the
 * client's callback. Frames and blocks come from fixed pools and travel as raw pointers between
 * free lists and queues, so a slow consumer holds back the stage before it. control_ serialises
 * starting and stopping, mutex_ keeps Decode apart from Init and Terminate, and codec_lock_ guards
 * the codec handle and its settings. Where they nest, they are taken in that order.
 */
#include "AudioDecoderKorvel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "native/stream/src/Stream/CComPtr.h"

using KvlThreadLib::AutoLock;

namespace {

// Whole-frame input the decoder is told to expect per call.
constexpr int32_t kExpectedInputBytes = 0x3000;

// Allocates a record and its byte buffer without throwing. If the buffer fails, the unique_ptr
// frees the record, so the caller sees either a complete record or null.
template <typename T>
std::unique_ptr<T> MakeRecord(uint32_t capacity) {
  auto record = std::unique_ptr<T>(new (std::nothrow) T);
  if (!record) return nullptr;
  record->buffer.reset(new (std::nothrow) uint8_t[capacity]);
  if (!record->buffer) return nullptr;
  record->capacity = capacity;
  return record;
}

}  // namespace

AudioDecoderKorvel::AudioDecoderKorvel() {
  codec_lock_.Initialize();
  rate_lock_.Initialize();
}

AudioDecoderKorvel::~AudioDecoderKorvel() {
  Terminate();
  // Terminate returns early when no handle exists, so a scaler created by SetPlayRate before Init
  // would still be alive here.
  CTimeScaleManager::DestroyInstance(time_scale_);
}

// Fills a pool only when it has no records yet. Records outlive Terminate, so a later Init reuses
// them, including frame buffers that Decode has enlarged.
bool AudioDecoderKorvel::FillPools() {
  std::scoped_lock lock(adts_mutex_, pcm_mutex_);
  if (adts_records_.empty()) {
    for (int i = 0; i < kPoolSize; ++i) {
      auto record = MakeRecord<AdtsInfo>(kAdtsBufferBytes);
      if (!record) return false;
      // The free list borrows the pointer while adts_records_ owns the record. Each record is its
      // own heap object, so the pointer stays valid when the owning container grows.
      adts_free_.push_back(record.get());
      adts_records_.push_back(std::move(record));
    }
  }
  if (pcm_records_.empty()) {
    for (int i = 0; i < kPoolSize; ++i) {
      auto record = MakeRecord<PcmInfo>(kPcmBlockBytes);
      if (!record) return false;
      pcm_free_.push_back(record.get());
      pcm_records_.push_back(std::move(record));
    }
  }
  return true;
}

uint32_t AudioDecoderKorvel::Init(AudioDecoderInitInfo* info) {
  std::lock_guard control(control_);
  AutoLock main(mutex_);
  // A second Init without Terminate succeeds but changes nothing: the first callbacks stay in
  // place.
  if (handle_) return audio_result::kOk;
  if (!info || !info->decode_callback) return audio_result::kBadArgument;
  {
    AutoLock codec(codec_lock_);
    if (KVAACD_createHandle(&handle_) != KVAACD_OK) {
      handle_ = nullptr;
      return audio_result::kFailure;
    }
    // The result can be ignored: if detection fails, configured_ stays false and DecodeFrame
    // configures again before its first decode.
    Configure(AdtsHeaderInfo{});
  }
  bool pools = false;
  try {
    pools = FillPools();
  } catch (const std::bad_alloc&) {
  }
  if (!pools) {
    AutoLock codec(codec_lock_);
    KVAACD_deleteHandle(handle_);
    handle_ = nullptr;
    configured_ = false;
    return audio_result::kOutOfMemory;
  }
  decode_callback_ = info->decode_callback;
  decode_context_ = info->decode_context;
  error_callback_ = info->error_callback;
  error_context_ = info->error_context;
  stored_header_ = {};
  header_seen_ = false;
  pcm_discontinuity_ = false;
  AudioDecoder::Init(info);
  initialised_ = true;
  const uint32_t started = StartThreads();
  if (!IsStreamSuccess(started)) {
    initialised_ = false;
    // One of the two threads may have started, so both are stopped before the handle they use is
    // deleted.
    StopThreads();
    AutoLock codec(codec_lock_);
    KVAACD_deleteHandle(handle_);
    handle_ = nullptr;
    configured_ = false;
    decode_callback_ = nullptr;
  }
  return started;
}

uint32_t AudioDecoderKorvel::Terminate() {
  std::lock_guard control(control_);
  // The threads stop first: that also ends a Decode waiting for a free frame buffer, which
  // holds the main lock.
  StopThreads();
  // From here on RestartDecode does nothing, so no thread can start against a deleted handle.
  initialised_ = false;
  AutoLock main(mutex_);
  if (!handle_) return audio_result::kOk;
  {
    AutoLock codec(codec_lock_);
    KVAACD_releaseConfigure(handle_);
    configured_ = false;
    KVAACD_deleteHandle(handle_);
    handle_ = nullptr;
  }
  {
    std::scoped_lock lock(adts_mutex_, pcm_mutex_);
    // With the threads joined and mutex_ held, no record is in use elsewhere. Queued frames and
    // blocks are discarded undelivered, and both pools are full again for the next Init.
    for (AdtsInfo* f : decode_queue_) {
      f->length = 0;
      adts_free_.push_back(f);
    }
    decode_queue_.clear();
    for (PcmInfo* p : output_queue_) {
      p->length = 0;
      pcm_free_.push_back(p);
    }
    output_queue_.clear();
  }
  // The decode thread uses these header fields without a lock, so they may be reset only while it
  // is stopped.
  stored_header_ = {};
  header_seen_ = false;
  decode_callback_ = nullptr;
  error_callback_ = nullptr;
  SetPlayRate(10);
  return AudioDecoder::Terminate();
}

// Starts whichever threads are not running, so repeated calls are harmless. The state is set
// before the thread is created because a loop that sees kStopped exits at once.
uint32_t AudioDecoderKorvel::StartThreads() {
  try {
    if (decode_state_ == kStopped && !decode_thread_.joinable()) {
      decode_state_ = kRunning;
      decode_thread_ = std::thread([this] { DecodeLoop(); });
    }
    if (output_state_ == kStopped && !output_thread_.joinable()) {
      output_state_ = kRunning;
      output_thread_ = std::thread([this] { OutputLoop(); });
    }
  } catch (const std::exception&) {
    // Only a thread that failed to start goes back to kStopped; the other keeps running, and a
    // later call tries just the missing one.
    if (!decode_thread_.joinable()) decode_state_ = kStopped;
    if (!output_thread_.joinable()) output_state_ = kStopped;
    return audio_result::kFailure;
  }
  return audio_result::kOk;
}

// Stops and joins both threads but leaves the queues alone, so StartThreads can resume with the
// work still pending.
void AudioDecoderKorvel::StopThreads() {
  {
    // Changing the states under both mutexes means a waiter cannot test its condition, miss the
    // change and then sleep through the notification.
    std::scoped_lock lock(adts_mutex_, pcm_mutex_);
    decode_state_ = kStopped;
    output_state_ = kStopped;
  }
  adts_cond_.notify_all();
  pcm_cond_.notify_all();
  if (decode_thread_.joinable()) decode_thread_.join();
  if (output_thread_.joinable()) output_thread_.join();
}

// Must not take mutex_: a Decode waiting for a free frame holds it, and stopping the threads is
// what releases that wait.
uint32_t AudioDecoderKorvel::CancelDecode() {
  std::lock_guard control(control_);
  StopThreads();
  return audio_result::kOk;
}

uint32_t AudioDecoderKorvel::RestartDecode() {
  std::lock_guard control(control_);
  if (!initialised_) return audio_result::kOk;  // Init starts them
  return StartThreads();
}

// Rebuilds the codec settings from scratch. The caller must hold codec_lock_ and have a valid
// handle. configured_ turns true only once detection succeeds, so a failed attempt is repeated
// before the next frame.
uint32_t AudioDecoderKorvel::Configure(const AdtsHeaderInfo& header) {
  KVAACD_releaseConfigure(handle_);
  configured_ = false;
  const int32_t dual = dual_mono_ == kDualMonoSub ? 2 : dual_mono_ == kDualMonoMain ? 1 : 0;
  // Noise substitution belongs to MPEG-4 AAC (ADTS ID 0); MPEG-2 streams keep it off.
  const struct {
    uint32_t key;
    int32_t value;
  } keys[] = {{KVAACD_KEY_INPUT_SIZE, kExpectedInputBytes},
              {KVAACD_KEY_DOWNMIX, 1},
              {KVAACD_KEY_SBR, 1},
              {KVAACD_KEY_PNS, header.id == 0 ? 1 : 0},
              {KVAACD_KEY_DUAL_MONO, dual},
              {KVAACD_KEY_SBR_BYPASS, player_order_ ? 0 : 1}};
  // A rejected key makes the result kFailure, but the remaining keys are still set and the codec
  // may still end up configured.
  uint32_t result = audio_result::kOk;
  for (const auto& k : keys)
    if (KVAACD_setConfigure(handle_, k.key, k.value, 0) != KVAACD_OK)
      result = audio_result::kFailure;
  if (KVAACD_detectConfigure(handle_) != KVAACD_OK) return audio_result::kFailure;
  configured_ = true;
  return result;
}

// Queues every complete frame of the sample and blocks while the frame pool is empty. kOk says
// nothing about decoding, which happens later; decode errors reach the client through
// error_callback_.
uint32_t AudioDecoderKorvel::Decode(IMediaSample* sample, bool) {
  AutoLock main(mutex_);
  if (!handle_) return audio_result::kNoDecoder;
  if (!sample) return audio_result::kBadArgument;
  long long time27 = 0;
  const bool time_valid = MediaSucceeded(sample->GetSampleTime(&time27));
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);
  CComPtr<IMediaBuffer> buffer;
  if (!MediaSucceeded(sample->GetBuffer(&buffer)) || !buffer) return audio_result::kBadArgument;
  unsigned char* data = nullptr;
  unsigned long max_length = 0, length = 0;
  if (!MediaSucceeded(buffer->Lock(&data, &max_length, &length))) return audio_result::kBadArgument;
  const uint8_t* payload = data;
  uint32_t payload_length = static_cast<uint32_t>(length);
  uint32_t has_header = 0;
  sample->GetUint32(kHasPesHeader, &has_header);
  if (has_header &&
      GetPayload(data, static_cast<uint32_t>(length), &payload, &payload_length) != 0) {
    buffer->Unlock();
    return audio_result::kOk;
  }
  // payload can point into the locked buffer, so the data is handed over before Unlock. Times are
  // kept divided by 300 and Deliver multiplies them back, so 1000 is passed on as 3, which stands
  // for 900.
  const bool stored = setBuffer(payload, payload_length, discontinuity, time_valid, time27 / 300);
  buffer->Unlock();
  if (!stored) return audio_result::kOutOfMemory;

  for (;;) {
    const uint8_t* frame = nullptr;
    bool frame_discontinuity = false;
    int64_t frame_time = 0;
    const int32_t n = getAdts(&frame, &frame_discontinuity, &frame_time, nullptr);
    if (n <= 0) break;
    AdtsInfo* record = nullptr;
    {
      std::unique_lock lock(adts_mutex_);
      // A stopped decode thread takes no frame back: the rest of the sample is dropped.
      adts_cond_.wait(lock, [&] { return !adts_free_.empty() || decode_state_ == kStopped; });
      if (adts_free_.empty()) return audio_result::kOk;
      record = adts_free_.front();
      adts_free_.pop_front();
    }
    // An oversized frame gets twice its own size, e.g. 18000 bytes for 9000, and the record keeps
    // the larger buffer. No lock is needed while filling it, since the record is in neither list.
    if (record->capacity < static_cast<uint32_t>(n)) {
      std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[2u * n]);
      if (!bigger) {
        std::lock_guard lock(adts_mutex_);
        adts_free_.push_front(record);
        return audio_result::kOutOfMemory;
      }
      record->buffer = std::move(bigger);
      record->capacity = 2u * n;
    }
    std::memcpy(record->buffer.get(), frame, n);
    record->length = static_cast<uint32_t>(n);
    record->discontinuity = frame_discontinuity;
    record->time = frame_time;
    {
      std::lock_guard lock(adts_mutex_);
      decode_queue_.push_back(record);
    }
    // Decode and DecodeLoop wait on the same condition variable for different things, so waking a
    // single waiter could pick the wrong one.
    adts_cond_.notify_all();
  }
  return audio_result::kOk;
}

// Drops the lock while decoding, so Decode can go on queueing and DecodeFrame can take the same
// mutex to return the frame.
void AudioDecoderKorvel::DecodeLoop() {
  std::unique_lock lock(adts_mutex_);
  while (decode_state_ != kStopped) {
    adts_cond_.wait(lock, [&] { return !decode_queue_.empty() || decode_state_ == kStopped; });
    if (decode_state_ == kStopped) break;
    AdtsInfo* frame = decode_queue_.front();
    decode_queue_.pop_front();
    lock.unlock();
    const bool done = DecodeFrame(frame);
    lock.lock();
    // The frame was not consumed because of a stop. Putting it back at the front keeps the order,
    // and it is decoded first after a restart.
    if (!done) {
      decode_queue_.push_front(frame);
      break;
    }
  }
}

// Returns false only if a stop arrives before the frame is decoded, and the caller then still has
// the frame. On true, even after a decode error, the frame is already back in its pool.
bool AudioDecoderKorvel::DecodeFrame(AdtsInfo* frame) {
  AdtsHeaderInfo header{};
  if (AnalyzeHeader(frame->buffer.get(), frame->length, &header)) {
    // A changed header only clears configured_; the reconfiguration follows below, just before the
    // decode. A frame whose header cannot be parsed goes on with the last good one.
    if (header_seen_ && !CompareAdtsHeaderInfo(header, stored_header_)) {
      AutoLock codec(codec_lock_);
      configured_ = false;
    }
    stored_header_ = header;
    header_seen_ = true;
  }
  PcmInfo* block = nullptr;
  {
    std::unique_lock lock(pcm_mutex_);
    // Waiting here, before codec_lock_ is taken, keeps the setters responsive while the output
    // side is stalled.
    pcm_cond_.wait(lock, [&] { return !pcm_free_.empty() || decode_state_ == kStopped; });
    if (decode_state_ == kStopped) return false;
    // The block stays at the head of the free list until it holds PCM, so a failed or empty decode
    // has nothing to give back. Other threads only append, so the later pop_front removes this
    // same block.
    block = pcm_free_.front();  // only this thread takes blocks from the pool
  }
  uint64_t produced = 0;
  int decoded = KVAACD_OK;
  int32_t out_rate = 0, out_channels = 0, stream_channels = 0;
  {
    AutoLock codec(codec_lock_);
    // Besides a break in the stream, this covers a new header, a changed dual mono mode and an
    // earlier failed configuration.
    if (frame->discontinuity || !configured_) {
      KVAACD_flush(handle_);
      Configure(stored_header_);
      pcm_discontinuity_ = true;
    }
    decoded = KVAACD_decode(handle_, frame->buffer.get(), frame->length, block->buffer.get(),
                            block->capacity, &produced);
    // The failed frame is dropped and the codec set up anew, so the next frame does not build on
    // damaged state.
    if (decoded != KVAACD_OK) {
      KVAACD_flush(handle_);
      Configure(stored_header_);
      produced = 0;
    } else if (produced > 0) {
      KVAACD_getConfigure(handle_, KVAACD_KEY_OUTPUT_RATE, &out_rate);
      KVAACD_getConfigure(handle_, KVAACD_KEY_OUTPUT_CHANNELS, &out_channels);
      KVAACD_getConfigure(handle_, KVAACD_KEY_STREAM_CHANNELS, &stream_channels);
    }
  }
  // Copied first, because Decode may refill the frame as soon as it is back in the pool.
  const int64_t time = frame->time;
  {
    std::lock_guard lock(adts_mutex_);
    frame->length = 0;
    adts_free_.push_back(frame);
  }
  adts_cond_.notify_all();

  if (decoded != KVAACD_OK) {
    pcm_discontinuity_ = true;
    if (error_callback_) error_callback_(error_context_, audio_result::kDecodeError);
    return true;
  }
  if (produced == 0) return true;
  int32_t channels = out_channels;
  AudioCodingMode mode = out_channels;
  // With no output channel count, the stream's count gives the mode: 2, 3 and 4 become 16, 17 and
  // 18, anything else -1. The PCM count is capped at 2 separately, so 3 stream channels yield mode
  // 17 with 2 channels.
  if (out_channels == 0) {
    const int32_t c = stream_channels;
    mode = (c >= 2 && c <= 4) ? c + 14 : -1;
    channels = c;
  }
  if (channels > 2) channels = 2;
  {
    std::lock_guard lock(pcm_mutex_);
    pcm_free_.pop_front();
    block->discontinuity = pcm_discontinuity_;
    block->time = time;
    block->rate = out_rate;
    block->channels = channels;
    block->length = static_cast<uint32_t>(produced);
    output_queue_.push_back(block);
  }
  // Cleared only once a block carries the flag, so frames that yield no PCM in between do not lose
  // the discontinuity.
  pcm_discontinuity_ = false;
  pcm_cond_.notify_all();
  updateInfo(channels, out_rate, mode);
  return true;
}

// Delivers blocks in decode order with the lock released, so a slow callback does not stop
// DecodeFrame from queueing. A block returns to the pool once Deliver is done and may then be
// overwritten by a later decode.
void AudioDecoderKorvel::OutputLoop() {
  std::unique_lock lock(pcm_mutex_);
  while (output_state_ != kStopped) {
    pcm_cond_.wait(lock, [&] { return !output_queue_.empty() || output_state_ == kStopped; });
    if (output_state_ == kStopped) break;
    PcmInfo* block = output_queue_.front();
    output_queue_.pop_front();
    lock.unlock();
    Deliver(block);
    lock.lock();
    block->length = 0;
    pcm_free_.push_back(block);
    pcm_cond_.notify_all();
  }
}

void AudioDecoderKorvel::Deliver(PcmInfo* block) {
  // Also protects the divisions by channels below.
  if (block->channels <= 0) return;
  {
    // Held for the whole loop so that SetPlayRate cannot destroy the scaler in use, and released
    // before the client's callback runs.
    AutoLock rate(rate_lock_);
    if (time_scale_ && play_rate_ != 10) {
      const int channels = block->channels;
      // Lengths are in bytes and a sample takes two, so 8192 bytes of stereo are 2048 frames,
      // scaled in two chunks of 1024.
      const int total = static_cast<int>(block->length / (2u * channels));
      const auto* in = reinterpret_cast<const int16_t*>(block->buffer.get());
      const int capacity = static_cast<int>(block->capacity / (2u * channels));
      if (scaled_.size() < block->capacity / 2) scaled_.resize(block->capacity / 2);
      int out_frames = 0;
      for (int done = 0; done < total; done += 1024) {
        const int k = std::min(1024, total - done);
        int would = 0;
        // Never more frames than the block holds.
        if (time_scale_->Transform(channels, block->rate, in + done * channels, k, nullptr,
                                   would) != 0 ||
            out_frames + would > capacity)
          continue;
        int produced = 0;
        if (time_scale_->Transform(channels, block->rate, in + done * channels, k,
                                   scaled_.data() + out_frames * channels, produced) == 0)
          out_frames += produced;
      }
      // Copying the result back lets the code below treat scaled and unscaled blocks alike.
      std::memcpy(block->buffer.get(), scaled_.data(),
                  static_cast<size_t>(out_frames) * 2u * channels);
      block->length = static_cast<uint32_t>(out_frames) * 2u * channels;
    }
  }
  // A block that cannot be wrapped is skipped; the caller still returns it to the pool.
  CComPtr<IMediaBuffer> buffer;
  if (!MediaSucceeded(CreateMediaBuffer(&buffer, block->buffer.get(), block->capacity, nullptr)))
    return;
  buffer->SetCurrentLength(block->length);
  CComPtr<IMediaSample> sample;
  if (!MediaSucceeded(CreateMediaSample(&sample, buffer))) return;
  sample->SetDiscontinuity(block->discontinuity);
  sample->SetSampleTime(block->time * 300);
  sample->SetSampleDuration(0);
  sample->SetUint32(kAudioChannel, static_cast<uint32_t>(block->channels));
  sample->SetUint32(kAudioFrequency, static_cast<uint32_t>(block->rate));
  // Needs no null check: Init insists on this callback, and it is cleared only after the output
  // thread has been joined.
  decode_callback_(decode_context_, sample, true);
}

// Takes effect at the next frame, when DecodeFrame sees configured_ cleared, flushes and marks a
// discontinuity. Setting the current mode again avoids that interruption.
uint32_t AudioDecoderKorvel::SetDualMonoMode(DualMonoMode mode) {
  AutoLock codec(codec_lock_);
  if (mode != dual_mono_) {
    dual_mono_ = mode;
    configured_ = false;
  }
  return audio_result::kOk;
}

uint32_t AudioDecoderKorvel::GetDualMonoMode(DualMonoMode* mode) {
  if (!mode) return audio_result::kNoDecoder;
  AutoLock codec(codec_lock_);
  *mode = dual_mono_;
  return audio_result::kOk;
}

uint32_t AudioDecoderKorvel::SetStereoMode(AudioStereoMode mode) {
  AutoLock codec(codec_lock_);
  if (!handle_) return audio_result::kNoDecoder;
  if (mode < 0 || mode > 2) return audio_result::kBadArgument;
  return KVAACD_setConfigure(handle_, KVAACD_KEY_STEREO_CHOICE, mode, 0) == KVAACD_OK
             ? audio_result::kOk
             : audio_result::kFailure;
}

// Applied at once if a handle exists; the stored value lets every later Configure set the same
// key.
uint32_t AudioDecoderKorvel::SetPlayerOrder(bool order) {
  AutoLock codec(codec_lock_);
  player_order_ = order;
  if (handle_) KVAACD_setConfigure(handle_, KVAACD_KEY_SBR_BYPASS, order ? 0 : 1, 0);
  return audio_result::kOk;
}

// The rate is in tenths, from 10 for normal speed to 20 for double, so 15 reaches the scaler as
// 1.5. At 10 the scaler is destroyed and Deliver passes PCM through unchanged.
uint32_t AudioDecoderKorvel::SetPlayRate(uint32_t rate) {
  if (rate < 10 || rate > 20) return audio_result::kNotPresent;
  AutoLock lock(rate_lock_);
  if (rate != 10) {
    if (!time_scale_) {
      time_scale_ = CTimeScaleManager::CreateInstance();
      if (!time_scale_) return audio_result::kNotPresent;
      // A new scaler has no rate yet; resetting this makes the comparison below differ, so SetRate
      // is sure to run.
      play_rate_ = 10;
    }
    if (rate != play_rate_) {
      // On failure play_rate_ keeps its previous value, since it is updated only at the end.
      if (!time_scale_->SetRate(rate / 10.0)) return audio_result::kBadArgument;
      time_scale_->InitializeBuffer();
    }
  } else {
    CTimeScaleManager::DestroyInstance(time_scale_);
    time_scale_ = nullptr;
  }
  play_rate_ = rate;
  return audio_result::kOk;
}
