/*
 * Plays PCM media samples through an audio output queue and reports the time of the sound being
 * heard. AudioRendererX copies each sample into blocks of a fixed pool held by OpenSlesRenderer,
 * whose queue callback copies them on into device buffers. A block travels from free to filling,
 * queued, played and back to free. Opening and closing run on one shared worker thread while the
 * caller waits. Where locks nest, the order is lock_, mainMutex_, queueMutex_, poolMutex_, and new
 * code must keep to it.
 */
#include "AudioRenderer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

using namespace audio_renderer_result;

namespace {

// The process-wide worker on which every output is opened and closed, one renderer at a time.
class ThreadContext {
 public:
  enum TaskType { kInit = 0, kTerminate = 1 };
  // Lives on the stack of the thread in Run, which stays there until done is set, so the queue can
  // hold plain pointers.
  struct Task {
    TaskType type;
    uint32_t result = kOk;
    AudioRenderer* renderer;
    bool done = false;
  };

  // The function-local static is built on first use, even when several threads arrive together,
  // and its destructor joins the worker at exit.
  static ThreadContext& GetInstance() {
    static ThreadContext context;
    return context;
  }

  // Blocks until the worker has run the task and returns its result. It must not be called from
  // the worker itself, which would then wait for its own work.
  uint32_t Run(TaskType type, AudioRenderer* renderer) {
    Task task{type, kOk, renderer};
    std::unique_lock<std::mutex> lock(mutex_);
    state_ = 1;
    tasks_.push_back(&task);
    work_.notify_all();
    done_.wait(lock, [&] { return task.done; });
    return task.result;
  }

 private:
  // thread_ is declared last, so the mutex, conditions and task list exist before Loop starts to
  // use them.
  ThreadContext() : thread_([this] { Loop(); }) {}
  ~ThreadContext() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = 2;
      work_.notify_all();
    }
    thread_.join();
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return state_ != 0; });
      // State 2 means quit, 1 means work has been queued and 0 means idle. Tasks still queued at
      // this point are not run.
      if (state_ == 2) return;
      while (!tasks_.empty()) {
        Task* task = tasks_.front();
        tasks_.pop_front();
        // The lock is released while a renderer opens or closes its device, so other threads can
        // queue tasks meanwhile.
        lock.unlock();
        const uint32_t result = task->type == kTerminate ? task->renderer->terminateInternal()
                                                         : task->renderer->initInternal();
        lock.lock();
        task->result = result;
        // After this the task belongs to its caller again and may vanish as soon as the lock is
        // free, so it is not touched any more.
        task->done = true;
      }
      // The destructor may have set 2 while a task was running; resetting that to 0 would lose the
      // request to quit.
      if (state_ == 1) state_ = 0;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  int state_ = 0;
  std::deque<Task*> tasks_;
  std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
AudioRenderer::AudioRenderer() { lock_.Initialize(); }
AudioRenderer::~AudioRenderer() = default;

uint32_t AudioRenderer::Init(AudioRendererInitInfo*) {
  return ThreadContext::GetInstance().Run(ThreadContext::kInit, this);
}
uint32_t AudioRenderer::Terminate() {
  return ThreadContext::GetInstance().Run(ThreadContext::kTerminate, this);
}
// The base class refuses dual mono and accepts the other settings without acting on them.
// GetSyncInfoAudioRendering leaves both of its outputs unwritten.
uint32_t AudioRenderer::SetDualMonoMode(DualMonoMode) { return kNotImplemented; }
uint32_t AudioRenderer::GetDualMonoMode(DualMonoMode*) { return kNotImplemented; }
uint32_t AudioRenderer::SetDevice(AudioRendererInitInfo*) { return kOk; }
uint32_t AudioRenderer::SetAudioSource(AudioSourceType, bool) { return kOk; }
uint32_t AudioRenderer::Pause() { return kOk; }
uint32_t AudioRenderer::Restart() { return kOk; }
uint32_t AudioRenderer::SetDelay(int64_t) { return kOk; }
uint32_t AudioRenderer::GetSyncInfoAudioRendering(uint64_t*, int64_t*) { return kOk; }

