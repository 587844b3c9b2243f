/*
 * Drives AudioRendererX through its public calls and compares what the output received, byte for
 * byte, with what was rendered. Each test puts a factory into the renderer, calls Init with a
 * sample that carries the format, then StartRendering, then Render for each block of PCM. A
 * TestDevice stands behind the factory in all tests but the ALSA one, which writes to a file; its
 * permits decide how many queue buffers may play, so starts and underruns happen at known points.
 * Expected output begins with two silent frames, which the byte offsets 8 (stereo) and 24 (six
 * channels) skip.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "native/stream/src/AudioRenderer/AudioRenderer.h"

namespace {

using zeph::audio::TestDevice;

// Lets a test see that the output was re-created, and with which format, without looking inside
// the renderer. The fields are plain, so the test that changes the rate during rendering reads the
// count only after joining the decoder thread.
struct Opened {
  int count = 0;
  zeph::audio::PcmFormat format;
};

// The returned factory keeps references to both arguments, and the renderer may call it at any
// later Render. Device and record must therefore outlive the renderer; the tests declare them
// first, so they are destroyed after it.
AudioOutputFactory factoryOn(TestDevice& device, Opened& opened) {
  return [&device, &opened](const zeph::audio::PcmFormat& format,
                            zeph::audio::OutputCallback callback) {
    ++opened.count;
    opened.format = format;
    return device.open(format, std::move(callback));
  };
}

// A PCM sample owning a copy of bytes.
class Sample {
 public:
  // The time is in 27 MHz units, so 27000000 is one second. The channel and frequency attributes
  // are what the renderer compares to notice a change of format.
  Sample(const std::vector<uint8_t>& bytes, uint32_t channels, uint32_t rate, long long time = 0)
      : bytes_(bytes) {
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, bytes_.data(), static_cast<unsigned long>(bytes_.size()), nullptr);
    buffer->SetCurrentLength(static_cast<unsigned long>(bytes_.size()));
    CreateMediaSample(&sample_, buffer);
    // Drops only the reference this constructor obtained; the sample keeps the buffer alive from
    // here on.
    buffer->Release();
    sample_->SetUint32(kAudioChannel, channels);
    sample_->SetUint32(kAudioFrequency, rate);
    sample_->SetSampleTime(time);
  }
  // Runs before bytes_ is destroyed, so the sample is released while the memory it was built from
  // still exists.
  ~Sample() { sample_->Release(); }
  IMediaSample* get() const { return sample_; }

 private:
  std::vector<uint8_t> bytes_;
  IMediaSample* sample_ = nullptr;
};

std::vector<uint8_t> pcm(std::size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  // 13 * i alone repeats every 256 bytes, which would hide a chunk lost or moved by a multiple of
  // 256. The i / 509 term shifts the pattern slowly: with seed 0, byte 0 is 0 and byte 512 is 1
  // instead of 0 again.
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
  return v;
}

// The offset must not exceed the size of v; an offset equal to the size gives an empty vector.
std::vector<uint8_t> tail(const std::vector<uint8_t>& v, std::size_t from) {
  return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
}

TEST(AudioRendererTest, PrimesStartsAtThresholdPlaysInOrderAndFillsUnderrunsWithSilence) {
  TestDevice device;
  // Nothing may play yet, so the 12 blocks below pile up and the start depends on the threshold
  // alone.
  device.permit(0);
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  std::vector<uint8_t> expected;
  // Init takes the format from this sample but does not play it: its bytes are not added to
  // expected, and the exact size check below would fail if they came out.
  Sample first(pcm(4096, 0), 2, 48000, 1000);
  AudioRendererInitInfo info{first.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  ASSERT_EQ(renderer.StartRendering(), audio_renderer_result::kOk);
  // The output starts muted, so without this call the blocks would come out as zeros.
  ASSERT_EQ(renderer.SetMute(kMuteOff), audio_renderer_result::kOk);
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(renderer.Output().Started()) << i;  // 12,000 frames are needed: 11 blocks short
    const auto bytes = pcm(4096, static_cast<uint8_t>(i));
    Sample s(bytes, 2, 48000, 27000000 + 2304000 * i);  // 4,096 frames apart at 27 MHz
    ASSERT_EQ(renderer.Render(s.get()), audio_renderer_result::kOk);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(renderer.Output().Started());
  uint64_t ticks = 0;
  int64_t time = 0;
  // The time of the sound heard now lies between the start of the first block (less the two
  // one-frame silences that prime the queue) and the end of the last.
  constexpr int64_t kEnd = 27000000 + 12 * 2304000;
  renderer.GetSyncInfoAudioRendering(&ticks, &time);
  // One frame at 48 kHz lasts 27000000 / 48000 = 562.5 ticks, rounded up to 563 for each of the
  // two priming frames.
  EXPECT_GE(time, 27000000 - 2 * 563);
  EXPECT_LE(time, kEnd);

  // Three buffers are queued at the start (two silent frames and the first block), then come the
  // other 11 blocks and one underrun buffer. The number must be exact: one more permit would let
  // another silence play and the list of sizes would no longer match.
  device.permit(3 + 11 + 1);
  ASSERT_TRUE(device.waitPlayed(15));
  std::vector<uint32_t> sizes(3 + 12, 4096);
  sizes[0] = sizes[1] = 4;
  sizes[14] = 8192;  // underrun
  EXPECT_EQ(device.playedSizes(), sizes);
  const auto played = device.played();
  ASSERT_EQ(played.size(), 8 + expected.size() + 8192);
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(played.begin() + 8, played.end() - 8192), expected);
  EXPECT_EQ(tail(played, played.size() - 8192), std::vector<uint8_t>(8192, 0));
  // All played: the end of the last block (1,024 frames), less at most the silences of 2,048
  // frames the three queue buffers hold after it.
  constexpr int64_t kLastEnd = 27000000 + 11 * 2304000 + int64_t{1024} * 27000000 / 48000;
  renderer.GetSyncInfoAudioRendering(&ticks, &time);
  // In numbers: the last block ends at 27000000 + 25344000 + 576000 = 52920000, and three silences
  // of 2,048 frames take 3456000 ticks, so the time must lie from 49464000 to 52920000.
  EXPECT_GE(time, kLastEnd - int64_t{3} * 2048 * 27000000 / 48000);
  EXPECT_LE(time, kLastEnd);

  // After the underrun the next block re-creates the output, which waits for the threshold again.
  const int opens = opened.count;
  Sample again(pcm(4096, 99), 2, 48000);
  ASSERT_EQ(renderer.Render(again.get()), audio_renderer_result::kOk);
  EXPECT_EQ(opened.count, opens + 1);
  // The new output holds only this block, 1,024 frames of the 12,000 needed.
  EXPECT_FALSE(renderer.Output().Started());
  ASSERT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
}

TEST(AudioRendererTest, StartThresholdFollowsNegativeDelay) {
  struct Case {
    int64_t delay;
    int blocksBelow;  // of 1,024 frames: still waiting after these
  };
  // Without a delay 12,000 frames are needed: 11 blocks give 11,264 and the twelfth 12,288. A
  // positive delay leaves that as it is. With -100 ms the wait grows from 250 to 350 ms, or 16,800
  // frames: 16 blocks give 16,384 and the seventeenth 17,408.
  for (const Case c : {Case{0, 11}, Case{100, 11}, Case{-100, 16}}) {
    SCOPED_TRACE(c.delay);
    TestDevice device;
    device.permit(0);
    Opened opened;
    AudioRendererX renderer(factoryOn(device, opened));
    // Set before Init, so this also checks that Init keeps the delay.
    renderer.SetDelay(c.delay);
    Sample s(pcm(4096, 1), 2, 48000);
    AudioRendererInitInfo info{s.get()};
    ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
    renderer.StartRendering();
    for (int i = 0; i < c.blocksBelow; ++i) renderer.Render(s.get());
    EXPECT_FALSE(renderer.Output().Started());
    renderer.Render(s.get());
    EXPECT_TRUE(renderer.Output().Started());
  }
}

TEST(AudioRendererTest, MuteAndVolume) {
  struct Case {
    bool unmute;
    int left, right;
    int16_t in, out;
  };
  const Case cases[] = {
      {false, 255, 255, 1000, 0},  // the output starts muted
      {true, 255, 255, 1000, 1000},
      {true, 255, 0, 1000, 498},  // (255 + 0) / 2 = 127 of 255
      {true, 0, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + c.right);
    TestDevice device;
    device.permit(0);
    Opened opened;
    AudioRendererX renderer(factoryOn(device, opened));
    // 48,000 bytes are 12,000 stereo frames, exactly the threshold, so a single Render starts the
    // queue.
    std::vector<uint8_t> bytes(48000 * 4 / 4);  // 0.25 s: reaches the threshold at once
    for (std::size_t i = 0; i < bytes.size(); i += 2) std::memcpy(&bytes[i], &c.in, 2);
    Sample s(bytes, 2, 48000);
    AudioRendererInitInfo info{s.get()};
    ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
    renderer.StartRendering();
    // Mute and volume are set after StartRendering because they return kWrongState before it, and
    // before Render so that they apply to the first block.
    if (c.unmute) renderer.SetMute(kMuteOff);
    renderer.SetVolume(c.left, c.right);
    ASSERT_EQ(renderer.Render(s.get()), audio_renderer_result::kOk);
    // Two priming silences and the first buffer with sound.
    device.permit(3);
    ASSERT_TRUE(device.waitPlayed(3));
    const auto played = device.played();
    ASSERT_GE(played.size(), 12u);
    int16_t v = 0;
    // Byte 8 is the first left sample after the two silent frames of 4 bytes. For 255 and 0 the
    // gain is 127 / 255, and 1000 * 127 / 255 = 498.04 is cut to 498.
    std::memcpy(&v, &played[8], 2);
    EXPECT_EQ(v, c.out);
  }
}

TEST(AudioRendererTest, PcmLargerThanABlockOrAQueueBufferArrivesWhole) {
  TestDevice device;
  device.permit(0);
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  // Six channels: frames of 12 bytes do not divide the queue buffers evenly.
  const auto bytes = pcm(12 * 12000, 5);  // 144,000 bytes: more than four blocks
  Sample s(bytes, 6, 48000);
  AudioRendererInitInfo info{s.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  renderer.StartRendering();
  renderer.SetMute(kMuteOff);
  ASSERT_EQ(renderer.Render(s.get()), audio_renderer_result::kOk);
  EXPECT_TRUE(renderer.Output().Started());
  device.permit(100);
  // Underrun silence may follow the PCM, so the loop waits for a byte count rather than a buffer
  // count. It is bounded: if sound is missing, the size check below reports it instead of the test
  // hanging.
  for (int i = 0; i < 200 && device.played().size() < 24 + bytes.size(); ++i)
    device.waitPlayed(device.buffersPlayed() + 1);
  const auto played = device.played();
  ASSERT_GE(played.size(), 24 + bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(played.begin() + 24,
                                 played.begin() + 24 + static_cast<std::ptrdiff_t>(bytes.size())),
            bytes);
  for (uint32_t size : device.playedSizes()) EXPECT_LE(size, OpenSlesRenderer::kQueueBufferBytes);
}

TEST(AudioRendererTest, FormatOrRateChangeReopensTheOutput) {
  TestDevice device;
  device.permit(0);
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  Sample s48(pcm(4096, 1), 2, 48000);
  Sample s32(pcm(4096, 1), 1, 32000);
  AudioRendererInitInfo info{s48.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  renderer.StartRendering();
  renderer.Render(s48.get());
  const int opens = opened.count;
  renderer.Render(s32.get());
  EXPECT_GT(opened.count, opens);
  EXPECT_EQ(opened.format.sampleRate, 32000.0);
  EXPECT_EQ(opened.format.channels, 1u);
  // 4,096 bytes of mono are 2,048 frames; the 1,024 stereo frames rendered before would make it
  // 3,072.
  EXPECT_EQ(renderer.Output().QueuedFrames(), 2048u);  // what was queued before is dropped
  const int beforeRate = opened.count;
  // The rate is in tenths, so 15 is one and a half times normal speed. The format stays the same,
  // which leaves the rate as the only reason to reopen.
  renderer.SetPlayRate(15);
  renderer.Render(s32.get());
  EXPECT_GT(opened.count, beforeRate);
  // Only the block just rendered is in use, so those queued before the reopening went back to the
  // pool.
  EXPECT_EQ(renderer.Output().FreeBlocks(),
            static_cast<std::size_t>(OpenSlesRenderer::kBlockCount - 1));
}

TEST(AudioRendererTest, TerminateClosesTheOutputWithoutOpeningItAgain) {
  TestDevice device;
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  Sample s(pcm(4096, 1), 2, 48000);
  AudioRendererInitInfo info{s.get()};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
    ASSERT_EQ(renderer.StartRendering(), audio_renderer_result::kOk);
    ASSERT_EQ(renderer.Render(s.get()), audio_renderer_result::kOk);
    // Read just before Terminate, so an output opened while closing would show up in the
    // comparison.
    const int opens = opened.count;
    EXPECT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
    EXPECT_EQ(opened.count, opens) << round;
    EXPECT_EQ(renderer.Render(s.get()), audio_renderer_result::kWrongState);
  }
  EXPECT_EQ(opened.count, 2);  // one output per Init
}

// The player sets the rate and the delay on its control thread while the decoder's thread
// renders: both go through the renderer's lock (ThreadSanitizer checks).
TEST(AudioRendererTest, RateAndDelayMaySetWhileAnotherThreadRenders) {
  TestDevice device;
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  Sample s(pcm(4096, 4), 2, 48000);
  AudioRendererInitInfo info{s.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  ASSERT_EQ(renderer.StartRendering(), audio_renderer_result::kOk);
  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0};
  std::thread decoder([&] {
    while (!stop.load()) {
      if (renderer.Render(s.get()) == audio_renderer_result::kOk) rendered.fetch_add(1);
    }
  });
  while (rendered.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(renderer.SetPlayRate(i % 2 ? 15 : 10), audio_renderer_result::kOk);
    EXPECT_EQ(renderer.SetDelay(-(i % 50)), audio_renderer_result::kOk);
  }
  // Taken after the last change, so the wait for ten more blocks makes sure that Render has run
  // with the final rate and delay.
  const int before = rendered.load();
  while (rendered.load() < before + 10) std::this_thread::yield();
  stop = true;
  decoder.join();
  // Each change of rate made the next block open the output afresh, with the last delay.
  EXPECT_EQ(renderer.PlayRate(), 15u);
  EXPECT_GT(opened.count, 1);
  EXPECT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
}

TEST(AudioRendererTest, StateAndArgumentErrors) {
  TestDevice device;
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  Sample s(pcm(64, 1), 2, 48000);
  AudioRendererInitInfo empty{};
  uint32_t latency = 0;
  DualMonoMode mode = kDualMonoBoth;
  struct Case {
    const char* what;
    uint32_t result, expected;
  };
  // The calls run while this array is being built, in the order written, and the loop below only
  // compares results. Both Init calls here fail, so every entry sees a renderer that was never
  // initialised.
  const Case before[] = {
      {"start before init", renderer.StartRendering(), audio_renderer_result::kWrongState},
      {"init without record", renderer.Init(nullptr), audio_renderer_result::kBadArgument},
      {"init without sample", renderer.Init(&empty), audio_renderer_result::kBadArgument},
      {"render before start", renderer.Render(s.get()), audio_renderer_result::kWrongState},
      {"mute before start", renderer.SetMute(kMuteOn), audio_renderer_result::kWrongState},
      {"volume before start", renderer.SetVolume(1, 1), audio_renderer_result::kWrongState},
      {"latency without out", renderer.GetLatency(nullptr), audio_renderer_result::kBadArgument},
      {"latency", renderer.GetLatency(&latency), audio_renderer_result::kOk},
      {"dual mono", renderer.SetDualMonoMode(kDualMonoMain),
       audio_renderer_result::kNotImplemented},
      {"dual mono read", renderer.GetDualMonoMode(&mode), audio_renderer_result::kNotImplemented},
      {"terminate uninitialised", renderer.Terminate(), audio_renderer_result::kOk},
  };
  for (const Case& c : before) EXPECT_EQ(c.result, c.expected) << c.what;
  AudioRendererInitInfo info{s.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  ASSERT_EQ(renderer.StartRendering(), audio_renderer_result::kOk);
  EXPECT_EQ(renderer.Render(nullptr), audio_renderer_result::kBadArgument);
  uint64_t ticks = 0;
  int64_t time = 0;
  renderer.GetSyncInfoAudioRendering(&ticks, &time);
  // Both values stay at -1 until a sample has been rendered successfully; the rejected null sample
  // must not change them.
  EXPECT_EQ(time, -1);
  EXPECT_EQ(ticks, static_cast<uint64_t>(-1));
  // Stopped, the renderer hears nothing, whatever it rendered before.
  Sample timed(pcm(4096, 2), 2, 48000, 5400000);
  ASSERT_EQ(renderer.Render(timed.get()), audio_renderer_result::kOk);
  renderer.GetSyncInfoAudioRendering(&ticks, &time);
  EXPECT_NE(time, -1);
  ASSERT_EQ(renderer.StopRendering(), audio_renderer_result::kOk);
  renderer.GetSyncInfoAudioRendering(&ticks, &time);
  EXPECT_EQ(time, -1);
  EXPECT_EQ(ticks, static_cast<uint64_t>(-1));
  EXPECT_TRUE(renderer.IsAudioSourceChangeSupported());
  EXPECT_EQ(AudioRenderer::DestroyInstance(nullptr), audio_renderer_result::kOk);
}

}  // namespace

namespace {

TEST(AudioRendererAlsaTest, FileDeviceGetsThePcmAfterThePrimingSilence) {
  char path[] = "/tmp/zeph-renderer-XXXXXX";
  // Creates a file with a unique name. The descriptor is closed at once because ALSA opens the
  // file by its path.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string device = std::string("file:FILE=") + path + ",FORMAT=raw";
  // 57,600 bytes are 14,400 frames, above the 12,000 needed, so one Render is enough to start
  // playback.
  const auto bytes = pcm(48000 * 4 * 3 / 10, 7);  // 0.3 s of stereo
  std::vector<uint8_t> written;
  {
    AudioRendererX renderer(
        [&device](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          return zeph::audio::openAlsaOutput(format, std::move(callback), device);
        });
    Sample s(bytes, 2, 48000);
    AudioRendererInitInfo info{s.get()};
    ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
    renderer.StartRendering();
    renderer.SetMute(kMuteOff);
    ASSERT_EQ(renderer.Render(s.get()), audio_renderer_result::kOk);
    // Played at the sampling rate: wait until it all went out.
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(path, std::ios::binary);
      written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // 8 bytes of priming silence, then the PCM. Up to 300 tries of 10 ms give the 0.3 s of sound
      // about three seconds to arrive.
      if (written.size() >= 8 + bytes.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
  }
  // What the file holds once the output is closed: closing never opens the device again (which
  // would start the file anew).
  {
    // Read again after the renderer is gone: a device opened anew during closing would have
    // replaced the contents seen in the loop.
    std::ifstream in(path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the file behind.
  std::remove(path);
  ASSERT_GE(written.size(), 8 + bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + 8,
                                 written.begin() + 8 + static_cast<std::ptrdiff_t>(bytes.size())),
            bytes);
  // Whatever follows is underrun silence.
  for (std::size_t i = 8 + bytes.size(); i < written.size(); ++i) ASSERT_EQ(written[i], 0) << i;
}

}  // namespace

namespace {

// A decoder thread rendering while the player pauses, restarts, terminates and starts again.
TEST(AudioRendererTest, RenderingThreadSurvivesPauseRestartAndTerminateMidStream) {
  TestDevice device;
  device.permit(400);
  Opened opened;
  AudioRendererX renderer(factoryOn(device, opened));
  Sample s(pcm(4096, 3), 2, 48000);
  AudioRendererInitInfo info{s.get()};
  ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
  renderer.StartRendering();
  renderer.SetMute(kMuteOff);
  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0};
  std::thread decoder([&] {
    while (!stop.load()) {
      // Between Terminate and the next StartRendering Render fails, and the thread simply tries
      // again; only accepted blocks are counted.
      if (renderer.Render(s.get()) == audio_renderer_result::kOk) rendered.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    renderer.Pause();
    renderer.Restart();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
    // The decoder thread is still calling Render here, so this checks that a terminated renderer
    // refuses blocks even while another thread keeps offering them.
    EXPECT_EQ(renderer.Render(s.get()), audio_renderer_result::kWrongState);
    ASSERT_EQ(renderer.Init(&info), audio_renderer_result::kOk);
    renderer.StartRendering();
  }
  // The decoder must have ended before the final Terminate and before s, which it renders, goes
  // out of scope.
  stop = true;
  decoder.join();
  EXPECT_GT(rendered.load(), 0);
  EXPECT_EQ(renderer.Terminate(), audio_renderer_result::kOk);
}

}  // namespace
