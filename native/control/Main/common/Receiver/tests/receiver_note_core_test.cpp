// The receiver's note thread: observer rules, note messages turned into the application's
// notes, caption existence, and a full queue or a stop while senders post.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "native/control/Main/common/Receiver/ReceiverNoteCore.h"

namespace {

using zeph::receiver::ReceiverNoteCore;

// What a note carried, copied on the receiver's thread.
struct Seen {
  uint32_t type;
  std::vector<uint32_t> fields;
};

class Recorder : public IHollisObserver {
 public:
  void notify(const IHollisNote* note) override {
    {
      std::unique_lock lock(gateMutex_);
      gateCv_.wait(lock, [&] { return open_; });
    }
    Seen s{note->getType(), {}};
    if (auto* n = dynamic_cast<const HollisInformation*>(note))
      s.fields = {n->type, n->level, n->mainCode, n->subCode, n->segment, n->valueCount()};
    if (auto* n = dynamic_cast<const HollisStreamMessage*>(note)) {
      s.fields = {n->message, n->level, n->value, n->segment, n->valueCount()};
      for (uint32_t i = 0; i < n->valueCount(); ++i) s.fields.push_back(n->values()[i]);
    }
    if (auto* n = dynamic_cast<const HollisSegmentChange*>(note))
      s.fields = {n->judged, n->current};
    if (auto* n = dynamic_cast<const HollisParentalLock*>(note)) s.fields = {n->locked};
    if (auto* n = dynamic_cast<const HollisSearch*>(note))
      s.fields = {n->state, n->channel, n->nextChannel, n->found, n->oneSegmentOnly};
    if (auto* n = dynamic_cast<const HollisComponentCount*>(note))
      s.fields = {n->component, n->segment};
    if (auto* n = dynamic_cast<const HollisTOT*>(note)) s.fields = {n->seconds};
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  // Waits for the receiver-message note that ends a batch, and takes what came before it.
  std::vector<Seen> drain(ReceiverNoteCore& core) {
    note_msg_t end;
    end.kind = 23;
    EXPECT_EQ(core.post(&end), 0u);
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !seen_.empty() && seen_.back().type == 18; });
    std::vector<Seen> out(seen_.begin(), seen_.end() - 1);
    seen_.clear();
    return out;
  }
  void setGate(bool open) {
    std::lock_guard lock(gateMutex_);
    open_ = open;
    gateCv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::mutex gateMutex_;
  std::condition_variable gateCv_;
  bool open_ = true;
};

class Core : public ReceiverNoteCore {
 public:
  using ReceiverNoteCore::ReceiverNoteCore;
  std::atomic<int> tuningEnded{0};

 protected:
  void onTuningEnded() override { ++tuningEnded; }
};

note_msg_t msg(uint32_t kind, uint32_t type, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
               uint32_t p4 = 0) {
  note_msg_t m;
  m.kind = kind;
  m.type = type;
  m.param1 = p1;
  m.param2 = p2;
  m.param3 = p3;
  m.param4 = p4;
  return m;
}

TEST(ReceiverNoteCore, ObserverRules) {
  Core core(1);
  Recorder a, b;
  EXPECT_EQ(core.addObserver(nullptr), 0x80000001u);
  EXPECT_EQ(core.addObserver(&a), 0u);
  EXPECT_EQ(core.addObserver(&b), 0x80000002u);
  EXPECT_EQ(core.removeObserver(&b), 0x80000001u);
  EXPECT_EQ(core.removeObserver(nullptr), 0x80000001u);
  EXPECT_EQ(core.removeObserver(&a), 0u);
  EXPECT_EQ(core.addObserver(&b), 0u);
}

TEST(ReceiverNoteCore, MessagesBecomeNotes) {
  Core core(1);
  Recorder rec;
  ASSERT_EQ(core.startNotes(), 0u);
  ASSERT_EQ(core.addObserver(&rec), 0u);
  ASSERT_EQ(core.property().setAge(10), 0u);

  struct Case {
    note_msg_t in;
    std::vector<Seen> out;
  } cases[] = {
      {msg(1, 101, 0xC0010002, 7), {{0, {1, 1, 0xC0010002, 7, 1, 0}}}},
      {msg(1, 100, 3, 4), {{0, {1, 0, 3, 4, 1, 0}}}},
      {msg(1, 5, 3, 4), {}},
      {msg(38, 0, 1, 4), {{31, {13, 10}}}},
      {msg(38, 0, 5, 1), {}},
      {msg(5, 0, 8), {{4, {1}}}},  // age 10 < 8 + 3
      {msg(5, 0, 7), {{4, {0}}}},  // age 10 = 7 + 3
      {msg(5, 0, 0), {{4, {0}}}},  // no rating
      {msg(21, 101, 5, 9), {{17, {5, 1, 9, 1, 0}}}},
      {msg(21, 100, 11, 0), {}},  // first audio frame: consumed
      {msg(21, 7, 7, 0), {}},     // wrong type
      {msg(42, 3, 27, 0, 1, 1), {{34, {2, 27, 0, 1, 1}}}},
      {msg(37, 0, 0xF0000000), {{32, {0xF0000000}}}},
      {msg(44, 0), {}},
      {msg(22, 0), {}},
  };
  for (Case& c : cases) {
    ASSERT_EQ(core.post(&c.in), 0u);
    std::vector<Seen> got = rec.drain(core);
    ASSERT_EQ(got.size(), c.out.size()) << "kind " << c.in.kind << " type " << c.in.type;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.out[i].type) << "kind " << c.in.kind;
      EXPECT_EQ(got[i].fields, c.out[i].fields) << "kind " << c.in.kind;
    }
  }
  EXPECT_EQ(core.tuningEnded, 1);

  // Values of a stream message and a tuner error are the note's own copies.
  note_msg_t region = msg(21, 100, 1, 0, 2);
  region.data = new uint32_t[2]{640, 480};
  note_msg_t tuner = msg(20, 0, 1);
  tuner.data = new uint32_t[1]{0xE1};
  core.post(&region);
  core.post(&tuner);
  std::vector<Seen> got = rec.drain(core);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields, (std::vector<uint32_t>{1, 0, 0, 1, 2, 640, 480}));
  EXPECT_EQ(got[1].fields, (std::vector<uint32_t>{3, 0, 0, 0, 1, 1}));
  core.removeObserver(&rec);
  core.stopNotes();
}

