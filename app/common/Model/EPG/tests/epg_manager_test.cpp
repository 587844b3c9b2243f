// The guide on a fake control facade, manual executors and a test clock: rebuild runs (their
// services, pauses and posts, one after another), the debounced save, the restore, dropping
// every table, programme updates, the 05:01 realignment, the queries and the search functions.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/common/Utilities/Utility/Utility.h"
#include "epg_manager_fixture.h"
#include "platform/foundation/settings_codec.h"

namespace zeph::app {
namespace {

using namespace epg_test;
using foundation::Array;
using foundation::Value;

// One network id for all terrestrial channels here, so they are told apart by service id. Rebuilds
// reach them with broadcast type or wave index 1.
constexpr uint16_t kTerrestrial = 0x7FE0;

std::chrono::nanoseconds ms(int n) { return std::chrono::milliseconds(n); }

class Guide : public GuideFixture {
 protected:
  Guide() {
    // Service ids go up in steps of 8 from 0x400 to 0x4C0, and three-digit numbers from 11 to 35.
    // The id 0x408 is therefore tr_[1], with number 12.
    for (uint16_t i = 0; i < 25; ++i) tr_.push_back(channel(kTerrestrial, 0x400 + 8 * i, 11 + i));
  }
  void useChannels(ChannelArray list) { channels_.setChannels(std::move(list)); }
  ChannelArray tr_;
};

// Follows one short run on the clock: a query at 0 ms, a pause, a query at 200 ms, a pause, and
// the closing post at 400 ms.
TEST_F(Guide, ARunReloadsTheListedServicesWithPausesAndPostsOnce) {
  useChannels(tr_);
  makeGuide();
  postEpg({{"serviceIDs", Array{0x400, 0x408}}, {"broadcastType", 1}});
  // The closing post marks the end of the run, so the queries and posts can be read afterwards
  // without a race.
  drive([&] { return posts_.count(EpgItemDidReloadNotification) == 1; });
  const auto q = control_->queries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].serviceId, 0x400);
  EXPECT_EQ(q[0].at, ms(0));
  EXPECT_EQ(q[1].serviceId, 0x408);
  EXPECT_EQ(q[1].at, ms(200));
  // Asked on the run's queue: the facade waits on the receiver, the main thread never does.
  EXPECT_FALSE(q[0].onMain || q[1].onMain);
  // The last service is followed by its pause too.
  EXPECT_EQ(posts_.list.back().second, ms(400));
  EXPECT_EQ(posts_.count(EpgTableVeiewReloadNotification), 0u);
  // Two of the 25 channels were listed, and tables exist for those two alone.
  EXPECT_EQ(guide_->epgItems().size(), 2u);
  EXPECT_TRUE(guide_->epgItemsWithOriginalNetworkId(kTerrestrial, 0x408, 0));
}

// The nth service is asked at (n - 1) × 200 ms. That puts the tenth at 9 × 200 = 1800 ms and the
// twentieth at 19 × 200 = 3800 ms, while the closing post follows 25 pauses at 5000 ms. The last
// five services bring no third table post.
TEST_F(Guide, TwentyFiveServicesPostTheTableReloadTwice) {
  useChannels(tr_);
  makeGuide();
  Array ids;
  for (const ChannelPtr& c : tr_) ids.emplace_back(c->serviceId());
  postEpg({{"serviceIDs", ids}, {"broadcastType", 1}});
  drive([&] { return posts_.count(EpgItemDidReloadNotification) == 1; });
  EXPECT_EQ(control_->queries().size(), 25u);
  std::vector<std::chrono::nanoseconds> tablePosts;
  for (const auto& [name, at] : posts_.list) {
    if (name == EpgTableVeiewReloadNotification) tablePosts.push_back(at);
  }
  // After the tenth and the twentieth service, before their pauses.
  EXPECT_EQ(tablePosts, (std::vector<std::chrono::nanoseconds>{ms(1800), ms(3800)}));
  EXPECT_EQ(posts_.list.back(), (std::pair<std::string, std::chrono::nanoseconds>(
                                    EpgItemDidReloadNotification, ms(5000))));
}

