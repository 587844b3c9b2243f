// The legacy recorded-item list on a test clock: loading (none stored), the debounced save,
// the genre and label sets, periods and filters, every sort key both ways against python3's
// sorted() written from the same rules, copies, the initialise action, updates from a source,
// an edit through the facade landing in "recItems", and month dates against python3's zoneinfo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Prefers the system interpreter when this process may execute it, and otherwise gives the bare
// name.
std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Everything runs on a test clock with its own store, center and executor, so a delay passes only
// when a test advances `main_`. The list is made on the first call of `list()`, which lets a test
// replace it and read the same store again.
class ListTest : public ::testing::Test {
 protected:
  // The store has to be in place before a list is made, because making one loads the stored items
  // from the user defaults.
  ListTest() {
    store_ = std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
    setUserDefaultsStore(store_.get());
  }
  // The list goes first, while the defaults still have a store; the store is detached next, and
  // `store_` itself is destroyed only after this body.
  ~ListTest() override {
    list_.reset();
    setUserDefaultsStore(nullptr);
  }
  // `main_` is also given as the background executor, so the save, too, runs on this thread when
  // the test advances time.
  MediaContentList& list() {
    if (!list_) list_ = MediaContentList::create({&center_, &main_});
    return *list_;
  }
  // `top` is taken by value and gets the program dictionary under its own key, replacing one the
  // caller might have put there.
  static MediaContentPtr item(Dictionary top, Dictionary program = {}) {
    top[MediaContent::kProgramKey] = Value(std::move(program));
    return MediaContent::initWithInfo(Value(std::move(top)));
  }
  // An item without an id shows as "-", so it stays visible in a compared order.
  std::vector<std::string> ids(const std::vector<MediaContentPtr>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->object_id().value_or("-"));
    return out;
  }
  // Gives 0 both when nothing is stored and when the stored value is not an array.
  size_t storedCount() {
    auto stored = UDArray(keys::recItems);
    return stored ? stored->size() : 0;
  }

  // Members are built in this order and destroyed in reverse: the directory before the store whose
  // file lies in it, the clock before its override and the executor, the executor before its
  // installation as the main one.
  zeph::test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_;
  sync::TestClock clock_;
  sync::ClockOverride useClock_{clock_};
  // Queued work waits here until `runPending` or `advance`, which is how tests see the state
  // between queuing and running.
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scoped_{main_};
  foundation::NotificationCenter center_;
  std::shared_ptr<MediaContentList> list_;
};

TEST_F(ListTest, NothingStored) {
  // `list()` has already loaded once while being made; this is a second, explicit load whose
  // result can be checked.
  EXPECT_FALSE(list().load());
  main_.runPending();
  EXPECT_EQ(list().count(), 0u);
  // A stored value of another type counts as nothing stored.
  UDSetObject(Value("not a list"), keys::recItems);
  EXPECT_FALSE(list().load());
}

// Two additions 5 s apart: one save, 10 s after the second.
TEST_F(ListTest, SavesOnce10SecondsAfterTheLastAddition) {
  list().addMediaContent(item({{"object_id", "a"}}));
  // Now at 5 s; the first addition's save is due at 10 s, and the next addition moves it to 15 s.
  main_.advance(seconds(5));
  list().addMediaContent(item({{"object_id", "b"}}));
  // 5 + 9.9 = 14.9 s, well past the first due time of 10 s and just short of the second.
  main_.advance(milliseconds(9900));
  EXPECT_EQ(storedCount(), 0u) << "the first addition's save was pushed back";
  main_.advance(milliseconds(100));
  EXPECT_EQ(storedCount(), 2u);
  EXPECT_FALSE(list().isSaving());
  // No timer is left, neither the replaced one nor a repeat of the save.
  EXPECT_EQ(main_.timerCount(), 0u);
  // Read back by a new list, which loads what is stored when it is made.
  list_.reset();
  // Called only to make the new list, whose load queues the decoded items on `main_`.
  list();
  EXPECT_EQ(list().count(), 0u) << "added on the main executor";
  main_.runPending();
  EXPECT_EQ(list().count(), 2u);
  // An item decoded from its stored form is marked `cashed`, which shows that it came from the
  // store and not from the old list.
  EXPECT_TRUE(list().mediaContentHoldsMediaContentList("a")->cashed());
}

