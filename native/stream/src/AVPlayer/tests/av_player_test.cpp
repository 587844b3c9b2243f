// The AV player's device set, settings and trick play, with the audio test back end and no video
// surface (so that no OpenGL runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/AVSync/AVSync.h"
#include "native/stream/src/AudioDecoder/AudioDecoderKorvel/AudioDecoderKorvel.h"
#include "native/stream/src/AudioRenderer/AudioRenderer.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpu/VideoDecoderKorvelCpu.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/VideoDecoderKorvelCpuH264MPHP.h"
#include "platform/audio/audio_output.h"
#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using namespace av_player_result;
namespace fs = std::filesystem;

IMediaSample* TimedSample(long long time) {
  IMediaSample* s = nullptr;
  CreateMediaSample(&s, nullptr);
  s->SetSampleTime(time);
  return s;
}

TEST(AVDeviceFactory, ModesFourAndFiftyTakeTheHighProfileStage) {
  struct Case {
    StreamLayerMode mode;
    bool high_profile;
  };
  const Case cases[] = {{kStreamLayerModeTmm, true},
                        {kStreamLayerModeOnesegFile, true},
                        {kStreamLayerModeOneseg, false},
                        {kStreamLayerModeFullsegFile, false},
                        {kStreamLayerModeFullseg101, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    AVDeviceFactory* factory = AVDeviceFactory::CreateInstance(c.mode);
    ASSERT_TRUE(factory);
    EXPECT_EQ(dynamic_cast<AVDeviceFactoryKorvelTmm*>(factory) != nullptr, c.high_profile);
    VideoDecoder* decoder = factory->CreateVideoDecoder();
    if (c.high_profile)
      EXPECT_NE(dynamic_cast<VideoDecoderKorvelCpuH264MPHP*>(decoder), nullptr);
    else
      EXPECT_NE(dynamic_cast<VideoDecoderKorvelCpu*>(decoder), nullptr);
    VideoDecoder::DestroyInstance(decoder);
    EXPECT_EQ(AVDeviceFactory::DestroyInstance(factory), kOk);
  }
  EXPECT_EQ(AVDeviceFactory::DestroyInstance(nullptr), kOk);
}

TEST(AVDeviceFactory, HandlesAnswerWithoutTouchingTheirOutputs) {
  AVDeviceFactory* factory = AVDeviceFactory::CreateInstance(kStreamLayerModeOneseg);
  AVDeviceHandle* device = factory->CreateAVDeviceHandle();
  AVSharedLibraryHandle* library = factory->CreateAVSharedLibraryHandle();
  void* pointer = &pointer;
  unsigned count = 77;
  unsigned long marker = 99;
  bool flag = true;
  EXPECT_EQ(device->GetAVDeviceHandleInfo(&pointer), kOk);
  EXPECT_EQ(device->Content_GetFileNum(&count), kOk);
  EXPECT_EQ(device->Content_GetResumeMarker(1, &marker), kOk);
  EXPECT_EQ(device->Content_GetProtect(1, &flag), kOk);
  EXPECT_EQ(library->GetLibraryHandle(&pointer), kOk);
  EXPECT_EQ(pointer, &pointer);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(marker, 99u);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(device->IsRecordStartNotified());
  EXPECT_EQ(device->SetVideoPid(0x111), kNotSupported);
  std::unique_ptr<DemuxDeviceHandle> demux(DemuxDeviceHandle::CreateInstance());
  EXPECT_EQ(demux->StartVideoPesFilter(0x111), 0x00030001u);  // success, though nothing flows
  EXPECT_FALSE(demux->IsTsXferSupported());
  EXPECT_EQ(DvrDeviceHandle::CreateInstance(), nullptr);
  AVDeviceHandle::DestroyInstance(device);
  AVSharedLibraryHandle::DestroyInstance(library);
  AVDeviceFactory::DestroyInstance(factory);
}

// The position names what is presented: the seek base plus how far the clock ran past the first
// picture (or, with no picture, the first sound) presented after the seek.
TEST(CFilePlayTime, PositionIsTheTimeOfWhatIsPresented) {
  using P = CFilePlayTime::Presented;
  constexpr long long kMs = 27000;  // 27 MHz ticks
  constexpr long long kWrap = 2576980377600LL;
  struct Step {
    long long pcr;       // a PCR handed on, or -1
    P kind;              // with pcr -1: what was presented at `time`
    long long time;      // 27 MHz
    long long expected;  // milliseconds
  };
  auto pcr = [](long long t, long long expected) { return Step{t, P::kNone, 0, expected}; };
  auto shown = [](P kind, long long t, long long expected) { return Step{-1, kind, t, expected}; };
  struct Case {
    const char* name;
    long long base, target;
    std::vector<Step> steps;
    long long origin = -1;  // the recording's first picture's time stamp, when known
  };
  const long long o = 1000 * kMs * 10;  // a clock's first value after the seek
  const Case cases[] = {
      {"clock and pictures together",
       1000,
       0,
       {pcr(o, 1000), shown(P::kVideo, o, 1000), pcr(o + 500 * kMs, 1500)}},
      {"the clock 1.4 s ahead of the pictures",
       20000,
       0,
       {pcr(o, 20000), pcr(o + 1000 * kMs, 20000), shown(P::kVideo, o + 1400 * kMs, 20000),
        pcr(o + 1400 * kMs, 20000), pcr(o + 2400 * kMs, 21000)}},
      {"nothing presented: held at the base, after 5 s the clock alone",
       3000,
       0,
       {pcr(o, 3000), pcr(o + 4900 * kMs, 3000), pcr(o + 5000 * kMs, 8000)}},
      {"sound first, then the picture counts (never back)",
       0,
       0,
       {pcr(o, 0), shown(P::kAudio, o + 300 * kMs, 0), pcr(o + 800 * kMs, 500),
        shown(P::kVideo, o + 700 * kMs, 500), pcr(o + 1200 * kMs, 500), pcr(o + 1700 * kMs, 1000),
        shown(P::kAudio, o + 100 * kMs, 1000)}},
      {"a picture shown before the first clock sample (a paused seek)",
       5000,
       0,
       {shown(P::kVideo, o + 1400 * kMs, 5000), pcr(o, 5000), pcr(o + 2000 * kMs, 5600)}},
      {"held at the target until something of the new place is shown",
       1000,
       3000,
       {pcr(0, 3000), pcr(1500 * kMs, 3000), shown(P::kVideo, 0, 2500), pcr(2500 * kMs, 3500)}},
      {"a wrap keeps the finished run",
       0,
       0,
       {pcr(kWrap - 400 * kMs, 0), shown(P::kVideo, kWrap - 400 * kMs, 0),
        pcr(kWrap - 100 * kMs, 300), pcr(50 * kMs, 300), pcr(250 * kMs, 500)}},
      {"a picture time across the wrap",
       0,
       0,
       {pcr(kWrap - 400 * kMs, 0), shown(P::kVideo, 600 * kMs, 0), pcr(kWrap - 50 * kMs, 0),
        pcr(0, 0), pcr(650 * kMs, 0), pcr(1650 * kMs, 1000)}},
      {"time stamps far from the clock: the clock alone",
       0,
       0,
       {pcr(o, 0), shown(P::kVideo, o + 60000 * kMs, 0), pcr(o + 1000 * kMs, 1000)}},
      // With the first picture's time stamp the position is the time of the picture presented
      // last, before any the clock's; the target holds until a picture of the new place shows.
      {"first picture known: a seek read from before its target",
       5000,
       6000,
       {pcr(o + 4600 * kMs, 6000), shown(P::kVideo, o + 5300 * kMs, 5300),
        pcr(o + 5600 * kMs, 5300), shown(P::kVideo, o + 5600 * kMs, 5600)},
       o},
      {"first picture known: the clock past it before a picture shows",
       0,
       0,
       {pcr(o - 1400 * kMs, 0), pcr(o - 400 * kMs, 0), pcr(o + 300 * kMs, 0),
        shown(P::kVideo, o + 200 * kMs, 200), shown(P::kVideo, o + 600 * kMs, 600)},
       o},
      {"first picture known, a decoder lagging after a seek: the target, then the picture",
       14000,
       14000,
       {pcr(o + 13500 * kMs, 14000), pcr(o + 14800 * kMs, 14000),
        shown(P::kVideo, o + 14100 * kMs, 14100), pcr(o + 15000 * kMs, 14100)},
       o},
      {"first picture known, nothing shown: the target, after 5 s the clock",
       3000,
       3000,
       {pcr(o + 2800 * kMs, 3000), pcr(o + 7700 * kMs, 3000), pcr(o + 7800 * kMs, 7800)},
       o},
      {"first picture known: across a wrap",
       0,
       0,
       {pcr(kWrap - 100 * kMs, 0), shown(P::kVideo, kWrap - 100 * kMs, 100), pcr(0, 100),
        shown(P::kVideo, 800 * kMs, 1000)},
       kWrap - 200 * kMs},
      {"first picture known, no picture shown: the sound's time",
       0,
       0,
       {shown(P::kAudio, o + 2000 * kMs, 2000), pcr(o + 2500 * kMs, 2000),
        shown(P::kAudio, o + 2100 * kMs, 2100)},
       o},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFilePlayTime t;
    t.SetPictureOrigin(c.origin);
    t.SetSeekTime(c.base, c.target);
    for (const Step& step : c.steps) {
      if (step.pcr >= 0) {
        IMediaSample* s = TimedSample(step.pcr);
        t.SetTimeStamp(s);
        s->Release();
      } else {
        t.SetPresented(step.kind, step.time);
      }
      EXPECT_EQ(t.GetCurTimeMsec(), step.expected) << step.pcr << " " << step.time;
    }
  }
}

// A picture decided on before a seek (the pause came while it was on its way to the screen) and
// presented after it belongs to the old place: the position holds the target and then follows
// the new place's pictures, where it once stayed on the old picture's time (never going back).
TEST(CFilePlayTime, APresentationOfTheOldPlaceAfterASeekIsIgnored) {
  constexpr long long kMs = 27000;
  const long long origin = 1000 * kMs;
  CFilePlayTime t;
  t.SetPictureOrigin(origin);
  t.SetSeekTime(0, 0);
  t.SetPresented(CFilePlayTime::Presented::kVideo, origin + 42000 * kMs, t.Run());
  EXPECT_EQ(t.GetCurTimeMsec(), 42000);
  const uint64_t before = t.Run();
  t.SetSeekTime(10000, 10300);
  t.SetPresented(CFilePlayTime::Presented::kVideo, origin + 42040 * kMs, before);
  EXPECT_EQ(t.GetCurTimeMsec(), 10300) << "the target, until the new place shows";
  t.SetPresented(CFilePlayTime::Presented::kVideo, origin + 10000 * kMs, t.Run());
  EXPECT_EQ(t.GetCurTimeMsec(), 10000) << "read from the GOP before the target";
  t.SetPresented(CFilePlayTime::Presented::kVideo, origin + 11000 * kMs, t.Run());
  EXPECT_EQ(t.GetCurTimeMsec(), 11000);
  t.SetPresented(CFilePlayTime::Presented::kAudio, origin + 42080 * kMs, before);
  EXPECT_EQ(t.GetCurTimeMsec(), 11000) << "sound of the old place too";
}

// A recording across a clock discontinuity 10 s in (a looped file's clock going back, or a jump
// far ahead), its PCR every 100 ms and its pictures 0.7 s ahead of it: the recorder's index
// carries on across the jump from the clock's last value before it (9.9 s), and positions follow
// the index: played through the jump, after a seek into the later stretch (its block beginning
// on the earlier one), from just before the jump with the first picture shown already past it,
// and while paused.
TEST(CFilePlayTime, PositionsFollowTheIndexAcrossClockJumps) {
  constexpr long long kMs = 27000;
  constexpr long long kWrap = 2576980377600LL;
  using P = CFilePlayTime::Presented;
  struct Case {
    const char* name;
    long long shift;   // the clock's jump at 10 s
    long long origin;  // where the first entry's clock lies
  };
  const long long o = 100000 * kMs;
  for (const Case& c :
       {Case{"a loop: back 10 s", -10000 * kMs, 0}, Case{"1000 s ahead", 1000000 * kMs, 0},
        Case{"back, across the clock's wrap", -10000 * kMs, kWrap - o - 5000 * kMs},
        Case{"ahead, across the clock's wrap", 1000000 * kMs, kWrap - o}}) {
    SCOPED_TRACE(c.name);
    // The clock and a picture's time stamp at the recording's continuous time (ms).
    auto clockAt = [&](long long ms) {
      return (o + ms * kMs + (ms >= 10000 ? c.shift : 0) + c.origin) % kWrap;
    };
    auto pictureAt = [&](long long ms) { return (clockAt(ms) + 700 * kMs) % kWrap; };
    // The index's time of the picture.
    auto indexed = [](long long ms) { return ms < 10000 ? ms : ms - 100; };
    auto feed = [&](CFilePlayTime& t, long long ms) {
      IMediaSample* s = TimedSample(clockAt(ms));
      t.SetTimeStamp(s);
      s->Release();
    };
    auto begin = [&](CFilePlayTime& t, long long entryTime, long long entryAt) {
      t.SetPictureOrigin(pictureAt(0));
      t.SetIndexOrigin(clockAt(0));
      t.SetSeekTime(entryTime, entryTime);
      t.SetIndexEntry(entryTime * kMs, clockAt(entryAt));
    };
    {
      CFilePlayTime t;
      begin(t, 0, 0);
      long long last = 0;
      for (long long ms = 0; ms <= 13000; ms += 100) {
        feed(t, ms);
        if (ms < 700) continue;
        t.SetPresented(P::kVideo, pictureAt(ms - 700));
        const long long got = t.GetCurTimeMsec();
        // Never back: 9.9 s stays until the picture of 10 s shows.
        EXPECT_EQ(got, std::max(indexed(ms - 700), last)) << ms;
        last = got;
      }
    }
    {
      // Sought to 14 s of the index: its entry's clock at 14.1 s, the block read from beginning
      // before the jump; the GOP read first is 0.2 s before the entry.
      CFilePlayTime t;
      begin(t, 14000, 14100);
      feed(t, 9950);
      feed(t, 14100);
      EXPECT_EQ(t.GetCurTimeMsec(), 14000) << "the target, until a picture shows";
      feed(t, 14600);
      t.SetPresented(P::kVideo, pictureAt(13900));
      EXPECT_EQ(t.GetCurTimeMsec(), indexed(13900));
      feed(t, 15000);
      t.SetPresented(P::kVideo, pictureAt(14300));
      EXPECT_EQ(t.GetCurTimeMsec(), indexed(14300));
      EXPECT_EQ(t.GetCurTimeMsec(), indexed(14300)) << "paused";
    }
    {
      // Read from 9.5 s: the clock passes the jump before the first picture shows, which lies
      // past it.
      CFilePlayTime t;
      begin(t, 9500, 9500);
      for (long long ms = 9500; ms <= 10700; ms += 100) feed(t, ms);
      t.SetPresented(P::kVideo, pictureAt(10000));
      EXPECT_EQ(t.GetCurTimeMsec(), indexed(10000));
      feed(t, 10800);
      t.SetPresented(P::kVideo, pictureAt(10100));
      EXPECT_EQ(t.GetCurTimeMsec(), indexed(10100));
    }
  }
}

struct PlayerTest : ::testing::Test {
  zeph::audio::TestDevice device;
  AVPlayer* player = nullptr;
  void SetUp() override {
    zeph::avplayer::setAudioOutputFactory(
        [this](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          return device.open(format, std::move(callback));
        });
    player = AVPlayerFactory::CreateInstance(kStreamLayerModeOneseg);
    ASSERT_TRUE(player);
    ASSERT_EQ(player->Init(kStreamLayerModeOneseg), kOk);
  }
  void TearDown() override {
    AVPlayer::Destroy(player);
    zeph::avplayer::setAudioOutputFactory(nullptr);
  }
};

TEST_F(PlayerTest, UnknownModeIsRefusedAndAVideoOnlyPlayerHasNoPosition) {
  EXPECT_EQ(player->Init(kStreamLayerModeFullsegWithSub), kBadArgument);
  AVPlayer* tmm = AVPlayerFactory::CreateInstance(kStreamLayerModeTmm);
  ASSERT_TRUE(tmm);
  EXPECT_EQ(tmm->Init(kStreamLayerModeTmm), kOk);
  const KvRect view{0, 0, 1280, 720};
  EXPECT_EQ(tmm->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0),
            kOk);  // the high-profile stage takes the surface
  AVPlayer::Destroy(tmm);
}