// The channel count may already be written when reading the frequency fails, so a caller that must
// keep its old format passes copies, as Update does.
uint32_t AudioRenderer::getInfoFromMediaSample(IMediaSample* sample, uint32_t* channels,
                                               uint32_t* rate) {
  uint32_t result = sample->GetUint32(kAudioChannel, channels);
  if (!IsStreamSuccess(result)) return result;
  return sample->GetUint32(kAudioFrequency, rate);
}

uint32_t AudioRenderer::DestroyInstance(AudioRenderer* renderer) {
  delete renderer;
  return kOk;
}

// ---------------------------------------------------------------------------------------------
OpenSlesRenderer::OpenSlesRenderer(AudioOutputFactory factory) : factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
      return zeph::audio::openAlsaOutput(format, std::move(callback), zeph::audio::alsaDevice());
    };
  }
}

// The queue's callback captures this object, so the queue has to be gone before the members are.
OpenSlesRenderer::~OpenSlesRenderer() { Close(); }

// Allocates the whole pool as one piece and puts each block on the free list. A second call while
// the pool exists changes nothing. If memory runs out, both allocations are undone and 9 is
// returned. The lists hold pointers into blocks_, so that vector must not be resized while any of
// them is in use.
int OpenSlesRenderer::Open() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  if (pool_) return 0;
  try {
    pool_.reset(new uint8_t[std::size_t{kBlockCount} * kBlockBytes]);
    blocks_.resize(kBlockCount);
  } catch (const std::bad_alloc&) {
    pool_.reset();
    blocks_.clear();
    return 9;
  }
  for (int i = 0; i < kBlockCount; ++i) {
    blocks_[i].data = pool_.get() + std::size_t{kBlockBytes} * i;
    free_.push_back(&blocks_[i]);
  }
  return 0;
}

int OpenSlesRenderer::Close() {
  {
    // The queue goes first, so that no callback copies from a block whose memory is being freed.
    // The pool lock is not held meanwhile, because Callback takes it.
    std::lock_guard<std::mutex> lock(queueMutex_);
    TermAudioQueue();
  }
  std::lock_guard<std::mutex> lock(poolMutex_);
  free_.clear();
  filling_.clear();
  queued_.clear();
  played_.clear();
  blocks_.clear();
  pool_.reset();
  queuedFrames_ = 0;
  return 0;
}

// The caller holds queueMutex_. The buffers belong to the queue, so the pointers to them are
// cleared along with it.
void OpenSlesRenderer::TermAudioQueue() {
  if (queue_) queue_->stop();
  queue_.reset();  // disposes of the buffers too
  std::fill(std::begin(buffers_), std::end(buffers_), nullptr);
}

// Replaces the queue with a new, stopped one and resets what was measured on the old one. Blocks
// waiting in queued_ are left alone, so PlayBuf can rebuild after an underrun without losing
// sound. Returns 14, with no queue left, if the device or a buffer cannot be had.
int OpenSlesRenderer::InitAudioQueue() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  TermAudioQueue();
  queue_ = factory_(format_, [this](zeph::audio::OutputQueue& queue,
                                    zeph::audio::QueueBuffer* buffer) { Callback(queue, buffer); });
  if (!queue_) return 14;
  // Volume 0..255 is mapped to 0..1, so 51 becomes 0.2. Muting is done here as volume 0.
  queue_->setVolume(mute_ ? 0.0f : static_cast<float>(volume_) / 255.0f);
  for (auto& buffer : buffers_) {
    if (queue_->allocateBuffer(kQueueBufferBytes, &buffer) != zeph::audio::Result::Ok) {
      TermAudioQueue();
      return 14;
    }
  }
  // Makes the next PlayBuf that reaches the threshold prime and start the new queue.
  started_ = false;
  underrun_ = false;
  reference_ = nullptr;
  accumulated_ = 0.0;
  haveLast_ = false;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // These counts described buffers of the old queue, which no longer exist.
    inFlight_.clear();
    headPlaying_ = false;
  }
  return 0;
}

