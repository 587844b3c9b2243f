// Screen errors on a manual main executor: order by priority, the segment shown, dismissal
// timers (also for errors pushed from another thread), the notifications that feed and clear
// the set, what is posted; messages from the shipped translation tables; receiver messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "ReceiverMessage.h"
#include "ScreenError.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;

// Sets LC_ALL for one scope and puts the former state back at the end. The environment belongs to
// the whole process, so scopes must nest and not overlap across threads.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    const char* old = std::getenv("LC_ALL");
    // Copied before setenv(), which may invalidate the pointer getenv() returned.
    if (old) saved_ = old;
    setenv("LC_ALL", lang, 1);
  }
  // A variable that was not set before is removed again, since an empty LC_ALL is not the same
  // state as a missing one.
  ~ScopedLanguage() { saved_ ? setenv("LC_ALL", saved_->c_str(), 1) : unsetenv("LC_ALL"); }

 private:
  std::optional<std::string> saved_;
};

// What "ScreenErrorUpdatedNotification" carried: the first error's code, or 0 for none.
struct Fixture {
  // Time moves when a test calls advance(), so the five-second timers run without real waiting.
  // Members are built in this order and destroyed in reverse, so the executor and the center
  // outlive the controller that uses them.
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped{main};
  foundation::NotificationCenter center;
  // Atomic because the controller reads it on whichever thread pushes an error.
  std::atomic<bool> onesegShown{false};
  std::shared_ptr<ScreenErrorController> controller = ScreenErrorController::create(
      nullptr, [this] { return onesegShown.load(); }, center);
  std::mutex m;
  std::vector<uint32_t> posts;
  // Declared last, so the mutex, the list and the controller it uses exist before the first post
  // can arrive.
  foundation::ObserverToken token =
      center.addObserver(ScreenErrorUpdatedNotification, [this](const Notification& n) {
        EXPECT_EQ(n.object.object<ScreenErrorController>(), controller);
        auto it = n.userInfo.find("screenError");
        uint32_t code = 0;
        if (it != n.userInfo.end()) {
          auto error = screenErrorFromValue(it->second);
          EXPECT_TRUE(error);
          // A value that does not unpack to an error gets a code of its own, so that it cannot
          // pass for 0, which stands for no error.
          code = error ? error->mainCode() : 0xFFFFFFFF;
        } else {
          // Without an error the dictionary must be empty, not hold a null "screenError".
          EXPECT_TRUE(n.userInfo.empty());
        }
        // Posts arrive on the thread that made the change, which in the threaded tests is not the
        // test's own thread.
        std::lock_guard lock(m);
        posts.push_back(code);
      });

  ~Fixture() {
    // The observer goes first because its handler compares the sender with controller, which the
    // next line clears.
    token.reset();
    controller.reset();
  }

  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> out;
    for (const auto& e : controller->errors()) out.push_back(e->mainCode());
    return out;
  }
  uint32_t current() const {
    auto e = controller->currentError();
    return e ? e->mainCode() : 0;
  }
  // Hands over the posts and leaves the list empty, so a check sees what arrived since the
  // previous call. Tests also call it just to discard the posts of their setup.
  std::vector<uint32_t> takePosts() {
    std::lock_guard lock(m);
    return std::exchange(posts, {});
  }
  // Posts what a receiver notification carries. An action of 0 adds the code and 1 removes it; the
  // controller does not read InfoType and SubCode.
  void information(const char* name, uint32_t code, int32_t action, bool oneseg) {
    center.post(name, Value(),
                {{"InfoType", 1},
                 {"MainCode", code},
                 {"SubCode", 0},
                 {"Action", action},
                 {"isFromOneseg", oneseg}});
  }
};

using Codes = std::vector<uint32_t>;