TEST_F(PlayerTest, RefusedRateIsReappliedAndMuteBeforeSoundIsKept) {
  ASSERT_EQ(player->StartStreaming(), kOk);
  auto* imple = static_cast<AVPlayerImple*>(player);
  auto* decoder = dynamic_cast<AudioDecoderKorvel*>(imple->SoundDecoder());
  auto* sync = dynamic_cast<AVSyncKorvel*>(imple->Synchroniser());
  auto* renderer = dynamic_cast<AudioRendererX*>(imple->SoundRenderer());
  ASSERT_TRUE(decoder && sync && renderer);
  EXPECT_TRUE(IsStreamSuccess(player->SetPlayRate(15)));
  // Beyond what the audio stage takes: each part stays at (or is given back) the rate before.
  for (unsigned refused : {25u, 9u, 0u}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(IsStreamSuccess(player->SetPlayRate(refused)));
    EXPECT_EQ(decoder->PlayRate(), 15u);
    EXPECT_EQ(sync->PlayRate(), static_cast<long double>(1.4992679));
    EXPECT_EQ(renderer->PlayRate(), 15u);
  }
  unsigned rate = 0;
  player->GetPlayRate(&rate);
  EXPECT_EQ(rate, 15u);
  EXPECT_EQ(player->SetMute(true), kOk);  // no sound yet: stored only
  bool mute = false;
  player->GetMute(&mute);
  EXPECT_TRUE(mute);
  EXPECT_EQ(player->SetVolume(0.5f), kOk);
  float volume = 0;
  player->GetVolume(&volume);
  EXPECT_FLOAT_EQ(volume, 0.5f);
  EXPECT_EQ(player->StopStreaming(), kOk);
  player->GetPlayRate(&rate);
  EXPECT_EQ(rate, 10u);  // a stop returns to normal speed, in the sound and the clock too
  EXPECT_EQ(decoder->PlayRate(), 10u);
  EXPECT_EQ(sync->PlayRate(), 1.0L);
}