int OpenSlesRenderer::Init(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t,
                           bool useThreshold) {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  {
    // PendingUs reads the rate under the pool lock on the synchroniser's thread.
    std::lock_guard<std::mutex> lock(poolMutex_);
    format_ = zeph::audio::PcmFormat{static_cast<double>(rate), channels, bits};
  }
  // Zero channels would give a frame size of zero, by which PlayBuf and Fill divide.
  if (channels == 0 || bits != 16) return 14;
  const int result = InitAudioQueue();
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    queuedFrames_ = 0;
    totalFrames_ = 0;
    // Until PlayBuf clears this flag, GetBuf does not wait when the pool is empty.
    abort_ = true;
  }
  useThreshold_ = useThreshold;
  latencyMs_ = 0.0;
  std::fill(std::begin(ring_), std::end(ring_), 0.0);
  ringPos_ = 0;
  return result;
}

// Hands out a free block through out. The return value is 0 in every case, so the caller must look
// at out->data, which is null if no block was available. The length is tested for zero and nothing
// more; the size reported is that of a full block.
int OpenSlesRenderer::GetBuf(KVSNDBufStr* out, uint32_t length) {
  *out = KVSNDBufStr{};
  if (length == 0) return 0;
  std::unique_lock<std::mutex> lock(poolMutex_);
  const double rate = format_.sampleRate > 0 ? format_.sampleRate : 48000.0;
  // At 48000 the quotient 21.33 is cut to 21, which makes a wait of 210 nanoseconds.
  const auto slice = std::chrono::nanoseconds(10 * static_cast<int64_t>(1024000.0 / rate));
  while (free_.empty()) {
    if (abort_) return 0;
    // A wake-up without a free block leads to another wait; a timeout without one ends the call
    // with an empty result.
    if (poolCond_.wait_for(lock, slice) == std::cv_status::timeout && free_.empty()) return 0;
  }
  AudioPlayerBuf* block = free_.front();
  free_.pop_front();
  // PlayBuf takes blocks from the front of this list, so they are played in the order they were
  // handed out.
  filling_.push_back(block);
  out->data = block->data;
  out->size = kBlockBytes;
  return 0;
}

// Queues the oldest block handed out by GetBuf and starts the device once enough sound is waiting.
// Returns 7 if no block was handed out and 14 if the device fails. A result of 0 can also mean
// that the sound is kept until the threshold is reached.
int OpenSlesRenderer::PlayBuf(uint32_t length) {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  if (underrun_ || !queue_) {
    const int result = InitAudioQueue();
    if (result != 0) return result;
  }
  const uint32_t frameBytes = format_.bytesPerFrame();
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (filling_.empty()) return 7;
    abort_ = false;
    AudioPlayerBuf* block = filling_.front();
    filling_.pop_front();
    // Cuts the length to whole frames: 4098 bytes of 16-bit stereo become 4096, which is 1024
    // frames.
    block->bytes = std::min(length, kBlockBytes) / frameBytes * frameBytes;
    block->frames = block->bytes / frameBytes;
    block->offset = 0;
    queued_.push_back(block);
    queuedFrames_ += block->frames;
    totalFrames_ += block->frames;
  }
  std::lock_guard<std::mutex> aq(queueMutex_);
  const bool running = queue_->isRunning();
  // Counted in frames. Without a threshold a single frame is enough to start.
  const uint32_t threshold = useThreshold_ ? threshold_ : 1;
  uint32_t queued;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    queued = queuedFrames_;
  }
  if (queued < threshold) return 0;
  // A started queue fetches further blocks through Callback, so all that can be left to do here is
  // a restart asked for by Restart.
  if (running || started_) {
    if (restartPending_) {
      if (queue_->start() != zeph::audio::Result::Ok) return 14;
      MarkHeadStart();
      started_ = true;
      restartPending_ = false;
    }
    return 0;
  }
  // Prime: two tiny silences, then the first block (or more silence after an underrun).
  const uint32_t tiny = (4 + frameBytes - 1) / frameBytes * frameBytes;
  // The size is 4 bytes rounded up to whole frames: 4 for mono or stereo, 12 for six channels at
  // 16 bits.
  EnqueueSilence(*queue_, buffers_[0], tiny);
  EnqueueSilence(*queue_, buffers_[1], tiny);
  bool silence;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // A block stays in played_ until the next Fill, so a non-empty list means that sound was
    // playing before this start.
    silence = !played_.empty();
  }
  if (silence) {
    EnqueueSilence(*queue_, buffers_[2], 4096);
  } else {
    std::unique_lock<std::mutex> lock(poolMutex_);
    Fill(*queue_, buffers_[2], lock);
  }
  if (queue_->start() != zeph::audio::Result::Ok) return 14;
  MarkHeadStart();
  started_ = true;
  restartPending_ = false;
  return 0;
}

