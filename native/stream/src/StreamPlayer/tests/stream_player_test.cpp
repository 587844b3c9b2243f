// The stream player on recorded full-segment streams: end of stream, seeking, fast forward and
// rewind, pause and play, the resume position.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/AudioDecoder/common/AudioDecoder.h"
#include "native/stream/src/StreamPlayer/tests/player_fixture.h"
#include "tools/testsupport/sanitizers.h"

namespace {

using namespace playertest;
using namespace std::chrono_literals;

constexpr uint32_t kAvOk = 0x00040000;
#if defined(ZEPH_THREAD_SANITIZER)
constexpr int kGopsLate = 6;
#else
constexpr int kGopsLate = 3;
#endif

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

// Six seconds of 720x480 MPEG-2 at 4 Mbit/s (a broadcast's rate, 3 MB) and AAC, on the PIDs of
// makeStream.
fs::path broadcastRateStream() {
  return zeph::test::cached("player_6s_4M.ts", [](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=720x480:rate=25",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              "6",
                              "-c:v",
                              "mpeg2video",
                              "-b:v",
                              "4M",
                              "-minrate",
                              "4M",
                              "-maxrate",
                              "4M",
                              "-bufsize",
                              "2M",
                              "-g",
                              "12",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "128k",
                              "-mpegts_service_id",
                              "0x0400",
                              "-f",
                              "mpegts",
                              out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// Streams chosen after the start, as an application chooses them from the PMT it reads in the
// recording: by then the recording was read ahead at disk speed (the broadcast-rate one in part,
// its clock with it; the small one whole). What is shown still begins with the recording's first
// GOP (ffprobe's first picture time), and the one end comes after the content. A recording whose
// streams are never chosen still ends.
TEST(StreamPlayer, StreamsChosenAfterTheStartPlayFromTheRecordingsStart) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const struct {
    fs::path stream;
    int seconds;
    std::chrono::milliseconds delay;
  } cases[] = {{broadcastRateStream(), 6, 100ms}, {makeStream(3), 3, 300ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream.filename().string());
    const auto probe =
        zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                         "stream=start_time", "-of", "csv=p=0", c.stream.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    const double first_picture = std::stod(probe.out);
    // Before the player: its decoder thread calls the observer until the player is gone.
    std::mutex mutex;
    long long first_shown = -1;
    Playback p(c.stream, c.seconds);
    ASSERT_TRUE(p.player);
    const KvRect view{0, 0, 720, 480};
    p.player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0);
    static_cast<AVPlayerImple*>(p.player->GetAVPlayer())
        ->SetPresentObserver([&](IMediaSample* sample, int64_t) {
          long long t = 0;
          sample->GetSampleTime(&t);
          std::lock_guard<std::mutex> l(mutex);
          if (first_shown < 0) first_shown = t;
        });
    ASSERT_EQ(p.player->StartStreaming(), 0x00060000u);
    std::this_thread::sleep_for(c.delay);
    const auto chosen = std::chrono::steady_clock::now();
    p.player->SetPcrPid(0x100);
    p.player->SetAudioPid(0x101);
    p.player->SetVideoPid(0x100);
    Event end;
    ASSERT_TRUE(p.events.waitFor(kStreamEventEndOfStream, &end, 90s));
    EXPECT_GE(end.at - chosen, std::chrono::seconds(c.seconds - 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(p.events.count(kStreamEventEndOfStream), 1);
    std::lock_guard<std::mutex> l(mutex);
    ASSERT_GE(first_shown, 0);
    // Within the first GOP (12 pictures at 25 a second), or the second or third on a machine too
    // slow for the first: its pictures come late to the clock and are dropped, and the decoder
    // then skips to the next I picture. The thread sanitizer's decoding on a loaded machine may
    // take a few more. Times in 27 MHz ticks.
    EXPECT_LT(first_shown / 27e6 - first_picture, kGopsLate * 0.48);
  }
  Playback p(makeStream(3), 3);
  ASSERT_TRUE(p.player);
  ASSERT_EQ(p.player->StartStreaming(), 0x00060000u);
  EXPECT_TRUE(p.events.waitFor(kStreamEventEndOfStream, nullptr, 90s));
}

// Twelve seconds of makeStream's service whose time stamps run the given seconds behind its PCR
// (ffmpeg's multiplexing delay; a broadcast's may be 1.4 s).
fs::path delayedStream(double delay) {
  const std::string d = std::to_string(delay);
  return zeph::test::cached("player_12s_delay_" + d + ".ts", [&](const fs::path& out) {
    auto r = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=160x120:rate=25",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=997:sample_rate=48000",
                              "-t",
                              "12",
                              "-c:v",
                              "mpeg2video",
                              "-b:v",
                              "150k",
                              "-g",
                              "12",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "48k",
                              "-muxdelay",
                              d,
                              "-muxpreload",
                              d,
                              "-mpegts_service_id",
                              "0x0400",
                              "-f",
                              "mpegts",
                              out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// The position names the picture shown (its time stamp less the recording's first, as ffprobe
// reads it), whether the clock runs close to the time stamps or 1.4 s ahead of them: after the
// start and after a seek while playing.
TEST(StreamPlayer, PositionIsThePictureShownWhateverTheClockLeads) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  for (const double delay : {0.1, 1.4}) {
    SCOPED_TRACE(delay);
    const fs::path stream = delayedStream(delay);
    const auto probe =
        zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                         "stream=start_time", "-of", "csv=p=0", stream.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    const double first_picture = std::stod(probe.out);
    // Before the player: its decoder thread calls the observer until the player is gone.
    std::mutex mutex;
    double shown = -1;
    Playback p(stream, 12);
    ASSERT_TRUE(p.player);
    const KvRect view{0, 0, 160, 120};
    p.player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0);
    static_cast<AVPlayerImple*>(p.player->GetAVPlayer())
        ->SetPresentObserver([&](IMediaSample* sample, int64_t) {
          long long t = 0;
          sample->GetSampleTime(&t);
          std::lock_guard<std::mutex> l(mutex);
          shown = t / 27e6 - first_picture;
        });
    ASSERT_EQ(p.start(), 0x00060000u);
    // Position and picture, read together a few times a second for a second.
    auto compare = [&](const char* when) {
      SCOPED_TRACE(when);
      for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(125ms);
        // The player's locks are never taken under the observer's (it runs under them): the
        // picture is read before and after the position, which counts when no new one came.
        auto current = [&] {
          std::lock_guard<std::mutex> l(mutex);
          return shown;
        };
        int64_t at = 0;
        double picture = current();
        for (int tries = 0; tries < 20; ++tries) {
          ASSERT_EQ(p.player->GetCurrentPosition(&at), 0x00020000u);
          const double after = current();
          if (after == picture) break;
          picture = after;
        }
        ASSERT_GE(picture, 0) << "no picture shown";
        // A picture is shown for 40 ms; the position is read between two.
        EXPECT_NEAR(at / 1000.0, picture, 0.25) << "read " << i;
      }
    };
    std::this_thread::sleep_for(1500ms);
    // A slow machine (a loaded one under the thread sanitizer) may take longer to the first.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> l(mutex);
        if (shown >= 0) break;
      }
      std::this_thread::sleep_for(100ms);
    }
    compare("after the start");
    ASSERT_TRUE(IsStreamSuccess(p.player->Seek(kSeekFromStart, 6000)));
    // The first picture of the new place is due once the clock has run the delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(int(delay * 1000) + 600));
    compare("after a seek");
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

// A place given once the playback has stopped is where it resumes, stored where the stop stored
// it (a seek from the playback's close, after its stop): from the start or from the place before,
// 0 before the start and at or past the end. Before any stop and while playing it is refused and
// nothing changes.
TEST(StreamPlayer, APlaceGivenAfterTheStopIsWhereItResumes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  constexpr uint32_t kNotAllowed = 0xC0040006;
  Playback p(30);
  ASSERT_TRUE(p.player);
  uint32_t stored = 0;
  ASSERT_EQ(p.recorder->GetResumePosMsec(&stored), 0x00020000u);
  EXPECT_EQ(p.player->SetResumePosition(kSeekFromStart, 5000), kNotAllowed) << "never played";
  ASSERT_EQ(p.start(), 0x00060000u);
  ASSERT_EQ(p.player->Pause(), kAvOk);
  ASSERT_TRUE(IsStreamSuccess(p.player->Seek(kSeekFromStart, 25000)));
  EXPECT_EQ(p.player->SetResumePosition(kSeekFromStart, 5000), kNotAllowed) << "playing";
  uint32_t unchanged = 0;
  ASSERT_EQ(p.recorder->GetResumePosMsec(&unchanged), 0x00020000u);
  EXPECT_EQ(unchanged, stored);
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
  int64_t stop = -1;
  p.player->GetStopStreamingPosition(&stop);
  ASSERT_GT(stop, 20000);
  int64_t length = 0;
  ASSERT_EQ(p.player->GetDuration(&length), 0x00020000u);
  ASSERT_NEAR(length, 30000, 500);

  struct Row {
    AVPlayerSeekReferencePosition reference;
    int64_t milliseconds;
    int64_t resume;  // -1: the stop's place less 3 s
  };
  const Row rows[] = {
      {kSeekFromCurrent, -3000, -1},
      {kSeekFromStart, 0, 0},
      {kSeekFromStart, 12000, 12000},
      {kSeekFromCurrent, 4500, 16500},
      {kSeekFromCurrent, -20000, 0},
      {kSeekFromStart, length, 0},
      {kSeekFromStart, length - 1, length - 1},
      {kSeekFromStart, INT64_MAX, 0},
      {kSeekFromStart, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.reference << " " << r.milliseconds);
    const int64_t expected = r.resume < 0 ? stop - 3000 : r.resume;
    EXPECT_EQ(p.player->SetResumePosition(r.reference, r.milliseconds), 0x00020000u);
    ASSERT_EQ(p.recorder->GetResumePosMsec(&stored), 0x00020000u);
    EXPECT_EQ(static_cast<int64_t>(stored), expected);
    int64_t resume = -1, at = -1;
    EXPECT_EQ(p.player->GetResumePosition(&resume), 0x00020000u);
    EXPECT_EQ(resume, expected);
    p.player->GetStopStreamingPosition(&at);
    EXPECT_EQ(at, expected);
  }
  // A second stop keeps the place given.
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
  ASSERT_EQ(p.recorder->GetResumePosMsec(&stored), 0x00020000u);
  EXPECT_EQ(stored, 0u);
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

// A live source over a file: its bytes at the stream's own rate (a broadcast's pace), or, once
// told it no longer streams (another player stopped it), the answer of a stopped source.
class FileSource : public IStreamSource {
 public:
  FileSource(std::vector<uint8_t> bytes, double seconds)
      : bytes_(std::move(bytes)), bytes_per_second_(double(bytes_.size()) / seconds) {}
  uint32_t QueryInterface(GUID const&, void**) override { return 0xC0020003; }
  uint32_t AddRef() override { return 2; }   // lives on the test's stack
  uint32_t Release() override { return 1; }  // and outlives the player
  uint32_t Init() override { return 0x00020000; }
  uint32_t Terminate() override { return 0x00020000; }
  uint32_t SetCallBack(StreamLayerEventCallback, void*) override { return 0x00020000; }
  uint32_t GetPacketType(TsPacketType* type) override {
    *type = kTsPacket188;
    return 0x00020000;
  }
  uint32_t GetStream(uint8_t* buffer, uint32_t size, uint32_t* length, void*) override {
    ++calls;
    *length = 0;
    if (!streaming) return 0xC0020008;
    const size_t n = std::min<size_t>(size / 188 * 188, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    if (sent_ == 0) start_ = std::chrono::steady_clock::now();
    sent_ += n;
    position_ = (position_ + n) % bytes_.size();
    std::this_thread::sleep_until(
        start_ + std::chrono::microseconds(int64_t(double(sent_) / bytes_per_second_ * 1e6)));
    *length = static_cast<uint32_t>(n);
    return 0x00020000;
  }
  uint32_t StartStreaming() override { return 0x00020000; }
  uint32_t StopStreaming() override { return 0x00020000; }
  uint32_t SetTunerOptionalObject(void*) override { return 0x00020000; }

  std::atomic<bool> streaming{true};
  std::atomic<uint64_t> calls{0};

 private:
  std::vector<uint8_t> bytes_;
  double bytes_per_second_;
  size_t position_ = 0;
  uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// A live player released while it streams, its demultiplexer still busy with a backlog (the
// source runs forty times faster than the broadcast): the demultiplexer's thread finishes the
// sample in hand and gives it back to an input pool the player has let go of, and the player's
// tear-down takes the demultiplexer's filter away only after that sample (AddressSanitizer finds
// a pool used after it was freed, ThreadSanitizer the filter taken from under the thread).
TEST(StreamPlayer, ALivePlayerReleasedWhileItStreamsTearsDownCleanly) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&device](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  const auto bytes = zeph::test::read_file(makeStream(20));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    FileSource source(bytes, 0.5);
    StreamPlayer* player = nullptr;
    ASSERT_EQ(StreamPlayer::CreateInstance(kStreamLayerModeFullseg, &player), 0x00010000u);
    player->SetStreamSource(&source);
    player->SetVideoPid(0x100);
    player->SetAudioPid(0x101);
    player->SetPcrPid(0x100);
    ASSERT_TRUE(IsStreamSuccess(player->StartStreaming()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 200 * round));
    EXPECT_EQ(player->Release(), 0u);
  }
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

// A live player whose source no longer streams asks it again now and then, not in a busy loop.
TEST(StreamPlayer, RunLoopWaitsOnASourceThatDoesNotStream) {
  FileSource source(std::vector<uint8_t>(188 * 100, 0), 1.0);
  source.streaming = false;
  StreamPlayer* player = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(kStreamLayerModeFullseg, &player), 0x00010000u);
  player->SetStreamSource(&source);
  ASSERT_TRUE(IsStreamSuccess(player->StartStreaming()));
  std::this_thread::sleep_for(500ms);
  const uint64_t calls = source.calls;
  EXPECT_EQ(player->StopStreaming(false), 0x00020000u);
  player->Release();
  EXPECT_GE(calls, 1u);
  EXPECT_LT(calls, 500u) << "asked " << calls << " times in half a second";
}

// A live player decodes only while it has a video surface or is audible: the first sound comes
// only after the decoders were activated, and again after each activation.
TEST(StreamPlayer, DecodersRunOnlyWithASurfaceOrSound) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&device](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  FileSource source(zeph::test::read_file(makeStream(20)), 20.0);
  Events events;
  StreamPlayer* player = nullptr;
  ASSERT_EQ(StreamPlayer::CreateInstance(kStreamLayerModeFullseg, &player), 0x00010000u);
  player->SetStreamSource(&source);
  player->SetCallBack(&Events::callback, &events);
  const KvRect view{0, 0, 1280, 720};
  auto sounds = [&] { return events.count(kStreamEventFirstAudioFrame); };
  auto waitSounds = [&](int n) {
    for (int i = 0; i < 3000 && sounds() < n; ++i) std::this_thread::sleep_for(10ms);
    return sounds();
  };
  EXPECT_TRUE(IsStreamSuccess(player->SetMute(true)));  // no surface, silent: no decoding
  ASSERT_TRUE(IsStreamSuccess(player->StartStreaming()));
  player->SetVideoPid(0x100);
  player->SetAudioPid(0x101);
  player->SetPcrPid(0x100);
  std::this_thread::sleep_for(2s);  // a second of sound has come by now
  EXPECT_EQ(sounds(), 0);
  EXPECT_TRUE(IsStreamSuccess(player->SetMute(false)));  // audible
  EXPECT_EQ(waitSounds(1), 1);
  EXPECT_TRUE(IsStreamSuccess(player->SetMute(true)));  // silent again, still no surface
  EXPECT_TRUE(IsStreamSuccess(
      player->SetVideoOutputPosition(reinterpret_cast<void*>(3), view, view, view, 0)));
  EXPECT_EQ(waitSounds(2), 2);  // a surface starts the decoders again
  player->SetVideoOutputPosition(nullptr, view, view, view, 0);
  std::this_thread::sleep_for(1s);
  const int stopped = sounds();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sounds(), stopped);
  EXPECT_EQ(player->StopStreaming(true), 0x00020000u);
  player->Release();
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

// A stop while a paused seek waits (without the player's lock) for its picture ends the seek:
// nothing of the stopped player runs afterwards (its sound decoder stays ended).
TEST(StreamPlayer, AStopDuringAPausedSeekLeavesNothingRunning) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Playback p(30);
  ASSERT_TRUE(p.player);
  const KvRect view{0, 0, 1280, 720};
  // A surface that draws nothing, and no video: the seek waits the whole 2 s for its picture.
  p.player->SetVideoOutputPosition(reinterpret_cast<void*>(3), view, view, view, 0);
  ASSERT_EQ(p.start(), 0x00060000u);
  p.player->SetVideoPid(0x1FF0);
  ASSERT_EQ(p.player->Pause(), kAvOk);
  uint32_t seek = 0;
  std::thread seeker([&] { seek = p.player->Seek(kSeekFromStart, 10000); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(p.player->StopStreaming(true), 0x00020000u);
  seeker.join();
  EXPECT_EQ(seek, 0xC0040006u);
  auto* av = static_cast<AVPlayerImple*>(p.player->GetAVPlayer());
  EXPECT_NE(av->SoundDecoder()->Decode(nullptr, false), audio_result::kBadArgument)
      << "the sound decoder was started again";
  EXPECT_FALSE(av->IsVideoDecoderActive());
}

// Captions sent 6 s before they are due, four a second: the ten caption samples the
// demultiplexer has are all waiting for their time, and it waits for one of them to be free.
// The pause of a seek gives up after 2 s with the demultiplexer's time-out, and the player plays
// on to its end (its run loop comes back).
TEST(StreamPlayer, ASeekWhosePauseTimesOutPlaysOn) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  Playback p(8, 0, 6.0, 0.25);
  ASSERT_TRUE(p.player);
  ASSERT_EQ(p.start(), 0x00060000u);
  // Once the clock runs (the first sound is played), the first caption unit the source reads
  // waits about 6 s for its time, holding the source: a pause begun in the first 4 s of that
  // hold cannot complete. The second after the sound lets a starved source reach that unit.
  ASSERT_TRUE(p.events.waitFor(kStreamEventFirstAudioFrame, nullptr, 60s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(answersWithin(10s, [&] {
    EXPECT_EQ(p.player->Seek(kSeekFromStart, 4000), 0xC0030026u);
  })) << "the pause gives up after 2 s";
  EXPECT_EQ(p.player->SetPlayRate(20), 0xC0040006u) << "still playing";
  Event end;
  EXPECT_TRUE(p.events.waitFor(kStreamEventEndOfStream, &end, 90s));
}

// Recorded playback marks the samples whose time lies more than 5 % beyond the content and
// re-bases on the recorder's position after ten such samples, or ten before the base, in a row.
TEST(StreamPlayer, SampleTimesBeyondTheContentAreMarkedAndRebased) {
  constexpr int64_t ms = 27000;
  struct Step {
    int64_t pts;        // 27 MHz
    uint32_t recorder;  // the recorder's position, read when a rebase is due
    bool invalid;
    bool rebase_after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const int64_t base = 90000 * ms;
  std::vector<Step> late_run, backward_run, broken_run;
  late_run.push_back({base, 10000, false, false});  // position 10,000 of 30,000
  for (int i = 0; i < 9; ++i) late_run.push_back({base + 21501 * ms, 0, true, false});
  late_run.push_back({base + 21501 * ms, 0, true, true});       // the tenth: rebase
  late_run.push_back({base + 21501 * ms, 5000, false, false});  // based on 5,000 now
  backward_run.push_back({base, 20000, false, false});
  for (int i = 0; i < 9; ++i) backward_run.push_back({base - 1000 * ms, 0, false, false});
  backward_run.push_back({base - 1000 * ms, 0, false, true});
  broken_run.push_back({base, 0, false, false});
  for (int i = 0; i < 9; ++i) broken_run.push_back({base + 40000 * ms, 0, true, false});
  broken_run.push_back({base + 1000 * ms, 0, false, false});  // a good one ends the run
  broken_run.push_back({base + 40000 * ms, 0, true, false});
  const Case cases[] = {
      {"at 5 % beyond the end still valid",
       {{base, 0, false, false},
        {base + 31500 * ms, 0, false, false},
        {base + 31501 * ms, 0, true, false}}},
      {"the recorder's position is limited to the duration",
       {{base, 45000, false, false},
        {base + 1500 * ms, 0, false, false},
        {base + 1501 * ms, 0, true, false}}},
      {"before the base counts as the start", {{base, 0, false, false}, {0, 0, false, false}}},
      {"ten late in a row rebase", late_run},
      {"ten before the base in a row rebase", backward_run},
      {"a valid sample breaks a late run", broken_run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPlayer::SampleTimes record;
    record.duration = 30000;
    record.rebase = true;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(StreamPlayer::CheckSampleTime(record, step.pts, step.recorder), step.invalid) << i;
      EXPECT_EQ(record.rebase, step.rebase_after) << i;
    }
  }
}

}  // namespace