// The posts column holds the front of the set after a push, not the code pushed. With 0xE301 and
// then 0xE402, both of the lowest rank, the first stays in front and is posted twice; a repeated
// 0xE201 is posted once because the second push returns early.
TEST(ScreenErrorControllerTest, PushesKeepPriorityOrderAndPostTheFirstError) {
  struct Case {
    const char* name;
    Codes pushed;
    Codes order;
    Codes posts;
  } cases[] = {
      {"lower priority number first", {0xE203, 0xE202}, {0xE202, 0xE203}, {0xE203, 0xE202}},
      {"equal priorities in arrival order", {0xE301, 0xE402}, {0xE301, 0xE402}, {0xE301, 0xE301}},
      {"all ranks",
       {0x0010, 0xE210, 0xE203, 0xE200, 0xE204, 0xE202},
       {0xE202, 0xE204, 0xE200, 0xE203, 0xE210, 0x0010},
       {0x0010, 0xE210, 0xE203, 0xE200, 0xE204, 0xE202}},
      {"a second push of a code changes nothing", {0xE201, 0xE201}, {0xE201}, {0xE201}},
      {"codes without a message enter last", {0x1234, 0xE203}, {0xE203, 0x1234}, {0x1234, 0xE203}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so no errors, timers or posts carry over.
    Fixture f;
    for (uint32_t code : c.pushed) f.controller->pushErrorWithMainCode(code, false);
    EXPECT_EQ(f.codes(), c.order);
    EXPECT_EQ(f.current(), c.order.front());
    EXPECT_EQ(f.takePosts(), c.posts);
  }
}

TEST(ScreenErrorControllerTest, ErrorsOfTheSegmentNotShownAreDropped) {
  Fixture f;
  f.controller->pushErrorWithMainCode(0xE204, true);
  EXPECT_TRUE(f.codes().empty());
  EXPECT_TRUE(f.takePosts().empty());
  // From here the one-segment picture is shown, so the same flag values swap roles: false is
  // dropped and true is kept.
  f.onesegShown = true;
  f.controller->pushErrorWithMainCode(0xE204, false);
  f.controller->pushErrorWithMainCode(0xE201, true);
  EXPECT_EQ(f.codes(), Codes{0xE201});
  // Codes of the other segment replace the set with nothing.
  f.controller->updateErrorsWithMainCodes(Codes{0xE203, 0xE202}, false);
  EXPECT_TRUE(f.codes().empty());
  // The two dropped pushes posted nothing. 0xE201 comes from the accepted push and 0 from the
  // update that emptied the set.
  EXPECT_EQ(f.takePosts(), (Codes{0xE201, 0}));
}

TEST(ScreenErrorControllerTest, RemovalsPostOncePerRemovedErrorAndNeverForAnAbsentCode) {
  Fixture f;
  f.controller->pushErrorWithMainCode(0xE203, false);
  f.controller->pushErrorWithMainCode(0xE202, false);
  f.takePosts();
  f.controller->removeErrorWithMainCode(0xE201);
  EXPECT_TRUE(f.takePosts().empty());
  // Removing an absent code leaves the front where it was: 0xE202 has priority 1 and 0xE203 has 4.
  EXPECT_EQ(f.current(), 0xE202u);
  f.controller->removeErrorWithMainCode(0xE202);
  // The post names the error that moves up, not the one removed.
  EXPECT_EQ(f.takePosts(), Codes{0xE203});
  EXPECT_EQ(f.current(), 0xE203u);
  f.controller->removeErrorWithMainCode(0xE203);
  EXPECT_EQ(f.takePosts(), Codes{0});
  EXPECT_EQ(f.current(), 0u);
  EXPECT_EQ(f.controller->findFirstErrorToDisplay(), nullptr);
}

TEST(ScreenErrorControllerTest, NotificationsFeedAndClearTheSet) {
  Fixture f;
  f.information("HollisInformation::CAUTION", 0xE203, 0, false);
  f.information("HollisInformation::TUNER", 0xE202, 0, false);
  f.information("HollisInformation::TUNER", 0xE201, 0, true);  // the other segment
  EXPECT_EQ(f.codes(), (Codes{0xE202, 0xE203}));
  f.takePosts();
  f.information("HollisInformation::CAUTION", 0xE209, 1, false);  // not in the set
  EXPECT_TRUE(f.takePosts().empty());
  f.information("HollisInformation::CAUTION", 0xE202, 1, false);
  EXPECT_EQ(f.takePosts(), Codes{0xE203});
  f.information("HollisInformation::MESSAGE", 0xE204, 0, false);  // not observed
  EXPECT_EQ(f.codes(), Codes{0xE203});

  // The tuner's error state replaces the set with its valid codes, sorted.
  f.center.post("TunerErrorStateUpdateNotification", Value(),
                {{"MainCodes", foundation::Array{Value(0xE301), Value(0xE202), Value(0xE200)}},
                 {"isFromOneseg", false}});
  // The list came as 0xE301, 0xE202, 0xE200 with priorities INT32_MAX, 1 and 3, and is sorted once
  // after the replacement. The former 0xE203 is gone because it was not in the list.
  EXPECT_EQ(f.codes(), (Codes{0xE202, 0xE200, 0xE301}));
  EXPECT_EQ(f.current(), 0xE202u);
  f.center.post("TunerErrorStateUpdateNotification", Value(), {{"isFromOneseg", false}});
  EXPECT_EQ(f.codes(), (Codes{0xE202, 0xE200, 0xE301}));  // no codes: no change
  // One post for the two notifications: the one without "MainCodes" returned before reaching the
  // post.
  EXPECT_EQ(f.takePosts(), Codes{0xE202});

  for (const char* name : {"WillSelectChannelNotification", "kFIRST_FRAME_DISPLAYED",
                           "WillChangeSegmentNotification"}) {
    SCOPED_TRACE(name);
    // Fills the set again before the next clearing notification, so that an empty set afterwards
    // proves that this name is observed.
    f.controller->pushErrorWithMainCode(0xE203, false);
    f.takePosts();
    f.center.post(name);
    EXPECT_TRUE(f.codes().empty());
    EXPECT_EQ(f.current(), 0u);
    EXPECT_EQ(f.takePosts(), Codes{0});
  }
}

TEST(ScreenErrorControllerTest, SignalErrorsDismissThemselvesAfterFiveSecondsOnTheMainExecutor) {
  Fixture f;
  f.controller->pushErrorWithMainCode(0xE200, false);
  f.controller->pushErrorWithMainCode(0xE203, false);
  // Stops 100 ms short of the five seconds. 0xE203 has no timer, so it is still there after 0xE200
  // has gone.
  f.main.advance(4900ms);
  EXPECT_EQ(f.codes(), (Codes{0xE200, 0xE203}));
  f.takePosts();
  f.main.advance(100ms);
  EXPECT_EQ(f.codes(), Codes{0xE203});
  // The dismissal posts like an ordinary removal, with the next error as the new front.
  EXPECT_EQ(f.takePosts(), Codes{0xE203});
  EXPECT_EQ(f.current(), 0xE203u);

  // The last one leaves an empty set and an empty userInfo.
  f.controller->removeAllErros();
  f.controller->pushErrorWithMainCode(0xE210, false);
  f.takePosts();
  f.main.advance(5s);
  EXPECT_TRUE(f.codes().empty());
  EXPECT_EQ(f.takePosts(), Codes{0});
  // A timer that has run or was cancelled leaves nothing behind in the executor.
  EXPECT_EQ(f.main.timerCount(), 0u);
}

// Pushes by both routes, a notification and a direct call, from a thread that ends before the
// timers are due. The timers must sit on the main executor and not depend on the thread that armed
// them.
TEST(ScreenErrorControllerTest, ErrorsPushedOffTheMainThreadAreDismissedOnIt) {
  Fixture f;
  std::thread note([&] {
    f.information("HollisInformation::CAUTION", 0xE204, 0, false);
    f.controller->pushErrorWithMainCode(0xE210, false);
  });
  note.join();
  // 0xE204 has priority 2 and 0xE210 has 5, so here the order matches the arrival.
  EXPECT_EQ(f.codes(), (Codes{0xE204, 0xE210}));
  std::thread::id dismissedOn;
  auto watch = f.center.addObserver(ScreenErrorUpdatedNotification, [&](const Notification&) {
    dismissedOn = std::this_thread::get_id();
  });
  // advance() runs the due timers on the calling thread, which therefore is where the dismissals
  // and their posts must happen.
  f.main.advance(5s);
  EXPECT_TRUE(f.codes().empty());
  EXPECT_EQ(dismissedOn, std::this_thread::get_id());
}

TEST(ScreenErrorControllerTest, AnErrorOutOfTheSetDismissesNoLaterErrorOfItsCode) {
  Fixture f;
  f.controller->pushErrorWithMainCode(0xE200, false);
  // Holding the error keeps its destructor from cancelling the timer, so the test depends on the
  // controller stopping it when the error leaves the set.
  ScreenErrorPtr first = f.controller->currentError();  // still held, as an observer might
  f.main.advance(3s);
  f.controller->removeAllErros();
  f.controller->pushErrorWithMainCode(0xE200, false);
  // 3 s and 2 s make the 5 s at which the first timer would have run. Dismissal goes by code, so
  // that timer would have taken out the new 0xE200 two seconds after its push.
  f.main.advance(2s);  // the first error's time
  EXPECT_EQ(f.codes(), Codes{0xE200});
  // The second error was pushed at 3 s and is due at 8 s, which this step reaches.
  f.main.advance(3s);  // the second error's time
  EXPECT_TRUE(f.codes().empty());
  EXPECT_NE(first, nullptr);
}

TEST(ScreenErrorControllerTest, TimersOfAGoneControllerDoNothing) {
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  foundation::NotificationCenter center;
  auto controller = ScreenErrorController::create(
      nullptr, [] { return false; }, center);
  controller->pushErrorWithMainCode(0xE200, false);
  // Without this reference the error would die with the controller and cancel its own timer. Kept,
  // it lets the timer run at 5 s, find the error, and then fail to lock the delegate.
  ScreenErrorPtr kept = controller->currentError();
  controller.reset();
  main.advance(6s);  // the kept error's timer finds no delegate
  // There is no state left to compare; the test passes by getting here.
  SUCCEED();
}

// Changes from several threads: every post is in change order, so the last one seen carries
// the final first error, which currentError also holds.
TEST(ScreenErrorControllerThreadsTest, CurrentErrorAndTheLastPostFollowTheLastChange) {
  // Repeated with a new fixture, since a single round may not bring the threads into conflict.
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    std::atomic<bool> go{false};
    // Walks through five codes from base, pushing on two steps out of three and removing on the
    // third. In steps 0 to 4 it pushes base, base+1, removes base+2, then pushes base+3 and
    // base+4. Timers stay still because the manual clock is not advanced.
    auto worker = [&](uint32_t base) {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        const uint32_t code = base + static_cast<uint32_t>(i % 5);
        if (i % 3 == 2) {
          f.controller->removeErrorWithMainCode(code);
        } else {
          f.controller->pushErrorWithMainCode(code, false);
        }
      }
    };
    // The code ranges do not overlap, so the workers compete for the set and its front but not for
    // the same error. The 0xE300 codes have the lowest rank and come first when no ranked code is
    // in the set.
    std::thread a(worker, 0xE200), b(worker, 0xE300);
    go = true;
    // Reads while the workers write, to exercise the lock in currentError().
    for (int i = 0; i < 200; ++i) (void)f.controller->currentError();
    a.join();
    b.join();
    auto first = f.controller->findFirstErrorToDisplay();
    EXPECT_EQ(f.controller->currentError(), first);
    auto posts = f.takePosts();
    // The list cannot be empty, because the first push into the empty set is accepted and posted.
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), first ? first->mainCode() : 0);
  }
}

