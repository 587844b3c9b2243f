// The stream player on recorded full-segment streams: end of stream, seeking, fast forward and
// rewind, pause and play, the resume position.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "native/stream/src/StreamPlayer/tests/player_fixture.h"

namespace {

using namespace playertest;
using namespace std::chrono_literals;

constexpr uint32_t kAvOk = 0x00040000;

// The end of a few seconds of content may take far longer on a starved sanitizer build: the
// waits for it are generous.
TEST(StreamPlayer, RecordingPlaysToOneEndOfStreamAndForgetsTheResumePosition) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Playback p(3);
  ASSERT_TRUE(p.player);
  ASSERT_EQ(p.start(), 0x00060000u);
  Event end;
  ASSERT_TRUE(p.events.waitFor(kStreamEventEndOfStream, &end, 90s));
  EXPECT_EQ(end.value, -1);
  std::this_thread::sleep_for(500ms);  // any second report would come now
  EXPECT_EQ(p.events.count(kStreamEventEndOfStream), 1);
  EXPECT_EQ(p.events.count(kStreamEventFilePlayError), 0);
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
  int64_t stop = -1, resume = -1;
  EXPECT_EQ(p.player->GetStopStreamingPosition(&stop), kAvOk);
  EXPECT_EQ(stop, 0);  // played to the end: the next playback starts from the beginning
  EXPECT_EQ(p.player->GetResumePosition(&resume), 0x00020000u);
  EXPECT_EQ(resume, 0);
  // Stopping again touches nothing.
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
}

// A recording begun part-way through a GOP of a running broadcast: its first pictures fail to
// decode while the source has already read to its end, which must not pass for the end of the
// stream. Event 7 comes once, after the content has played.
TEST(StreamPlayer, RecordingFromMidGopEndsOnceAfterItsContent) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const double skipped : {0.3, 0.37}) {
    SCOPED_TRACE(skipped);
    Playback p(5, skipped);
    ASSERT_TRUE(p.player);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(p.start(), 0x00060000u);
    Event end;
    ASSERT_TRUE(p.events.waitFor(kStreamEventEndOfStream, &end, 90s));
    EXPECT_GE(end.at - begin, 1500ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p.events.count(kStreamEventEndOfStream), 1);
  }
}

// Where a seek asks the recorder to read from, by the content's duration and the position.
TEST(StreamPlayer, SeeksAreLimitedByTheDuration) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  struct Case {
    int seconds;
    int64_t first;  // a seek from the start before the one under test, or -1
    AVPlayerSeekReferencePosition reference;
    int64_t offset;
    uint32_t expected;
  };
  const Case cases[] = {
      {4, -1, kSeekFromStart, 3000, 0},         // content below 5,001 ms: offsets ignored
      {30, -1, kSeekFromStart, 60000, 25000},   // at most 5 s before the end
      {30, 4000, kSeekFromCurrent, -10000, 0},  // before the start: the start
      {30, -1, kSeekFromStart, 12000, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s, offset " << c.offset);
    Playback p(c.seconds);
    ASSERT_TRUE(p.player);
    ASSERT_EQ(p.start(), 0x00060000u);
    ASSERT_EQ(p.player->Pause(), kAvOk);
    if (c.first >= 0) {
      ASSERT_TRUE(IsStreamSuccess(p.player->Seek(kSeekFromStart, c.first)));
      int64_t at = 0;
      ASSERT_EQ(p.player->GetCurrentPosition(&at), 0x00020000u);
      EXPECT_NEAR(at, c.first, 1000);
    }
    ASSERT_TRUE(IsStreamSuccess(p.player->Seek(c.reference, c.offset)));
    EXPECT_NEAR(p.recorderPosition(), c.expected, 1000);
    // The picture shown for a paused seek is the player's own signal, never the receiver's.
    std::lock_guard<std::mutex> l(p.events.mutex);
    for (const Event& e : p.events.list)
      EXPECT_FALSE(e.type == kStreamEventFirstVideoFrame && e.value == 1);
  }
}

TEST(StreamPlayer, SetPlayRateOnlyWhilePausedAndTrickPlayOnlyOnRecordings) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Playback p(4);
  ASSERT_TRUE(p.player);
  ASSERT_EQ(p.start(), 0x00060000u);
  EXPECT_EQ(p.player->SetPlayRate(20), 0xC0040006u);
  int64_t last = 0;
  for (int i = 0; i < 10; ++i) {  // the position never goes back while playing
    int64_t at = 0;
    ASSERT_EQ(p.player->GetCurrentPosition(&at), 0x00020000u);
    EXPECT_GE(at, last);
    last = at;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(p.player->Pause(), kAvOk);
  EXPECT_TRUE(IsStreamSuccess(p.player->SetPlayRate(20)));
  EXPECT_TRUE(IsStreamSuccess(p.player->Play()));
  uint16_t pmt = 0;
  EXPECT_EQ(p.player->GetCurrentPMTPID(&pmt), 0xC0040002u);
  EXPECT_EQ(pmt, 0xFFFF);

  StreamPlayer* live = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(kStreamLayerModeFullseg, &live), 0x00010000u);
  EXPECT_EQ(live->Seek(kSeekFromStart, 0), 0xC0040006u);
  EXPECT_EQ(live->SetPlayRate(10), 0xC0040006u);
  int64_t at = 0;
  EXPECT_EQ(live->GetCurrentPosition(&at), 0xC0040006u);
  EXPECT_EQ(live->StopStreaming(true), 0x00020000u);  // not streaming: nothing to do
  live->Release();
}

