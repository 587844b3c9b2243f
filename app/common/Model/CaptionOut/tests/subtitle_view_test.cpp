// The caption view's scheduling of fields on the main executor (a manual executor on a test
// clock), what it shows when asked to draw, and the notifications that clear it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

namespace {

using namespace std::chrono_literals;
using zeph::canvas::Canvas;
using zeph::canvas::Image;

// The output's clock: the PCR in microseconds, or -1 without one.
class FakeClock : public SubtitleViewClockInterface {
 public:
  int GetViewClock(int64_t* clock) const override {
    if (!clock) return -1;
    *clock = now;
    return 0;
  }
  std::atomic<int64_t> now{-1};
};

// A record whose image is one pixel of a colour, so each drawing can be told apart.
SubtitleUpdateRecord record(int64_t clock, uint32_t argb, int sound = -1) {
  SubtitleUpdateRecord r;
  r.clock = clock;
  r.internalSound = sound;
  r.planeSize = {960, 540};
  r.displaySize = {960, 540};
  r.displayPosition = {0, 0};
  r.image = Image::fromPixels(reinterpret_cast<const uint8_t*>(&argb), 1, 1, 4);
  return r;
}

class SubtitleViewTest : public ::testing::Test {
 protected:
  SubtitleViewTest() { view_.setClock(&clock_); }

  // The colour the view shows now (its image scaled over the whole 96 x 54 view).
  uint32_t shown() {
    view_.setFrameSize({96, 54});
    Canvas c(96, 54);
    view_.drawRect({0, 0, 96, 54}, c);
    return c.pixel(48, 27);
  }