// A run replaces a table only when it gets a new list. Three tables are restored first, then a run
// over four channels gives a new one to 0x400 alone, and the other three must still hold their
// stored events.
TEST_F(Guide, ServicesWithoutChannelOrScheduleKeepTheirTables) {
  // Stored tables of a BS and a CS service, and of a terrestrial one whose schedule fails.
  const EPGItemList bsItems = {programme(4, 101, 7, now_, 600)};
  const EPGItemList csItems = {programme(6, 55, 8, now_, 600)};
  const EPGItemList trItems = {programme(kTerrestrial, 0x408, 9, now_, 600)};
  Array stored;
  // The network id is widened to int because a braced list of tuples needs them all to have the
  // same type.
  for (auto [onid, sid, items] : {std::tuple{4, 101, bsItems}, std::tuple{6, 55, csItems},
                                  std::tuple{int{kTerrestrial}, 0x408, trItems}}) {
    EPGItems table(onid, sid, items, now_);
    const std::string bytes = foundation::encodeSettings(table.encodeWithCoder(), false);
    stored.emplace_back(foundation::Data(bytes.begin(), bytes.end()));
  }
  UDSetObject(Value(stored), kEpgItemsKey);
  useChannels({tr_[0], tr_[1], channel(4, 101, 0, 1), channel(6, 55, 0, 1)});
  // An explicit nullopt makes the schedule query fail. Without this entry the fake would answer
  // its default programme and the stored table would be replaced.
  control_->items[0x408] = std::nullopt;
  makeGuide();
  ASSERT_EQ(background_.runPending(), 1u);
  EXPECT_EQ(guide_->epgItems().size(), 3u);
  postEpg({});  // every channel of the list
  // The restore has already posted once, so the end of the run is the second post.
  drive([&] { return posts_.count(EpgItemDidReloadNotification) == 2; });
  std::vector<uint16_t> asked;
  for (const Query& q : control_->queries()) asked.push_back(q.serviceId);
  EXPECT_EQ(asked, (std::vector<uint16_t>{0x400, 0x408}));  // BS and CS find no list
  EXPECT_EQ(posts_.list.back().second, ms(800));            // four services, four pauses
  // Event 7 sits at index 1 because the programme starts at 10:00 and a placeholder fills the day
  // before it. The same holds for the two events checked below.
  EXPECT_EQ(guide_->epgItemsWithOriginalNetworkId(4, 101, 0)->at(1)->eventId(), 7);
  EXPECT_EQ(guide_->epgItemsWithOriginalNetworkId(6, 55, 0)->at(1)->eventId(), 8);
  EXPECT_EQ(guide_->epgItemsWithOriginalNetworkId(kTerrestrial, 0x408, 0)->at(1)->eventId(), 9);
  // The three restored tables and the new one of 0x400.
  EXPECT_EQ(guide_->epgItems().size(), 4u);
  // A service id the list does not have asks nothing.
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x999);
  EXPECT_EQ(control_->queries().size(), 2u);
}

// Both runs are requested before either is driven. The first takes 3 × 200 = 600 ms, and the
// second starts from there and ends at 600 + 2 × 200 = 1000 ms. Were they to overlap, the service
// ids would be mixed and the second post would come earlier.
TEST_F(Guide, RunsFollowEachOtherInArrivalOrder) {
  useChannels(tr_);
  makeGuide();
  postEpg({{"serviceIDs", Array{0x400, 0x408, 0x410}}, {"broadcastType", 1}});
  postEpg({{"serviceIDs", Array{0x418, 0x420}}, {"broadcastType", 1}});
  drive([&] { return posts_.count(EpgItemDidReloadNotification) == 2; });
  std::vector<uint16_t> asked;
  for (const Query& q : control_->queries()) asked.push_back(q.serviceId);
  EXPECT_EQ(asked, (std::vector<uint16_t>{0x400, 0x408, 0x410, 0x418, 0x420}));
  ASSERT_EQ(posts_.list.size(), 2u);
  EXPECT_EQ(posts_.list[0].second, ms(600));
  EXPECT_EQ(posts_.list[1].second, ms(1000));
}

TEST_F(Guide, FiveReloadsMakeOneSaveTenSecondsAfterTheLast) {
  useChannels(tr_);
  makeGuide();
  // Emptying the background executor first means that whatever becomes ready there later is a
  // save.
  background_.runPending();  // the restore: nothing stored
  EXPECT_EQ(posts_.count(EpgItemDidReloadNotification), 0u);
  postEpg({{"serviceIDs", Array{0x400, 0x408, 0x410, 0x418, 0x420}}, {"broadcastType", 1}});
  drive([&] { return posts_.count(EpgItemDidReloadNotification) == 1; });
  // The last reload was at 800 ms; the run ended at 1000 ms.
  main_.advance(ms(10800) - main_.now() - ms(1));
  EXPECT_EQ(background_.readyCount(), 0u);
  main_.advance(ms(1));
  EXPECT_EQ(background_.readyCount(), 1u);
  EXPECT_EQ(background_.runPending(), 1u);
  // Twice the delay passes with nothing new to save, which shows that the five reloads left no
  // further timers behind.
  main_.advance(20s);
  EXPECT_EQ(background_.readyCount(), 0u);
  const Value stored = UDObject(kEpgItemsKey);
  ASSERT_TRUE(stored.isArray());
  EXPECT_EQ(stored.asArray()->size(), 5u);
  // At the end a pending save is made at once, in its place.
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x428);
  guide_->saveEpgItemsIfIdle();
  guide_->saveEpgItemsNow();
  EXPECT_EQ(UDObject(kEpgItemsKey).asArray()->size(), 6u);
  main_.advance(20s);
  EXPECT_EQ(background_.readyCount(), 0u);
}

