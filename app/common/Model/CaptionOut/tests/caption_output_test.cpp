// The caption hand-off on the control facade over fake receivers: which packets the entry
// passes to which output, the assembly and queue of packets, the worker's timing (the view waits
// on the receiver's PCR), awake interrupts and flashing, languages, the control actions, the
// clearing notifications, a full queue and where an output ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "caption_output_fixture.h"

namespace {

using namespace captionout;

class CaptionOutputTest : public CaptionOutputFixture {};

TEST_F(CaptionOutputTest, EntryPassesTheShownSegmentsPacketsToTheOutputOfTheirKind) {
  auto subtitle = controller_->createCaptionOutputForType(1);
  auto superimpose = controller_->createCaptionOutputForType(2);
  struct Case {
    int sourceType;
    bool oneSegmentShown;
    int segment;
    int kind;
    int expected;  // 0 dropped, 1 captions, 2 superimpose
  };
  const Case cases[] = {
      // Sources with both segments: the shown one passes; segment 0 always.
      {259, true, 2, 1, 1},
      {259, true, 1, 1, 0},
      {259, true, 0, 1, 1},
      {259, false, 1, 1, 1},
      {259, false, 2, 1, 0},
      {259, false, 0, 2, 2},
      {258, false, 1, 2, 2},
      {258, true, 1, 2, 0},
      {4098, true, 2, 1, 1},
      {4098, false, 2, 1, 0},
      // Every other source: one-segment packets only.
      {260, false, 2, 1, 1},
      {260, false, 1, 1, 0},
      {260, true, 0, 1, 0},
      {4097, false, 1, 1, 0},
      {4097, true, 2, 2, 2},
      {4099, false, 1, 2, 0},
      {4099, false, 2, 1, 1},
      {0, false, 2, 1, 1},  // nothing played
      {0, false, 1, 1, 0},
      // Kinds other than 1 and 2.
      {259, false, 1, 3, 0},
      {259, false, 1, 0, 0},
      {260, false, 2, -1, 0},
  };
  const CaptionBytes packet = statement(1, "0C A2", kStartPcrUs);
  for (const Case& c : cases) {
    setSourceType(c.sourceType);
    setOneSegmentShown(c.oneSegmentShown);
    const uint64_t before[] = {subtitle->engine()->packetsQueued(),
                               superimpose->engine()->packetsQueued()};
    entry(packet, c.kind, c.segment);
    const uint64_t after[] = {subtitle->engine()->packetsQueued(),
                              superimpose->engine()->packetsQueued()};
    const std::string name = std::to_string(c.sourceType) + (c.oneSegmentShown ? " 1seg" : "") +
                             " segment " + std::to_string(c.segment) + " kind " +
                             std::to_string(c.kind);
    EXPECT_EQ(after[0] - before[0], c.expected == 1 ? 1u : 0u) << name;
    EXPECT_EQ(after[1] - before[1], c.expected == 2 ? 1u : 0u) << name;
  }
  // No output of the kind, then no controller at all: dropped.
  controller_->destroyCaptionOutputForType(2);
  EXPECT_EQ(controller_->textsuperOutput(), nullptr);
  setSourceType(260);
  entry(packet, 2, 2);
  installCaptionHandOff(nullptr);
  const uint64_t queued = subtitle->engine()->packetsQueued();
  entry(packet, 1, 2);
  EXPECT_EQ(subtitle->engine()->packetsQueued(), queued);
}

TEST_F(CaptionOutputTest, AssemblyQueuesTheBytesCopied) {
  auto output = CaptionOutput::create(controller_->host());
  CBaseRunnableDovanSubtitleOutput& engine = *output->engine();
  const CaptionBytes whole = statement(1, "0C A2", kStartPcrUs);
  using P = ICaptionReceiver;
  // A packet in three calls, the first and last marked.
  const size_t a = 7, b = 11;
  EXPECT_EQ(engine.ReceivePesPacket(whole.data(), a, P::kPesInfoFirst), 0);
  EXPECT_EQ(engine.ReceivePesPacket(whole.data() + a, b - a, P::PesInfo(0)), 0);
  EXPECT_EQ(engine.packetsQueued(), 0u);
  EXPECT_EQ(engine.ReceivePesPacket(whole.data() + b, whole.size() - b, P::kPesInfoLast), 0);
  EXPECT_EQ(engine.packetsQueued(), 1u);
  EXPECT_EQ(engine.bytesQueued(), whole.size());
  // A packet announcing more bytes than it brings: the bytes given are queued, not the size
  // announced (whose rest was never written).
  CaptionBytes shortPacket = whole;
  const size_t announced = whole.size() - 6 + 100;
  shortPacket[4] = static_cast<uint8_t>(announced >> 8);
  shortPacket[5] = static_cast<uint8_t>(announced);
  EXPECT_EQ(engine.ReceivePesPacket(shortPacket.data(), shortPacket.size(), P::kPesInfoWhole), 0);
  EXPECT_EQ(engine.bytesQueued(), 2 * whole.size());
  // Bytes beyond the length announced are dropped; the rest is queued.
  CaptionBytes longer = whole;
  longer.resize(whole.size() + 7, 0xEE);
  EXPECT_EQ(engine.ReceivePesPacket(longer.data(), a, P::kPesInfoFirst), 0);
  EXPECT_EQ(engine.ReceivePesPacket(longer.data() + a, whole.size() - a, P::PesInfo(0)), 0);
  EXPECT_EQ(engine.ReceivePesPacket(longer.data() + whole.size(), 7, P::kPesInfoLast), 0);
  EXPECT_EQ(engine.bytesQueued(), 3 * whole.size());
  // An end without a start, nothing at all, and a start without a readable length.
  EXPECT_EQ(engine.ReceivePesPacket(whole.data(), whole.size(), P::kPesInfoLast), 0);
  EXPECT_EQ(engine.ReceivePesPacket(whole.data(), 0, P::kPesInfoWhole), 0);
  const CaptionBytes noStartCode = {0, 0, 2, 0xBD, 0, 3, 0x80, 0, 0};
  EXPECT_EQ(engine.ReceivePesPacket(noStartCode.data(), noStartCode.size(), P::kPesInfoWhole), -1);
  EXPECT_EQ(engine.ReceivePesPacket(whole.data(), 4, P::kPesInfoFirst), -1);
  EXPECT_EQ(engine.packetsQueued(), 3u);
  settle(output);
}

TEST_F(CaptionOutputTest, LanguageByCountAndSetting) {
  struct Case {
    int count;
    int setting;
    int output;  // the decoder's language
    bool shown;  // the view
  };
  const Case cases[] = {
      {1, 0, -1, false}, {1, 1, 0, true}, {1, 2, 0, true},  // the first while only one exists
      {2, 0, -1, false}, {2, 1, 0, true}, {2, 2, 1, true},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.count) + " languages, setting " + std::to_string(c.setting);
    auto output = controller_->createCaptionOutputForType(1);
    EXPECT_TRUE(output->view()->isHidden()) << name;
    EXPECT_EQ(controller_->setSubtitleSetting(c.setting), 0) << name;  // no session: 0
    int stored = -1;
    EXPECT_EQ(controller_->getSubtitleSetting(&stored), 0);
    EXPECT_EQ(stored, c.setting);
    entry(management(languages(c.count), kStartPcrUs));
    settle(output);
    int language = -2;
    EXPECT_EQ(output->engine()->GetOutputLanguage(&language), 0);
    EXPECT_EQ(language, c.output) << name;
    EXPECT_EQ(output->engine()->GetLanguageCount(), c.count) << name;
    EXPECT_EQ(output->view()->isHidden(), !c.shown) << name;
  }
  // A second language announced later is taken without a new setting; its statements are the
  // ones drawn.
  auto output = controller_->createCaptionOutputForType(1);
  ShownFields shown(*output->view());
  controller_->setSubtitleSetting(2);
  entry(management(languages(1), kStartPcrUs));
  entry(statement(1, "0C A2", kStartPcrUs));
  settle(output);
  const int first = shown.count();
  entry(management(languages(2), kStartPcrUs, 0x20));  // the change: group B
  settle(output);
  int language = -2;
  output->engine()->GetOutputLanguage(&language);
  EXPECT_EQ(language, 1);
  zeph::foundation::Array info;
  EXPECT_EQ(output->engine()->GetLanguageInfo(&info), 0);
  ASSERT_EQ(info.size(), 2u);
  const int before = shown.count();
  entry(statement(0x21, "0C A4", kStartPcrUs));
  settle(output);
  EXPECT_EQ(shown.count(), before);  // the first language's statement: not drawn
  entry(statement(0x22, "0C A6", kStartPcrUs));
  settle(output);
  EXPECT_EQ(shown.count(), before + 1);
  EXPECT_GT(first, 0);
  int nullSetting = 0;
  EXPECT_EQ(controller_->getSubtitleSetting(nullptr), -1);
  EXPECT_EQ(controller_->getTextSuperSetting(&nullSetting), 0);
  EXPECT_EQ(nullSetting, 0);  // none stored
}