// One genre per main genre, one label per non-empty text; queries by state, mark and id; a
// copy is independent; removal removes nothing; the initialise action empties the sets and
// keeps what is stored.
TEST_F(ListTest, SetsQueriesAndCopies) {
  // The main genre is the upper four bits of the byte: 0x31 gives 3.
  auto a = item({{"object_id", "a"}, {"label", "家族"}, {"recordingState", true}},
                {{"genre", Data{0x31}}});
  // 0x35 also has main genre 3, so it adds no second genre beside the first item's, and the empty
  // label adds no label.
  auto b = item({{"object_id", "b"}, {"label", ""}}, {{"genre", Data{0x35}}});
  auto c =
      item({{"object_id", "c"}, {"label", "家族"}, {"protection", true}}, {{"genre", Data{0x70}}});
  for (const auto& i : {a, b, c}) list().addMediaContent(i);
  // The same object once more must not be held twice: the count stays 3.
  list().addMediaContent(a);
  EXPECT_EQ(list().count(), 3u);
  ASSERT_EQ(list().genres().size(), 2u);
  EXPECT_EQ(list().genres()[0]->main(), 3);
  EXPECT_EQ(list().genres()[1]->main(), 7);
  ASSERT_EQ(list().labels().size(), 1u);
  EXPECT_EQ(list().labels()[0]->text(), "家族");
  EXPECT_EQ(ids(list().recordingContents()), (std::vector<std::string>{"a"}));
  // The list shares the item with the test, so a mark set through `b` shows in the list's query
  // without another addition.
  b->setCheck();
  EXPECT_EQ(ids(list().checkedContents()), (std::vector<std::string>{"b"}));

  auto copy = list().mediaContentWithObjectId("c");
  ASSERT_TRUE(copy);
  // A different object with the same content; the mark set on it below must not reach the held
  // item.
  EXPECT_NE(copy, c);
  EXPECT_EQ(copy->description(), c->description());
  copy->setCheck();
  EXPECT_FALSE(c->checked());
  // Unlike the query above, this one hands out the held object itself, so a change made through it
  // changes the list.
  EXPECT_EQ(list().mediaContentHoldsMediaContentList("c"), c);
  EXPECT_EQ(list().mediaContentWithObjectId("zz"), nullptr);

  // `b` is unprotected and `c` protected, so both ways through the removal are taken, and both
  // leave the list as it was.
  list().removeMediaContent(b);
  list().removeMediaContent(c);
  EXPECT_EQ(list().count(), 3u);

  // Lets the pending save run before the sets are emptied, so that there is something stored to
  // compare with afterwards.
  main_.advance(seconds(10));
  ASSERT_EQ(storedCount(), 3u);
  // The list observes this from its creation; `start` is not needed for it.
  center_.post("InitializedNotification", Value());
  EXPECT_EQ(list().count(), 0u);
  EXPECT_TRUE(list().genres().empty());
  EXPECT_TRUE(list().labels().empty());
  EXPECT_EQ(storedCount(), 3u) << "what is stored stays";
}