// Takes poolMutex_ itself, so the caller must not hold it.
void OpenSlesRenderer::EnqueueSilence(zeph::audio::OutputQueue& queue,
                                      zeph::audio::QueueBuffer* buffer, uint32_t bytes) {
  const uint32_t frameBytes = format_.bytesPerFrame();
  bytes = std::min(bytes, buffer->capacity) / frameBytes * frameBytes;
  std::memset(buffer->data, 0, bytes);
  buffer->size = bytes;
  std::lock_guard<std::mutex> lock(poolMutex_);
  // Counted before the buffer is handed over and taken back if it is refused, all under the lock,
  // so Callback finds the entry in place when the buffer returns.
  inFlight_.push_back(bytes / frameBytes);
  if (queue.enqueue(buffer) != zeph::audio::Result::Ok) inFlight_.pop_back();
}

// Starts the clock by which PendingUs judges how much of the front buffer has been played.
void OpenSlesRenderer::MarkHeadStart() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  headStart_ = std::chrono::steady_clock::now();
  headPlaying_ = true;
}

// Gives the microseconds of sound accepted but not yet heard. If the queue cannot tell, this is
// estimated from frame counts. At 48000, with 4800 frames queued, two buffers of 2400 in flight
// and the first playing for 20 ms, the result is 200000 - 20000 = 180000.
int64_t OpenSlesRenderer::PendingUs() {
  std::lock_guard<std::mutex> queue(queueMutex_);
  std::lock_guard<std::mutex> lock(poolMutex_);
  const double rate = format_.sampleRate > 0 ? format_.sampleRate : 48000.0;
  // A device that tells what it holds: the blocks waiting for a queue buffer plus the queue.
  const int64_t device = queue_ ? queue_->pendingUs() : -1;
  if (device >= 0) return device + static_cast<int64_t>(queuedFrames_ * 1e6 / rate);
  uint64_t frames = queuedFrames_;
  for (uint32_t f : inFlight_) frames += f;
  double us = static_cast<double>(frames) * 1e6 / rate;
  if (headPlaying_ && !inFlight_.empty()) {
    const double head = static_cast<double>(inFlight_.front()) * 1e6 / rate;
    const double played =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - headStart_)
            .count();
    // The front buffer can count as fully played at most, so a late callback does not eat into the
    // sound behind it.
    us -= std::clamp(played, 0.0, head);
  }
  return static_cast<int64_t>(us);
}

// Called by the queue for each buffer it hands back: updates the play position, measures the
// latency and refills the buffer.
void OpenSlesRenderer::Callback(zeph::audio::OutputQueue& queue, zeph::audio::QueueBuffer* buffer) {
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(poolMutex_);
  if (haveLast_) accumulated_ += std::chrono::duration<double>(now - last_).count();
  last_ = now;
  haveLast_ = true;
  // The buffer handed back has been played; the next one began as it ended.
  if (!inFlight_.empty()) inFlight_.pop_front();
  headStart_ = now;
  // The first buffer returned becomes the reference. The intervals between callbacks are summed
  // until it returns, which gives the time of one round through the queue. Three buffers coming
  // back 20 ms apart give 60 ms.
  if (buffer == reference_) {
    ring_[ringPos_] = accumulated_;
    ringPos_ = (ringPos_ + 1) % 10;
    latencyMs_ = accumulated_ * 1000.0;
    accumulated_ = 0.0;
  } else if (reference_ == nullptr) {
    reference_ = buffer;
  }
  Fill(queue, buffer, lock);
}

