// The application's programme guide: one day table (`EPGItems`) per service, rebuilt when the
// receiver reports new guide data ("EpgNotification"), the one-segment present and following
// table refreshed on programme updates, the now-watching event of the control facade, and the
// tables kept in the settings under "epgItems".
//
// Threads:
// - Rebuild runs go one at a time, in arrival order, on the guide's own serial queue; each
//   service's receiver query and table swap run there, its save is armed on the main executor
//   while the run waits, and the run pauses 200 ms (on the process clock) after each service.
//   The queue is joined when the guide ends, and a run waiting then gives up.
// - The now-watching event (at the start, on each programme update, forgotten on a channel
//   selection) is asked of the facade on the updates executor, in the order the notifications
//   come: the facade waits on the receiver, which the main thread never does.
// - Queries come from any thread. One recursive lock guards the table list (an item resolving
//   its shared event inside a query takes it again); `currentEventInfo`, the grid state and the
//   save state have locks of their own, never held while the list lock is taken.
// - The restore at start and each save run on a background executor; a save is debounced by
//   10 s on the main executor. Dropping every table (the receiver's reset, the application's
//   initialise action) cancels a pending save, and a save or restore begun before it stores
//   or restores nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EPGItem.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

// Posted with the guide as object and no user info.
inline constexpr char EpgItemDidReloadNotification[] = "EpgItemDidReloadNotificationName";
inline constexpr char EpgTableVeiewReloadNotification[] = "EpgTableVeiewReloadNotificationName";
// The settings key of the stored tables.
inline constexpr char kEpgItemsKey[] = "epgItems";

// What the guide asks of the control facade.
class GuideControl {
 public:
  virtual ~GuideControl() = default;
  // The now-watching programme's dictionary; nothing when the receiver cannot give it.
  virtual std::optional<foundation::Dictionary> eventInfo() = 0;
  // The present and following events of a channel; nothing on failure.
  virtual std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) = 0;
  // The schedule of a channel; nothing for a one-segment or multimedia channel and on failure.
  virtual std::optional<EPGItemList> EPGItemsByEITScheduleForChannel(const ChannelPtr& channel) = 0;
};

// The control facade the process's guide asks (none: nothing is asked, nothing comes back).
void setGuideControl(std::shared_ptr<GuideControl> control);
std::shared_ptr<GuideControl> guideControl();

class EPGItemManager {
 public:
  struct Environment {
    // The control facade; empty: the process's (`guideControl()`).
    std::function<std::shared_ptr<GuideControl>()> control;
    ChannelList* channels = nullptr;                   // null: the shared channel list
    foundation::NotificationCenter* center = nullptr;  // null: the default center
    foundation::Executor* background = nullptr;        // null: the global queue
    // Where programme updates ask the facade; null: a serial queue of the guide's own.
    foundation::Executor* updates = nullptr;
    bool installLookup = true;  // answer the items' look-ups of shared events
  };

  // Notifications the guide observes (from any sender), besides "InitializedNotification".
  static constexpr char kEpgNotification[] = "EpgNotification";
  static constexpr char kWillSelectChannelNotification[] = "WillSelectChannelNotification";
  static constexpr char kProgramUpdateNotification[] = "ProgramUpdateWithServiceIdNotification";
  static constexpr char kNolletInitializedNotification[] = "NolletInitializedNotification";
  static constexpr char kFiveAMNotification[] = "FiveAMNotification";

  // The process's guide, made on first use.
  static EPGItemManager& sharedInstance();

  // Starts empty at scale 1.0, asks the facade's now-watching event, observes its five
  // notifications (and the initialise action's), and restores the stored tables on the
  // background executor, posting EpgItemDidReloadNotification there when they were stored.
  EPGItemManager();
  explicit EPGItemManager(Environment environment);
  ~EPGItemManager();
  EPGItemManager(const EPGItemManager&) = delete;
  EPGItemManager& operator=(const EPGItemManager&) = delete;

  // The sender of the guide's notifications.
  foundation::Value notificationObject() const;

  // ---- Queries (any thread)
  std::vector<EPGItemsPtr> epgItems() const;
  // Day `index` of the first table of the service.
  std::optional<EPGItemList> epgItemsWithOriginalNetworkId(uint16_t originalNetworkId,
                                                           uint16_t serviceId, size_t index) const;
  // Day `index` of each checked channel of a wave (1 terrestrial, 2 BS, 3 CS, else all), in
  // channel order.
  EPGItemList epgItemsWithBroadcastWaveIndex(int64_t waveIndex, size_t index) const;
  // The current item of each checked channel of the wave that has one.
  EPGItemList currentEpgItemsWithBroadcastWaveIndex(int64_t waveIndex) const;
  // The item of the service on air now (start before now, end at or after it), looked for in
  // day 0 and then day 1, which holds today's programmes from 04:00 until the 05:01
  // realignment.
  EPGItemPtr currentEpgItemWithOriginalNetworkId(uint16_t originalNetworkId,
                                                 uint16_t serviceId) const;
  EPGItemPtr currentEpgItemWithChannel(const ChannelPtr& channel) const;
  // The same for the first table whose network is of the wave (0 terrestrial, 1 BS, 2 CS).
  EPGItemPtr currentEpgItemWithBroadcastWaveIndex(int waveIndex, uint16_t serviceId) const;
  // The first item of days 0 to 7 of the service with the event id.
  EPGItemPtr epgItemWithOriginalNetworkId(uint16_t originalNetworkId, uint16_t serviceId,
                                          uint16_t eventId) const;
  // Eight lists, one per day: each table's day filtered by genre, in table order.
  std::vector<EPGItemList> epgItemsWithGenre(uint8_t genre) const;
  // Eight lists, one per day: every table's day.
  std::vector<EPGItemList> allEpgItems() const;
  // Whether the item is the now-watching event of the current channel.
  bool isWatchingEpgItem(const EPGItemPtr& item) const;
  std::optional<foundation::Dictionary> currentEventInfo() const;

