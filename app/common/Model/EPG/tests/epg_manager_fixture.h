// A guide on a fake control facade, a channel list of its own, manual main and background
// executors on one test clock, a settings store of its own and a set "now".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "platform/text/japan_time.h"
#include "tools/testsupport/zeph_test.h"

namespace zeph::app::epg_test {

using namespace std::chrono_literals;
using foundation::Date;
using foundation::Dictionary;

// Japan time, "2024-01-05 21:00".
inline double jst(const char* text) {
  // A text without seconds fills five of the six fields, so t.second keeps the value CivilTime
  // starts with. The test times here are all of that kind.
  text::CivilTime t;
  std::sscanf(text, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
  return static_cast<double>(text::JapanTime::toUnix(t));
}

// The item is marked as existing, which tells it apart from a placeholder. Without a name it is
// called after its event id, so event 7 becomes "P7".
inline EPGItemPtr programme(uint16_t onid, uint16_t sid, uint16_t eid, double start,
                            int64_t seconds, std::vector<int> genres = {0xFF},
                            const char* name = nullptr) {
  foundation::Array genreValues;
  for (int g : genres) genreValues.emplace_back(g);
  Dictionary info{{"startTime", Date{start}}, {"duration", seconds},   {"exist", true},
                  {"eventId", eid},           {"genres", genreValues}, {"originalNetworkId", onid},
                  {"serviceId", sid}};
  info["eventName"] = name ? std::string(name) : "P" + std::to_string(eid);
  return EPGItem::epgItemWithInfo(info);
}

// The default type 1 is what the tests use for full-segment channels; the one-segment test passes
// 192 instead.
inline ChannelPtr channel(uint16_t onid, uint16_t sid, uint16_t threeDigit = 0, uint8_t type = 1) {
  return Channel::channelWithInfo(Dictionary{{"originalNetworkId", onid},
                                             {"serviceId", sid},
                                             {"threeDigitNumber", threeDigit},
                                             {"serviceType", type},
                                             {"checked", true}});
}

// What the guide asked of the facade.
struct Query {
  std::string kind;  // "schedule" or "pf"
  uint16_t serviceId;
  std::chrono::nanoseconds at;  // on the main executor's clock
  bool onMain;
};

// Both programme queries go through answer(), which records the query before it looks up the
// reply, so a query that fails is still counted. A rebuild run asks from its own queue while the
// test thread polls, hence the lock in the calls.
class FakeControl : public GuideControl {
 public:
  explicit FakeControl(foundation::ManualExecutor& main) : main_(main) {}

  std::optional<Dictionary> eventInfo() override {
    std::lock_guard lock(mutex);
    ++eventInfoCalls;
    return info;
  }
  std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& c) override {
    return answer("pf", c);
  }
  std::optional<EPGItemList> EPGItemsByEITScheduleForChannel(const ChannelPtr& c) override {
    return answer("schedule", c);
  }

  std::vector<Query> queries() {
    std::lock_guard lock(mutex);
    return queries_;
  }

  std::mutex mutex;
  std::optional<Dictionary> info;
  int eventInfoCalls = 0;
  // Items per service id; a service not listed answers one programme at "now".
  std::map<uint16_t, std::optional<EPGItemList>> items;

 private:
  std::optional<EPGItemList> answer(const char* kind, const ChannelPtr& c) {
    std::lock_guard lock(mutex);
    queries_.push_back({kind, c->serviceId(), main_.now(), main_.isCurrent()});
    auto it = items.find(c->serviceId());
    // An entry that holds nullopt is returned as it is and stands for a failed query. A service
    // that is missing from the map falls through to the default programme instead.
    if (it != items.end()) return it->second;
    const double now = modelNow();
    // Begun 60 s ago and 3600 s long, the programme is on air with 3540 s left. Its event id 1 is
    // the one the tests put in info as ProgramEventId, so it can count as the programme being
    // watched.
    return EPGItemList{programme(c->originalNetworkId(), c->serviceId(), 1, now - 60, 3600)};
  }
  foundation::ManualExecutor& main_;
  std::vector<Query> queries_;
};

// Posts of the guide's notifications with the main clock's time.
struct Posts {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> list;
  size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::count_if(list.begin(), list.end(), [&](auto& p) { return p.first == name; });
  }
};