// Copies the next queued sound into buffer and enqueues it, or silence when there is none.
void OpenSlesRenderer::Fill(zeph::audio::OutputQueue& queue, zeph::audio::QueueBuffer* buffer,
                            std::unique_lock<std::mutex>& lock) {
  const uint32_t frameBytes = format_.bytesPerFrame();
  // A block finished by an earlier call becomes free now, and a GetBuf waiting for one is woken.
  if (!played_.empty()) {
    free_.push_back(played_.front());
    played_.pop_front();
    poolCond_.notify_all();
  }
  if (!queued_.empty()) {
    // A block larger than a queue buffer is played over several buffers.
    AudioPlayerBuf* block = queued_.front();
    const uint32_t room = buffer->capacity / frameBytes * frameBytes;
    // With room for 8192 bytes, a block of 20000 goes out as 8192, 8192 and 3616.
    const uint32_t n = std::min(room, block->bytes - block->offset);
    std::memcpy(buffer->data, block->data + block->offset, n);
    buffer->size = n;
    inFlight_.push_back(n / frameBytes);
    if (queue.enqueue(buffer) != zeph::audio::Result::Ok) {
      // A refused buffer leaves the offset unchanged, so the same piece is tried again by the next
      // Fill.
      inFlight_.pop_back();
    } else {
      block->offset += n;
      queuedFrames_ -= n / frameBytes;
      if (block->offset >= block->bytes) {
        queued_.pop_front();
        played_.push_back(block);
      }
    }
    return;
  }
  // Tells the next PlayBuf to build a new queue and prime it again.
  underrun_ = true;
  // EnqueueSilence locks the same mutex, which is not recursive. The caller's lock is therefore
  // released when Fill returns this way.
  lock.unlock();
  EnqueueSilence(queue, buffer, 8192);
}

// Drops the sound like Discard, then builds a fresh queue so that playing can go on.
int OpenSlesRenderer::Clear() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  if (!queue_) return 0;
  const int result = Discard();
  if (result != 0) return result;
  InitAudioQueue();
  poolCond_.notify_all();
  return 0;
}

// Stops the device and returns all blocks in use to the free list, dropping sound not yet played.
// The queue object is kept. If stopping fails, the blocks stay where they are.
int OpenSlesRenderer::Discard() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  if (!queue_) return 0;
  {
    std::lock_guard<std::mutex> aq(queueMutex_);
    if (queue_->stop() != zeph::audio::Result::Ok) return 14;
    started_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    for (auto* deque : {&filling_, &queued_, &played_}) {
      free_.insert(free_.end(), deque->begin(), deque->end());
      deque->clear();
    }
    queuedFrames_ = 0;
    abort_ = true;
  }
  poolCond_.notify_all();
  return 0;
}

// Unlike Discard, this keeps the queued blocks and forgets just what the device held. Without a
// queue it succeeds.
int OpenSlesRenderer::Stop() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  std::lock_guard<std::mutex> aq(queueMutex_);
  if (queue_ && queue_->stop() != zeph::audio::Result::Ok) return 14;
  started_ = false;
  std::lock_guard<std::mutex> lock(poolMutex_);
  inFlight_.clear();
  headPlaying_ = false;
  return 0;
}

// started_ stays set, so a later Restart is carried out by PlayBuf without priming again. Without
// a queue the result is 14.
int OpenSlesRenderer::Pause() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  std::lock_guard<std::mutex> aq(queueMutex_);
  if (!queue_ || queue_->pause() != zeph::audio::Result::Ok) return 14;
  std::lock_guard<std::mutex> lock(poolMutex_);
  // Stops the estimate from running on: while paused, PendingUs counts the front buffer in full.
  headPlaying_ = false;
  return 0;
}