// Saves two tables, damages the stored list between them and has a second guide restore it on a
// real queue. The tables are compared in encoded form, then one item field by field.
TEST_F(Guide, TheRestoreGivesBackEveryFieldAndSkipsWhatDoesNotDecode) {
  useChannels(tr_);
  Dictionary full{{"startTime", Date{now_ - 600}},
                  {"duration", 3600},
                  {"exist", true},
                  {"eventId", 0xA001},
                  {"share", true},
                  {"refer_serviceId", 0x408},
                  {"refer_eventId", 5},
                  {"eventName", "名前"},
                  {"eventDescription", "説明"},
                  {"component_video", Array{Dictionary{{"type", 0xB3}, {"tag", 0}}}},
                  {"component_audio", Array{Dictionary{{"type", 3}, {"tag", 16}}}},
                  {"component_subtitle", Array{Dictionary{{"languageCount", 1}}}},
                  {"items", Array{Dictionary{{"name", "出演"}, {"text", "誰"}}}},
                  {"genres", Array{0x31, 0xFF, 0xE0}},
                  {"rating", 4},
                  {"ca_pay_service", 1},
                  {"originalNetworkId", kTerrestrial},
                  {"serviceId", 0x400}};
  EPGItemPtr item = EPGItem::epgItemWithInfo(full);
  // The referred item has its own name and genre, so the checks at the end can tell which of the
  // two items an answer came from.
  item->setSharedEpgItem(programme(kTerrestrial, 0x408, 5, now_, 60, {0x52}, "参照"));
  item->minuteString();
  // The first item starts at now - 600 and lasts 3600 s, so it ends at now + 3000, just where the
  // second begins. No gap lies between them.
  control_->items[0x400] = EPGItemList{item, programme(kTerrestrial, 0x400, 2, now_ + 3000, 60)};
  makeGuide();
  background_.runPending();
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x408);
  guide_->saveEpgItems();
  ASSERT_EQ(background_.runPending(), 1u);
  // The list holds on to the tables, so they can still be compared after the guide that made them
  // is gone.
  const auto before = guide_->epgItems();
  // The first guide must go before the second is made, or both would listen on the same
  // notification centre and use the same stored list.
  guide_.reset();

  // A corrupt entry and a value of another kind between the two tables.
  Array stored = *UDObject(kEpgItemsKey).asArray();
  ASSERT_EQ(stored.size(), 2u);
  // Both inserts go to index 1, so the list becomes table, 5, broken bytes, table. With a good
  // table after the bad entries, a restore that stopped at the first failure would bring back one
  // table instead of two.
  stored.insert(stored.begin() + 1, Value(foundation::Data{'{', 'x'}));
  stored.insert(stored.begin() + 1, Value(5));
  UDSetObject(Value(stored), kEpgItemsKey);

  // The restore posts from its own queue.
  foundation::SerialQueue queue("restore");
  std::atomic<int> postedOnQueue{0};
  auto token = center_.addObserver(EpgItemDidReloadNotification, [&](const auto&) {
    if (queue.isCurrent()) ++postedOnQueue;
  });
  EPGItemManager::Environment env;
  env.control = [this] { return control_; };
  env.channels = &channels_;
  env.center = &center_;
  env.background = &queue;
  guide_ = std::make_unique<EPGItemManager>(env);
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // The queue works on a thread of its own, so the test waits in real time. Advancing the test
  // clock would not help.
  while (postedOnQueue == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(postedOnQueue, 1);
  const auto after = guide_->epgItems();
  ASSERT_EQ(after.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(after[t]->encodeWithCoder(), before[t]->encodeWithCoder());
  }
  EPGItemPtr back = guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x400, 0xA001);
  ASSERT_TRUE(back);
  full.erase("eventName");  // a shared event answers its referred item's texts
  Dictionary info = back->info();
  EXPECT_EQ(info["sharedEpgItem"].object<EPGItem>()->eventName(), "参照");
  // The referred item is added by setSharedEpgItem and is not part of full, so it has to be taken
  // out before the dictionaries can be equal.
  info.erase("sharedEpgItem");
  info.erase("eventName");
  EXPECT_EQ(info, full);
  EXPECT_EQ(back->eventName(), "参照");
  EXPECT_EQ(back->minuteString(), item->minuteString());
  // The genre comes from the referred item: 0x52 has 5 in its upper four bits, while the item's
  // own first genre 0x31 would give 3.
  EXPECT_EQ(back->genre(), 5);
  // The guide holds a pointer to the local queue and is itself a fixture member. Without this
  // reset it would outlive the queue, which is destroyed at the end of the test body.
  guide_.reset();
}

