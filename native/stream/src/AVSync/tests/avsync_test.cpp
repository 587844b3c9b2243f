#include "native/stream/src/AVSync/AVSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/stream/src/MediaSample/MediaSample.h"
#include "platform/sync/clock.h"

namespace {

using namespace avsync_result;
using namespace std::chrono_literals;
using zeph::sync::TestClock;

constexpr long long kRange = 0x25800000000LL;  // 2^33 x 300 ticks
constexpr long long kTicksPerUs = 27;

// A renderer that reports a fixed latency and the time of its last rendered block.
class FakeRenderer : public AudioRenderer {
 public:
  std::atomic<uint32_t> latency_ms{0};
  std::atomic<int64_t> last_time{-1};

  uint32_t Render(IMediaSample*) override { return 0; }
  uint32_t StartRendering() override { return 0; }
  uint32_t StopRendering() override { return 0; }
  uint32_t SetMute(MuteMode) override { return 0; }
  uint32_t GetMute(MuteMode*) override { return 0; }
  uint32_t SetVolume(int, int) override { return 0; }
  uint32_t GetVolume(int*, int*) override { return 0; }
  uint32_t GetLatency(uint32_t* ms) override {
    *ms = latency_ms;
    return 0;
  }
  uint32_t SetPlayRate(uint32_t) override { return 0; }
  uint32_t ChangeAudioSource(AudioSourceType) override { return 0; }
  bool IsAudioSourceChangeSupported() override { return false; }
  uint32_t GetSyncInfoAudioRendering(uint64_t* ticks, int64_t* time) override {
    *ticks = 0;
    *time = last_time;
    return 0;
  }
  uint32_t initInternal() override { return 0; }
  uint32_t terminateInternal() override { return 0; }
};

// A decoder that records the skip-level changes it is told.
class FakeDecoder : public VideoDecoder {
 public:
  std::mutex mutex;
  std::vector<bool> changes;

  uint32_t Decode(IMediaSample*, bool) override { return 0; }
  uint32_t CancelDecode() override { return 0; }
  uint32_t RestartDecode() override { return 0; }
  uint32_t SkipDecode() override { return 0; }
  uint32_t ResetDecode() override { return 0; }
  uint32_t IncrementSurfaceRefCount(void*) override { return 0; }
  uint32_t DecrementSurfaceRefCount(void*) override { return 0; }
  void ChangeDecodeSkipLevel(bool raise) override {
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back(raise);
  }
  std::vector<bool> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
  }
};

struct Sample {
  IMediaSample* s = nullptr;
  Sample(long long time, bool discontinuity = false) {
    CreateMediaSample(&s, nullptr);
    s->SetSampleTime(time);
    s->SetDiscontinuity(discontinuity);
  }
  ~Sample() { s->Release(); }
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
  operator IMediaSample*() const { return s; }
};

// A synchroniser started as the AV player starts it, on a test clock, anchored at base_pcr
// with no clock delay.
struct Fixture {
  TestClock clock;
  zeph::sync::ClockOverride use{clock};
  AVSyncKorvel sync;
  FakeRenderer renderer;
  FakeDecoder decoder;
  long long base_pcr = 1000000000LL;

  Fixture() {
    AVSyncInitInfo info;
    sync.Init(&info);
    sync.SetVideoDecoder(&decoder);
    for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
      sync.Restart(t);
  }
  void anchor(long long pcr) {
    base_pcr = pcr;
    EXPECT_EQ(sync.SetPcr(Sample(pcr)), kOk);
  }
  // The PCR time of the clock's position now (in 27 MHz ticks), plus us microseconds.
  long long at(long long us) const { return base_pcr + us * kTicksPerUs; }
  uint32_t inThreadUntil(std::function<uint32_t()> call, std::chrono::microseconds due) {
    auto done = std::async(std::launch::async, std::move(call));
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.waiters() == 0) {
      if (done.wait_for(1ms) == std::future_status::ready) {
        ADD_FAILURE() << "ended without waiting";
        return done.get();
      }
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "never waited on the clock";
        return release(done);
      }
    }
    clock.advance(due - 1us);
    EXPECT_EQ(done.wait_for(30ms), std::future_status::timeout) << "ended before it was due";
    clock.advance(1us);
    if (done.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting after its due time";
      return release(done);
    }
    return done.get();
  }
  // Ends a call that is stuck, so that a failing case fails instead of hanging: cancels every
  // wait of the synchroniser and runs the clock an hour on.
  uint32_t release(std::future<uint32_t>& done) {
    for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
      sync.Cancel(t);
    clock.advance(std::chrono::hours(1));
    return done.get();
  }
};

