/*
 * Runs callbacks and socket events on one dedicated thread. Work from other threads enters through
 * a mutex-guarded queue, and an eventfd write wakes the thread out of epoll_wait. Streams attach
 * and detach on that thread, so the descriptor-to-stream map needs no lock, and readiness goes
 * from epoll through dispatch() to the delegate. A stream starts receiving events once it has been
 * both scheduled and opened, in either order.
 */
#include "runloop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/log/log.h"

namespace zrl {

namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// ---- Stream ----

Stream::Stream(int fd, bool readable) : mFd(fd), mReadable(readable) {
  if (mFd >= 0) setNonBlocking(mFd);
}

Stream::~Stream() {
  removeFromRunLoop();
  if (mFd >= 0) ::close(mFd);
}

// Off the loop thread the swap is queued as a block, so it falls between dispatches and not in the
// middle of one.
void Stream::setDelegate(StreamDelegate* delegate) {
  if (mLoop != nullptr && !mLoop->onLoopThread()) {
    mLoop->syncPerform([&] { mDelegate = delegate; });
  } else {
    mDelegate = delegate;
  }
}

void Stream::scheduleInRunLoop(RunLoop* loop) {
  if (loop == nullptr || mLoop != nullptr) return;
  mLoop = loop;
  if (mOpened) loop->syncPerform([this] { mLoop->attach(this); });
}

void Stream::removeFromRunLoop() {
  RunLoop* loop = mLoop;
  if (loop == nullptr) return;
  if (!loop->syncPerform([this] { mLoop->detach(this); })) {
    // The loop has stopped; its thread no longer looks at the stream.
  }
  mLoop = nullptr;
}

void Stream::open() {
  if (mOpened || mFd < 0) return;
  mOpened = true;
  if (mLoop != nullptr) {
    mLoop->syncPerform([this] {
      mLoop->attach(this);
      if (mDelegate != nullptr) mDelegate->handleEvent(this, StreamEvent::kOpenCompleted);
    });
  }
}

// Detaching comes first because the loop finds the stream by its descriptor. shutdown() acts on
// the socket itself, so it takes effect even while the other half holds a duplicate. With mFd at
// -1, a later open() does nothing.
void Stream::close() {
  if (!mOpened) return;
  if (mLoop != nullptr) mLoop->syncPerform([this] { mLoop->detach(this); });
  mOpened = false;
  if (mFd >= 0) {
    ::shutdown(mFd, mReadable ? SHUT_RD : SHUT_WR);
    ::close(mFd);
    mFd = -1;
  }
}

void Stream::dispatch(uint32_t events) {
  if (mDelegate == nullptr || mEnded) return;
  StreamDelegate* delegate = mDelegate;
  if (mReadable) {
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
      uint8_t probe;
      // Peeking one byte tells data, end of stream and error apart without consuming input.
      ssize_t n = ::recv(mFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        delegate->handleEvent(this, StreamEvent::kHasBytesAvailable);
      } else if (n == 0) {
        mEnded = true;
        // Reads are level-triggered, so a finished stream left attached would wake the loop again
        // and again. The handler call comes last, and the stream is not touched after it.
        mLoop->detach(this);
        delegate->handleEvent(this, StreamEvent::kEndEncountered);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        mEnded = true;
        mLoop->detach(this);
        delegate->handleEvent(this, StreamEvent::kErrorOccurred);
      }
    }
  } else {
    if (events & EPOLLERR) {
      mEnded = true;
      mLoop->detach(this);
      delegate->handleEvent(this, StreamEvent::kErrorOccurred);
    } else if (events & EPOLLOUT) {
      delegate->handleEvent(this, StreamEvent::kHasSpaceAvailable);
    }
  }
}