TEST_F(CaptionOutputTest, HiddenCaptionsAreStillDecodedAndShowTheLastFieldAgain) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  controller_->setSubtitleSetting(0);
  EXPECT_TRUE(output->view()->isHidden());
  output->view()->clearTimer();
  main_.runPending();
  entry(statement(1, "0C A2", kStartPcrUs));
  settle(output);
  EXPECT_TRUE(output->view()->hasImage());
  controller_->setSubtitleSetting(1);
  EXPECT_FALSE(output->view()->isHidden());
  EXPECT_TRUE(output->view()->hasImage());
}

TEST_F(CaptionOutputTest, NotifyActions) {
  auto output = CaptionOutput::create(controller_->host());
  CBaseRunnableDovanSubtitleOutput& engine = *output->engine();
  using P = ICaptionReceiver;
  struct Case {
    int action;
    unsigned argument;
    int result;
    int hidden;    // -1 unchanged
    int language;  // the user's choice afterwards, -2 unchanged
  };
  const Case cases[] = {
      {P::kActionStart, 0, 0, -1, -2},
      {P::kActionStop, 0, 0, -1, -2},
      {P::kActionShow, 5, 0, 0, -2},
      {P::kActionShow, 0, 0, 1, -2},
      {P::kActionLanguage, 1, 0, -1, 0},
      {P::kActionLanguage, 2, 0, -1, 1},
      {P::kActionLanguage, 7, 0, -1, -1},
      {P::kActionLanguage, 2, 0, -1, 1},
      {4, 1, -1, -1, -2},
      {-1, 1, -1, -1, -2},
  };
  for (const Case& c : cases) {
    const bool hiddenBefore = output->view()->isHidden();
    const int languageBefore = engine.GetLanguageByUser();
    EXPECT_EQ(engine.Notify(P::ActionType(c.action), c.argument), c.result) << c.action;
    EXPECT_EQ(output->view()->isHidden(), c.hidden < 0 ? hiddenBefore : c.hidden == 1) << c.action;
    EXPECT_EQ(engine.GetLanguageByUser(), c.language == -2 ? languageBefore : c.language)
        << c.action << " " << c.argument;
  }
  int enabled = -1;
  EXPECT_EQ(engine.SetEnabled(1), 0);
  EXPECT_EQ(engine.GetEnabled(&enabled), 0);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(engine.DemultiplexEvent(10001), 1u);
  EXPECT_EQ(engine.DemultiplexEvent(10003), 0u);
  EXPECT_EQ(engine.DemultiplexEvent(10005), 0x8000FFFFu);
  SubtitleView* view = nullptr;
  EXPECT_EQ(engine.GetView(&view), 0);
  EXPECT_EQ(view, output->view());
}