// The restore fills in missing tables and leaves those already there. Service 0x400 keeps event 9
// from the rebuild although event 1 was stored for it, and 0x408 gets its stored event 2.
TEST_F(Guide, ServicesRebuiltBeforeTheRestoreKeepTheirNewerTables) {
  // Stored: 0x400 with event 1, 0x408 with event 2.
  Array stored;
  for (auto [sid, eid] : {std::pair{0x400, 1}, std::pair{0x408, 2}}) {
    EPGItems table(kTerrestrial, static_cast<uint16_t>(sid),
                   {programme(kTerrestrial, static_cast<uint16_t>(sid), static_cast<uint16_t>(eid),
                              now_, 600)},
                   now_);
    const std::string bytes = foundation::encodeSettings(table.encodeWithCoder(), false);
    stored.emplace_back(foundation::Data(bytes.begin(), bytes.end()));
  }
  UDSetObject(Value(stored), kEpgItemsKey);
  useChannels(tr_);
  control_->items[0x400] = EPGItemList{programme(kTerrestrial, 0x400, 9, now_, 600)};
  makeGuide();
  // A rebuild of 0x400 comes before the restore has run.
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  ASSERT_EQ(background_.runPending(), 1u);
  const auto tables = guide_->epgItems();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x400, 9)->eventId(), 9);
  EXPECT_FALSE(guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x400, 1));
  EXPECT_TRUE(guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x408, 2));
  // The one post comes from the restore; a direct reload posts nothing.
  EXPECT_EQ(posts_.count(EpgItemDidReloadNotification), 1u);
}

TEST_F(Guide, NoStoredTablesNoPost) {
  makeGuide();
  // The restore is queued even when nothing is stored. It then finds no list and ends without a
  // post, so listeners do not reload for nothing.
  EXPECT_EQ(background_.runPending(), 1u);
  EXPECT_FALSE(guide_->loadEpgItems());
  EXPECT_EQ(posts_.count(EpgItemDidReloadNotification), 0u);
  EXPECT_TRUE(guide_->epgItems().empty());
}

// Both notifications must drop the tables and the current event, and also stop a save at either
// stage: while it waits for its delay, and after it has been queued on the background executor.
TEST_F(Guide, DroppingEveryTableCancelsThePendingSave) {
  for (const char* notification :
       {EPGItemManager::kNolletInitializedNotification, InitializedNotification}) {
    SCOPED_TRACE(notification);
    // Each pass starts without stored tables, so that the final check for null speaks for this
    // pass.
    UDRemoveObject(kEpgItemsKey);
    useChannels(tr_);
    control_->info = Dictionary{{"ProgramEventId", 1}};
    makeGuide();
    background_.runPending();
    guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
    guide_->saveEpgItemsIfIdle();
    ASSERT_TRUE(guide_->currentEventInfo());
    center_.post(notification);
    EXPECT_TRUE(guide_->epgItems().empty());
    EXPECT_FALSE(guide_->currentEventInfo());
    // One second more than the save's delay of ten, so a timer that was still alive would have
    // fired.
    main_.advance(11s);
    EXPECT_EQ(background_.readyCount(), 0u);
    // A save begun before the drop stores nothing.
    guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
    // This save is queued at once but has not run when the tables are dropped. Running it
    // afterwards must not write the dropped table back to the settings.
    guide_->saveEpgItems();
    center_.post(notification);
    background_.runPending();
    EXPECT_TRUE(UDObject(kEpgItemsKey).isNull());
    // makeGuide() builds the new guide before it releases the old one. Without this reset, two
    // guides would listen to the same notifications for a moment in the second pass.
    guide_.reset();
  }
}

