// One-picture display on the AV player: without a video layer the renderer skips the drawing,
// so the picture path runs without OpenGL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "platform/audio/audio_output.h"
#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;

// Collects the player's events for the test. The callback appends while the test thread polls, so
// both sides take the mutex.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<int, int>> list;  // event, data (-1 for none)
  static void Callback(void* user, StreamLayerEvenType event, void* payload) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard lock(self->mutex);
    // The payload is read as an int only for the first-frame event; other events, and a null
    // payload, store -1.
    self->list.push_back({int(event), payload && event == kStreamEventFirstVideoFrame
                                          ? *static_cast<int*>(payload)
                                          : -1});
  }
  // Returns a filtered copy made under the lock, so the caller can index it while further events
  // arrive.
  std::vector<std::pair<int, int>> FirstFrames() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<int, int>> out;
    for (const auto& e : list)
      if (e.first == kStreamEventFirstVideoFrame) out.push_back(e);
    return out;
  }
};

TEST(OnePicture, ShowsOnePictureAtOnceAndRaisesFirstFrameWithDataOneAfterThePendingZero) {
  // Two seconds at 15 pictures per second give about 30 pictures, with a key picture at least
  // every 15. The stream id 0x111 is the PID that PesOf picks out below.
  const fs::path ts = zeph::test::cached("onepicture-bl.ts", [](const fs::path& out) {
    const auto r =
        zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=320x240:r=15:d=2", "-c:v", "libx264", "-profile:v", "baseline",
                         "-g", "15", "-f", "mpegts", "-streamid", "0:0x111", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x111);
  ASSERT_GE(pes.size(), 10u);

  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  AVPlayer* player = AVPlayerFactory::CreateInstance(kStreamLayerModeOneseg);
  ASSERT_TRUE(player);
  Events events;
  ASSERT_EQ(player->Init(kStreamLayerModeOneseg), av_player_result::kOk);
  player->SetCallBack(&Events::Callback, &events);
  const KvRect view{0, 0, 1280, 720};
  player->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, 0);
  ASSERT_EQ(player->StartStreaming(), av_player_result::kOk);
  ASSERT_TRUE(IsStreamSuccess(player->PresentOnePicture()));

  std::atomic<int> shown{0};
  // Set before the first picture is fed, so that none is shown uncounted. The counter is atomic
  // because the observer may run on another thread.
  static_cast<AVPlayerImple*>(player)->SetPresentObserver(
      [&shown](IMediaSample*, int64_t) { ++shown; });
  for (const auto& p : pes) {
    IMediaBuffer* buffer = nullptr;
    // The buffer is built over the bytes of pes, which stays unchanged until the test ends, after
    // the player is destroyed.
    CreateMediaBuffer(&buffer, const_cast<uint8_t*>(p.bytes.data()), p.bytes.size(), nullptr);
    buffer->SetCurrentLength(p.bytes.size());
    IMediaSample* s = nullptr;
    CreateMediaSample(&s, buffer);
    buffer->Release();
    // PES times count 90 kHz and sample times 27 MHz, hence 300: a pts of 90000 (one second)
    // becomes 27000000. A negative pts leaves the sample without a time.
    if (p.pts >= 0) s->SetSampleTime(p.pts * 300);
    player->SetVideoEs(s, false);
    s->Release();
  }
  // The stage's output thread delivers what it decoded.
  for (int i = 0; i < 300 && events.FirstFrames().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The poll above ends as soon as two events are in, or after about 3 s. This extra time lets a
  // surplus event or picture turn up and fail the exact counts below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto first = events.FirstFrames();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].second, 0);
  EXPECT_EQ(first[1].second, 1);
  player->StopStreaming();
  EXPECT_EQ(shown.load(), 1);  // the pictures after it are held while paused
  AVPlayer::Destroy(player);
  // The factory's lambda refers to the local device, so it is removed before the device goes out
  // of scope.
  zeph::avplayer::setAudioOutputFactory(nullptr);
}

}  // namespace