// Returns 0 at end of stream, but -1 both for an error and when no data is waiting; errno tells
// those two apart.
long ReadStream::read(uint8_t* buffer, size_t maxLength) {
  if (mFd < 0 || buffer == nullptr) return -1;
  if (maxLength == 0) return 0;
  for (;;) {
    ssize_t n = ::recv(mFd, buffer, maxLength, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

bool ReadStream::hasBytesAvailable() {
  if (mFd < 0) return false;
  uint8_t probe;
  return ::recv(mFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// May send fewer bytes than asked; 0 for a nonzero length means the socket buffer is full.
// MSG_NOSIGNAL turns a broken connection into -1 instead of SIGPIPE.
long WriteStream::write(const uint8_t* data, size_t length) {
  if (mFd < 0 || data == nullptr) return -1;
  if (length == 0) return 0;
  for (;;) {
    ssize_t n = ::send(mFd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Takes ownership of fd and closes it even when duplication fails. Each half needs its own
// descriptor, since the loop maps one descriptor to one stream and each stream closes its own: fd
// 7 might become 8 and 9, with 7 closed.
void createStreamPairWithSocket(int fd, std::unique_ptr<ReadStream>* in,
                                std::unique_ptr<WriteStream>* out) {
  if (in) in->reset();
  if (out) out->reset();
  if (fd < 0) return;
  int a = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int b = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  ::close(fd);
  if (a < 0 || b < 0) {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return;
  }
  if (in) {
    *in = std::make_unique<ReadStream>(a);
  } else {
    ::close(a);
  }
  if (out) {
    *out = std::make_unique<WriteStream>(b);
  } else {
    ::close(b);
  }
}

// ---- RunLoop ----

RunLoop::RunLoop() {
  mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  mEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mEpoll < 0 || mEventFd < 0) {
    zeph::log::writef(zeph::log::Level::Error, "RunLoop", "epoll or eventfd: %s",
                      std::strerror(errno));
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = mEventFd;
  ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mEventFd, &ev);
  mThread = std::thread([this] { run(); });
}

RunLoop::~RunLoop() {
  stop();
  if (mEventFd >= 0) ::close(mEventFd);
  if (mEpoll >= 0) ::close(mEpoll);
}

void RunLoop::wake() {
  uint64_t one = 1;
  // Wakes add up in the counter: three before the loop looks become one event. A full counter
  // rejects the write but is still readable, so the result can be ignored.
  ssize_t n = ::write(mEventFd, &one, sizeof(one));
  (void)n;
}

bool RunLoop::perform(std::function<void()> block) {
  if (!block) return false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Testing the flag and queueing under one lock keeps a block from being accepted after stop()
    // has set it.
    if (mStopping || mEpoll < 0) return false;
    mBlocks.push_back(std::move(block));
  }
  wake();
  return true;
}

bool RunLoop::syncPerform(const std::function<void()>& block) {
  if (!block) return false;
  // Waiting here on the loop thread would deadlock, so the block runs inline.
  if (onLoopThread()) {
    block();
    return true;
  }
  std::mutex doneMutex;
  std::condition_variable doneCond;
  bool done = false;
  bool ran = false;
  struct Finish {
    Finish(std::mutex& mm, std::condition_variable& cc, bool& dd) : m(mm), c(cc), d(dd) {}
    std::mutex& m;
    std::condition_variable& c;
    bool& d;
    ~Finish() {
      // Notifying under the lock keeps the waiter from returning and destroying these stack
      // objects while they are in use.
      std::lock_guard<std::mutex> lock(m);
      d = true;
      c.notify_all();
    }
  };
  // The wrapper signals completion even when the loop drops it unrun at stop.
  auto finish = std::make_shared<Finish>(doneMutex, doneCond, done);
  if (!perform([finish, &block, &ran] {
        block();
        ran = true;
      })) {
    return false;
  }
  // Leaves the queued wrapper as the last owner, so destroying it triggers Finish. Keeping this
  // reference would make the wait endless.
  finish.reset();
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCond.wait(lock, [&] { return done; });
  return ran;
}

void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  wake();
  // From inside a block the loop ends after it; the owner joins later.
  if (mThread.joinable() && !onLoopThread()) mThread.join();
}

void RunLoop::attach(Stream* stream) {
  if (stream->fd() < 0 || mStreams.count(stream->fd())) return;
  epoll_event ev{};
  // Unread input is reported repeatedly, but writability is edge-triggered, as an idle socket is
  // nearly always writable. A writer should therefore continue until write() returns 0, or no
  // further event may come.
  ev.events = stream->mReadable ? (EPOLLIN | EPOLLRDHUP) : (EPOLLOUT | EPOLLET);
  ev.data.fd = stream->fd();
  if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, stream->fd(), &ev) == 0) mStreams[stream->fd()] = stream;
}

void RunLoop::detach(Stream* stream) {
  auto it = mStreams.find(stream->fd());
  // The identity check protects another stream registered under the same descriptor number.
  if (it == mStreams.end() || it->second != stream) return;
  ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, stream->fd(), nullptr);
  mStreams.erase(it);
}

void RunLoop::run() {
  mThreadId.store(std::this_thread::get_id());
  std::vector<epoll_event> events(32);
  for (;;) {
    std::deque<std::function<void()>> blocks;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mStopping) break;
      // Swapping the queue out lets blocks call perform() without deadlocking on mMutex.
      blocks.swap(mBlocks);
    }
    for (auto& b : blocks) b();
    // Destroying the wrappers releases syncPerform() callers, so it must precede epoll_wait, which
    // can sleep indefinitely. A caller whose block is first of three waits for all three.
    blocks.clear();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mStopping) break;
      if (!mBlocks.empty()) continue;
    }
    int n = ::epoll_wait(mEpoll, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      zeph::log::writef(zeph::log::Level::Error, "RunLoop", "epoll_wait: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == mEventFd) {
        uint64_t count;
        // The first read resets the counter and the next fails with EAGAIN, ending the loop.
        while (::read(mEventFd, &count, sizeof(count)) > 0) {
        }
        continue;
      }
      // Looked up per event because an earlier handler in this batch may have detached the stream.
      auto it = mStreams.find(fd);
      if (it != mStreams.end()) it->second->dispatch(events[i].events);
    }
  }
  // Blocks still queued are dropped; their sync waiters are released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mBlocks);
  }
  dropped.clear();
  mThreadId.store(std::thread::id());
}

}  // namespace zrl