  // ---- Grid state
  double scale() const;
  void setScale(double scale);  // kept within [0.3, 5.0]
  int heightPerHour() const;    // 216 × scale, rounded down, in single precision
  int64_t currentBroadcastWaveIndex() const;
  // Also makes `currentEpgItems` the tables of the wave (0 terrestrial, 1 BS, 2 CS).
  void setCurrentBroadcastWaveIndex(int64_t index);
  std::vector<EPGItemsPtr> currentEpgItems() const;
  int64_t currentDateIndex() const;
  void setCurrentDateIndex(int64_t index);

  // ---- Maintenance
  // Rebuilds one service from the facade's schedule (broadcast type 1, 2, 4 or 8); a service
  // without a channel in its list or without a schedule keeps its table.
  void reloadEpgItemsWithBroadcastWaveIndex(int64_t broadcastType, uint16_t serviceId);
  // Realigns every table on the broadcast day holding now.
  void reloadData();
  // Saves 10 s after the last of several calls (on the main executor), unless a save runs.
  void saveEpgItemsIfIdle();
  // Starts a save on the background executor unless one runs.
  void saveEpgItems();
  // Saves on the calling thread, in place of a pending save (at the application's end, which
  // would otherwise lose the tables rebuilt in its last 10 s).
  void saveEpgItemsNow();
  // Restores the stored tables (each arranged on today; entries that do not decode are left
  // out, and services rebuilt meanwhile keep their newer tables). True when the key was there.
  bool loadEpgItems();

 private:
  struct Guard;
  void observe();
  void dropAll();
  void replaceTable(const EPGItemsPtr& table);
  void runEpgNotification(const foundation::Notification& notification);
  bool onMain(const std::function<void()>& work);
  bool pause();
  void programUpdate();
  void saveNow(uint64_t generation);
  void post(const char* name) const;
  EPGItemPtr currentItemLocked(const EPGItemsPtr& table, double now) const;
  EPGItemsPtr tableLocked(uint16_t originalNetworkId, uint16_t serviceId) const;
  std::shared_ptr<GuideControl> control() const;
  ChannelArray checkedChannels(int64_t waveIndex) const;

  Environment env_;
  ChannelList& channels_;
  foundation::NotificationCenter& center_;
  foundation::Executor& background_;
  std::shared_ptr<Guard> guard_;  // what blocks posted elsewhere reach the guide through
  const std::string saveTag_;

  // The table list, shared with the look-up of shared events, which may outlive the guide
  // while it runs.
  struct Tables {
    std::recursive_mutex mutex;  // the list lock
    std::vector<EPGItemsPtr> list;
  };
  static EPGItemPtr eventLocked(const std::vector<EPGItemsPtr>& list, uint16_t originalNetworkId,
                                uint16_t serviceId, uint16_t eventId);
  const std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
  std::recursive_mutex& listMutex_ = tables_->mutex;
  std::vector<EPGItemsPtr>& epgItems_ = tables_->list;
  std::vector<EPGItemsPtr> currentEpgItems_;
  uint64_t generation_ = 0;  // counts drops of every table (under listMutex_ and saveMutex_)

  mutable std::mutex eventInfoMutex_;
  std::optional<foundation::Dictionary> currentEventInfo_;

  mutable std::mutex gridMutex_;
  double scale_ = 1.0;
  int64_t currentBroadcastWaveIndex_ = 0;
  int64_t currentDateIndex_ = 0;

  std::mutex saveMutex_;  // orders a save's store against a drop
  std::atomic<bool> epgItemSaving_{false};

  std::mutex runMutex_;  // the run's waits
  std::condition_variable_any runWake_;
  bool stopping_ = false;     // under runMutex_
  ChannelArray channelList_;  // the channels of the running full rebuild (run queue only)

  uint64_t lookupTicket_ = 0;
  std::vector<foundation::ObserverToken> tokens_;
  std::unique_ptr<foundation::SerialQueue> queue_;  // rebuild runs
  // Programme updates, when the environment names no executor for them.
  std::unique_ptr<foundation::SerialQueue> ownUpdates_;
  foundation::Executor* updates_ = nullptr;
};

// ---- Functions of the guide
// Nothing for no list; genre 255: a copy; otherwise the programmes not yet ended (end at or
// after now) of the main genre, in list order. Placeholders match no genre.
std::optional<EPGItemList> filterByGenre(const std::optional<EPGItemList>& items, uint8_t genre);
// Nothing for no list; no or an empty word: a copy; otherwise the programmes not yet ended
// whose name, short text, main-genre name or the name of its sub-genre 0 holds the word, all
// lower-cased and half-width. Placeholders match no word.
std::optional<EPGItemList> filterByWord(const std::optional<EPGItemList>& items,
                                        const std::optional<std::string>& word);
// The guide's order: earlier start, earlier end, wave (terrestrial, BS, CS), the channel's
// three-digit number, its branch; -1, 0 or 1.
int epgCompare(const EPGItemPtr& a, const EPGItemPtr& b);

}  // namespace zeph::app