// An update notification asks for the current event, and for a one-segment channel also for its
// present and following programmes. Each step checks which executor did the asking.
TEST_F(Guide, ProgrammeUpdatesRefreshTheOneSegmentTable) {
  const ChannelPtr oneseg = channel(kTerrestrial, 0x5A8, 0, 192);
  const ChannelPtr full = tr_[0];
  useChannels({full, oneseg});
  control_->info = Dictionary{{"ProgramEventId", 1}};
  makeGuide();
  EXPECT_EQ(control_->eventInfoCalls, 1);  // at the start
  channels_.setCurrentChannel(oneseg);
  center_.post(EPGItemManager::kProgramUpdateNotification);
  // Asked on the updates executor, neither in the poster's call nor on the main executor (the
  // facade waits on the receiver).
  EXPECT_TRUE(control_->queries().empty());
  main_.runPending();
  EXPECT_TRUE(control_->queries().empty());
  EXPECT_EQ(control_->eventInfoCalls, 1);
  updates_.runPending();
  ASSERT_EQ(control_->queries().size(), 1u);
  EXPECT_EQ(control_->queries()[0].kind, "pf");
  EXPECT_EQ(control_->eventInfoCalls, 2);
  EPGItemPtr current = guide_->currentEpgItemWithChannel(oneseg);
  ASSERT_TRUE(current);
  // The default answer carries event id 1 and the facade reports ProgramEventId 1, so the current
  // item is the one being watched.
  EXPECT_TRUE(guide_->isWatchingEpgItem(current));
  // A full-segment channel: the event is refreshed, no table.
  channels_.setCurrentChannel(full);
  // With no answer from the facade the earlier event is cleared, not kept.
  control_->info.reset();
  center_.post(EPGItemManager::kProgramUpdateNotification);
  updates_.runPending();
  EXPECT_EQ(control_->queries().size(), 1u);
  EXPECT_FALSE(guide_->currentEventInfo());
  // Selecting a channel forgets the event, after the updates asked before it.
  control_->info = Dictionary{{"ProgramEventId", 1}};
  // The update is still queued when the selection arrives. Running it afterwards must not bring
  // back the event of the channel being left, while an update posted after the selection takes
  // effect again.
  center_.post(EPGItemManager::kProgramUpdateNotification);
  center_.post(EPGItemManager::kWillSelectChannelNotification);
  EXPECT_FALSE(guide_->currentEventInfo());
  updates_.runPending();
  EXPECT_FALSE(guide_->currentEventInfo());
  center_.post(EPGItemManager::kProgramUpdateNotification);
  updates_.runPending();
  EXPECT_TRUE(guide_->currentEventInfo());
}

// Broadcast days start at 04:00, so at 03:50 on the 6th the tables are still laid out with the 5th
// as day 0.
class GuideBeforeFive : public GuideFixture {
 protected:
  GuideBeforeFive() : GuideFixture(jst("2024-01-06 03:50")) {}
};

// Three one-hour programmes start at 03:00, 04:00 and 05:00. The clock goes from 03:50 to 04:30 to
// 05:01, and a different one is on air each time. In the middle step the current item must be
// found although it lies in day 1.
TEST_F(GuideBeforeFive, TheCurrentItemFromFourUntilTheRealignmentAtFive) {
  const ChannelPtr c = channel(kTerrestrial, 0x400, 11);
  channels_.setChannels(ChannelArray{c});
  control_->items[0x400] =
      EPGItemList{programme(kTerrestrial, 0x400, 1, jst("2024-01-06 03:00"), 3600),
                  programme(kTerrestrial, 0x400, 2, jst("2024-01-06 04:00"), 3600),
                  programme(kTerrestrial, 0x400, 3, jst("2024-01-06 05:00"), 3600)};
  makeGuide();
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  EXPECT_EQ(guide_->currentEpgItemWithChannel(c)->eventId(), 1);
  // 04:30: yesterday's broadcast day is still day 0; today's programme is in day 1.
  main_.advance(40min);
  ASSERT_TRUE(guide_->currentEpgItemWithChannel(c));
  EXPECT_EQ(guide_->currentEpgItemWithChannel(c)->eventId(), 2);
  EXPECT_EQ(guide_->currentEpgItemWithBroadcastWaveIndex(0, 0x400)->eventId(), 2);
  EXPECT_EQ(guide_->currentEpgItemsWithBroadcastWaveIndex(1).size(), 1u);
  // 05:01: realigned on today, posted on the posting thread.
  main_.advance(31min);
  center_.post(EPGItemManager::kFiveAMNotification);
  // The background executor was not run here, so no post of the restore is mixed in and this one
  // belongs to the realignment.
  EXPECT_EQ(posts_.count(EpgItemDidReloadNotification), 1u);
  // After the realignment day 0 begins at 04:00 on the 6th. Event 2 starts exactly then, so it
  // comes first with no placeholder before it; event 1 ended at that moment and belongs to the day
  // before.
  EXPECT_EQ(guide_->epgItemsWithOriginalNetworkId(kTerrestrial, 0x400, 0)->front()->eventId(), 2);
  EXPECT_EQ(guide_->currentEpgItemWithChannel(c)->eventId(), 3);
}