int OpenSlesRenderer::Restart() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  // Merely noted here; PlayBuf starts the device once enough frames are queued.
  if (queue_) restartPending_ = true;
  return 0;
}

int OpenSlesRenderer::SetVolume(int volume) {
  if (volume == volume_) return 0;
  volume_ = volume;
  std::lock_guard<std::mutex> aq(queueMutex_);
  // While muted the new value is just stored, and InitAudioQueue applies it when the sound is
  // switched on again.
  if (queue_ && !mute_) queue_->setVolume(static_cast<float>(volume_) / 255.0f);
  return 0;
}

int OpenSlesRenderer::SetMute(bool mute) {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  if (mute == mute_) return 0;
  mute_ = mute;
  // The new queue takes its volume from mute_. Sound already in the old queue is dropped, while
  // blocks in queued_ remain.
  if (queue_) return InitAudioQueue();
  return 0;
}

// Reports the last round time measured by Callback in whole milliseconds, or 0 before the first
// measurement.
uint32_t OpenSlesRenderer::GetLatency() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  std::lock_guard<std::mutex> lock(poolMutex_);
  return latencyMs_ < 0 ? 0 : static_cast<uint32_t>(latencyMs_);
}

void OpenSlesRenderer::SetAudioDeviceCapabilities(uint32_t, uint32_t frames) {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);  // PlayBuf reads it
  threshold_ = frames;
}

std::size_t OpenSlesRenderer::FreeBlocks() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return free_.size();
}
uint32_t OpenSlesRenderer::QueuedFrames() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return queuedFrames_;
}
bool OpenSlesRenderer::Started() {
  std::lock_guard<std::recursive_mutex> main(mainMutex_);
  return started_;
}

// ---------------------------------------------------------------------------------------------
AudioRendererX::AudioRendererX(AudioOutputFactory factory) : output_(std::move(factory)) {}

AudioRendererX::~AudioRendererX() {
  // Terminate takes lock_ again, so it must be re-entrant. The output is closed here, while the
  // object is still an AudioRendererX, because the worker calls its terminateInternal.
  KvlThreadLib::AutoLock lock(lock_);
  Terminate();
}

uint32_t AudioRendererX::Init(AudioRendererInitInfo* info) {
  KvlThreadLib::AutoLock lock(lock_);
  if (initialised_) return kOk;
  if (info == nullptr || info->sample == nullptr) return kBadArgument;
  // The format has to be known before the base Init, because initInternal reads both fields on the
  // worker.
  const uint32_t result = getInfoFromMediaSample(info->sample, &channels_, &rate_);
  if (!IsStreamSuccess(result)) return result;
  const uint32_t init = AudioRenderer::Init(info);
  if (!IsStreamSuccess(init)) return init;
  initialised_ = true;
  // The value -1 stands for no time known yet.
  ticks_ = static_cast<uint64_t>(-1);
  sampleTime_ = -1;
  sampleEnd_ = -1;
  return kOk;
}

uint32_t AudioRendererX::Terminate() {
  KvlThreadLib::AutoLock lock(lock_);
  if (!initialised_) return kOk;
  StopRendering();
  const uint32_t result = AudioRenderer::Terminate();
  if (IsStreamSuccess(result)) initialised_ = false;
  return result;
}

uint32_t AudioRendererX::StartRendering() {
  KvlThreadLib::AutoLock lock(lock_);
  if (!initialised_) return kWrongState;
  rendering_ = true;
  ticks_ = static_cast<uint64_t>(-1);
  sampleTime_ = -1;
  sampleEnd_ = -1;
  return kOk;
}

uint32_t AudioRendererX::StopRendering() {
  KvlThreadLib::AutoLock lock(lock_);
  rendering_ = false;
  // Nothing is heard from now on: a player started again must not take the time of the sound
  // it heard before as the time heard now (its pictures would wait for that lag).
  ticks_ = static_cast<uint64_t>(-1);
  sampleTime_ = -1;
  sampleEnd_ = -1;
  return kOk;
}

