// The alert functions through a scripted presenter: what each shows and answers, on the main
// executor and from workers, the notifications around every run, no presenter, and the timed
// alert on a test clock.
#include "app/common/Model/Alert/Alert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/foundation/localizer.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"
#include "scripted_presenter.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using alert_test::ScriptedPresenter;
using foundation::ManualExecutor;
using namespace std::chrono_literals;

// Writes a flat dictionary of string values, in the order given. Keys and values go into the XML
// unescaped, so entries must not contain characters such as & or <. The stream closes on return,
// so the table can be read right after the call.
void writePlist(const std::filesystem::path& file,
                const std::vector<std::pair<std::string, std::string>>& entries) {
  // An ofstream creates no folders; without this the open would fail and, as nothing checks the
  // stream, no table would be written.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : entries) out << "<key>" << k << "</key><string>" << v << "</string>\n";
  out << "</dict>\n</plist>\n";
}

// Gives each test its own tables, clock, main executor and presenter, and records the
// notifications. Members depend on their order: clock_ is built before the override and main_ that
// refer to it, and main_ before scopedMain_; destruction runs the other way round.
class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the setenv below may invalidate the pointer from getenv. An
    // empty savedLang_ means the variable was unset, which TearDown restores by unsetting it
    // again.
    if (const char* v = std::getenv("LC_ALL")) savedLang_ = v;
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // Each translation differs from its key, so an expected text shows whether a lookup took
    // place. "OK" and "Cancel" stand here and not in Errors.plist, so the error alerts must take
    // their button titles from this table.
    writePlist(bundle_ / "locale/ja/Localizable.plist", {{"OK", "了解"},
                                                         {"Cancel", "取消"},
                                                         {"Greeting", "こんにちは"},
                                                         {"Detail", "詳細"},
                                                         {"Yes", "はい"}});
    writePlist(bundle_ / "locale/ja/Errors.plist", {{"ERR_X", "エラー"}, {"ERR_X_INFO", "詳しく"}});
    foundation::Bundle::setMainFolder(bundle_.path());
    setAlertPresenter(presenter_);
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kAlertNotificationName, [this](const foundation::Notification& n) {
          std::lock_guard lock(mutex_);
          // An object that is not a bool is recorded as false; the isBool test comes first so that
          // asBool is dereferenced for a bool only.
          posts_.push_back(n.object.isBool() && *n.object.asBool());
          // Accumulates over the test: one post outside the main executor leaves it false for
          // good.
          postsOnMain_ = postsOnMain_ && main_.isCurrent();
        });
  }
  // Undoes what SetUp changed for the whole process (presenter, main folder, LC_ALL), so that
  // later tests start from the former state.
  void TearDown() override {
    token_.reset();
    setAlertPresenter(nullptr);
    foundation::Bundle::setMainFolder({});
    if (savedLang_) {
      ::setenv("LC_ALL", savedLang_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

  // Runs f on a worker thread while this (the main) thread pumps the main executor.
  template <class F>
  auto onWorker(F f) {
    using R = decltype(f());
    std::atomic<bool> done{false};
    // R must be default-constructible and not void, which is why cases without an answer return
    // kIgnore. The worker writes result before done, and it is read after the join, so it needs no
    // lock.
    R result{};
    std::thread worker([&] {
      result = f();
      done = true;
    });
    // Measured on the real steady clock, since the test clock moves only when a test advances it.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < limit) {
      // The worker blocks until its alert has run on the main executor, so that executor has to be
      // pumped here; joining at once would leave both threads waiting for each other.
      main_.runPending();
      std::this_thread::sleep_for(1ms);
    }
    worker.join();
    return result;
  }

  // Returns a copy taken under the lock, so callers can compare it while the observer may still
  // append.
  std::vector<bool> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

  zeph::test::TempDir bundle_;
  std::optional<std::string> savedLang_;
  sync::TestClock clock_;
  sync::ClockOverride clockOverride_{clock_};
  ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scopedMain_{main_};
  std::shared_ptr<ScriptedPresenter> presenter_ = std::make_shared<ScriptedPresenter>();
  foundation::ObserverToken token_;
  std::mutex mutex_;
  std::vector<bool> posts_;
  bool postsOnMain_ = true;
};

// Each function's request and answer, called on the main executor and from a worker (which
// moves the run to the main executor and waits for it).
TEST_F(AlertTest, EachFunctionShowsItsRequestAndAnswers) {
  struct Case {
    const char* name;
    std::function<int()> call;
    AlertRequest expected;
    // An index is not a response: choosing 1 answers 1001 on an alert with added buttons, but 0 on
    // one built from default, alternate and other titles.
    int choose;        // button index or ScriptedPresenter::kReturn
    int expectResult;  // ignored for the functions that drop it (kIgnore)
  };
  // Differs from each response an alert can give in these cases (1000, 1001, 1, 0, -1, -1001), so
  // it cannot hide a wrong answer.
  constexpr int kIgnore = 12345;
  // The expected request lists message, informative text, buttons as title and response, then the
  // index answering Return. With that index 1 and kReturn chosen,
  // AlertDialogWithDefaultCancelButton gives 1001; with a single title the index stays 0 and
  // Return gives 1000.
  const Case cases[] = {
      {"AlertDialog, one title",
       [] { return AlertDialog("Greeting", std::nullopt, "Yes", std::nullopt); },
       {"こんにちは", "", {{"はい", 1000}}, 0},
       0,
       1000},
      {"AlertDialog, two titles",
       [] { return AlertDialog("Greeting", "Detail", "Yes", "Cancel"); },
       {"こんにちは", "詳細", {{"はい", 1000}, {"取消", 1001}}, 0},
       1,
       1001},
      {"AlertDialog, not keys and no title",
       [] { return AlertDialog("Plain", std::nullopt, std::nullopt, std::nullopt); },
       {"Plain", "", {{"了解", 1000}}, 0},
       0,
       1000},
      {"AlertDialogWithDefaultCancelButton, Return",
       [] { return AlertDialogWithDefaultCancelButton("Greeting", "Detail", "Yes", "Cancel"); },
       {"こんにちは", "詳細", {{"はい", 1000}, {"取消", 1001}}, 1},
       ScriptedPresenter::kReturn,
       1001},
      {"AlertDialogWithDefaultCancelButton, one title",
       [] { return AlertDialogWithDefaultCancelButton("Greeting", "Detail", "Yes", std::nullopt); },
       {"こんにちは", "詳細", {{"はい", 1000}}, 0},
       ScriptedPresenter::kReturn,
       1000},
      {"ErrorAlert",
       [] {
         ErrorAlert("ERR_X", "ERR_X_INFO");
         return kIgnore;
       },
       {"エラー", "詳しく", {{"了解", 1000}}, 0},
       0,
       kIgnore},
      {"ErrorAlert, key not in Errors, no text key",
       [] {
         // A key the table lacks is shown as it is, while a missing key gives an empty text.
         ErrorAlert("ERR_NOT_THERE", std::nullopt);
         return kIgnore;
       },
       {"ERR_NOT_THERE", "", {{"了解", 1000}}, 0},
       0,
       kIgnore},
      {"ErrorDialog",
       [] { return ErrorDialog("ERR_X", "ERR_X_INFO"); },
       {"エラー", "詳しく", {{"了解", 1000}, {"取消", 1001}}, 0},
       1,
       1001},
      {"ErrorAlertOnMainThread",
       [] {
         ErrorAlertOnMainThread("ERR_X", std::nullopt);
         return kIgnore;
       },
       {"エラー", "", {{"了解", 1000}}, 0},
       0,
       kIgnore},
      {"AlertOnMainThread: texts as given",
       [] {
         // "Greeting" and "Yes" are keys of the default table, yet must appear untranslated.
         AlertOnMainThread("Greeting", std::nullopt, "Yes", "No");
         return kIgnore;
       },
       {"Greeting", "", {{"Yes", 1}, {"No", 0}}, 0},
       1,
       kIgnore},
      {"AlertOnMainThreadWithDefalutCancelButton",
       [] {
         AlertOnMainThreadWithDefalutCancelButton("M", "I", "Yes", "No");
         return kIgnore;
       },
       {"M", "I", {{"Yes", 1}, {"No", 0}}, 1},
       ScriptedPresenter::kReturn,
       kIgnore},
      {"AlertOnMainThreadWait, no default title",
       [] {
         // Only the substitute for a missing default title is translated, and it answers 1, not
         // the 1000 of an added button.
         AlertOnMainThreadWait(std::nullopt, "I", std::nullopt, std::nullopt, 1);
         return kIgnore;
       },
       {"", "I", {{"了解", 1}}, 0},
       0,
       kIgnore},
      {"runAlertMainWithAbortTimer answered",
       [] { return runAlertMainWithAbortTimer("M", "I", "A", "B", "C", 10); },
       {"M", "I", {{"A", 1}, {"B", 0}, {"C", -1}}, 0},
       2,
       -1},
  };
  for (bool fromWorker : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fromWorker ? " from a worker" : " on main"));
      // Presenter and posts are shared by all cases of the loop, so each case checks only what it
      // adds to these counts.
      const size_t before = presenter_->shown().size();
      const size_t postsBefore = posts().size();
      presenter_->script({c.choose, {}});
      // On the main thread the call runs the alert directly and needs no pumping; from a worker,
      // onWorker pumps the main executor meanwhile.
      const int result = fromWorker ? onWorker(c.call) : c.call();
      if (c.expectResult != kIgnore) {
        EXPECT_EQ(result, c.expectResult);
      }
      const auto shown = presenter_->shown();
      // Must be an ASSERT: back() below needs at least one shown request.
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back(), c.expected);
      EXPECT_TRUE(presenter_->onMain().back());
      // Kept in a local because posts() returns a new vector each time, and begin and end must
      // belong to the same one.
      const std::vector<bool> all = posts();
      EXPECT_EQ(
          std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(postsBefore), all.end()),
          (std::vector<bool>{true, false}));
    }
  }
  EXPECT_TRUE(postsOnMain_);
}