// Mute and volume set before any sound reach the renderer when it starts: what the device plays
// is silent when muted and the sine at the set volume otherwise.
TEST_F(PlayerTest, MuteAndVolumeSetBeforeTheFirstSoundApplyWhenTheRendererStarts) {
  const fs::path ts = zeph::test::cached("avplayer-sine-2s.ts", [](const fs::path& out) {
    const auto r =
        zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=f=1000:r=48000:d=2", "-c:a", "aac", "-b:a", "128k", "-aac_pns", "0",
                         "-f", "mpegts", "-streamid", "0:0x112", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x112);
  ASSERT_GE(pes.size(), 5u);
  struct Case {
    bool mute;
    float volume;
    int loudest_min, loudest_max;  // of the samples played
  };
  // ffmpeg's sine is at an eighth of full scale (about 4,096).
  const Case cases[] = {{true, 1.0f, 0, 0}, {false, 1.0f, 3500, 4700}, {false, 0.5f, 1700, 2400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mute " << c.mute << " volume " << c.volume);
    TearDown();
    SetUp();
    const size_t before = device.played().size();
    const size_t buffers = device.buffersPlayed();
    EXPECT_EQ(player->SetMute(c.mute), kOk);
    EXPECT_EQ(player->SetVolume(c.volume), kOk);
    std::atomic<bool> sound{false};
    player->SetCallBack(
        [](void* user, StreamLayerEvenType event, void*) {
          if (event == kStreamEventFirstAudioFrame)
            static_cast<std::atomic<bool>*>(user)->store(true);
        },
        &sound);
    ASSERT_EQ(player->StartStreaming(), kOk);
    auto feed = [&](const zeph::test::Pes& p) {
      IMediaBuffer* buffer = nullptr;
      CreateMediaBuffer(&buffer, const_cast<uint8_t*>(p.bytes.data()), p.bytes.size(), nullptr);
      buffer->SetCurrentLength(p.bytes.size());
      IMediaSample* sample = nullptr;
      CreateMediaSample(&sample, buffer);
      buffer->Release();
      if (p.pts >= 0) sample->SetSampleTime(p.pts * 300);
      player->SetAudioEs(sample, false);
      sample->Release();
    };
    // The renderer starts with the first decoded block (which no clock lets play yet); the
    // clock then starts 300 ms behind the next block, so that a slow start (sanitizers) does
    // not make the sound late.
    size_t next = 0;
    while (!sound && next < pes.size()) {
      feed(pes[next++]);
      for (int i = 0; i < 50 && !sound; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sound);
    ASSERT_LT(next + 4, pes.size());
    IMediaSample* pcr = TimedSample((pes[next].pts - 27000) * 300);
    // The clock's first wait reports a wake-up later than 30 ms (a loaded machine) as a
    // failure: the anchoring is then tried again.
    uint32_t anchored = kNullPointer;
    for (int attempt = 0; attempt < 5 && anchored != kOk; ++attempt) anchored = player->SetPcr(pcr);
    ASSERT_EQ(anchored, kOk);
    pcr->Release();
    while (next < pes.size()) feed(pes[next++]);
    ASSERT_TRUE(device.waitPlayed(buffers + 4));
    EXPECT_EQ(player->StopStreaming(), kOk);
    const auto played = device.played();
    ASSERT_GE(played.size(), before + 4096);
    int loudest = 0;
    for (size_t i = before; i + 1 < played.size(); i += 2)
      loudest = std::max(loudest, std::abs(int(int16_t(played[i] | (played[i + 1] << 8)))));
    EXPECT_GE(loudest, c.loudest_min);
    EXPECT_LE(loudest, c.loudest_max);
  }
}

TEST_F(PlayerTest, PauseStopsTheClockAndSeekLeavesThePlayerRunning) {
  ASSERT_EQ(player->StartStreaming(), kOk);
  IMediaSample* pcr = TimedSample(27000000);
  // Anchors after the clock delay; a wait that wakes more than 30 ms late is a failure, tried
  // again (a loaded machine).
  const auto anchor = [&] {
    uint32_t anchored = kNullPointer;
    for (int attempt = 0; attempt < 5 && anchored != kOk; ++attempt) anchored = player->SetPcr(pcr);
    return anchored;
  };
  EXPECT_EQ(anchor(), kOk);
  unsigned long long value = 0;
  EXPECT_EQ(player->GetPcr(&value), kOk);
  EXPECT_EQ(player->GetPcr(nullptr), kNullPointer);

  EXPECT_EQ(player->Pause(), kOk);
  EXPECT_EQ(player->GetPcr(&value), kWrongState);  // the clock is cancelled
  IMediaSample* caption = TimedSample(27000000);
  EXPECT_EQ(player->SetSubtitleEs(caption), kOk);  // dropped while paused
  EXPECT_EQ(player->Seek(kSeekFromStart, 0), kOk1);
  // Unpaused: the caption now waits for the clock, which has no PCR yet.
  EXPECT_EQ(player->SetSubtitleEs(caption), MakeStreamError(kStreamFacilityAVPlayer, 0x0008));
  EXPECT_EQ(player->Play(), kOk);
  EXPECT_EQ(anchor(), kOk);
  EXPECT_EQ(player->GetPcr(&value), kOk);
  caption->Release();
  pcr->Release();

  EXPECT_EQ(player->SetSeekMsec(5000, 7000), kOk1);
  long long position = 0;
  player->GetCurrentPosition(&position);
  EXPECT_EQ(position, 7000);
  EXPECT_EQ(player->StopStreaming(), kOk);
}

// The decoders start only when activated: a start before that is kept pending, a deactivation
// stops a started player (its sound decoder takes no more input) and keeps the start pending,
// and the next activation starts it. The first sound after each start is reported.
TEST_F(PlayerTest, DecodersStartOnlyWhenActivated) {
  const fs::path ts = zeph::test::cached("avplayer-sine-6s.ts", [](const fs::path& out) {
    const auto r =
        zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=f=1000:r=48000:d=6", "-c:a", "aac", "-b:a", "128k", "-aac_pns", "0",
                         "-f", "mpegts", "-streamid", "0:0x112", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x112);
  ASSERT_GE(pes.size(), 24u);
  std::atomic<int> sounds{0};
  player->SetCallBack(
      [](void* user, StreamLayerEvenType event, void*) {
        if (event == kStreamEventFirstAudioFrame) ++*static_cast<std::atomic<int>*>(user);
      },
      &sounds);
  size_t next = 0;
  // Feeds count samples, after each waiting (up to half a second) for the until-th sound when
  // one is expected; the answers to each sample.
  auto feed = [&](int count, int until) {
    std::vector<uint32_t> answers;
    for (int i = 0; i < count && next < pes.size(); ++i) {
      const auto& p = pes[next++];
      IMediaBuffer* buffer = nullptr;
      CreateMediaBuffer(&buffer, const_cast<uint8_t*>(p.bytes.data()), p.bytes.size(), nullptr);
      buffer->SetCurrentLength(p.bytes.size());
      IMediaSample* sample = nullptr;
      CreateMediaSample(&sample, buffer);
      buffer->Release();
      if (p.pts >= 0) sample->SetSampleTime(p.pts * 300);
      answers.push_back(player->SetAudioEs(sample, false));
      sample->Release();
      for (int w = 0; w < 50 && until > 0 && sounds < until; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return answers;
  };
  auto refused = [](const std::vector<uint32_t>& answers) {
    return std::all_of(answers.begin(), answers.end(),
                       [](uint32_t r) { return !IsStreamSuccess(r); });
  };
  EXPECT_EQ(player->ActivateDecoders(false), kOk1);
  EXPECT_EQ(player->StartStreaming(), kOk);  // only a pending start
  EXPECT_TRUE(refused(feed(2, 0))) << "decoding before the activation";
  EXPECT_EQ(sounds, 0);
  EXPECT_EQ(player->ActivateDecoders(true), kOk1);  // starts the pending start
  feed(8, 1);
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(player->StartStreaming(), kOk);          // already started: nothing
  EXPECT_EQ(player->ActivateDecoders(true), kOk1);   // started and active: nothing
  EXPECT_EQ(player->ActivateDecoders(false), kOk1);  // stops, the start pending again
  EXPECT_TRUE(refused(feed(2, 0))) << "decoding after the deactivation";
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(player->ActivateDecoders(true), kOk1);
  feed(8, 2);
  EXPECT_EQ(sounds, 2);
  EXPECT_EQ(player->StopStreaming(), kOk);
  EXPECT_EQ(player->ActivateDecoders(true), kOk1);  // stopped, nothing pending: no start
  EXPECT_TRUE(refused(feed(2, 0)));
  EXPECT_EQ(sounds, 2);
  EXPECT_EQ(player->SetCaptionDecoderSegment(1), kOk);
  EXPECT_EQ(player->QueryInterface(GUID{}, nullptr), kNoInterface);
}

}  // namespace