// Periods: both bounds included, newest first; the last 8 days for "RecentRecordProgram", all
// for "AllProgram" and none, else the genre of the name (an unknown one: 15).
TEST_F(ListTest, PeriodsAndFilters) {
  const double now = 1'800'000'000;
  // The period filters take the present from the model's own now, which is set here apart from the
  // executor's clock.
  ScopedModelNow at(now);
  // Puts the genre into the upper four bits, where the main genre is read: 15 becomes 0xF0.
  auto when = [&](const char* id, double start, int genre) {
    return item({{"object_id", id}, {"dc_date", Value(foundation::Date{start})}},
                {{"genre", Data{static_cast<uint8_t>(genre << 4)}}});
  };
  // One second older than 8 days (691200 s), so just outside the recent period.
  list().addMediaContent(when("old", now - 8 * 86400 - 1, 1));
  // 7 days and 23 hours old, an hour inside the period.
  list().addMediaContent(when("recent", now - 7 * 86400 - 23 * 3600, 0));
  list().addMediaContent(when("today", now - 60, 15));
  // Exactly 8 days old: held by the rule that the bounds are included.
  list().addMediaContent(when("edge", now - 8 * 86400, 1));
  // Without a start date the item belongs to no period, yet it counts among all programs, which
  // makes 5 there.
  list().addMediaContent(item({{"object_id", "undated"}}));
  EXPECT_EQ(ids(list().contentsInDuration(now - 8 * 86400, now - 60)),
            (std::vector<std::string>{"today", "recent", "edge"}));
  EXPECT_EQ(ids(list().filteredContents(foundation::localizedString("RecentRecordProgram"))),
            (std::vector<std::string>{"today", "recent", "edge"}));
  EXPECT_EQ(list().filteredContents(foundation::localizedString("AllProgram")).size(), 5u);
  EXPECT_EQ(list().filteredContents(std::nullopt).size(), 5u);
  const auto sports = genreName(1);
  ASSERT_TRUE(sports);
  // "old" stands before the later "edge": the genre filter does not sort newest first as the
  // periods do.
  EXPECT_EQ(ids(list().filteredContents(*sports)), (std::vector<std::string>{"old", "edge"}));
  // The name is unknown, so genre 15 is used, which of these items only "today" has.
  EXPECT_EQ(ids(list().genreFilteredContents("no such genre")),
            (std::vector<std::string>{"today"}));
  // Keyword and filter together.
  EXPECT_EQ(ids(list().filteredSortedMediaContents("zz", 0, true, std::nullopt)).size(), 0u);
  {
    // Three days on, the period begins 5 days before the old now, so "recent" and "edge" have left
    // it and "today", a minute before the old now, remains.
    ScopedModelNow later(now + 3 * 86400);
    EXPECT_EQ(ids(list().filteredContents(foundation::localizedString("RecentRecordProgram"))),
              (std::vector<std::string>{"today"}));
  }
}

