// Sound files played in a loop on the test device, compared with the samples Python's wave
// module wrote into them.
#include "platform/audio/sound_player.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zeph_test.h"

namespace zeph::audio {
namespace {

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSoundOutputFactory([this](const PcmFormat& format, OutputCallback callback) {
      formats_.push_back(format);
      return device_.open(format, std::move(callback));
    });
  }
  void TearDown() override { setSoundOutputFactory({}); }

  // A WAV file of `frames` frames whose samples are (i * 37 + channel * 1000) % 65536 - 32768.
  std::string writeWav(const std::string& name, int channels, int rate, int frames) {
    const std::string path = (dir_ / name).string();
    const std::string script = R"(
import sys, wave, struct
path, ch, rate, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
w = wave.open(path, 'wb'); w.setnchannels(ch); w.setsampwidth(2); w.setframerate(rate)
w.writeframes(b''.join(struct.pack('<h', (i * 37 + c * 1000) % 65536 - 32768)
                       for i in range(n) for c in range(ch)))
w.close()
)";
    auto r = test::run({"python3", "-c", script, path, std::to_string(channels),
                        std::to_string(rate), std::to_string(frames)});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  static int16_t expected(size_t frame, int channel) {
    return static_cast<int16_t>(static_cast<int>((frame * 37 + channel * 1000) % 65536) - 32768);
  }

  test::TempDir dir_;
  TestDevice device_;
  std::vector<PcmFormat> formats_;
};

TEST_F(SoundPlayerTest, LoopsTheFileUntilStopped) {
  ZEPH_REQUIRE_TOOL("python3");
  struct Case {
    const char* name;
    int channels, rate, frames;
  };
  // Shorter and longer than one of the queue's buffers (50 ms).
  const Case cases[] = {{"mono 22050 Hz, 0.5 buffers", 1, 22050, 551},
                        {"stereo 48000 Hz, 3.3 buffers", 2, 48000, 7919}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = SoundPlayer::open(writeWav("s.wav", c.channels, c.rate, c.frames));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->format().channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(player->format().sampleRate, c.rate);
    const size_t start = device_.buffersPlayed();
    device_.permit(12);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->play());  // playing already
    ASSERT_TRUE(device_.waitPlayed(start + 12));
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    const std::vector<uint8_t> played = device_.played();
    size_t offset = 0;
    for (size_t i = 0; i < start; ++i) offset += device_.playedSizes()[i];
    const size_t bytes = played.size() - offset;
    const size_t frameBytes = 2u * c.channels;
    ASSERT_EQ(bytes % frameBytes, 0u);
    const size_t frames = bytes / frameBytes;
    EXPECT_GT(frames, 2u * c.frames);  // played past the loop point more than once
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < c.channels; ++ch) {
        int16_t s;
        std::memcpy(&s, played.data() + offset + f * frameBytes + ch * 2, 2);
        wrong += s != expected(f % c.frames, ch);
      }
    }
    EXPECT_EQ(wrong, 0u);
    // Stopped: the queue and its thread are gone, so more permits play nothing.
    const size_t after = device_.buffersPlayed();
    device_.permit(4);
    EXPECT_EQ(device_.buffersPlayed(), after);
  }
}

TEST_F(SoundPlayerTest, PlaysAgainFromTheStartAfterStop) {
  ZEPH_REQUIRE_TOOL("python3");
  auto player = SoundPlayer::open(writeWav("a.wav", 1, 8000, 100000));
  ASSERT_TRUE(player);
  device_.permit(1);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(device_.waitPlayed(1));
  player->stop();
  const size_t first = device_.played().size();
  device_.permit(1);
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(device_.waitPlayed(2));
  player.reset();  // stops
  const std::vector<uint8_t> played = device_.played();
  ASSERT_GT(played.size(), first);
  int16_t s;
  std::memcpy(&s, played.data() + first, 2);
  EXPECT_EQ(s, expected(0, 0));
  EXPECT_EQ(formats_.size(), 2u);
}

TEST_F(SoundPlayerTest, RefusesWhatIsNoSoundAndReportsNoOutput) {
  test::write_file(dir_ / "text.wav", "not a sound file", 16);
  EXPECT_FALSE(SoundPlayer::open((dir_ / "text.wav").string()));
  EXPECT_FALSE(SoundPlayer::open((dir_ / "missing.wav").string()));
  ZEPH_REQUIRE_TOOL("python3");
  EXPECT_FALSE(SoundPlayer::open(writeWav("empty.wav", 1, 8000, 0)));
  auto player = SoundPlayer::open(writeWav("b.wav", 1, 8000, 10));
  ASSERT_TRUE(player);
  setSoundOutputFactory([](const PcmFormat&, OutputCallback) { return nullptr; });
  EXPECT_FALSE(player->play());
  EXPECT_FALSE(player->isPlaying());
}

}  // namespace
}  // namespace zeph::audio