struct Case {
  const char* name;
  std::function<void(Fixture&)> run;
};

const Case kCases[] = {
    {"pcr wrap advances by the wrapped difference",
     [](Fixture& f) {
       EXPECT_EQ(AVSync::CalcWraparoundDiff(1000, kRange - 1000), 2000);
       EXPECT_EQ(AVSync::CalcWraparoundDiff(kRange - 1000, 1000), -2000);
       f.anchor(kRange - 1000);
       // (2,000 + 13) / 27 = 74 microseconds.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(1000)); }, 74us), kOk);
     }},
    {"play rate 15 runs at 1.4992679",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(f.at(1000000))); }, 1s), kOk);
       EXPECT_EQ(f.sync.SetPlayRate(15), kOk);
       // 1 s / 1.4992679 = 666,992.3 us; 1 s / 1.5 would be 666,667.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(f.at(2000000))); }, 666992us),
                 kOk);
       EXPECT_EQ(f.sync.SetPlayRate(0), kBadArgument);
       EXPECT_EQ(f.sync.SetPlayRate(101), kBadArgument);
     }},
    {"audio 99 ms late plays, 100 ms late is refused",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(1s);
       EXPECT_EQ(f.sync.SyncForAudio(Sample(f.at(1000000 - 99000))), kOk);
       EXPECT_EQ(f.sync.SyncForAudio(Sample(f.at(1000000 - 100000))), kLate);
       EXPECT_EQ(f.sync.SyncForAudio(Sample(f.at(1000000 + 6000000))), kTooFarAhead);
       f.sync.Cancel(kAVSyncTypeAudio);
       EXPECT_EQ(f.sync.SyncForAudio(Sample(f.at(1000000))), kWrongState);
     }},
    {"audio is sent ahead by the output latency and the audio delay",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.renderer.latency_ms = 40;
       f.sync.SetDelay(kAVSyncTypeAudio, -10);  // lead 50 ms
       f.anchor(f.base_pcr);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForAudio(Sample(f.at(80000))); }, 30ms),
                 kOk);
     }},
    {"ten late pictures raise the skip level once, one in time lowers it",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.anchor(f.base_pcr);
       f.clock.advance(1s);
       f.renderer.last_time = f.at(1000000);  // sound on time: no lag
       for (int i = 0; i < 10; ++i)
         EXPECT_EQ(f.sync.SyncForVideo(Sample(f.at(500000 + i * 33000))), kLate);
       EXPECT_EQ(f.decoder.seen(), std::vector<bool>{true});
       EXPECT_EQ(f.sync.SyncForVideo(Sample(f.at(1000500))), kOk);
       EXPECT_EQ(f.decoder.seen(), (std::vector<bool>{true, false}));
     }},
    {"pictures follow the lag of the audio output",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.anchor(f.base_pcr);
       f.clock.advance(1s);
       f.renderer.last_time = f.at(1000000 - 200000);  // sound 200 ms behind the clock
       // Due at 1.1 s on the clock, shown 200 ms later less the 1 ms lead.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForVideo(Sample(f.at(1100000))); }, 299ms),
                 kOk);
     }},
    {"pictures follow sound heard ahead of the clock, but not a jump of its time stamps",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.anchor(f.base_pcr);
       f.clock.advance(1s);
       f.renderer.last_time = f.at(1000000 + 20000);  // sound 20 ms ahead of the clock
       // Due at 1.1 s on the clock, shown 20 ms earlier less the 1 ms lead.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForVideo(Sample(f.at(1100000))); }, 79ms),
                 kOk);
       // Sound 5 s ahead (its time stamps jumped) counts as no lag in the average of the last
       // ten: 18 ms ahead. The clock is at 1.079 s; due at 1.2 s, shown at 1.181 s.
       f.renderer.last_time = f.at(1100000 + 5000000);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForVideo(Sample(f.at(1200000))); }, 102ms),
                 kOk);
     }},
    {"sound whose time stamps went back waits for the clock to start afresh, for a while",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(10s);
       // 10 s late: the broadcast's clock went back, its PCR has yet to be taken.
       auto done =
           std::async(std::launch::async, [&] { return f.sync.SyncForAudio(Sample(f.at(20000))); });
       f.clock.awaitWaiters(1);
       EXPECT_EQ(done.wait_for(30ms), std::future_status::timeout);
       EXPECT_EQ(f.sync.SetPcr(Sample(f.base_pcr)), kOk);  // 10 s late: a new anchor at once
       // Due 20 ms after the new anchor.
       EXPECT_EQ(f.inThreadUntil([&] { return done.get(); }, 20ms), kOk);
       // Without a new anchor within the clock delay and a second, it is late after all.
       f.clock.advance(9s);
       auto late =
           std::async(std::launch::async, [&] { return f.sync.SyncForAudio(Sample(f.base_pcr)); });
       f.clock.awaitWaiters(1);
       f.clock.advance(1s);
       EXPECT_EQ(late.get(), kLate);
     }},
    {"sound and pictures decoded before the clock's first pcr wait for it, a second at most",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.renderer.last_time = f.at(0);  // the sound has started
       for (AVSyncType type : {kAVSyncTypeAudio, kAVSyncTypeVideo}) {
         SCOPED_TRACE(type == kAVSyncTypeAudio ? "sound" : "picture");
         auto sync = [&f, type](long long time) {
           return std::async(std::launch::async, [&f, type, time] {
             const Sample s(time);
             return type == kAVSyncTypeAudio ? f.sync.SyncForAudio(s) : f.sync.SyncForVideo(s);
           });
         };
         // The clock starts again (a seek); its PCR comes 300 ms after the sample, due at the
         // PCR's time (the clock's thread ran late): the sample then goes on.
         f.sync.Cancel(kAVSyncTypeClock);
         f.sync.Restart(kAVSyncTypeClock);
         auto early = sync(f.at(0));
         if (early.wait_for(300ms) == std::future_status::ready) {
           ADD_FAILURE() << "dropped before the clock's first PCR: " << early.get();
           continue;
         }
         f.clock.awaitWaiters(1);
         f.anchor(f.base_pcr);
         ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
         EXPECT_EQ(early.get(), kOk);
         // No PCR within a second (a stream without one): dropped, and the next at once,
         // until the clock starts again.
         f.sync.Cancel(kAVSyncTypeClock);
         f.sync.Restart(kAVSyncTypeClock);
         auto none = sync(f.at(0));
         f.clock.awaitWaiters(1);
         f.clock.advance(1s - 1us);
         EXPECT_EQ(none.wait_for(30ms), std::future_status::timeout);
         f.clock.advance(1us);
         EXPECT_EQ(none.get(), kWrongState);
         auto next = sync(f.at(0));
         if (next.wait_for(10s) == std::future_status::ready) {
           EXPECT_EQ(next.get(), kWrongState);
         } else {
           ADD_FAILURE() << "waited again";
           f.release(next);
         }
         // A stop of the type or of the clock ends the wait.
         for (AVSyncType stop : {type, kAVSyncTypeClock}) {
           f.sync.Cancel(kAVSyncTypeClock);
           f.sync.Restart(kAVSyncTypeClock);
           f.sync.Restart(type);
           auto waiting = sync(f.at(0));
           f.clock.awaitWaiters(1);
           f.sync.Cancel(stop);
           ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
           EXPECT_EQ(waiting.get(), stop == type ? kCancelled : kWrongState);
         }
         f.sync.Restart(type);
       }
     }},
    {"sound simply late by seconds waits once, then is late at once until the clock moves",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(10s);
       auto first =
           std::async(std::launch::async, [&] { return f.sync.SyncForAudio(Sample(f.at(20000))); });
       f.clock.awaitWaiters(1);
       f.clock.advance(1s);
       EXPECT_EQ(first.get(), kLate);
       // The test clock stands still: a sample that waited again would never end.
       auto next =
           std::async(std::launch::async, [&] { return f.sync.SyncForAudio(Sample(f.at(40000))); });
       if (next.wait_for(10s) == std::future_status::ready) {
         EXPECT_EQ(next.get(), kLate);
       } else {
         ADD_FAILURE() << "waited again";
         f.release(next);
       }
       // Once the clock has moved, a sample that late waits for it again.
       EXPECT_EQ(f.sync.SetPcr(Sample(f.base_pcr)), kOk);
       f.clock.advance(5s);
       auto again =
           std::async(std::launch::async, [&] { return f.sync.SyncForAudio(Sample(f.at(60000))); });
       f.clock.awaitWaiters(1);
       f.clock.advance(1s);
       EXPECT_EQ(again.get(), kLate);
     }},
    {"no picture before the sound, unless 2 s of clock pass without it",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(1s);
       EXPECT_EQ(f.sync.SyncForVideo(Sample(f.at(1000500))), kWrongState);
       f.clock.advance(1s);
       EXPECT_EQ(f.sync.SyncForVideo(Sample(f.at(2000500))), kOk);
       EXPECT_EQ(f.sync.SyncForVideo(Sample(f.at(1000000))), kLate);
     }},
    {"a pcr 3 s ahead re-anchors 500 ms / rate later",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       const long long ahead = f.at(3000000);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(ahead)); }, 500ms), kOk);
       long long pcr = 0;
       EXPECT_EQ(f.sync.GetPcr(&pcr), kOk);
       EXPECT_EQ(pcr, ahead / 300);
     }},
    {"a pcr 5 s late re-anchors at once",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(10s);
       EXPECT_EQ(f.sync.SetPcr(Sample(f.at(5000000))), kOk);
       long long pcr = 0;
       EXPECT_EQ(f.sync.GetPcr(&pcr), kOk);
       EXPECT_EQ(pcr, f.at(5000000) / 300);
     }},
    {"after the clock goes back (a looped stream) samples of both timelines are due on time",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(7s);
       const long long back = f.at(1000000);  // 6 s before the clock
       EXPECT_EQ(f.sync.SetPcr(Sample(back)), kOk);
       // Still queued from before the jump: due 100 ms after the old clock's now.
       EXPECT_EQ(
           f.inThreadUntil([&] { return f.sync.SyncForSubtitle(Sample(f.at(7100000))); }, 100ms),
           kOk);
       // From after it: due on the new clock.
       EXPECT_EQ(
           f.inThreadUntil(
               [&] { return f.sync.SyncForSubtitle(Sample(back + 300000 * kTicksPerUs)); }, 200ms),
           kOk);
     }},
    {"a pcr marked discontinuous off the clock (a splice or a loop) starts it afresh at once",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(7s);
       // The clock goes back 6 s: no wait, and the clock runs from the new PCR.
       const long long back = f.at(1000000);
       EXPECT_EQ(f.sync.SetPcr(Sample(back, true)), kOk);
       long long pcr = 0;
       EXPECT_EQ(f.sync.GetPcr(&pcr), kOk);
       EXPECT_EQ(pcr, back / 300);
       // Sound still queued from before the jump is due on the old clock, sound after it on
       // the new one.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForAudio(Sample(f.at(7100000))); }, 100ms),
                 kOk);
       EXPECT_EQ(
           f.inThreadUntil([&] { return f.sync.SyncForAudio(Sample(back + 300000 * kTicksPerUs)); },
                           200ms),
           kOk);
       // Forward by 4 s: the same.
       const long long ahead = back + 4300000 * kTicksPerUs;
       EXPECT_EQ(f.sync.SetPcr(Sample(ahead, true)), kOk);
       EXPECT_EQ(f.sync.GetPcr(&pcr), kOk);
       EXPECT_EQ(pcr, ahead / 300);
     }},
    {"a pcr marked discontinuous on the running clock is taken as any other",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(f.at(100000), true)); }, 100ms),
                 kOk);
       f.clock.advance(1s);
       // 100 ms late: the clock keeps its base.
       EXPECT_EQ(f.sync.SetPcr(Sample(f.at(1000000), true)), kOk);
       long long pcr = 0;
       EXPECT_EQ(f.sync.GetPcr(&pcr), kOk);
       EXPECT_EQ(pcr, f.at(1100000) / 300);
     }},
    {"a pcr late by less than 3 s keeps the base ten times, then re-anchors",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       f.clock.advance(10s);
       for (int i = 0; i < 10; ++i) EXPECT_EQ(f.sync.SetPcr(Sample(f.at(9900000))), kOk);
       long long pcr = 0;
       f.sync.GetPcr(&pcr);
       EXPECT_EQ(pcr, f.at(10000000) / 300);  // clock unchanged
       // The eleventh, 100 ms late, makes a new anchor 500 ms ahead.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(f.at(9900000))); }, 500ms), kOk);
       f.sync.GetPcr(&pcr);
       EXPECT_EQ(pcr, f.at(9900000) / 300);
     }},
    {"delays: GetDelay(3) is refused though SetDelay(3) sets the audio delay",
     [](Fixture& f) {
       long long ms = 0;
       EXPECT_EQ(f.sync.SetDelay(static_cast<AVSyncType>(3), 40), kOk);
       EXPECT_EQ(f.sync.GetDelay(static_cast<AVSyncType>(3), &ms), kBadArgument);
       EXPECT_EQ(f.sync.GetDelay(kAVSyncTypeAudio, &ms), kOk);
       EXPECT_EQ(ms, 40);
       EXPECT_EQ(f.sync.SetDelay(static_cast<AVSyncType>(16), 1), kBadArgument);
       EXPECT_EQ(f.sync.GetDelay(kAVSyncTypeClock, nullptr), kBadArgument);
       EXPECT_EQ(f.sync.SetPCRPassThrough(true), kNotSupported);
     }},
    {"a wait of 0.5 ms",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForSubtitle(Sample(f.at(500))); }, 500us),
                 kOk);
     }},
    {"a wait of 20 ms leaves the clock free for its last 5 ms",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       auto done = std::async(std::launch::async,
                              [&] { return f.sync.SyncForSubtitle(Sample(f.at(20000))); });
       f.clock.awaitWaiters(1);
       f.clock.advance(15ms);
       std::this_thread::sleep_for(50ms);  // into the final sleep
       EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
       // Another thread computes a due time meanwhile.
       auto other = std::async(std::launch::async,
                               [&] { return f.sync.SyncForSubtitle(Sample(f.at(15000 - 1000))); });
       EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
       EXPECT_EQ(other.get(), kLate);
       f.clock.advance(5ms);
       EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
       EXPECT_EQ(done.get(), kOk);
     }},
    {"cancel ends every wait and drops the anchor; restart anchors with the clock delay",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       auto sub = std::async(std::launch::async,
                             [&] { return f.sync.SyncForSubtitle(Sample(f.at(30000000))); });
       auto pcr =
           std::async(std::launch::async, [&] { return f.sync.SetPcr(Sample(f.at(1000000))); });
       f.clock.awaitWaiters(2);
       EXPECT_EQ(f.sync.Cancel(kAVSyncTypeClock), kOk);
       EXPECT_EQ(sub.get(), kCancelled);
       EXPECT_EQ(pcr.get(), kCancelled);
       long long now = 0;
       EXPECT_EQ(f.sync.GetPcr(&now), kWrongState);
       EXPECT_EQ(f.sync.SyncForSubtitle(Sample(f.at(0))), kWrongState);
       f.sync.Restart(kAVSyncTypeClock);
       f.sync.SetDelay(kAVSyncTypeClock, 500);
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SetPcr(Sample(f.at(2000000))); }, 500ms), kOk);
       EXPECT_EQ(f.sync.GetPcr(&now), kOk);
       EXPECT_EQ(now, f.at(2000000) / 300);
     }},
    {"cancelling a type ends its running waits only, also when restarted at once",
     [](Fixture& f) {
       f.sync.SetAudioRenderer(&f.renderer);
       f.anchor(f.base_pcr);
       f.renderer.last_time = f.at(0);  // the sound has started
       // Each waits for a time a few seconds ahead (a caption read well before it is due).
       auto wait = [&](AVSyncType type) {
         return std::async(std::launch::async, [&f, type] {
           const Sample s(f.at(4000000));
           return type == kAVSyncTypeAudio   ? f.sync.SyncForAudio(s)
                  : type == kAVSyncTypeVideo ? f.sync.SyncForVideo(s)
                                             : f.sync.SyncForSubtitle(s);
         });
       };
       auto audio = wait(kAVSyncTypeAudio);
       auto video = wait(kAVSyncTypeVideo);
       auto subtitle = wait(kAVSyncTypeSubtitle);
       f.clock.awaitWaiters(3);
       for (AVSyncType type : {kAVSyncTypeSubtitle, kAVSyncTypeVideo, kAVSyncTypeAudio}) {
         f.sync.Cancel(type);
         f.sync.Restart(type);
         auto& ended = type == kAVSyncTypeAudio   ? audio
                       : type == kAVSyncTypeVideo ? video
                                                  : subtitle;
         ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
         EXPECT_EQ(ended.get(), kCancelled);
       }
       // A wait begun after the cancel runs to its time.
       EXPECT_EQ(f.inThreadUntil([&] { return f.sync.SyncForSubtitle(Sample(f.at(1000000))); }, 1s),
                 kOk);
     }},
    {"a subtitle waiting while the anchoring wait ends late follows the clock as anchored",
     [](Fixture& f) {
       f.sync.SetDelay(kAVSyncTypeClock, 500);
       auto pcr = std::async(std::launch::async, [&] { return f.sync.SetPcr(Sample(f.at(0))); });
       f.clock.awaitWaiters(1);
       auto sub = std::async(std::launch::async,
                             [&] { return f.sync.SyncForSubtitle(Sample(f.at(1000000))); });
       f.clock.awaitWaiters(2);
       f.clock.advance(520ms);  // the anchoring wait wakes 20 ms late: the base is 20 ms later
       EXPECT_EQ(pcr.get(), kOk);
       f.clock.advance(980ms);  // when it was due on the clock before its base moved
       EXPECT_EQ(sub.wait_for(30ms), std::future_status::timeout) << "ended before it was due";
       f.clock.advance(20ms);
       EXPECT_EQ(sub.wait_for(10s), std::future_status::ready);
       EXPECT_EQ(sub.get(), kOk);
     }},
    {"a subtitle waiting when the rate changes is due at the new rate",
     [](Fixture& f) {
       f.anchor(f.base_pcr);
       auto sub = std::async(std::launch::async,
                             [&] { return f.sync.SyncForSubtitle(Sample(f.at(1000000))); });
       f.clock.awaitWaiters(1);
       f.clock.advance(200ms);
       EXPECT_EQ(f.sync.SetPlayRate(20), kOk);  // from the anchor on at twice the speed
       f.clock.advance(300ms - 1us);
       EXPECT_EQ(sub.wait_for(30ms), std::future_status::timeout) << "ended before it was due";
       f.clock.advance(1us);
       EXPECT_EQ(sub.wait_for(10s), std::future_status::ready);
       EXPECT_EQ(sub.get(), kOk);
     }},
};