// Every sort key both ways against python3's sorted() of the same items, written from the rules:
// the keys of each name, absent values first, texts by code point, stable, one direction for all.
TEST_F(ListTest, SortKeysAgainstPython) {
  ZEPH_REQUIRE_TOOL("python3");
  // An optional left empty is omitted from the item's dictionary, which keeps an absent text apart
  // from an empty one: "b" has no label, "d" an empty one.
  struct Spec {
    const char* id;
    std::optional<std::string> title, label;
    std::optional<double> start;
    int64_t duration, wave, number, branch, genre, state;
    bool protect;
    int32_t error;
  };
  // The rows are chosen to tie. "b" and "g" agree in start, duration and service, so only a stable
  // sort keeps "b" first in both directions. By date ascending the order is d, f, a, e, c, b, g,
  // with the undated "d" first; descending it is b, g, c, a, e, f, d. By title, "ｂ" (full width)
  // comes after "ドラマ" because its code point is higher.
  const std::vector<Spec> specs = {
      {"a", "Bニュース", "家族", 100, 60, 1, 11, 0, 3, 0, false, 0},
      {"b", "Aドラマ", std::nullopt, 300, 60, 2, 11, 0, 3, 1, true, 0},
      {"c", std::nullopt, "仕事", 200, 30, 1, 4, 2, 7, 0, false, 4},
      {"d", "Bニュース", "", std::nullopt, 90, 1, 11, 1, 0, 2, true, 0},
      {"e", "ｂ", "家族", 100, 30, 4, 1, 0, 3, 1, false, 2},
      {"f", "ドラマ", "仕事", 50, 90, 1, 4, 2, 7, 0, false, 0},
      {"g", "", std::nullopt, 300, 60, 2, 11, 0, 15, 2, true, 1},
  };
  json pyItems = json::array();
  for (const Spec& s : specs) {
    Dictionary top{{"object_id", s.id},        {"res_duration", s.duration},
                   {"broadcastWave", s.wave},  {"threeDigitNumber", s.number},
                   {"branchNumber", s.branch}, {"viewingState", s.state},
                   {"protection", s.protect},  {"recordedState", s.error}};
    if (s.title) top["dc_title"] = *s.title;
    if (s.label) top["label"] = *s.label;
    if (s.start) top["dc_date"] = Value(foundation::Date{*s.start});
    list().addMediaContent(item(top, {{"genre", Data{static_cast<uint8_t>(s.genre << 4)}}}));
    // The keys here are the sort descriptors' names, not the names the item is made from:
    // "broadcastWave" becomes `broadcastType`, "viewingState" becomes `playbackState`. An error is
    // any `recordedState` other than 0, as in "c", "e" and "g".
    pyItems.push_back({{"id", s.id},
                       {"dc_title", s.title ? json(*s.title) : json(nullptr)},
                       {"labelText", s.label ? json(*s.label) : json(nullptr)},
                       {"startDate", s.start ? json(*s.start) : json(nullptr)},
                       {"res_duration", s.duration},
                       {"broadcastType", s.wave},
                       {"channelNumber", s.number},
                       {"channelBranch", s.branch},
                       {"genreMain", s.genre},
                       {"playbackState", s.state},
                       {"isProtected", s.protect},
                       {"hasRecordError", s.error != 0}});
  }
  // The rows of `keys` stand in the order of the sort keys 0 to 8, and each yields an ascending
  // and then a descending list, 18 in all. An absent value becomes (0,) and a present one (1,
  // value), so Python never compares None with a value. With `reverse` its sort still keeps equal
  // items in their given order.
  const char* script = R"(
import json, sys
items = json.loads(sys.stdin.read())
keys = [['startDate'], ['dc_title', 'startDate'], ['res_duration', 'startDate'],
        ['broadcastType', 'channelNumber', 'channelBranch', 'startDate'],
        ['genreMain', 'startDate'], ['labelText', 'startDate'], ['playbackState', 'startDate'],
        ['isProtected', 'startDate'], ['hasRecordError', 'startDate']]
def key(names):
  # Absent values before any present one.
  return lambda i: tuple((0,) if i[n] is None else (1, i[n]) for n in names)
out = []
for names in keys:
  for ascending in (True, False):
    out.append([i['id'] for i in sorted(items, key=key(names), reverse=not ascending)])
print(json.dumps(out))
)";
  auto r = zeph::test::run({python(), "-c", script}, pyItems.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  const json expected = json::parse(r.out);
  const char* names[] = {
      "contentSortKeyDate",    "contentSortKeyTitle",      "contentSortKeyDuration",
      "contentSortKeyService", "contentSortKeyGenre",      "contentSortKeyLabel",
      "contentSortKeyState",   "contentSortKeyProtection", "contentSortKeyError"};
  for (int key = 0; key < 9; ++key) {
    EXPECT_EQ(MediaContentList::convertSortKeyNameToKey(names[key]), key);
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::string(names[key]) + (ascending ? " ascending" : " descending"));
      // Two results per key: key 3 descending is at 3 * 2 + 1 = 7.
      EXPECT_EQ(json(ids(list().sortedMediaContents(key, ascending))),
                expected[key * 2 + (ascending ? 0 : 1)]);
    }
  }
  EXPECT_EQ(MediaContentList::convertSortKeyNameToKey("nonsense"), 0);
  // A sort key outside 0 to 8 falls back to the date.
  EXPECT_EQ(list().sortedMediaContents(42, true), list().sortedMediaContents(0, true));
  // The direction applies to every descriptor, the closing `startDate` included, so ties are
  // reversed along with the main key.
  EXPECT_EQ(MediaContentList::serviceSortDescriptor(false),
            (MediaContentSortDescriptors{{"broadcastType", false},
                                         {"channelNumber", false},
                                         {"channelBranch", false},
                                         {"startDate", false}}));
}

// Answers at once on the caller's thread, with the items and error the test has set and a fixed
// state of 3.
class FakeSource : public MediaContentSource {
 public:
  std::optional<std::vector<MediaContentPtr>> items;
  int32_t error = 0;
  std::optional<std::vector<MediaContentPtr>> mediaContentList() override { return items; }
  void getStorageStateAsync(std::function<void(int32_t, uint8_t)> done) override { done(error, 3); }
};

