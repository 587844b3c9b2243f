// The guide under load: rebuild runs while queries (shared events among them, which take the
// list lock again) come from a serial queue, saves and restores run on another, the tables are
// realigned and dropped, and the guide ends while a run is under way.
#include <gtest/gtest.h>

#include <atomic>

#include "epg_manager_fixture.h"

namespace zeph::app {
namespace {

using namespace epg_test;
using foundation::Array;

constexpr uint16_t kTerrestrial = 0x7FE0;

TEST(GuideThreads, RunsQueriesSavesRealignmentsAndDrops) {
  sync::TestClock clock;
  sync::ClockOverride clockOverride(clock);
  foundation::ManualExecutor main(clock);
  foundation::ScopedMainExecutor scopedMain(main);
  ScopedModelNow now(jst("2024-01-05 10:00"));
  test::TempDir dir;
  foundation::SettingsStore store(dir / "settings.json");
  setUserDefaultsStore(&store);
  foundation::NotificationCenter center;
  ChannelList channels(center);
  channels.setAvailableBroadcastTypeFunction([] { return int64_t{1}; });
  ChannelArray list;
  auto control = std::make_shared<FakeControl>(main);
  for (uint16_t i = 0; i < 12; ++i) {
    const uint16_t sid = 0x400 + 8 * i;
    list.push_back(channel(kTerrestrial, sid, 11 + i));
    // Each service's programmes; every second one shares the next service's first event.
    EPGItemList items;
    for (int p = 0; p < 40; ++p) {
      foundation::Dictionary info =
          programme(kTerrestrial, sid, static_cast<uint16_t>(p + 1),
                    jst("2024-01-05 04:00") + p * 5400.0, 3600, {0x10 * (p % 12) + 1})
              ->info();
      if (p % 2 == 1) {
        info["share"] = true;
        info["refer_serviceId"] = 0x400 + 8 * ((i + 1) % 12);
        info["refer_eventId"] = 1;
      }
      items.push_back(EPGItem::epgItemWithInfo(info));
    }
    control->items[sid] = items;
  }
  channels.setChannels(list);
  channels.setCurrentChannel(list[0]);
  control->info = foundation::Dictionary{{"ProgramEventId", 1}};

  foundation::SerialQueue background("guide-background");
  foundation::SerialQueue queries("guide-queries");
  EPGItemManager::Environment env;
  env.control = [control] { return control; };
  env.channels = &channels;
  env.center = &center;
  env.background = &background;
  auto guide = std::make_unique<EPGItemManager>(env);

  std::atomic<int> reloads{0};
  auto token = center.addObserver(EpgItemDidReloadNotification,
                                  [&](const foundation::Notification&) { ++reloads; });
  std::atomic<bool> running{true};
  // The clock runs meanwhile, so the runs' pauses pass.
  std::thread ticker([&] {
    while (running) {
      clock.advance(50ms);
      std::this_thread::sleep_for(100us);
    }
  });
  std::atomic<int> answered{0};
  std::atomic<bool> asking{true};
  std::function<void()> ask = [&] {
    if (!asking) return;
    for (int wave : {0, 1}) {
      for (const EPGItemPtr& item : guide->epgItemsWithBroadcastWaveIndex(wave, 0)) {
        (void)item->eventName();
        (void)item->genre();
      }
    }
    (void)guide->currentEpgItemsWithBroadcastWaveIndex(1);
    (void)guide->epgItemsWithGenre(3);
    (void)filterByWord(guide->allEpgItems()[1], std::string("p1"));
    (void)guide->isWatchingEpgItem(guide->currentEpgItemWithChannel(list[0]));
    guide->setCurrentBroadcastWaveIndex(0);
    ++answered;
    queries.post(ask);
  };
  queries.post(ask);

  const auto limit = std::chrono::steady_clock::now() + 120s;
  for (int round = 0; round < 6; ++round) {
    Array ids;
    for (int i = 0; i < 12; i += 1 + round % 3) ids.emplace_back(0x400 + 8 * i);
    const int before = reloads;
    center.post(EPGItemManager::kEpgNotification, {}, {{"serviceIDs", ids}, {"broadcastType", 1}});
    if (round % 2 == 1)
      center.post(EPGItemManager::kEpgNotification);  // a whole-list run behind it
    while (reloads < before + 1 + round % 2 && std::chrono::steady_clock::now() < limit) {
      main.runPending();
      if (round == 2) center.post(EPGItemManager::kFiveAMNotification);
      if (round == 4) guide->saveEpgItems();
      center.post(EPGItemManager::kProgramUpdateNotification);
      std::this_thread::sleep_for(200us);
    }
    guide->saveEpgItems();
    center.post(EPGItemManager::kNolletInitializedNotification);
    guide->loadEpgItems();
  }
  EXPECT_LT(std::chrono::steady_clock::now(), limit);
  asking = false;
  queries.sync([] {});
  // Ending while a run waits for the main executor.
  center.post(EPGItemManager::kEpgNotification);
  std::this_thread::sleep_for(2ms);
  guide.reset();
  running = false;
  ticker.join();
  EXPECT_GT(answered, 0);
  setUserDefaultsStore(nullptr);
}

}  // namespace
}  // namespace zeph::app