TEST_F(AlertTest, WithoutPresenterLogsAnswersAbortAndStillPosts) {
  setAlertPresenter(nullptr);
  log::CaptureSink sink(log::Level::Debug);
  EXPECT_EQ(AlertDialog("Greeting", "Detail", "Yes", std::nullopt), kModalResponseAbort);
  // The log holds the translated texts, so the lookup happens before the missing presenter is
  // noticed.
  EXPECT_TRUE(sink.contains("no alert presenter: こんにちは / 詳細", "Alert"));
  // The test clock is not advanced, so this abort response comes from the missing presenter and
  // not from the 10 s limit.
  EXPECT_EQ(runAlertMainWithAbortTimer("M", "I", "A", std::nullopt, std::nullopt, 10),
            kModalResponseAbort);
  EXPECT_EQ(posts(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(AlertTest, AlertOnMainThreadWithoutWaitShowsWhenMainRuns) {
  // With wait 0 the alert is only queued, even when called on the main thread; it shows once
  // runPending takes it up.
  AlertOnMainThreadWait("M", "I", "A", "B", 0);
  EXPECT_TRUE(presenter_->shown().empty());
  main_.runPending();
  ASSERT_EQ(presenter_->shown().size(), 1u);
  EXPECT_EQ(posts(), (std::vector<bool>{true, false}));
}

// Unanswered, the timed alert is still shown at 9.9 s and ends at its 10 s limit.
TEST_F(AlertTest, TimedAlertUnansweredEndsAtItsLimit) {
  presenter_->script({ScriptedPresenter::kAwaitAbort, [this] {
                        // The clock may move only once the watcher waits on it; time advanced
                        // earlier might not count towards the limit.
                        clock_.awaitWaiters(1);  // the watcher waits for the limit
                        clock_.advance(9900ms);
                        clock_.awaitWaiters(1);
                        EXPECT_FALSE(presenter_->currentAborted());
                        // 9900 ms + 200 ms = 10100 ms, just past the 10000 ms limit.
                        clock_.advance(200ms);
                        // The abort comes from the watcher's thread, so the test waits for it
                        // instead of checking at once.
                        EXPECT_TRUE(presenter_->waitCurrentAborted());
                      }});
  const int result = onWorker(
      [] { return runAlertMainWithAbortTimer("M", "I", "OK", std::nullopt, std::nullopt, 10); });
  EXPECT_EQ(result, kModalResponseAbort);
  EXPECT_EQ(presenter_->aborts(), 1u);
  EXPECT_EQ(posts(), (std::vector<bool>{true, false}));
}

// A limit that passes while the main executor is busy ends the alert at once: it never shows.
TEST_F(AlertTest, TimedAlertWhoseLimitPassedBeforeItShowsEndsAtOnce) {
  // 0 stands for "no answer yet"; the abort response -1001 ends the loop below.
  std::atomic<int> result{0};
  // A plain thread instead of onWorker, which would pump the main executor right away and let the
  // alert show before its limit.
  std::thread worker(
      [&] { result = runAlertMainWithAbortTimer("M", "I", "OK", std::nullopt, std::nullopt, 1); });
  clock_.awaitWaiters(1);
  clock_.advance(1100ms);
  while (clock_.waiters() != 0) std::this_thread::sleep_for(1ms);  // the watcher has ended
  while (result == 0) {
    main_.runPending();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(result, kModalResponseAbort);
  EXPECT_TRUE(presenter_->shown().empty());
  // Both notifications are posted even though the alert does not show.
  EXPECT_EQ(posts(), (std::vector<bool>{true, false}));
}

// Answered timed alerts abort nothing else: neither when one's limit passes later nor when
// another is released while a later alert shows.
TEST_F(AlertTest, LaterAlertSurvivesAnsweredTimedAlerts) {
  auto shortLimit = WDAlert::alertWithMessageText("A", "OK", std::nullopt, std::nullopt, "I");
  auto longLimit = WDAlert::alertWithMessageText("B", "OK", "No", std::nullopt, "I");
  // Scripts are used in order: index 0 of the first alert is "OK" (1), index 1 of the second is
  // "No" (0).
  presenter_->script({0, {}});
  presenter_->script({1, {}});
  EXPECT_EQ(shortLimit->runModalWithAbortTimeInterval(5), kAlertDefaultReturn);
  EXPECT_EQ(longLimit->runModalWithAbortTimeInterval(100), kAlertAlternateReturn);
  clock_.awaitWaiters(2);  // both watchers still wait for their limits
  presenter_->script({0, [&] {
                        // 20 s lies between the limits of 5 s and 100 s, so one watcher ends and
                        // the other keeps waiting, which takes the waiters from 2 to 1.
                        clock_.advance(20s);  // the short limit passes
                        while (clock_.waiters() != 1) std::this_thread::sleep_for(1ms);
                        // The destructor stops the watcher and waits for it, although 80 s of its
                        // limit remain; the run on show must not be touched.
                        longLimit.reset();  // released while its watcher runs
                        shortLimit.reset();
                        EXPECT_FALSE(presenter_->currentAborted());
                      }});
  EXPECT_EQ(AlertDialog("Greeting", std::nullopt, "Yes", std::nullopt), kAlertFirstButtonReturn);
  EXPECT_EQ(presenter_->aborts(), 0u);
  // Releasing the alerts has ended both watchers, so nothing waits on the clock.
  EXPECT_EQ(clock_.waiters(), 0u);
}

TEST_F(AlertTest, WDAlertRunModalKeepsItsReturn) {
  WDAlert alert(Alert::alertWithMessageText("M", "OK", "No", std::nullopt, std::nullopt));
  presenter_->script({1, {}});
  EXPECT_EQ(alert.runModal(), kAlertAlternateReturn);
  EXPECT_EQ(alert.modalReturn(), kAlertAlternateReturn);
  alert.alertAbortThreadStop();  // no watcher: nothing to stop
}

}  // namespace
}  // namespace zeph::app

namespace zeph::app {
namespace {

// The bundle's tables hold every key the windows pass to the error alerts, and the two buttons.
TEST(AlertTables, ErrorsAndButtonsInJapaneseAndEnglish) {
  // Reads the tables from the build's share folder, not the small ones the fixture writes.
  const foundation::Bundle bundle(zeph::test::binary_dir() / "share/zeph-mobile");
  const char* errorKeys[] = {
      "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING",
      "ERR_UNABLE_TO_TERMINATE_APPLICATION_WHILE_RECORDING_INFO",
      "ERR_RECPARTITION_LOST",
      "ERR_RECPARTITION_LOST_INFO",
      "ERR_NO_RECPARTITION",
      "ERR_NO_RECPARTITION_INFO",
      "ERR_TUNER_DISCONNECTED",
      "ERR_TUNER_DISCONNECTED_INFO",
      "ERR_DEVICE_DISCONNECTED",
      "ERR_DEVICE_DISCONNECTED_INFO",
      "ERR_DEVICE_DISCONNECTED_INFO2",
      "ERR_START_MOVE",
      "ERR_START_MOVE_INFO",
      "ERR_INVALID_DIGIT",
      "ERR_INVALID_DIGIT_INFO",
      "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING",
      "ERR_CANNOT_SELECT_CHANNEL_FOR_CHANNEL_SCANNING",
      "CSS-EA-001",
      "CSS-EA-001_INFO",
  };
  for (const char* language : {"ja", "en"}) {
    SCOPED_TRACE(language);
    const std::string folder = std::string("locale/") + language;
    const auto errors = foundation::readPropertyList(bundle.resource(folder + "/Errors.plist"));
    const auto texts = foundation::readPropertyList(bundle.resource(folder + "/Localizable.plist"));
    // Both tables are dereferenced below, so a missing or malformed one has to end the test here.
    ASSERT_TRUE(errors && errors->isDictionary());
    ASSERT_TRUE(texts && texts->isDictionary());
    for (const char* key : errorKeys) {
      EXPECT_TRUE((*errors)[key].isString()) << key;
      EXPECT_FALSE((*errors)[key].asString()->empty()) << key;
    }
    EXPECT_TRUE((*texts)["OK"].isString());
    EXPECT_TRUE((*texts)["Cancel"].isString());
  }
  // The language is passed explicitly, so the result does not hang on LC_ALL.
  EXPECT_EQ(foundation::Localizer(bundle, "ja").localizedString("Cancel"), "キャンセル");
}

}  // namespace
}  // namespace zeph::app