// Half an hour into the broadcast day of the 5th, so a programme begun at 03:30 reaches over the
// start of the day.
class GuideAtHalfPastFour : public GuideFixture {
 protected:
  GuideAtHalfPastFour() : GuideFixture(jst("2024-01-05 04:30")) {}
};

TEST_F(GuideAtHalfPastFour, QueriesOverTablesAndChannels) {
  const ChannelPtr a = channel(kTerrestrial, 0x400, 11), b = channel(kTerrestrial, 0x408, 12);
  const ChannelPtr bs = channel(4, 101, 0, 1), cs = channel(6, 55, 0, 1);
  channels_.setChannels(ChannelArray{a, b, bs, cs});
  control_->items[0x400] = EPGItemList{
      programme(kTerrestrial, 0x400, 1, jst("2024-01-05 03:30"), 3600, {0x31}),  // running
      programme(kTerrestrial, 0x400, 2, jst("2024-01-05 05:00"), 3600, {0x30}),
      programme(kTerrestrial, 0x400, 3, jst("2024-01-08 05:00"), 3600, {0x01})};
  control_->items[0x408] =
      EPGItemList{programme(kTerrestrial, 0x408, 4, jst("2024-01-05 04:00"), 600, {0x31}),  // ended
                  programme(kTerrestrial, 0x408, 5, jst("2024-01-05 06:00"), 600)};
  makeGuide();
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x400);
  guide_->reloadEpgItemsWithBroadcastWaveIndex(1, 0x408);
  // The programme begun at 03:30 is on air and day 0's first item.
  EXPECT_EQ(guide_->currentEpgItemWithOriginalNetworkId(kTerrestrial, 0x400)->eventId(), 1);
  EXPECT_FALSE(guide_->currentEpgItemWithOriginalNetworkId(kTerrestrial, 0x999));
  // A placeholder of 0x408 covers now: 04:10 to the end of the day.
  EPGItemPtr gap = guide_->currentEpgItemWithChannel(b);
  ASSERT_TRUE(gap);
  EXPECT_FALSE(gap->exist());
  // Day lists by wave, in channel order.
  const EPGItemList day0 = guide_->epgItemsWithBroadcastWaveIndex(1, 0);
  std::vector<int> ids;
  for (const EPGItemPtr& i : day0) ids.push_back(i->exist() ? i->eventId() : 0);
  // A 0 stands for a placeholder. Service 0x400 gives event 1, the gap from 04:30 to 05:00, event
  // 2 and the gap that leads to event 3 on a later day. Service 0x408 gives event 4, the gap up to
  // event 5, and event 5, its last item, with nothing after it.
  EXPECT_EQ(ids, (std::vector<int>{1, 0, 2, 0, 4, 0, 5}));
  EXPECT_TRUE(guide_->epgItemsWithBroadcastWaveIndex(2, 0).empty());
  // Day 3 is the 8th. It holds the placeholder from 04:00 and event 3 at 05:00, both from 0x400.
  EXPECT_EQ(guide_->epgItemsWithBroadcastWaveIndex(0, 3).size(), 2u);
  // One item per table: event 1 for 0x400 and the placeholder for 0x408.
  EXPECT_EQ(guide_->currentEpgItemsWithBroadcastWaveIndex(1).size(), 2u);
  // Events by id, in days 0 to 7; a placeholder is no event.
  EXPECT_EQ(guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x400, 3)->eventId(), 3);
  EXPECT_FALSE(guide_->epgItemWithOriginalNetworkId(kTerrestrial, 0x400, 0));
  // By genre: 255 lists everything, placeholders and ended programmes too; 3 only unfinished
  // programmes of main genre 3; 0 never lists a placeholder.
  const auto all = guide_->epgItemsWithGenre(255);
  EXPECT_EQ(all[0].size(), day0.size());
  std::vector<int> drama;
  const auto byGenre = guide_->epgItemsWithGenre(3);
  for (const EPGItemPtr& i : byGenre[0]) drama.push_back(i->eventId());
  // The main genre is the upper four bits, so 0x31 and 0x30 are both genre 3. Event 4 has 0x31 as
  // well but ended at 04:10. Event 1, which ends exactly now, is still listed.
  EXPECT_EQ(drama, (std::vector<int>{1, 2}));
  EXPECT_TRUE(guide_->epgItemsWithGenre(0)[0].empty());
  // Event 3 with genre 0x01 is the match; the placeholder of the same day is left out, though
  // allEpgItems() below counts it.
  EXPECT_EQ(guide_->epgItemsWithGenre(0)[3].size(), 1u);
  EXPECT_EQ(guide_->allEpgItems()[3].size(), 2u);
  // The now-watching event.
  channels_.setCurrentChannel(a);
  // No event is known yet, because the facade had no answer when the guide was made. The same item
  // counts as watched once the update has brought event id 1.
  EXPECT_FALSE(guide_->isWatchingEpgItem(day0[0]));
  control_->info = Dictionary{{"ProgramEventId", 1}};
  center_.post(EPGItemManager::kProgramUpdateNotification);
  updates_.runPending();
  EXPECT_TRUE(guide_->isWatchingEpgItem(day0[0]));
  EXPECT_FALSE(guide_->isWatchingEpgItem(day0[1]));
  // Tables of a wave for the grid.
  guide_->setCurrentBroadcastWaveIndex(0);
  EXPECT_EQ(guide_->currentEpgItems().size(), 2u);
  guide_->setCurrentBroadcastWaveIndex(1);
  EXPECT_TRUE(guide_->currentEpgItems().empty());
  EXPECT_EQ(guide_->currentBroadcastWaveIndex(), 1);
  guide_->setCurrentDateIndex(3);
  EXPECT_EQ(guide_->currentDateIndex(), 3);
}

