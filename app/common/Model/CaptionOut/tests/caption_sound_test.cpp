// The built-in sounds from the view's fields to the sound device: the bundle's rom3.wav looped
// (compared with the samples Python's wave module reads from it), requests while it plays, stops,
// hidden captions and the sound's release.
#include <gtest/gtest.h>

#include <cstring>

#include "app/common/Model/CaptionOut/CaptionSound.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"
#include "platform/sync/clock.h"
#include "zeph_test.h"

namespace {

SubtitleUpdateRecord withSound(int sound) {
  SubtitleUpdateRecord r;
  r.clock = -1;
  r.internalSound = sound;
  r.planeSize = r.displaySize = {960, 540};
  return r;
}

class CaptionSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph::foundation::Bundle::setMainFolder(zeph::test::binary_dir() / "share/zeph-mobile");
    zeph::audio::setSoundOutputFactory(
        [this](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
          ++opened_;
          return device_.open(format, std::move(callback));
        });
    device_.permit(0);  // buffers play only as the test permits
    relay_.setObserver(playCaptionSound, stopCaptionSound, sound_.get());
  }
  void TearDown() override {
    sound_.reset();
    zeph::audio::setSoundOutputFactory({});
    zeph::foundation::Bundle::setMainFolder({});
  }

  void show(int sound) {
    view_.updateMain(withSound(sound));
    main_.runPending();
  }

  // rom3.wav's samples as Python's wave module reads them.
  std::vector<uint8_t> rom3() {
    zeph::test::TempDir dir;
    const std::string script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1])\n"
        "assert w.getsampwidth() == 2\n"
        "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n";
    auto r = zeph::test::run({"python3", "-c", script,
                              (zeph::test::binary_dir() / "share/zeph-mobile/rom3.wav").string(),
                              (dir / "pcm").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return zeph::test::read_file(dir / "pcm");
  }

  zeph::sync::TestClock clock_;
  zeph::foundation::ManualExecutor main_{clock_};
  zeph::foundation::ScopedMainExecutor scoped_{main_};
  zeph::audio::TestDevice device_;
  int opened_ = 0;
  SubtitleView view_;
  std::unique_ptr<CaptionSound> sound_ = std::make_unique<CaptionSound>();
  zeph::app::SubtitleViewSoundRelay relay_{view_};
};

TEST_F(CaptionSoundTest, PlaysTheFieldsSoundLoopedAndIgnoresOthersUntilStopped) {
  ZEPH_REQUIRE_TOOL("python3");
  const std::vector<uint8_t> expected = rom3();
  ASSERT_FALSE(expected.empty());
  show(3);
  ASSERT_TRUE(sound_->isPlaying());
  device_.permit(30);  // 1.5 s of 50 ms buffers: past the one-second loop point
  ASSERT_TRUE(device_.waitPlayed(30));
  show(1);  // another sound while 3 plays: ignored
  device_.permit(10);
  ASSERT_TRUE(device_.waitPlayed(40));
  EXPECT_EQ(opened_, 1);
  show(-1);  // a field without sound stops it
  EXPECT_FALSE(sound_->isPlaying());
  const std::vector<uint8_t> played = device_.played();
  ASSERT_GT(played.size(), expected.size());
  size_t wrong = 0;
  for (size_t i = 0; i < played.size(); ++i) wrong += played[i] != expected[i % expected.size()];
  EXPECT_EQ(wrong, 0u);
  const size_t buffers = device_.buffersPlayed();
  device_.permit(5);
  EXPECT_EQ(device_.buffersPlayed(), buffers);  // stopped: nothing more plays
}

// Hidden captions start no sound, but a stop always passes, so a sound started while they were
// shown does not loop on after they are hidden; the sound's release stops it too.
TEST_F(CaptionSoundTest, HiddenCaptionsStartNothingButStopAlwaysPasses) {
  view_.setHidden(true);
  show(3);
  EXPECT_FALSE(sound_->isPlaying());
  view_.setHidden(false);
  show(3);
  EXPECT_TRUE(sound_->isPlaying());
  view_.setHidden(true);
  show(-1);
  EXPECT_FALSE(sound_->isPlaying());
  view_.setHidden(false);
  show(2);
  EXPECT_TRUE(sound_->isPlaying());
  device_.permit(2);
  ASSERT_TRUE(device_.waitPlayed(2));
  sound_.reset();  // the caption output's end
  const size_t buffers = device_.buffersPlayed();
  device_.permit(5);
  EXPECT_EQ(device_.buffersPlayed(), buffers);
  relay_.setObserver(nullptr, nullptr, nullptr);
  show(4);  // no callbacks: nothing
}

TEST_F(CaptionSoundTest, MissingSoundPlaysNothingAndTheNextRequestTriesAgain) {
  sound_->playSound(99);  // no rom99.wav
  EXPECT_FALSE(sound_->isPlaying());
  sound_->playSound(0);
  EXPECT_TRUE(sound_->isPlaying());
  sound_->stopSound();
  sound_->stopSound();
  EXPECT_FALSE(sound_->isPlaying());
}

}  // namespace