// Updates: only once started, a second after the notification, on the main executor; added,
// updated (by the four values) and deleted items posted in that order, then the list's update
// and the storage state; without a source nothing changes.
TEST_F(ListTest, UpdatesFromASource) {
  auto keep = item({{"object_id", "keep"}, {"label", "x"}});
  auto change = item({{"object_id", "change"}});
  auto gone = item({{"object_id", "gone"}});
  for (const auto& i : {keep, change, gone}) list().addMediaContent(i);
  // Called directly, without the notification, so the missing source is the only thing that can
  // stop it.
  list().update();
  EXPECT_EQ(list().count(), 3u) << "no source: nothing changes";

  auto source = std::make_shared<FakeSource>();
  // Against the held items: "keep" differs only in its label and is not reported, "change" has
  // another viewing state, "new" was not held, and "gone" is missing and so deleted.
  source->items = std::vector<MediaContentPtr>{
      item({{"object_id", "keep"}, {"label", "y"}}),  // a label is not compared
      item({{"object_id", "change"}, {"viewingState", 1}}), item({{"object_id", "new"}})};
  list().setSource(source);
  std::vector<std::string> posts;
  // Declared after `posts`, so the tokens are destroyed before the vector their handlers write to.
  std::vector<foundation::ObserverToken> tokens;
  for (const char* n : {MediaContentAddedNotification, MediaContentUpdatedNotification,
                        MediaContentDeletedNotification, "MediaContentListUpdatedNotification",
                        StorageState_MediaContentListUpdatedNotification})
    tokens.push_back(center_.addObserver(n, [&](const foundation::Notification& note) {
      // Each post becomes one text: the name, then the ids of the items it carries, then the state
      // or the error, such as "MediaContentAddedNotification new".
      std::string entry = note.name;
      if (auto a = note.userInfo.find(kMediaContentArrayKey); a != note.userInfo.end())
        for (const auto& v : *a->second.asArray())
          entry += " " + v.object<MediaContent>()->object_id().value_or("");
      if (auto s = note.userInfo.find("storageState"); s != note.userInfo.end())
        entry += " state " + std::to_string(*s->second.asInteger());
      if (auto e = note.userInfo.find("err"); e != note.userInfo.end())
        entry += " err " + std::to_string(*e->second.asInteger());
      posts.push_back(entry);
    }));
  center_.post(MediaContentUpdateNotification, Value());
  // Longer than the update's delay of 1 s, so an update that had been scheduled would have shown.
  main_.advance(seconds(2));
  EXPECT_TRUE(posts.empty()) << "not started";

  list().start();
  center_.post(MediaContentUpdateNotification, Value());
  main_.advance(milliseconds(999));
  EXPECT_TRUE(posts.empty()) << "a second later";
  main_.advance(milliseconds(1));
  EXPECT_EQ(posts,
            (std::vector<std::string>{
                "MediaContentAddedNotification new", "MediaContentUpdatedNotification change",
                "MediaContentDeletedNotification gone", "MediaContentListUpdatedNotification",
                "StorageState_MediaContentListUpdatedNotification state 3"}));
  // "keep", "change" and "new".
  EXPECT_EQ(list().count(), 3u);
  // Although "keep" was not posted as updated, the source's item has taken the old one's place and
  // the labels follow it.
  EXPECT_EQ(list().labels()[0]->text(), "y");

  posts.clear();
  // The source's items are unchanged, so this run posts no additions, updates or deletions; the
  // failed state request gives "err" in place of "storageState".
  source->error = 5;
  list().contentUpdateOnMainThread();
  EXPECT_EQ(posts,
            (std::vector<std::string>{"MediaContentListUpdatedNotification",
                                      "StorageState_MediaContentListUpdatedNotification err 5"}));
  center_.post("InitializedNotification", Value());
  // Cleared after the initialise action, so that only posts from the update notification below can
  // fail the check.
  posts.clear();
  center_.post(MediaContentUpdateNotification, Value());
  main_.advance(seconds(2));
  EXPECT_TRUE(posts.empty()) << "no more updates after the initialise action";
}