// The scale is held between 0.3 and 5, so 0.1 and 7 end at the limits. The height is 216 times the
// scale with the fraction cut off: 216 × 1.15 = 248.4 gives 248.
TEST_F(Guide, GridScale) {
  makeGuide();
  EXPECT_EQ(guide_->scale(), 1.0);
  EXPECT_EQ(guide_->heightPerHour(), 216);
  guide_->setScale(0.1);
  EXPECT_EQ(guide_->scale(), 0.3);
  EXPECT_EQ(guide_->heightPerHour(), 64);  // 216 × 0.3 in single precision is 64.8
  guide_->setScale(7);
  EXPECT_EQ(guide_->scale(), 5.0);
  EXPECT_EQ(guide_->heightPerHour(), 1080);
  guide_->setScale(1.15);
  EXPECT_EQ(guide_->heightPerHour(), 248);
}

// Python's own NFKC normalisation followed by lower() serves as the reference. The names and words
// mix full-width, half-width and plain forms: "ａｂｃ」" folds to "abc」" and finds the fifth name but
// not "Abc Def".
TEST(GuideFunctions, FilterByWordMatchesAsPythonsNfkcFoldingDoes) {
  ZEPH_REQUIRE_TOOL("python3");
  ScopedModelNow now(jst("2024-01-05 10:00"));
  const char* names[] = {"ニュース７",        "ＮＨＫスペシャル", "Abc Def",
                         "ﾃﾚﾋﾞ ショッピング", "映画「ＡＢＣ」",   "Foo&Bar"};
  const char* words[] = {"ｎｈｋ",     "NHK", "abc",      "ＤＥＦ",
                         "テレビ",     "７",  "ａｂｃ」", "ｆｏｏ＆ｂａｒ",
                         "スペシャル", "xyz", "Ｆｏｏ"};
  EPGItemList items;
  for (size_t i = 0; i < std::size(names); ++i) {
    // Event ids count from 1 like the positions the script prints, so the two results can be
    // compared as text. A start one hour after "now" keeps the items from being dropped as ended.
    items.push_back(programme(1, 2, static_cast<uint16_t>(i + 1), jst("2024-01-05 11:00"), 60,
                              {0xFF}, names[i]));
  }
  std::ostringstream script;
  // Prints one line per word, and an empty line for a word without a match such as "xyz". The
  // lines therefore stay in step with the words when they are read back below.
  script << "import unicodedata, sys\n"
            "f = lambda s: unicodedata.normalize('NFKC', s).lower()\n"
            "names = sys.argv[1].split('\\n'); words = sys.argv[2].split('\\n')\n"
            "for w in words: print(' '.join(str(i + 1) for i, n in enumerate(names) "
            "if f(w) in f(n)))\n";
  std::string nameArg, wordArg;
  // The lists travel as two arguments joined by line breaks, which works because no name or word
  // contains one.
  for (const char* n : names) nameArg += std::string(nameArg.empty() ? "" : "\n") + n;
  for (const char* w : words) wordArg += std::string(wordArg.empty() ? "" : "\n") + w;
  const auto r = test::run({"python3", "-c", script.str(), nameArg, wordArg});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const char* word : words) {
    std::string expected;
    std::getline(lines, expected);
    std::string got;
    // A missing result is taken as an empty list, which matches the script's empty line.
    const EPGItemList found = filterByWord(items, std::string(word)).value_or(EPGItemList());
    for (const EPGItemPtr& item : found) {
      got += (got.empty() ? "" : " ") + std::to_string(item->eventId());
    }
    EXPECT_EQ(got, expected) << word;
  }
}

