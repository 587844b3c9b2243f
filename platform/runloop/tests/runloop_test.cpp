/*
 * Exercises the run loop through its public calls: blocks queued from another thread, then a
 * stream pair on one end of a Unix socket pair, with raw reads and writes on the other end. Stream
 * events go through a Recorder, whose mutex and condition variable hand the results to the test
 * thread. Waits for those results are bounded at ten seconds, so a missing event fails the test
 * instead of hanging it.
 */
#include "runloop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(RunLoop, PerformRunsInOrderOnTheLoopThreadAndSyncWaits) {
  zrl::RunLoop loop;
  std::vector<int> order;
  std::thread::id loopId;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(loop.perform([&order, i] { order.push_back(i); }));
  // The vector has no lock: the queued blocks append on the loop thread, and the test reads it
  // after this block has run behind all hundred of them.
  ASSERT_TRUE(loop.syncPerform([&] {
    loopId = std::this_thread::get_id();
    EXPECT_TRUE(loop.onLoopThread());
    // A sync perform from the loop thread runs at once instead of deadlocking.
    bool inner = false;
    loop.syncPerform([&] { inner = true; });
    EXPECT_TRUE(inner);
  }));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(loopId, std::this_thread::get_id());
  loop.stop();
  EXPECT_FALSE(loop.perform([] {}));
  EXPECT_FALSE(loop.syncPerform([] {}));
}

struct Recorder : zrl::StreamDelegate {
  std::mutex m;
  std::condition_variable c;
  std::vector<uint8_t> data;
  bool ended = false;
  int spaceEvents = 0;
  void handleEvent(zrl::Stream* s, zrl::StreamEvent e) override {
    std::lock_guard<std::mutex> lock(m);
    if (e == zrl::StreamEvent::kHasBytesAvailable) {
      auto* in = static_cast<zrl::ReadStream*>(s);
      uint8_t buf[1000];
      // Reads until nothing is left, so one event can deliver more than the 1000-byte buffer
      // holds.
      while (in->hasBytesAvailable()) {
        long n = in->read(buf, sizeof(buf));
        if (n <= 0) break;
        data.insert(data.end(), buf, buf + n);
      }
    } else if (e == zrl::StreamEvent::kEndEncountered) {
      ended = true;
    } else if (e == zrl::StreamEvent::kHasSpaceAvailable) {
      ++spaceEvents;
    }
    c.notify_all();
  }
};

TEST(RunLoop, StreamPairCarriesBytesBothWaysAndReportsTheEnd) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  zrl::RunLoop loop;
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  zrl::createStreamPairWithSocket(sv[0], &in, &out);
  ASSERT_TRUE(in && out);
  Recorder rec;
  in->setDelegate(&rec);
  out->setDelegate(&rec);
  in->scheduleInRunLoop(&loop);
  out->scheduleInRunLoop(&loop);
  in->open();
  out->open();

  // Peer to us.
  std::vector<uint8_t> sent(200000);
  // The pattern repeats every 256 bytes, so a lost 777-byte piece shifts what follows by 9 and the
  // comparison fails.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 13);
  std::thread peer([&] {
    size_t pos = 0;
    while (pos < sent.size()) {
      ssize_t n = ::write(sv[1], sent.data() + pos, std::min<size_t>(777, sent.size() - pos));
      ASSERT_GT(n, 0);
      pos += static_cast<size_t>(n);
    }
  });
  // Joining first relies on the loop thread draining the socket meanwhile, as a blocking write
  // waits while the socket buffer is full.
  peer.join();
  {
    std::unique_lock<std::mutex> lock(rec.m);
    ASSERT_TRUE(rec.c.wait_for(lock, std::chrono::seconds(10),
                               [&] { return rec.data.size() == sent.size(); }));
    EXPECT_EQ(rec.data, sent);
  }
  // Us to peer.
  const uint8_t msg[] = {1, 2, 3, 4, 5};
  long w = 0;
  loop.syncPerform([&] { w = out->write(msg, sizeof(msg)); });
  EXPECT_EQ(w, 5);
  uint8_t back[5] = {};
  ASSERT_EQ(::read(sv[1], back, 5), 5);
  EXPECT_EQ(0, memcmp(back, msg, 5));

  ::close(sv[1]);
  {
    std::unique_lock<std::mutex> lock(rec.m);
    EXPECT_TRUE(rec.c.wait_for(lock, std::chrono::seconds(10), [&] { return rec.ended; }));
  }
  // The streams hold an unowned pointer to rec, which is destroyed before them, so they are closed
  // while it still exists.
  in->close();
  out->close();
}

}  // namespace