// An item's edit goes through the facade to the held item and into "recItems", as python3's
// plistlib reads it.
TEST_F(ListTest, AnEditThroughTheFacadeLandsInTheStore) {
  ZEPH_REQUIRE_TOOL("python3");
  list().addMediaContent(item({{"object_id", "e"}, {"label", "古い"}, {"resumeOffset", 5}}));
  list().addMediaContent(item({{"object_id", "other"}}));
  // The first save is done before the edits, so the values read at the end can only come from a
  // save the edits caused.
  main_.advance(seconds(10));
  Control::Environment env;
  env.mediaContents = &list();
  env.volumes = nullptr;
  auto control = Control::create(env);
  // From here an item's setters hand their edits to the facade. The lambda refers to `control`, so
  // it has to be taken out again before `control` goes.
  setMediaContentEditFunction([&](const MediaContentPtr& i, const Dictionary& edits) {
    control->editMediaContent(i, edits);
  });
  // The edits are asked of a copy, and the facade finds the held item by its id.
  const auto copy = list().mediaContentWithObjectId("e");
  copy->setLabelText("新しい");
  EXPECT_EQ(copy->labelText(), "古い") << "the edit does not change the item it was asked of";
  copy->setResumeOffset(1234);
  copy->setPlaybackState(2);
  copy->setIsProtected(true);
  const auto held = list().mediaContentHoldsMediaContentList("e");
  EXPECT_EQ(held->labelText(), "新しい");
  EXPECT_EQ(held->resumeOffset(), 1234u);
  EXPECT_EQ(held->playbackState(), 2);
  EXPECT_TRUE(held->isProtected());
  // The new label joins the old one; editing a label does not remove the former text from the set.
  EXPECT_EQ(list().labels().size(), 2u);
  // No held item has this id, so nothing is edited and the result is false.
  EXPECT_FALSE(list().applyEdits(item({{"object_id", "unknown"}}), {{"label", "x"}}));
  // The edits arranged a new save, due 10 s after the last of them.
  main_.advance(seconds(10));
  setMediaContentEditFunction({});
  // The saved items must reach the file itself, since python3 reads it from disk.
  ASSERT_TRUE(store_->synchronize());
  // Each stored item is base64 text under "$data" that holds a property list of its own, whose
  // keys begin with an underscore. The item is looked up by id, so the stored order does not
  // matter.
  const char* script = R"(
import base64, json, plistlib, sys
items = [plistlib.loads(base64.b64decode(e['$data'])) for e in json.load(open(sys.argv[1]))['recItems']]
e = [i for i in items if i['_object_id'] == 'e'][0]
print(json.dumps([e['_labelText'], e['_resumeOffset'], e['_playbackState'], e['_isProtected']],
                 ensure_ascii=False))
)";
  auto r = zeph::test::run({python(), "-c", script, (dir_ / "settings.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // `print` ends the line, and `ensure_ascii=False` keeps the label as written instead of as
  // escapes.
  EXPECT_EQ(r.out, "[\"新しい\", 1234, 2, true]\n");
  // The facade holds a plain pointer to the list, so it goes while the list is still alive.
  control.reset();
}

// 00:00 of a month's first day in Japan time, as python3's zoneinfo gives it; the month's items
// newest first.
TEST(MediaContentsPerMonthTest, DatesAndOrder) {
  ZEPH_REQUIRE_TOOL("python3");
  // Japan is 9 hours ahead of UTC, so January 1970 begins at -32400, before the epoch; March 2038
  // lies beyond what 32-bit signed seconds can hold. The others cover both ends of a year and leap
  // years.
  const std::vector<std::pair<int, int>> months = {{2026, 1}, {2026, 12}, {1970, 1}, {2000, 2},
                                                   {2038, 3}, {2024, 2},  {1999, 12}};
  json in = json::array();
  for (auto [y, m] : months) in.push_back({y, m});
  const char* script = R"(
import datetime, json, sys, zoneinfo
tz = zoneinfo.ZoneInfo('Asia/Tokyo')
print(json.dumps([datetime.datetime(y, m, 1, tzinfo=tz).timestamp() for y, m in json.loads(sys.stdin.read())]))
)";
  auto r = zeph::test::run({python(), "-c", script}, in.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  const json expected = json::parse(r.out);
  // Compared exactly: whole seconds of this size have no rounding in a double.
  for (size_t i = 0; i < months.size(); ++i)
    EXPECT_EQ(MediaContentsPerMonth(months[i].first, months[i].second).date(),
              expected[i].get<double>())
        << months[i].first << "-" << months[i].second;

  auto group = MediaContentsPerMonth::mediaContentsPerMonthWithYear(2026, 12);
  // Without a start the date is omitted from the dictionary, which makes an undated item.
  auto at = [](const char* id, std::optional<double> start) {
    Dictionary d{{"object_id", id}};
    if (start) d["dc_date"] = Value(foundation::Date{*start});
    return MediaContent::initWithInfo(Value(d));
  };
  // Added out of order, with the undated item in the middle, so the order must come from the sort
  // at each addition.
  group->addMediaContent(at("mid", 200));
  group->addMediaContent(at("none", std::nullopt));
  group->addMediaContent(at("late", 300));
  group->addMediaContent(at("early", 100));
  std::vector<std::string> order;
  for (const auto& i : group->contents()) order.push_back(*i->object_id());
  // Absent dates sort before present ones ascending, so newest first puts the undated item last.
  EXPECT_EQ(order, (std::vector<std::string>{"late", "mid", "early", "none"}));
  EXPECT_EQ(group->year(), 2026);
  EXPECT_EQ(group->month(), 12);
}

}  // namespace
}  // namespace zeph::app