// The decoder's timing callbacks on an engine whose worker does not run; the clock is the PCR
// in microseconds (10 s), or -1 without one.
TEST_F(CaptionOutputTest, AwakeTimeAndFlashingStartFromTheTimingAndTheClock) {
  CBaseRunnableDovanSubtitleOutput engine(controller_->host());
  struct Case {
    const char* name;
    int32_t kind;
    int64_t time;
    int delay;
    bool pcr;
    bool pending;
    int64_t awake;
  };
  const Case cases[] = {
      {"time of day", 1, 0, 300, true, false, -1},
      {"time ahead of the clock", 0, 12000000, 300, true, true, 12300000},
      {"time behind the clock", 0, 8000000, 300, true, true, 10300000},
      {"time without PCR", 0, 5000000, 300, false, true, 5300000},
      {"now", 2, 0, 300, true, true, 10300000},
      {"now without PCR", 2, 0, 300, false, true, -1 + 300000},
      {"other kind", 7, 0, 300, true, true, -1},
  };
  for (const Case& c : cases) {
    pcr_.available = c.pcr;
    SubtitleTiming t;
    t.kind = c.kind;
    t.time = c.time;
    engine.SetAwakeTime(&t, c.delay);
    const auto state = engine.timingState();
    EXPECT_EQ(state.awakePending, c.pending) << c.name;
    if (c.pending) {
      EXPECT_EQ(state.awakeTime, c.awake) << c.name;
    }
  }
  pcr_.available = true;
  struct Flash {
    const char* name;
    bool scrolling;
    int32_t kind;
    int64_t time;
    bool flashing;
    int64_t last;
  };
  const Flash flashes[] = {
      {"time", false, 0, 7000000, true, 7000000},
      {"now", false, 2, 0, true, kStartPcrUs},
      {"time of day keeps the last", false, 1, 3, true, kStartPcrUs},
      {"while scrolling", true, 0, 1000, false, kStartPcrUs},
  };
  for (const Flash& f : flashes) {
    engine.StopFlashing();
    if (f.scrolling) engine.StartScroll(nullptr);
    SubtitleTiming t;
    t.kind = f.kind;
    t.time = f.time;
    engine.StartFlashing(&t);
    const auto state = engine.timingState();
    EXPECT_EQ(state.flashing, f.flashing) << f.name;
    EXPECT_EQ(state.lastFlashTime, f.last) << f.name;
    engine.StopScroll();
  }
}