// Reopens the output if the sample's format differs or a reopening was asked for by SetMute or
// SetPlayRate. The caller holds lock_. A sample that does not tell its format is taken to have the
// present one.
uint32_t AudioRendererX::Update(IMediaSample* sample) {
  uint32_t channels = channels_, rate = rate_;
  if (!IsStreamSuccess(getInfoFromMediaSample(sample, &channels, &rate))) {
    channels = channels_;
    rate = rate_;
  }
  if (channels == channels_ && rate == rate_ && !reopenPending_) return kOk;
  // The base version is called on purpose: the one of this class would also end rendering and
  // clear initialised_.
  uint32_t result = AudioRenderer::Terminate();
  if (!IsStreamSuccess(result)) return result;
  channels_ = channels;
  rate_ = rate;
  reopenPending_ = false;
  return AudioRenderer::Init(nullptr);
}

// Copies one sample into as many blocks as it needs and queues each at once. If no block is free
// or the device fails, the rest of the sample is dropped and an error is returned.
uint32_t AudioRendererX::Render(IMediaSample* sample) {
  KvlThreadLib::AutoLock lock(lock_);
  if (!rendering_) return kWrongState;
  if (sample == nullptr) return kBadArgument;
  uint32_t result = Update(sample);
  if (!IsStreamSuccess(result)) return result;
  IMediaBuffer* buffer = nullptr;
  result = sample->GetBuffer(&buffer);
  if (!IsStreamSuccess(result) || buffer == nullptr) return kBadArgument;
  unsigned char* data = nullptr;
  unsigned long maxLength = 0, length = 0;
  result = buffer->Lock(&data, &maxLength, &length);
  if (!IsStreamSuccess(result)) {
    buffer->Release();
    return result;
  }
  // PCM longer than a block is spread over as many blocks as it needs.
  result = kOk;
  unsigned long done = 0;
  const uint32_t frameBytes = channels_ * 2;
  // Rounded down to whole frames, so that no frame is split between two blocks. With zero channels
  // it is 0 and the loop does not run.
  const uint32_t perBlock =
      frameBytes ? OpenSlesRenderer::kBlockBytes / frameBytes * frameBytes : 0;
  bool recorded = false;
  while (done < length && perBlock > 0) {
    const auto n = static_cast<uint32_t>(std::min<unsigned long>(perBlock, length - done));
    KVSNDBufStr block;
    output_.GetBuf(&block, n);
    if (block.data == nullptr) {
      result = kWrongState;
      break;
    }
    std::memcpy(block.data, data + done, n);
    done += n;
    // Done once per sample, with the first block, since the times cover the whole sample.
    if (!recorded) {
      ticks_ = static_cast<uint64_t>(std::clock());
      long long time = 0;
      // Without a sample time the end stays -1, and GetSyncInfoAudioRendering then reports
      // sampleTime_ as it is.
      sampleEnd_ = -1;
      if (IsStreamSuccess(sample->GetSampleTime(&time))) {
        sampleTime_ = time;
        const uint64_t frames = frameBytes ? length / frameBytes : 0;
        // Times count 27000000 units a second, so 1024 frames at 48000 last 576000 units.
        sampleEnd_ = time + static_cast<int64_t>(frames * 27000000ull / (rate_ ? rate_ : 48000));
      }
      recorded = true;
    }
    if (output_.PlayBuf(n) != 0) {
      result = kDeviceFailure;
      break;
    }
  }
  buffer->Unlock();
  buffer->Release();
  return result;
}

uint32_t AudioRendererX::SetMute(MuteMode mode) {
  KvlThreadLib::AutoLock lock(lock_);
  if (!rendering_) return kWrongState;
  const bool mute = mode == kMuteOn;
  // Switching the sound back on makes the next Render close and reopen the output.
  if (!mute && muted_) reopenPending_ = true;
  output_.SetMute(mute);
  muted_ = mute;
  return kOk;
}

uint32_t AudioRendererX::GetMute(MuteMode*) { return kOk; }