TEST(ScreenErrorTest, MessagesAndPrioritiesByMainCode) {
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    // Must be set before an error is made, since its message is looked up once, in the
    // constructor.
    ScopedLanguage l(lang);
    SCOPED_TRACE(lang);
    // The expected texts come from the same localizer, so the cases check which key belongs to
    // which code, and not the wording.
    auto text = [](const char* key) { return foundation::localizedString(key); };
    struct Case {
      uint32_t code;
      std::optional<std::string> message;
      int32_t priority;
    } cases[] = {
        {0x0010, text("LPB-EA-001"), INT32_MAX},
        {0xECFF, text("LPB-EA-001"), INT32_MAX},
        {0x0200, text(text("TUNER_IS_BUSY").c_str()), INT32_MAX},
        {0x0202, text(text("ULMAR_CLIENT_INVALID").c_str()), INT32_MAX},
        {0x0203, text(text("ULMAR_LIVE_BAN").c_str()), INT32_MAX},
        {0xE200, text("E200"), 3},
        {0xE202, text("E202"), 1},
        {0xE203, text("E203"), 4},
        {0xE204, text("E204"), 2},
        {0xE210, text("E210"), 5},
        {0xE402, text("E402"), INT32_MAX},
        {0xE205, std::nullopt, INT32_MAX},
    };
    for (const auto& c : cases) {
      ScreenError e(c.code);
      EXPECT_EQ(e.message(), c.message) << std::hex << c.code;
      EXPECT_EQ(e.priority(), c.priority) << std::hex << c.code;
      // Every key of the table has a text of its own in the shipped tables.
      if (c.message) {
        EXPECT_NE(*c.message, "");
        // An underscore would mean that a key such as TUNER_IS_BUSY came through in place of its
        // text.
        EXPECT_EQ(c.message->find_first_of("_"), std::string::npos) << *c.message;
      }
    }
  }
  // The second lookup is what makes the busy tuner's message.
  ScopedLanguage l("ja_JP.UTF-8");
  // One fixed text, to check the two lookups against a real translation and not against the
  // localizer itself.
  EXPECT_EQ(ScreenError::messageForMainCode(0x0200), "チューナーは他の機能で使用中です。");
}