TEST_F(CaptionOutputTest, FieldShownAtItsPtsOnTheReceiversClock) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  const int base = shown.count();
  entry(statement(1, "0C A2", pcr_.clockUs() + 2000000));
  settle(output);
  main_.advance(1990ms);
  EXPECT_EQ(shown.count(), base);
  main_.advance(9ms);
  EXPECT_EQ(shown.count(), base);
  main_.advance(1ms);
  EXPECT_EQ(shown.count(), base + 1);
}

TEST_F(CaptionOutputTest, LaterFieldsDropPendingOnesDueLaterAndKeepThoseDueSooner) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  int base = shown.count();
  // 10 s ahead, then 2 s ahead: only the second.
  entry(statement(1, "0C A2", pcr_.clockUs() + 10000000));
  entry(statement(1, "0C A4", pcr_.clockUs() + 2000000));
  settle(output);
  main_.advance(2s);
  EXPECT_EQ(shown.count(), base + 1);
  main_.advance(9s);
  EXPECT_EQ(shown.count(), base + 1);
  // 1 s ahead, then 2 s ahead: both.
  base = shown.count();
  entry(statement(1, "0C A2", pcr_.clockUs() + 1000000));
  entry(statement(1, "0C A4", pcr_.clockUs() + 2000000));
  settle(output);
  main_.advance(1s);
  EXPECT_EQ(shown.count(), base + 1);
  main_.advance(1s);
  EXPECT_EQ(shown.count(), base + 2);
}

TEST_F(CaptionOutputTest, FieldsShownAtOnceWhenTheirTimeCannotBeAwaited) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  struct Case {
    const char* name;
    int64_t ahead;  // the PTS's distance from the PCR; none: no PTS
    bool pcr;
  };
  const Case cases[] = {
      {"more than 300 s ahead", 300500000, true},
      {"no PTS", -1, true},
      {"no PCR", 2000000, false},
  };
  for (const Case& c : cases) {
    pcr_.available = c.pcr;
    const int base = shown.count();
    entry(statement(1, "0C A2", c.ahead < 0 ? -1 : pcr_.clockUs() + c.ahead));
    settle(output);
    EXPECT_EQ(shown.count(), base + 1) << c.name;
  }
  pcr_.available = true;
  // A stop clears the decoder and draws the empty field now (a timing of kind 2).
  const int base = shown.count();
  output->engine()->Notify(ICaptionReceiver::kActionStop, 0);
  ASSERT_TRUE(waitFor([&] {
    main_.runPending();
    return shown.count() > base;
  }));
  EXPECT_FALSE(output->view()->isHidden());
}

TEST_F(CaptionOutputTest, AwakeInterruptComesAtOnceAndTheViewHoldsItsFieldUntilItsTime) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  const int base = shown.count();
  // "あ", a wait of 0.3 s, "い"; no PTS: the awake time is the clock + 300,000 us.
  entry(statement(1, "0C A2 9D 20 43 A4", -1));
  settle(output);
  EXPECT_EQ(shown.count(), base + 1);  // up to the wait, at once
  // The interrupt does not wait for the awake time (the test clock stands still meanwhile).
  ASSERT_TRUE(waitFor([&] { return !output->engine()->timingState().awakePending; }, 5s));
  ASSERT_TRUE(waitFor([&] { return output->view()->pendingUpdates() == 1; }, 5s));
  main_.advance(299ms);
  EXPECT_EQ(shown.count(), base + 1);
  main_.advance(1ms);
  EXPECT_EQ(shown.count(), base + 2);
  // An awake request of kind 2 is served within the worker's 50 ms receive.
  SubtitleTiming now;
  now.kind = SubtitleTiming_Now;
  const auto start = std::chrono::steady_clock::now();
  output->engine()->SetAwakeTime(&now, 300);
  ASSERT_TRUE(waitFor([&] { return !output->engine()->timingState().awakePending; }, 5s));
  RecordProperty("kind2_interrupt_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count()));
}