TEST(GuideFunctions, FilterEdgesAndTheGuidesOrder) {
  sync::TestClock clock;  // "now" stands still
  sync::ClockOverride clockOverride(clock);
  ScopedModelNow now(jst("2024-01-05 10:00"));
  // A missing list stays missing and does not become an empty one, so a caller can tell "no list"
  // from "nothing found".
  EXPECT_FALSE(filterByWord(std::nullopt, std::string("a")));
  EXPECT_FALSE(filterByGenre(std::nullopt, 3));
  // Event 1 ended at 09:00. Event 2 ends at 10:00, exactly now, and still counts as unfinished,
  // which holds only while the clock does not move.
  const EPGItemList items = {
      programme(1, 2, 1, jst("2024-01-05 08:00"), 3600, {0x01}, "ended news"),
      programme(1, 2, 2, jst("2024-01-05 09:00"), 3600, {0x01}, "ends now"),
      EPGItem::placeholder(jst("2024-01-05 10:00"), 3600),
      programme(1, 2, 3, jst("2024-01-05 11:00"), 3600, {0x01}, "news")};
  // An empty or missing word does not filter at all: the ended programme and the placeholder stay
  // in, so all four items come back.
  EXPECT_EQ(filterByWord(items, std::string(""))->size(), 4u);
  EXPECT_EQ(filterByWord(items, std::nullopt)->size(), 4u);
  // The main genre's name finds its programmes, never a placeholder or an ended programme.
  const auto news = filterByWord(items, mainGenreString(0));
  ASSERT_TRUE(news);
  ASSERT_EQ(news->size(), 2u);
  EXPECT_EQ((*news)[0]->eventId(), 2);
  EXPECT_EQ((*news)[1]->eventId(), 3);
  EXPECT_EQ(filterByGenre(items, 0)->size(), 2u);
  EXPECT_EQ(filterByGenre(items, 255)->size(), 4u);

  // Start, then end, then wave, then three-digit number and branch.
  ChannelList& list = ChannelList::sharedInstance();
  const auto saved = list.channels();
  list.setChannels(
      ChannelArray{channel(kTerrestrial, 0x400, 11), channel(kTerrestrial, 0x408, 21)});
  const double t = jst("2024-01-05 12:00");
  EPGItemPtr a = programme(kTerrestrial, 0x400, 1, t, 60),
             b = programme(kTerrestrial, 0x408, 1, t, 60);
  EPGItemPtr bs = programme(4, 101, 1, t, 60), longer = programme(kTerrestrial, 0x400, 2, t, 61);
  EPGItemPtr earlier = programme(6, 1, 1, t - 1, 600);
  // Start, end and wave are equal, so the number decides: 11 comes before 21.
  EXPECT_EQ(epgCompare(a, b), -1);
  EXPECT_EQ(epgCompare(b, a), 1);
  EXPECT_EQ(epgCompare(a, a), 0);
  EXPECT_EQ(epgCompare(b, bs), -1);
  // The end is compared before the wave: the BS programme of 60 s comes before the terrestrial one
  // of 61 s, although terrestrial wins when the times are equal, as the line above shows.
  EXPECT_EQ(epgCompare(bs, longer), -1);
  // One second's earlier start is enough, in spite of the later end and the other network.
  EXPECT_EQ(epgCompare(earlier, a), -1);
  // The checks above are EXPECTs, which do not leave the test on a failure, so this line is
  // reached even then and later tests find the shared list as it was.
  list.setChannels(saved);
}

}  // namespace
}  // namespace zeph::app