TEST(ReceiverNoteCore, CaptionExistenceNeedsComponentAndStream) {
  Core core(0);
  Recorder rec;
  ASSERT_EQ(core.startNotes(), 0u);
  ASSERT_EQ(core.addObserver(&rec), 0u);
  auto stream = [](uint32_t captionType, uint32_t value) {
    note_msg_t m = msg(21, 100, 14, captionType, 1);
    m.data = new uint32_t[1]{value};
    return m;
  };
  struct Step {
    note_msg_t in;
    std::vector<Seen> out;
  } steps[] = {
      {msg(3, 13, 1), {{19, {2, 0}}}},              // component only: no change yet
      {stream(0, 1), {{17, {14, 0, 0, 0, 1, 1}}}},  // both: captions exist
      {stream(2, 1), {}},                           // same again: no message
      {stream(1, 1), {}},                           // superimpose stream only
      {msg(3, 14, 1), {{17, {14, 0, 1, 0, 1, 1}}, {19, {2, 0}}}},
      {msg(3, 13, 0), {{17, {14, 0, 0, 0, 1, 0}}, {19, {2, 0}}}},
  };
  for (Step& s : steps) {
    core.post(&s.in);
    std::vector<Seen> got = rec.drain(core);
    ASSERT_EQ(got.size(), s.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, s.out[i].type);
      EXPECT_EQ(got[i].fields, s.out[i].fields);
    }
  }
  core.removeObserver(&rec);
}

// A blocked observer fills the queue: senders are never held, the extra messages are dropped
// with their data, and stopping with messages left frees theirs (the sanitizer build finds
// leaks).
TEST(ReceiverNoteCore, FullQueueAndStopWhileSendersPost) {
  Core core(1);
  Recorder rec;
  ASSERT_EQ(core.startNotes(), 0u);
  ASSERT_EQ(core.addObserver(&rec), 0u);
  rec.setGate(false);
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        note_msg_t m = msg(21, 100, 2, 0, 1);
        m.data = new uint32_t[1]{1};
        core.notify(&m);
      }
    });
  for (std::thread& t : senders) t.join();  // returns although the observer is blocked
  EXPECT_GE(core.droppedNotes(), 400u - 121u);
  std::thread stopper([&] { core.stopNotes(); });
  rec.setGate(true);
  stopper.join();
  note_msg_t late = msg(21, 100, 2, 0, 1);
  late.data = new uint32_t[1]{1};
  EXPECT_EQ(core.post(&late), 0x80000004u);
  EXPECT_EQ(core.post(nullptr), 0x80000001u);
  core.removeObserver(&rec);
}

// A waiting post made on the note thread itself (from the application's observer) with the
// queue full: only that thread makes room, so the post does not wait and the note is dropped.
TEST(ReceiverNoteCore, AWaitingPostOnTheNoteThreadDoesNotWaitForItself) {
  Core core(1);
  struct Poster : IHollisObserver {
    Core* core;
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false, full = false, done = false;
    uint32_t result = 0;
    void notify(const IHollisNote*) override {
      std::unique_lock lock(mutex);
      if (holding) return;
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return full; });
      lock.unlock();
      note_msg_t m = msg(23, 0, 0, 0, 0);
      const uint32_t r = core->postWaiting(&m);
      lock.lock();
      result = r;
      done = true;
      cv.notify_all();
    }
  } poster;
  poster.core = &core;
  ASSERT_EQ(core.startNotes(), 0u);
  ASSERT_EQ(core.addObserver(&poster), 0u);
  note_msg_t first = msg(23, 0, 0, 0, 0);
  ASSERT_EQ(core.post(&first), 0u);
  std::unique_lock lock(poster.mutex);
  poster.cv.wait(lock, [&] { return poster.holding; });
  note_msg_t m = msg(23, 0, 0, 0, 0);
  while (core.post(&m) == 0) {
  }
  poster.full = true;
  poster.cv.notify_all();
  const bool returned =
      poster.cv.wait_for(lock, std::chrono::seconds(10), [&] { return poster.done; });
  lock.unlock();
  if (!returned) core.stopNotes();  // ends the wait, so that the test can end
  EXPECT_TRUE(returned);
  EXPECT_EQ(poster.result, 0x80000000u);
  core.stopNotes();
  core.removeObserver(&poster);
}

}  // namespace