// Builds the surroundings but no guide: a test sets channels, stored tables and answers first and
// then calls makeGuide(). Posts carry the time of the main executor's clock, which moves when a
// test advances it, so exact times can be compared.
class GuideFixture : public ::testing::Test {
 protected:
  explicit GuideFixture(double now = jst("2024-01-05 10:00")) : now_(now) {
    setUserDefaultsStore(store_.get());
    channels_.setAvailableBroadcastTypeFunction([] { return int64_t{1 | 2 | 4}; });
    for (const char* name : {EpgItemDidReloadNotification, EpgTableVeiewReloadNotification}) {
      tokens_.push_back(center_.addObserver(name, [this](const foundation::Notification& n) {
        std::lock_guard lock(posts_.mutex);
        posts_.list.emplace_back(n.name, main_.now());
      }));
    }
  }
  ~GuideFixture() override {
    // The guide must go while the settings store is still set. Left to the members' destruction,
    // it would outlive the call below that takes the store away.
    guide_.reset();
    setUserDefaultsStore(nullptr);
  }

  // The restore stays queued on background_ until a test runs it, so a test can rebuild tables
  // before the restore or leave it out altogether.
  void makeGuide() {
    EPGItemManager::Environment env;
    env.control = [this] { return control_; };
    env.channels = &channels_;
    env.center = &center_;
    env.background = &background_;
    env.updates = &updates_;
    guide_ = std::make_unique<EPGItemManager>(env);
    updates_.runPending();  // the now-watching event asked at the start
  }

  // Runs the main executor and lets the rebuild run's pauses pass (each exactly 200 ms of the
  // test clock) until done() holds.
  void drive(const std::function<bool()>& done) {
    // This limit is real time. The test clock stands still unless advanced, so it could not end a
    // run that hangs.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      // A failed ASSERT returns from drive() alone; the calling test goes on with its next
      // statement.
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run did not end";
      // Ready work goes first, before time moves, so that a post is stamped with the moment it was
      // queued and not with one 200 ms later.
      if (main_.runPending() > 0) continue;
      if (clock_.waiters() > 0) {
        main_.advance(200ms);
        // Waits until the woken thread has left its pause. Otherwise the outer loop could see the
        // same waiter again and move the clock a second time, and a query due at 200 ms would be
        // recorded at 400 ms.
        while (clock_.waiters() > 0 && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(20us);
        }
        continue;
      }
      // Nothing is ready and nobody pauses, so the run is busy on its own thread and needs a
      // little real time.
      std::this_thread::sleep_for(20us);
    }
  }

  void postEpg(foundation::Dictionary userInfo) {
    center_.post(EPGItemManager::kEpgNotification, {}, std::move(userInfo));
  }

  // Declaration order matters from here on. The clock comes before its override and the executors,
  // now_ before modelNow_, dir_ before store_, center_ before channels_ and main_ before control_,
  // as each later one is built from the earlier. The guide is last because it holds pointers to
  // several of them.
  sync::TestClock clock_;
  sync::ClockOverride clockOverride_{clock_};
  foundation::ManualExecutor main_{clock_};
  foundation::ScopedMainExecutor scopedMain_{main_};
  foundation::ManualExecutor background_{clock_};
  foundation::ManualExecutor updates_{clock_};
  const double now_;
  ScopedModelNow modelNow_{now_};
  test::TempDir dir_;
  std::unique_ptr<foundation::SettingsStore> store_ =
      std::make_unique<foundation::SettingsStore>(dir_ / "settings.json");
  foundation::NotificationCenter center_;
  ChannelList channels_{center_};
  std::shared_ptr<FakeControl> control_ = std::make_shared<FakeControl>(main_);
  Posts posts_;
  std::vector<foundation::ObserverToken> tokens_;
  std::unique_ptr<EPGItemManager> guide_;
};

}  // namespace zeph::app::epg_test