TEST(ScreenErrorTest, SignalErrorsAreE200ToE210) {
  // Both ends belong to the range: 0xE200 and 0xE210 count, while their neighbours 0xE1FF and
  // 0xE211 do not.
  for (auto [code, signal] : std::vector<std::pair<uint32_t, bool>>{
           {0xE1FF, false}, {0xE200, true}, {0xE209, true}, {0xE210, true}, {0xE211, false}}) {
    EXPECT_EQ(IsSignalError(code), signal) << std::hex << code;
  }
}

TEST(ReceiverMessageTest, InfoTitleAndEquality) {
  const double t = 1.7e9;
  // The read mark goes in as the number 1 and comes back from info() as the boolean true.
  auto m = ReceiverMessage::ReceiverMessageWithInfo({{"receiveTime", foundation::Date{t}},
                                                     {"message", "受信メッセージ"},
                                                     {"read", 1},
                                                     {"messageType", 3}});
  EXPECT_TRUE(m->read());
  EXPECT_EQ(m->messageType(), 3);
  EXPECT_EQ(m->info(), (Dictionary{{"receiveTime", foundation::Date{t}},
                                   {"message", "受信メッセージ"},
                                   {"read", true},
                                   {"messageType", 3}}));
  m->setRead(false);
  EXPECT_EQ(m->info().at("read"), Value(false));

  auto bare = ReceiverMessage::ReceiverMessageWithInfo({});
  // A missing time and text stay out of info(), while the read mark and the type appear with their
  // defaults.
  EXPECT_EQ(bare->info(), (Dictionary{{"read", false}, {"messageType", 0}}));
  EXPECT_EQ(bare->title(), "");

  // Builds a message without a read mark, varying just the three values the comparison cases are
  // about.
  auto with = [](double time, const char* text, int type) {
    return ReceiverMessage::ReceiverMessageWithInfo(
        {{"receiveTime", foundation::Date{time}}, {"message", text}, {"messageType", type}});
  };
  // In seconds, the unit of the dates here; the cases show that a difference of one second is
  // enough to make messages unequal.
  const double day = 86400;
  struct Case {
    const char* name;
    ReceiverMessagePtr other;
    bool equal;
  } cases[] = {
      {"same time, text and type", with(t, "受信メッセージ", 3), true},
      {"read mark does not count", with(t, "受信メッセージ", 3), true},
      {"29 days apart", with(t + 29 * day, "受信メッセージ", 3), false},
      {"a second apart", with(t - 1, "受信メッセージ", 3), false},
      {"other text", with(t, "別のメッセージ", 3), false},
      {"other type", with(t, "受信メッセージ", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(*m == *c.other, c.equal) << c.name;

  // Titles end after 20 characters: a text of 20 stays whole and a 21st is cut off. The 𠮷 case
  // shows that whole characters are counted, although each takes four bytes in UTF-8 and two units
  // in UTF-16.
  struct Title {
    std::string message, title;
  } titles[] = {
      {"一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十"},
      {"一二三四五六七八九十一二三四五六七八九十壱", "一二三四五六七八九十一二三四五六七八九十"},
      {"𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷", "𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷"},
      {"short", "short"},
  };
  for (const auto& c : titles) {
    EXPECT_EQ(ReceiverMessage({{"message", c.message}}).title(), c.title);
  }
}

}  // namespace
}  // namespace zeph::app