// The resume position is where playback stopped.
TEST(StreamPlayer, StopStoresTheResumePosition) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Playback p(30);
  ASSERT_TRUE(p.player);
  ASSERT_EQ(p.start(), 0x00060000u);
  ASSERT_EQ(p.player->Pause(), kAvOk);
  ASSERT_TRUE(IsStreamSuccess(p.player->Seek(kSeekFromStart, 10000)));
  int64_t at = 0;
  ASSERT_EQ(p.player->GetCurrentPosition(&at), 0x00020000u);
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
  int64_t stop = -1, resume = -1;
  p.player->GetStopStreamingPosition(&stop);
  EXPECT_EQ(stop, at);
  EXPECT_NEAR(stop, 10000, 1000);
  uint32_t stored = 0;
  ASSERT_EQ(p.recorder->GetResumePosMsec(&stored), 0x00020000u);
  EXPECT_EQ(static_cast<int64_t>(stored), stop);
  EXPECT_EQ(p.player->GetResumePosition(&resume), 0x00020000u);
  EXPECT_EQ(resume, stop);
}

// Runs the call on a thread of its own; false when it has not answered within the limit (it is
// still awaited, so that the player outlives it).
bool answersWithin(std::chrono::seconds limit, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(limit) == std::future_status::ready;
}

// A recording is read far faster than it plays: the demultiplexed samples queue up, the
// captions (sent 16 s before they are due) wait for their time, every picture buffer of the
// MPEG-2 stage holds a decoded picture waiting for its time and the decoder waits for a buffer.
// Stopping, pausing, seeking, changing the sound source and ending a fast forward in that state
// answer promptly (before, a stop waited for the next caption's time), and a stop after each
// of them too. The limit is generous, as these are hang tests, not timing tests: a pause waits
// for the demultiplexer to finish its input, whose samples leave at the pace they are shown, and
// then up to 2 s more, and may answer that it did not finish (its result is not checked here).
TEST(StreamPlayer, ControlCallsAnswerPromptlyWhileARecordingIsReadAhead) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const KvRect view{0, 0, 1280, 720};
  struct Case {
    const char* name;
    std::function<void(StreamPlayer*)> call;
  };
  const Case cases[] = {
      {"stop", [](StreamPlayer* p) { EXPECT_EQ(p->StopStreaming(true), 0x00020000u); }},
      {"pause", [](StreamPlayer* p) { p->Pause(); }},
      {"seek", [](StreamPlayer* p) { p->Seek(kSeekFromStart, 20000); }},
      {"sound source",
       [](StreamPlayer* p) {
         EXPECT_TRUE(IsStreamSuccess(p->ChangeAudioSource(kAudioSourceFullseg)));
       }},
      {"fast forward, then stop",
       [](StreamPlayer* p) {
         EXPECT_TRUE(IsStreamSuccess(p->FastForward(2)));
         EXPECT_EQ(p->StopStreaming(true), 0x00020000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playback p(30, 0, 16.0);
    ASSERT_TRUE(p.player);
    p.player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0);
    ASSERT_EQ(p.start(), 0x00060000u);
    std::this_thread::sleep_for(1500ms);  // the source runs ahead of the pictures' times
    EXPECT_TRUE(answersWithin(10s, [&] { c.call(p.player); }));
    EXPECT_TRUE(answersWithin(10s, [&] { p.player->StopStreaming(true); }));
  }
}

// Fast forward and rewind step once per second of clock time, even while other threads keep
// the processor busy, and end with their own events.
TEST(StreamPlayer, FastForwardAndRewindEndWithTheirEventsOneStepPerSecond) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  std::atomic<bool> busy{true};
  std::vector<std::thread> burners;
  for (int i = 0; i < 3; ++i)
    burners.emplace_back([&] {
      volatile uint64_t n = 0;
      while (busy) n = n + 1;
    });
  struct Case {
    int64_t from;
    int32_t step;
    StreamLayerEvenType event;
    int64_t value;
    int steps;  // seeks before the end is reached
  };
  const Case cases[] = {
      {20000, 10, kStreamEventEndOfStream, 1, 1},
      {8000, -10, kStreamEventStartOfStream, -1, 1},
      {9000, -2, kStreamEventStartOfStream, -1, 2},  // 7,000, then 5,000 counts as the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Playback p(30);
    ASSERT_TRUE(p.player);
    ASSERT_EQ(p.start(), 0x00060000u);
    ASSERT_EQ(p.player->Pause(), kAvOk);
    ASSERT_TRUE(IsStreamSuccess(p.player->Seek(kSeekFromStart, c.from)));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(IsStreamSuccess(p.player->FastForward(c.step)));
    Event e;
    ASSERT_TRUE(p.events.waitFor(c.event, &e, 60s));
    EXPECT_EQ(e.value, c.value);
    EXPECT_GE(e.at - begin, std::chrono::milliseconds(1000 * (c.steps - 1) - 50));
    EXPECT_EQ(p.events.count(c.event), 1);
  }
  busy = false;
  for (auto& t : burners) t.join();
}

}  // namespace