TEST_F(CaptionOutputTest, FlashingRefreshedPerHalfSecondOfPcrAndNotWithoutOne) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  // Flashing "あ" from the PCR now.
  entry(statement(1, "0C 91 40 A2", pcr_.clockUs()));
  settle(output);
  ASSERT_TRUE(output->engine()->timingState().flashing);
  const int base = shown.count();
  main_.advance(500ms);  // not more than 500 ms: no refresh
  std::this_thread::sleep_for(200ms);
  main_.runPending();
  EXPECT_EQ(shown.count(), base);
  main_.advance(1ms);
  ASSERT_TRUE(waitFor([&] {
    main_.runPending();
    return shown.count() == base + 1;
  }));
  // Without PCR nothing is refreshed, however long.
  pcr_.available = false;
  main_.advance(3s);
  std::this_thread::sleep_for(200ms);
  main_.runPending();
  EXPECT_EQ(shown.count(), base + 1);
}

TEST_F(CaptionOutputTest, ShownSegmentChangeClearsTheDecoderAndTheView) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  ShownFields shown(*output->view());
  entry(management(languages(1), kStartPcrUs));
  entry(statement(1, "0C A2", kStartPcrUs));
  settle(output);
  ASSERT_TRUE(output->view()->hasImage());
  auto& center = foundation::NotificationCenter::defaultCenter();
  // A segment change that keeps the shown segment clears nothing.
  center.post("DidChangeSegmentNotification", {}, {{"NewViewSegmentIsChange", false}});
  main_.runPending();
  EXPECT_TRUE(output->view()->hasImage());
  entry(statement(1, "0C A4", kStartPcrUs));
  settle(output);
  int count = shown.count();
  EXPECT_GT(count, 0);
  // One that changes it clears the decoder: statements wait for management data again.
  center.post("DidChangeSegmentNotification", {}, {{"NewViewSegmentIsChange", 1}});
  main_.runPending();
  main_.runPending();  // the empty field the cleared decoder draws
  count = shown.count();
  entry(statement(1, "0C A6", kStartPcrUs));
  settle(output);
  EXPECT_EQ(shown.count(), count);
  entry(management(languages(1), kStartPcrUs));
  entry(statement(1, "0C A6", kStartPcrUs));
  settle(output);
  EXPECT_GT(shown.count(), count);
}

// The characters of the last field the view drew.
class LastFieldCharacters : public SubtitleViewTap {
 public:
  void fieldDrawn(const SubtitleField& field, const SubtitleTiming&,
                  const SubtitleUpdateRecord&) override {
    int n = 0;
    for (const SubtitleCharacter* c = field.first; c; c = c->next) ++n;
    count_ = n;
  }
  void recordShown(const SubtitleUpdateRecord&) override {}
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{-1};
};

// Statements without a screen clear write over what the field holds. After a change of channel
// or recording the next programme's captions show none of the previous one's text (a longer
// caption of the channel before left its tail after the new one's).
TEST_F(CaptionOutputTest, ChannelAndRecordingChangesLeaveNoTextOfThePreviousProgramme) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  auto tap = std::make_shared<LastFieldCharacters>();
  output->view()->setTap(tap);
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* change : {"WillSelectChannelNotification", "DidSelectChannelNotification",
                             "WillSelectMediaContentNotification"}) {
    SCOPED_TRACE(change);
    // Four characters, no screen clear.
    entry(management(languages(1), kStartPcrUs));
    entry(statement(1, "A2 A4 A6 A8", kStartPcrUs));
    settle(output);
    ASSERT_GE(tap->count(), 4);
    center.post(change);
    main_.runPending();
    // The next programme's one character.
    entry(management(languages(1), kStartPcrUs));
    entry(statement(1, "AA", kStartPcrUs));
    settle(output);
    EXPECT_EQ(tap->count(), 1);
  }
  output->view()->setTap(nullptr);
}

