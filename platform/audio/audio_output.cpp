/*
 * Plays PCM buffers in order on its own thread and hands each finished one back through a
 * callback. Callers allocate buffers from the queue, fill them and enqueue them; while running,
 * the thread takes the front one, gives its bytes to the sink with the lock released, then calls
 * back. One mutex guards the shared state, and one condition variable signals both new work and
 * the end of play or callback. A stop raises a generation number, by which the thread recognises a
 * dropped buffer.
 */
#include "audio_output.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace zeph::audio {

struct OutputQueue::State {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> storage;
  std::vector<std::unique_ptr<QueueBuffer>> buffers;
  std::deque<QueueBuffer*> queued;
  std::vector<uint8_t> scratch;
  std::condition_variable_any changed;
  QueueBuffer* current = nullptr;
  bool inCallback = false;
  bool running = false;
  bool needBegin = true;
  bool quit = false;
  uint64_t generation = 0;
  float volume = 1.0f;
  std::thread::id threadId;
  std::thread thread;
};

OutputQueue::OutputQueue(const PcmFormat& format, OutputCallback callback,
                         std::unique_ptr<Sink> sink)
    : format_(format),
      callback_(std::move(callback)),
      sink_(std::move(sink)),
      state_(std::make_unique<State>()) {
  state_->thread = std::thread([this] { run(); });
  std::lock_guard<std::mutex> lock(mutex_);
  // Written under the lock because stop compares it to learn whether it was called on the queue
  // thread.
  state_->threadId = state_->thread.get_id();
}

OutputQueue::~OutputQueue() {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->quit = true;
    state_->changed.notify_all();
  }
  state_->thread.join();
}

Result OutputQueue::allocateBuffer(uint32_t capacity, QueueBuffer** out) {
  if (out == nullptr || capacity == 0) return Result::BadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_->buffers.size() >= kMaxBuffers) return Result::NoMemory;
  auto bytes = std::make_unique<std::vector<uint8_t>>(capacity);
  auto buffer = std::make_unique<QueueBuffer>();
  // The bytes sit in their own heap vector, so this pointer stays valid when storage grows.
  buffer->data = bytes->data();
  buffer->capacity = capacity;
  *out = buffer.get();
  state_->storage.push_back(std::move(bytes));
  state_->buffers.push_back(std::move(buffer));
  return Result::Ok;
}

Result OutputQueue::enqueue(QueueBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The address is looked up before anything is read through it, so null or a foreign pointer
  // gives BadArgument.
  const bool ours =
      std::any_of(state_->buffers.begin(), state_->buffers.end(),
                  [buffer](const std::unique_ptr<QueueBuffer>& b) { return b.get() == buffer; });
  if (!ours) return Result::BadArgument;
  if (buffer->size > buffer->capacity || buffer->size % format_.bytesPerFrame() != 0)
    return Result::BadArgument;
  // A buffer can be queued only once. During its callback it is neither current nor queued, so the
  // callback may enqueue it again.
  if (buffer == state_->current ||
      std::find(state_->queued.begin(), state_->queued.end(), buffer) != state_->queued.end())
    return Result::WrongState;
  state_->queued.push_back(buffer);
  state_->changed.notify_all();
  return Result::Ok;
}

Result OutputQueue::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->running = true;
  state_->changed.notify_all();
  return Result::Ok;
}

Result OutputQueue::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer in play is not cut short; the flag makes the next one taken call begin on the sink
  // first.
  if (state_->running) state_->needBegin = true;
  state_->running = false;
  return Result::Ok;
}

Result OutputQueue::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++state_->generation;
  state_->running = false;
  state_->queued.clear();
  sink_->cancel();
  // A stop made inside the callback must not wait for that callback to end, since it would be
  // waiting for itself. Other threads do wait for it.
  const bool onQueueThread = std::this_thread::get_id() == state_->threadId;
  state_->changed.wait(
      lock, [&] { return state_->current == nullptr && (onQueueThread || !state_->inCallback); });
  // The queue thread is outside the sink now and cannot enter it while the lock is held.
  sink_->drop();
  sink_->clearCancel();
  state_->needBegin = true;
  return Result::Ok;
}

bool OutputQueue::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->running;
}

int64_t OutputQueue::pendingUs() const {
  const int64_t device = sink_->pendingUs();
  if (device < 0) return -1;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QueueBuffer* buffer : state_->queued) bytes += buffer->size;
  }
  // For example, 19200 bytes at 4 bytes a frame are 4800 frames, which at 48000 Hz add 100000
  // microseconds.
  const double frames = static_cast<double>(bytes / format_.bytesPerFrame());
  return device + static_cast<int64_t>(frames * 1e6 / format_.sampleRate);
}

Result OutputQueue::setVolume(float volume) {
  // The negated range test refuses NaN as well.
  if (!(volume >= 0.0f && volume <= 1.0f)) return Result::BadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  state_->volume = volume;
  return Result::Ok;
}

float OutputQueue::volume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->volume;
}

void OutputQueue::run() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    s.changed.wait(lock, [&] { return s.quit || (s.running && !s.queued.empty()); });
    if (s.quit) return;
    QueueBuffer* buffer = s.queued.front();
    s.queued.pop_front();
    s.current = buffer;
    const uint64_t generation = s.generation;
    const bool begin = s.needBegin;
    s.needBegin = false;
    // Samples scaled by the volume in effect when the buffer is taken.
    const float volume = s.volume;
    const uint8_t* bytes = buffer->data;
    if (volume < 1.0f && format_.bitsPerChannel == 16) {
      // Scaling works on a copy, so the caller's samples stay as they were. At volume 0.5 the
      // bytes E8 03 (1000) become F4 01 (500).
      s.scratch.assign(buffer->data, buffer->data + buffer->size);
      for (std::size_t i = 0; i + 1 < s.scratch.size(); i += 2) {
        const auto sample = static_cast<int16_t>(s.scratch[i] | (s.scratch[i + 1] << 8));
        const auto scaled = static_cast<int16_t>(static_cast<float>(sample) * volume);
        s.scratch[i] = static_cast<uint8_t>(scaled & 0xFF);
        s.scratch[i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(scaled) >> 8) & 0xFF);
      }
      bytes = s.scratch.data();
    }
    const uint32_t size = buffer->size;
    lock.unlock();
    if (begin) sink_->begin();
    sink_->play(bytes, size);
    lock.lock();
    s.current = nullptr;
    // If play began at generation 4 and a stop made it 5, the numbers differ here and the waiting
    // stop is woken.
    if (generation != s.generation) {
      s.changed.notify_all();  // stopped while playing: dropped, no callback
      continue;
    }
    s.inCallback = true;
    // Released so that the callback can call enqueue or stop, which take the same mutex.
    lock.unlock();
    if (callback_) callback_(*this, buffer);
    lock.lock();
    s.inCallback = false;
    s.changed.notify_all();
  }
}

}  // namespace zeph::audio