TEST(AVSync, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.run(f);
  }
}

// Every thread of a running player at once on the real clock: PCRs, audio, pictures,
// subtitles and the controls.
TEST(AVSync, ThreadsRunTogether) {
  AVSyncKorvel sync;
  FakeRenderer renderer;
  FakeDecoder decoder;
  AVSyncInitInfo info;
  sync.Init(&info);
  sync.SetVideoDecoder(&decoder);
  for (AVSyncType t : {kAVSyncTypeClock, kAVSyncTypeAudio, kAVSyncTypeVideo, kAVSyncTypeSubtitle})
    sync.Restart(t);
  std::atomic<bool> stop{false};
  const long long start = 5000000000LL;
  auto feeder = [&](std::function<void(long long)> call, long long step_us) {
    return std::thread([&, call, step_us] {
      for (long long us = 0; !stop; us += step_us) call(start + us * kTicksPerUs);
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(feeder([&](long long t) { sync.SetPcr(Sample(t)); }, 20000));
  threads.push_back(feeder(
      [&](long long t) {
        if (sync.SyncForAudio(Sample(t)) == kOk) renderer.last_time = t;
      },
      21000));
  threads.push_back(feeder([&](long long t) { sync.SyncForVideo(Sample(t)); }, 16000));
  threads.push_back(feeder([&](long long t) { sync.SyncForSubtitle(Sample(t)); }, 50000));
  threads.push_back(std::thread([&] {
    for (int i = 0; !stop; ++i) {
      sync.SetAudioRenderer(i % 2 ? &renderer : nullptr);
      sync.SetPlayRate(i % 3 ? 10 : 15);
      long long pcr = 0;
      sync.GetPcr(&pcr);
      if (i % 5 == 0) {
        sync.Cancel(kAVSyncTypeClock);
        sync.Restart(kAVSyncTypeClock);
      }
      std::this_thread::sleep_for(7ms);
    }
  }));
  std::this_thread::sleep_for(400ms);
  stop = true;
  // A PCR may anchor the clock again after one cancel; cancel until every thread has ended.
  std::atomic<bool> joined{false};
  std::thread canceller([&] {
    while (!joined) {
      sync.Cancel(kAVSyncTypeClock);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& t : threads) t.join();
  joined = true;
  canceller.join();
  sync.SetAudioRenderer(nullptr);
}

}  // namespace