uint32_t AudioRendererX::SetVolume(int left, int right) {
  KvlThreadLib::AutoLock lock(lock_);
  if (!rendering_) return kWrongState;
  left = std::clamp(left, 0, 255);
  right = std::clamp(right, 0, 255);
  // The output has one volume, the mean of both sides: 255 and 0 give 127.
  output_.SetVolume((left + right) / 2);
  left_ = left;
  right_ = right;
  return kOk;
}

uint32_t AudioRendererX::GetVolume(int*, int*) { return kOk; }

uint32_t AudioRendererX::GetLatency(uint32_t* milliseconds) {
  if (milliseconds == nullptr) return kBadArgument;
  *milliseconds = output_.GetLatency();
  return kOk;
}

uint32_t AudioRendererX::SetPlayRate(uint32_t rate) {
  KvlThreadLib::AutoLock lock(lock_);  // Render reads both on the decoder's thread
  // The rate is not applied to the sound here; a change just makes the next Render reopen the
  // output.
  if (rate != playRate_) reopenPending_ = true;
  playRate_ = rate;
  return kOk;
}

uint32_t AudioRendererX::ChangeAudioSource(AudioSourceType) { return kOk; }
bool AudioRendererX::IsAudioSourceChangeSupported() { return true; }

uint32_t AudioRendererX::Pause() { return output_.Pause() == 0 ? kOk : kDeviceFailure; }
uint32_t AudioRendererX::Restart() { return output_.Restart() == 0 ? kOk : kDeviceFailure; }

uint32_t AudioRendererX::SetDelay(int64_t milliseconds) {
  KvlThreadLib::AutoLock lock(lock_);
  // A negative delay raises the amount queued before playing starts; zero and positive values are
  // ignored. For -100 the delay is 350 ms and the threshold 16800 frames, the same time at 48000.
  // After a reopening, initInternal works the threshold out again from delayMs_ for the actual
  // rate.
  if (milliseconds < 0) {
    delayMs_ = 250 - milliseconds;
    output_.SetAudioDeviceCapabilities(48000, static_cast<uint32_t>(12000 - 48 * milliseconds));
  }
  return kOk;
}

uint32_t AudioRendererX::GetSyncInfoAudioRendering(uint64_t* ticks, int64_t* time) {
  if (ticks) *ticks = ticks_;
  // The time of the sound heard now: the end of the last sample less what is still queued.
  if (time) {
    // Local copies, so that the tests and the calculation below use the same values.
    const int64_t start = sampleTime_, end = sampleEnd_;
    *time = start;
    if (start != -1 && end != -1) {
      constexpr int64_t kRange = (int64_t{1} << 33) * 300;
      // PendingUs gives microseconds, each worth 27 units. The clock wraps at 2^33 x 300, and %
      // keeps the sign in C++, so a negative result is moved up by one range. An end of 2700000
      // with 200000 microseconds pending gives -2700000, reported as the range less 2700000.
      const int64_t heard = (end - 27 * output_.PendingUs()) % kRange;
      *time = heard < 0 ? heard + kRange : heard;
    }
  }
  return kOk;
}

// Runs on the worker while the caller holds lock_ and waits, so it must not take lock_ itself, or
// both threads would hang.
uint32_t AudioRendererX::initInternal() {
  if (output_.Open() != 0) return kOutOfMemory;
  if (output_.Init(rate_, channels_, 16, 0, true) != 0) return kDeviceFailure;
  // Turns the delay into frames: 250 ms at 48000 is 12000.
  if (rate_ != 0)
    output_.SetAudioDeviceCapabilities(rate_, static_cast<uint32_t>(rate_ * delayMs_ / 1000));
  ticks_ = static_cast<uint64_t>(-1);
  sampleTime_ = -1;
  sampleEnd_ = -1;
  return kOk;
}

// The output is closed, not cleared: clearing would open the device again (a file device would
// start its file anew, a real one would be opened for nothing).
uint32_t AudioRendererX::terminateInternal() {
  // If the device does not stop, the pool is left in place and the failure is reported. Otherwise
  // Stop clears the record of buffers in flight, and Close then frees the queue and the pool.
  if (output_.Discard() != 0) return kDeviceFailure;
  output_.Stop();
  output_.Close();
  return kOk;
}