  zeph::sync::TestClock testClock_;
  zeph::sync::ClockOverride override_{testClock_};
  zeph::foundation::ManualExecutor main_{testClock_};
  zeph::foundation::ScopedMainExecutor scoped_{main_};
  FakeClock clock_;
  SubtitleView view_;
};

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST_F(SubtitleViewTest, FieldsShownAtOnceWhenTheirTimeCannotBeAwaited) {
  struct Case {
    const char* name;
    int64_t pcr;  // the view's clock, microseconds
    int64_t c;    // the field's time
  };
  const Case cases[] = {
      {"now (kind 2)", 5000000, -1},     {"time 0", 5000000, 0},
      {"no PCR", -1, 7000000},           {"clock 0", 0, 7000000},
      {"in the past", 9000000, 7000000}, {"more than 300 s ahead", 1000000, 1000000 + 300000001},
  };
  for (const Case& c : cases) {
    view_.clearTimer();
    main_.runPending();
    clock_.now = c.pcr;
    view_.updateMain(record(c.c, kGreen));
    EXPECT_EQ(shown(), 0u) << c.name;  // nothing before the main executor runs
    main_.runPending();
    EXPECT_EQ(shown(), kGreen) << c.name;
  }
}

TEST_F(SubtitleViewTest, FieldShownAtItsTimeOnTheClock) {
  clock_.now = 10000000;
  view_.updateMain(record(12000000, kGreen));  // PCR + 2 s
  main_.advance(1999ms);
  EXPECT_EQ(shown(), 0u);
  main_.advance(1ms);
  EXPECT_EQ(shown(), kGreen);
  // Exactly 300 s ahead is still awaited.
  view_.updateMain(record(10000000 + 300000000, kRed));
  main_.advance(299s);
  EXPECT_EQ(shown(), kGreen);
  main_.advance(1s);
  EXPECT_EQ(shown(), kRed);
}

TEST_F(SubtitleViewTest, NewerFieldDropsThoseScheduledForTheSameOrLaterTime) {
  clock_.now = 1000000;
  view_.updateMain(record(11000000, kRed));   // 10 s ahead
  view_.updateMain(record(3000000, kGreen));  // 2 s ahead: the 10 s one is dropped
  EXPECT_EQ(view_.pendingUpdates(), 1u);
  main_.advance(20s);
  EXPECT_EQ(shown(), kGreen);
  // 2 s ahead keeps one 1 s ahead: both are shown, in time order.
  view_.updateMain(record(2000000, kBlue));  // 1 s
  view_.updateMain(record(3000000, kRed));   // 2 s
  EXPECT_EQ(view_.pendingUpdates(), 2u);
  main_.advance(1s);
  EXPECT_EQ(shown(), kBlue);
  main_.advance(1s);
  EXPECT_EQ(shown(), kRed);
}

// The image stays for redraws (a resize, an exposure) until a newer field or a clear.
TEST_F(SubtitleViewTest, KeepsTheImageForRedrawsUntilCleared) {
  std::vector<zeph::canvas::Rect> asked;
  view_.setNeedsDisplayHandler([&](const zeph::canvas::Rect& r) { asked.push_back(r); });
  view_.updateMain(record(-1, kGreen));
  main_.runPending();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(shown(), kGreen);
  EXPECT_EQ(shown(), kGreen);  // drawn again: still there
  view_.setFrameSize({400, 300});
  Canvas resized(400, 300);
  view_.drawRect({0, 0, 400, 300}, resized);
  EXPECT_EQ(resized.pixel(399, 299), kGreen);
  const size_t before = asked.size();
  view_.clearTimer();
  EXPECT_EQ(shown(), 0u);
  main_.runPending();
  EXPECT_GT(asked.size(), before);
  // Drawing off: nothing is drawn.
  view_.updateMain(record(-1, kGreen));
  main_.runPending();
  view_.setEnableRedraw(false);
  EXPECT_EQ(shown(), 0u);
}

TEST_F(SubtitleViewTest, DisplayAreaScaledFromThePlaneIntoTheView) {
  SubtitleUpdateRecord r = record(-1, kRed);
  r.displaySize = {480, 270};
  r.displayPosition = {240, 135};  // the middle quarter of a 960 x 540 plane
  view_.updateMain(std::move(r));
  main_.runPending();
  view_.setFrameSize({1280, 720});
  Canvas c(1280, 720);
  c.fillRect({0, 0, 1280, 720}, {0, 0, 1, 1});
  view_.drawRect({0, 0, 1280, 720}, c);
  EXPECT_EQ(c.pixel(319, 179), kBlue);  // outside: untouched
  EXPECT_EQ(c.pixel(320, 180), kRed);
  EXPECT_EQ(c.pixel(959, 539), kRed);
  EXPECT_EQ(c.pixel(960, 540), kBlue);
  // A dirty rectangle outside the display area draws nothing.
  Canvas d(1280, 720);
  view_.drawRect({0, 0, 100, 100}, d);
  EXPECT_EQ(d.pixel(640, 360), 0u);
}

TEST_F(SubtitleViewTest, ChannelChangesAndShownSegmentChangesClearAndDropPending) {
  auto& center = zeph::foundation::NotificationCenter::defaultCenter();
  struct Case {
    const char* name;
    zeph::foundation::Dictionary userInfo;
    bool clears;
  };
  const Case cases[] = {
      {"WillSelectChannelNotification", {}, true},
      {"WillSelectMediaContentNotification", {}, true},
      {"kFIRST_FRAME_DISPLAYED", {}, true},
      {"DidChangeSegmentNotification", {{"NewViewSegmentIsChange", 1}}, true},
      {"DidChangeSegmentNotification", {{"NewViewSegmentIsChange", 0}}, false},
      {"DidChangeSegmentNotification", {}, false},
  };
  clock_.now = 1000000;
  for (const Case& c : cases) {
    view_.updateMain(record(-1, kGreen));
    main_.runPending();
    view_.updateMain(record(6000000, kRed));  // pending for 5 s
    center.post(c.name, nullptr, c.userInfo);
    main_.runPending();
    EXPECT_EQ(shown(), c.clears ? 0u : kGreen) << c.name;
    EXPECT_EQ(view_.pendingUpdates(), c.clears ? 0u : 1u) << c.name;
    view_.clearTimer();
    main_.runPending();
  }
}

TEST_F(SubtitleViewTest, SoundOfEachFieldShownIsPlayedOrStopped) {
  auto& center = zeph::foundation::NotificationCenter::defaultCenter();
  std::vector<int> sounds;  // index, or -1 for a stop
  auto play =
      center.addObserver(SubtitleView::kPlaySoundNotification, view_.senderValue(),
                         [&](const zeph::foundation::Notification& n) {
                           sounds.push_back(static_cast<int>(*n.userInfo.at("Index").asInteger()));
                         });
  auto stop =
      center.addObserver(SubtitleView::kStopSoundNotification, view_.senderValue(),
                         [&](const zeph::foundation::Notification&) { sounds.push_back(-1); });
  SubtitleView other;
  view_.updateMain(record(-1, kGreen, 3));
  other.updateMain(record(-1, kGreen, 5));  // another view's sound: not this view's
  main_.runPending();
  view_.updateMain(record(-1, kGreen, -1));
  main_.runPending();
  EXPECT_EQ(sounds, (std::vector<int>{3, -1}));
}

TEST_F(SubtitleViewTest, TimeOfDayFieldsAreNotDrawnAndDestructionDropsPending) {
  SubtitleField field;
  SubtitleTiming stm;
  stm.kind = SubtitleTiming_STM;
  view_.update(&field, &stm);
  view_.setIsLive(true);
  view_.update(&field, &stm);
  EXPECT_EQ(view_.pendingUpdates(), 0u);
  EXPECT_FALSE(view_.currentDate());
  clock_.now = 2000000;
  view_.updateTOTTime(1000);
  clock_.now = 3500000;
  ASSERT_TRUE(view_.currentDate());
  EXPECT_DOUBLE_EQ(*view_.currentDate(), 1001.5);
  view_.initTime();
  EXPECT_FALSE(view_.currentDate());
  {
    SubtitleView gone;
    gone.setClock(&clock_);
    gone.updateMain(record(9000000, kGreen));
    EXPECT_EQ(main_.timerCount(), 1u);
  }
  EXPECT_EQ(main_.timerCount(), 0u);
  main_.advance(10s);
}

}  // namespace

namespace {

// The output's thread hands fields over while the main executor shows, draws and clears them.
TEST(SubtitleViewThreads, FieldsFromTheOutputThreadWhileMainDraws) {
  zeph::sync::TestClock testClock;
  zeph::sync::ClockOverride override(testClock);
  zeph::foundation::ManualExecutor main(testClock);
  zeph::foundation::ScopedMainExecutor scoped(main);
  FakeClock clock;
  clock.now = 1000000;
  SubtitleView view;
  view.setClock(&clock);
  std::atomic<bool> done{false};
  std::thread output([&] {
    for (int i = 0; i < 200; ++i) {
      SubtitleField field;
      field.SetSize({64, 36});
      SubtitleTiming timing;
      timing.kind = SubtitleTiming_Time;
      timing.time = 1000000 + (i % 5) * 100000;
      view.update(&field, &timing);
      clock.now = clock.now + 1000;
    }
    done = true;
  });
  Canvas canvas(96, 54);
  while (!done) {
    main.advance(50ms);
    view.drawRect({0, 0, 96, 54}, canvas);
    if (main.now() % 500ms == 0ms) view.clearTimer();
  }
  output.join();
  main.advance(1s);
  EXPECT_EQ(view.pendingUpdates(), 0u);
}

}  // namespace
