// A run-loop thread with readable and writable byte streams over non-blocking
// sockets (epoll and an eventfd), and blocks performed on that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zrl {

class RunLoop;

enum class StreamEvent {
  kOpenCompleted,
  kHasBytesAvailable,
  kHasSpaceAvailable,
  kErrorOccurred,
  kEndEncountered
};

class Stream;

// Told about a stream's events on the run-loop thread the stream is scheduled in.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  virtual void handleEvent(Stream* stream, StreamEvent event) = 0;
};

// One direction of a socket. Each stream owns its own duplicate of the socket, so
// the socket closes when both streams of a pair are closed or destroyed.
class Stream {
 public:
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void setDelegate(StreamDelegate* delegate);  // not owned; null removes it
  // Schedules the stream on the loop (call from any thread); events then arrive there.
  void scheduleInRunLoop(RunLoop* loop);
  void removeFromRunLoop();
  void open();
  void close();
  bool isOpen() const { return mFd >= 0 && mOpened; }

 protected:
  Stream(int fd, bool readable);
  friend class RunLoop;
  void dispatch(uint32_t epollEvents);
  int fd() const { return mFd; }

  int mFd = -1;
  const bool mReadable;
  bool mOpened = false;
  bool mEnded = false;
  StreamDelegate* mDelegate = nullptr;
  RunLoop* mLoop = nullptr;
};

class ReadStream : public Stream {
 public:
  explicit ReadStream(int fd) : Stream(fd, true) {}
  // > 0 bytes read, 0 at the end of the stream, -1 on an error or when nothing is
  // there yet (check hasBytesAvailable first).
  long read(uint8_t* buffer, size_t maxLength);
  bool hasBytesAvailable();
};

class WriteStream : public Stream {
 public:
  explicit WriteStream(int fd) : Stream(fd, false) {}
  // Bytes written (possibly fewer than asked, 0 when the socket is full), -1 on an error.
  long write(const uint8_t* data, size_t length);
};

// Makes a read and a write stream on one connected socket; the socket itself is
// closed here (the streams hold duplicates). Null streams when fd is invalid.
void createStreamPairWithSocket(int fd, std::unique_ptr<ReadStream>* in,
                                std::unique_ptr<WriteStream>* out);

// The loop: one thread, started at construction, stopped by stop() or destruction
// (which must not happen on the loop thread itself).
class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  bool onLoopThread() const { return std::this_thread::get_id() == mThreadId.load(); }

  // Runs the block on the loop thread later. False when the loop has stopped.
  bool perform(std::function<void()> block);
  // Runs the block on the loop thread and waits for it (runs it at once when called
  // on the loop thread). False when the loop has stopped and the block did not run.
  bool syncPerform(const std::function<void()>& block);
  void stop();

 private:
  friend class Stream;
  void attach(Stream* stream);  // loop thread only
  void detach(Stream* stream);  // loop thread only
  void run();
  void wake();

  int mEpoll = -1;
  int mEventFd = -1;
  std::mutex mMutex;
  std::deque<std::function<void()>> mBlocks;
  bool mStopping = false;
  std::map<int, Stream*> mStreams;  // loop thread only
  std::atomic<std::thread::id> mThreadId;
  std::thread mThread;
};

}  // namespace zrl
