// PCM output through a queue of buffers the caller owns: the caller fills a buffer and enqueues
// it; once the buffer has been played the queue hands it back through the output callback, which
// runs on a thread of the queue's own. One interface, an ALSA back end for real use and a test
// back end whose clock is virtual and which records every byte it plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeph::audio {

// Results of the queue operations.
enum class Result { Ok = 0, BadArgument, WrongState, NoMemory, DeviceFailure };

// Interleaved signed 16-bit linear PCM, one frame per packet.
struct PcmFormat {
  double sampleRate = 48000.0;
  uint32_t channels = 2;
  uint32_t bitsPerChannel = 16;
  uint32_t bytesPerFrame() const { return channels * bitsPerChannel / 8; }
};

struct QueueBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t size = 0;  // bytes to play, set by the caller before enqueue
};

class OutputQueue;
// Called on the queue's thread with each buffer once it has been played.
using OutputCallback = std::function<void(OutputQueue& queue, QueueBuffer* buffer)>;

// What actually plays the bytes: blocks about as long as the device needs to take them.
class Sink {
 public:
  virtual ~Sink() = default;
  // Plays whole frames; false on a device failure. May return early once cancelled.
  virtual bool play(const uint8_t* data, uint32_t bytes) = 0;
  // Called when playing starts or resumes (after start, or start after pause/stop).
  virtual void begin() {}
  // Drops what the device holds (immediate stop).
  virtual void drop() {}
  // Asks a blocked play() to return early; clear() lifts the request.
  virtual void cancel() {}
  virtual void clearCancel() {}
  // Microseconds until the last sound handed to play() (the call in progress included) will
  // have been heard, or -1 when the device cannot tell. Called from any thread.
  virtual int64_t pendingUs() const { return -1; }
};

// The queue. Disposing of it (destruction) stops it at once and frees its buffers.
class OutputQueue {
 public:
  static constexpr std::size_t kMaxBuffers = 4;

  OutputQueue(const PcmFormat& format, OutputCallback callback, std::unique_ptr<Sink> sink);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  const PcmFormat& format() const { return format_; }

  // Allocates one of at most four buffers of capacity bytes, owned by the queue.
  Result allocateBuffer(uint32_t capacity, QueueBuffer** out);
  // Queues a buffer of this queue for playing; size must be whole frames within its capacity.
  Result enqueue(QueueBuffer* buffer);
  // Starts or resumes playing the queued buffers.
  Result start();
  // Stops taking buffers; what is queued stays queued until start.
  Result pause();
  // Stops at once: what is queued is dropped without callback and becomes free to enqueue again.
  // From another thread, returns once the callback in progress (if any) has returned.
  Result stop();
  bool isRunning() const;
  // Microseconds until the sound enqueued so far will have been heard: the buffers waiting plus
  // what the device holds; -1 when the device cannot tell.
  int64_t pendingUs() const;
  // Gain 0.0-1.0 applied to every sample played from now on.
  Result setVolume(float volume);
  float volume() const;

 private:
  void run();

  PcmFormat format_;
  OutputCallback callback_;
  std::unique_ptr<Sink> sink_;
  mutable std::mutex mutex_;
  struct State;
  std::unique_ptr<State> state_;
};

// Opens the ALSA device (e.g. "default", "null", a "file:..." definition); null with a log
// message when the device cannot be opened or does not take the format.
std::unique_ptr<OutputQueue> openAlsaOutput(const PcmFormat& format, OutputCallback callback,
                                            const std::string& device = "default");

// The device the ALSA outputs open when asked for none; "default" unless changed.
void setAlsaDevice(const std::string& device);
std::string alsaDevice();

// The test back end: a virtual clock in frames, advanced by what is played, and a record of
// every byte played (after volume). Playing waits only for permits given by the test.
class TestDevice {
 public:
  TestDevice();
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  // Opens a queue playing into this device (the device must outlive it).
  std::unique_ptr<OutputQueue> open(const PcmFormat& format, OutputCallback callback);

  // Lets count more buffers play; without a call every buffer plays at once.
  void permit(std::size_t count);
  // Blocks (real time, up to a few seconds) until at least count buffers have been played;
  // answers whether they were.
  bool waitPlayed(std::size_t count) const;

  std::vector<uint8_t> played() const;        // every byte, in order
  std::vector<uint32_t> playedSizes() const;  // byte count of each buffer played
  uint64_t framesPlayed() const;              // the virtual clock
  std::size_t buffersPlayed() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zeph::audio