TEST_F(CaptionOutputTest, FullQueueBlocksTheEntryUntilTheWorkerTakesOne) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  entry(management(languages(1), kStartPcrUs));
  settle(output);
  // The worker stalls in its next field (the view asks for the PCR); 20 more fill the queue.
  pcr_.closeGate();
  const CaptionBytes packet = statement(1, "0C A2", kStartPcrUs);
  entry(packet);
  ASSERT_TRUE(waitFor([&] { return output->engine()->packetsQueued() == 2; }));
  for (int i = 0; i < 20; ++i) entry(packet);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    entry(packet);
    returned = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(returned.load());
  pcr_.openGate();
  sender.join();
  EXPECT_TRUE(returned.load());
  settle(output);
  EXPECT_EQ(output->engine()->packetsTaken(), 23u);
}

TEST_F(CaptionOutputTest, ReleasingAFullOutputWaitsForTheWorkerAndEnds) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  pcr_.closeGate();
  entry(management(languages(1), kStartPcrUs));  // stalls the worker in its field
  ASSERT_TRUE(waitFor([&] { return output->engine()->packetsQueued() == 1; }));
  for (int i = 0; i < 20; ++i) entry(statement(1, "0C A2", kStartPcrUs));
  output.reset();
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);
    pcr_.openGate();
  });
  const auto start = std::chrono::steady_clock::now();
  controller_->destroyCaptionOutputForType(1);  // the last reference, on the main executor
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  opener.join();
  main_.runPending();
}

// The entry holds the output for the call: should the controller drop it meanwhile, the entry
// lets the last reference go on its caption thread, and the output then ends on the main
// executor.
TEST_F(CaptionOutputTest, OutputDroppedDuringAnEntryCallEndsOnTheMainExecutor) {
  auto output = controller_->createCaptionOutputForType(1);
  controller_->setSubtitleSetting(1);
  std::atomic<int> removals{0};
  std::thread::id removedOn;
  output->view()->setRemoveFromSuperviewHandler([&] {
    removedOn = std::this_thread::get_id();
    ++removals;
  });
  pcr_.closeGate();
  entry(management(languages(1), kStartPcrUs));
  ASSERT_TRUE(waitFor([&] { return output->engine()->packetsQueued() == 1; }));
  for (int i = 0; i < 20; ++i) entry(statement(1, "0C A2", kStartPcrUs));
  std::thread caption([&] { entry(statement(1, "0C A4", kStartPcrUs)); });  // blocks: full
  std::this_thread::sleep_for(100ms);
  output.reset();
  controller_->destroyCaptionOutputForType(1);
  EXPECT_EQ(removals.load(), 0);  // the entry still holds it
  pcr_.openGate();
  caption.join();
  EXPECT_EQ(removals.load(), 0);
  main_.runPending();
  EXPECT_EQ(removals.load(), 1);
  EXPECT_EQ(removedOn, std::this_thread::get_id());
}

TEST_F(CaptionOutputTest, SavedSettingsAreAppliedAgainToTheOutputs) {
  auto subtitle = controller_->createCaptionOutputForType(1);
  auto superimpose = controller_->createCaptionOutputForType(2);
  ::UDSetInteger(2, "UDKeyForSubtitleSetting");
  ::UDSetInteger(0, "UDKeyForTextSuperSetting");
  log_->take();
  controller_->loadSavedSettings();
  EXPECT_EQ(log_->of("set 20"), (std::vector<std::string>{"set 207 choice=2", "set 208 choice=0"}));
  EXPECT_FALSE(subtitle->view()->isHidden());
  EXPECT_EQ(subtitle->engine()->GetLanguageByUser(), 1);
  EXPECT_TRUE(superimpose->view()->isHidden());
  // The receiver's answer is the setter's; the setting is stored and applied all the same.
  log_->answer = [](char verb, IReceiverParam* p) -> uint32_t {
    return verb == 's' && p->getType() == 208 ? 0x80000005 : 0;
  };
  EXPECT_EQ(static_cast<uint32_t>(controller_->setTextSuperSetting(1)), 0x80000005u);
  EXPECT_FALSE(superimpose->view()->isHidden());
  EXPECT_EQ(::UDInteger("UDKeyForTextSuperSetting"), 1);
  // A new output of a kind replaces the one held.
  auto replaced = controller_->createCaptionOutputForType(2);
  EXPECT_EQ(controller_->textsuperOutput(), replaced);
  EXPECT_NE(replaced, superimpose);
}

}  // namespace
