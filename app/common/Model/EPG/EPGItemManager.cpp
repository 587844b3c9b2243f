/*
 * Keeps the guide's tables up to date and answers queries about them. A receiver notification
 * starts a run on queue_, which fetches each service's schedule through the control facade, swaps
 * the new table into epgItems_ and arms a delayed save on the main executor. Programme updates are
 * handled on updates_ instead, and queries search the tables under listMutex_. Blocks posted to
 * executors the guide does not own go through the guard, and generation_ lets a save or restore
 * notice that the tables were dropped after it began. Destruction has to take all this down in a
 * fixed order.
 */
#include "EPGItemManager.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/StringExtensions/StringExtensions.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/settings_codec.h"
#include "platform/sync/clock.h"
#include "platform/text/date_format.h"

namespace zeph::app {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;
using namespace std::chrono_literals;

namespace {

constexpr auto kPause = 200ms;
constexpr auto kSaveDelay = 10s;
// A run over 25 services posts the table notification after the 10th and the 20th.
constexpr size_t kTablePostEvery = 10;

// The mutex and the slot are built on first call, so they work even if used while other static
// objects are still being initialised.
std::mutex& controlMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<GuideControl>& controlSlot() {
  static std::shared_ptr<GuideControl> control;
  return control;
}

std::optional<int64_t> integerOf(const Value& v) {
  if (const int64_t* i = v.asInteger()) return *i;
  // The range test comes before the cast because converting a double outside int64_t is undefined.
  // NaN fails both comparisons and ends as no value, while 3.7 becomes 3.
  if (const double* d = v.asDouble(); d && *d >= -9.2e18 && *d <= 9.2e18) {
    return static_cast<int64_t>(*d);
  }
  if (const bool* b = v.asBool()) return *b ? 1 : 0;
  return std::nullopt;
}

// A missing key yields a reference to a shared null value, so callers can chain asArray() or
// integerOf() without a test. The reference otherwise points into the dictionary and lasts no
// longer than it does.
const Value& infoMember(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

// The programme has not ended by now: its end is at or after now.
bool notEnded(const EPGItem& item, double now) {
  // An item without an end time counts as ended.
  const auto end = item.endTime();
  return end && *end >= now;
}

// Lower case, then half-width, as both the word and the texts are compared.
std::string searchForm(std::string_view text) {
  // Text that cannot be lower-cased is compared in its original case rather than dropped.
  return halfwidthString(text::lowercase(text).value_or(std::string(text)));
}

}  // namespace

void setGuideControl(std::shared_ptr<GuideControl> control) {
  std::lock_guard lock(controlMutex());
  controlSlot() = std::move(control);
}

std::shared_ptr<GuideControl> guideControl() {
  std::lock_guard lock(controlMutex());
  // Returns a copy of the pointer, so the caller's facade stays alive even if another is set
  // during its call.
  return controlSlot();
}

// Blocks posted to other executors reach the guide through this: shared while one works on the
// guide, taken alone when the guide ends, after which they do nothing.
struct EPGItemManager::Guard {
  explicit Guard(EPGItemManager* manager) : self(manager) {}
  std::shared_mutex mutex;
  EPGItemManager* self;
};

namespace {

// Wraps work so that it runs only while the guide exists. The shared lock is held for the whole of
// work, which makes the destructor wait for a block already running, while blocks that start later
// find self null. Guard is a template parameter because the nested struct is private and cannot be
// named here.
template <class Guard, class Work>
std::function<void()> guarded(const std::shared_ptr<Guard>& guard, Work work) {
  return [weak = std::weak_ptr<Guard>(guard), work = std::move(work)] {
    // Declared before the lock, so the mutex is unlocked before the last reference to it can go.
    std::shared_ptr<Guard> g = weak.lock();
    if (!g) return;
    std::shared_lock lock(g->mutex);
    if (g->self) work(*g->self);
  };
}

}  // namespace

EPGItemManager& EPGItemManager::sharedInstance() {
  static EPGItemManager* instance = new EPGItemManager();  // lives as long as the process
  return *instance;
}

EPGItemManager::EPGItemManager() : EPGItemManager(Environment{}) {}

// Sets up in an order that matters: the first event query is queued before any observer exists,
// the observers are registered next, and the restore is posted last. A table rebuilt while the
// restore is still decoding is kept by the merge in loadEpgItems.
EPGItemManager::EPGItemManager(Environment environment)
    : env_(std::move(environment)),
      channels_(env_.channels ? *env_.channels : ChannelList::sharedInstance()),
      center_(env_.center ? *env_.center : foundation::NotificationCenter::defaultCenter()),
      background_(env_.background ? *env_.background : foundation::globalQueue()),
      guard_(std::make_shared<Guard>(this)),
      saveTag_("EPGItemManager.save." + std::to_string(reinterpret_cast<uintptr_t>(this))),
      queue_(std::make_unique<foundation::SerialQueue>("EPGItemManager")) {
  if (env_.updates) {
    updates_ = env_.updates;
  } else {
    ownUpdates_ = std::make_unique<foundation::SerialQueue>("EPGItemManager.updates");
    updates_ = ownUpdates_.get();
  }
  updates_->post(guarded(guard_, [](EPGItemManager& self) {
    auto c = self.control();
    // The facade is asked before the lock is taken, so readers of the event do not wait for the
    // receiver.
    auto info = c ? c->eventInfo() : std::nullopt;
    std::lock_guard lock(self.eventInfoMutex_);
    self.currentEventInfo_ = std::move(info);
  }));
  if (env_.installLookup) {
    // The look-up captures the shared tables and not this, so a call still running while the guide
    // ends keeps the list and its mutex alive.
    lookupTicket_ =
        installEpgItemLookup([tables = tables_](uint16_t onid, uint16_t sid, uint16_t eid) {
          std::lock_guard lock(tables->mutex);
          return eventLocked(tables->list, onid, sid, eid);
        });
  }
  observe();
  background_.post(guarded(guard_, [](EPGItemManager& self) {
    if (self.loadEpgItems()) self.post(EpgItemDidReloadNotification);
  }));
}

// Cuts off new work first, then wakes a waiting run, then shuts the guard, and only then joins the
// queues. Joining before the wake could hang, as a run may be waiting for the very thread that is
// destroying the guide.
EPGItemManager::~EPGItemManager() {
  // Ticket 0 means that no look-up was installed.
  if (lookupTicket_) removeEpgItemLookup(lookupTicket_);
  tokens_.clear();
  {
    // The flag is set under the waiters' mutex, so a run between its test and its sleep cannot
    // miss the wake.
    std::lock_guard lock(runMutex_);
    stopping_ = true;
  }
  runWake_.notify_all();
  {
    // Taking the mutex alone waits for every guarded block in progress; from here on the others do
    // nothing.
    std::unique_lock lock(guard_->mutex);
    guard_->self = nullptr;
  }
  // Runs on this queue use this directly and not the guard, so the queue must be joined while the
  // members still exist.
  queue_.reset();
  ownUpdates_.reset();
  // Comes last because the guarded blocks that arm a save can no longer do so once self is null.
  foundation::mainExecutor().cancel(saveTag_);
}

void EPGItemManager::observe() {
  tokens_.push_back(center_.addObserver(kEpgNotification, [this](const Notification& n) {
    TQLog("EpgNotification");
    // The notification is captured by value, since the run reads it after the handler has
    // returned.
    queue_->post([this, n] { runEpgNotification(n); });
  }));
  tokens_.push_back(
      center_.addObserver(kWillSelectChannelNotification, [this](const Notification&) {
        // The reset is queued and not done at once. An event query already waiting on the executor
        // would otherwise finish later and bring back the event of the channel being left.
        updates_->post(guarded(guard_, [](EPGItemManager& self) {
          std::lock_guard lock(self.eventInfoMutex_);
          self.currentEventInfo_.reset();
        }));
      }));
  tokens_.push_back(center_.addObserver(kProgramUpdateNotification, [this](const Notification&) {
    updates_->post(guarded(guard_, [](EPGItemManager& self) { self.programUpdate(); }));
  }));
  for (const char* name : {kNolletInitializedNotification, InitializedNotification}) {
    tokens_.push_back(center_.addObserver(name, [this](const Notification&) { dropAll(); }));
  }
  tokens_.push_back(center_.addObserver(kFiveAMNotification, [this](const Notification&) {
    // Realigned before the post, so observers that read the guide in response see the new days.
    reloadData();
    post(EpgItemDidReloadNotification);
  }));
}

// The guard stands for the guide as sender, because it is what a shared pointer owns.
foundation::Value EPGItemManager::notificationObject() const { return Value::fromObject(guard_); }

void EPGItemManager::post(const char* name) const { center_.post(name, notificationObject()); }

std::shared_ptr<GuideControl> EPGItemManager::control() const {
  // Looked up anew on each call, so a facade set later is used from the next query on.
  return env_.control ? env_.control() : guideControl();
}

// ---- Rebuild runs (the guide's queue)

bool EPGItemManager::onMain(const std::function<void()>& work) {
  foundation::Executor& main = foundation::mainExecutor();
  // On the main executor the work runs directly; waiting there for a block posted to the same
  // executor would never end.
  if (main.isCurrent()) {
    work();
    return true;
  }
  // Shared with the block and not kept on the stack, because the wait can end at a stop while the
  // block is still queued or running.
  auto done = std::make_shared<bool>(false);  // under runMutex_
  main.post(guarded(guard_, [work, done](EPGItemManager& self) {
    work();
    // Setting the flag under runMutex_ also makes everything work wrote, such as channelList_,
    // visible to the waiting run.
    std::lock_guard lock(self.runMutex_);
    *done = true;
    self.runWake_.notify_all();
  }));
  std::unique_lock lock(runMutex_);
  sync::waitUntil(runWake_, lock, sync::Deadline::never(), [&] { return *done || stopping_; });
  // Reports whether the work ran, so work finished just before a stop still counts as done.
  return *done;
}

// Waits between services but wakes at once when the guide ends. False tells the run to give up.
bool EPGItemManager::pause() {
  std::unique_lock lock(runMutex_);
  sync::waitUntil(runWake_, lock, sync::Deadline::after(kPause), [&] { return stopping_; });
  return !stopping_;
}

// Collects pairs of broadcast type and service id, then rebuilds them one by one. Ids in the
// notification share its single broadcast type, 0 if none is given; without ids, the whole
// filtered channel list is used, each channel with its own type.
void EPGItemManager::runEpgNotification(const Notification& n) {
  std::vector<std::pair<int64_t, uint16_t>> services;
  const Array* ids = infoMember(n.userInfo, "serviceIDs").asArray();
  if (ids && !ids->empty()) {
    const int64_t type = integerOf(infoMember(n.userInfo, "broadcastType")).value_or(0);
    for (const Value& id : *ids) {
      // An id that is not readable as a number is skipped, and the rest are still rebuilt.
      if (auto sid = integerOf(id)) services.emplace_back(type, static_cast<uint16_t>(*sid));
    }
  } else {
    // The list is read on the main executor into a member. A local captured by reference could be
    // gone if the wait ended early while the block was still running.
    if (!onMain([this] { channelList_ = channels_.filteredChannelListALL(); })) return;
    for (const ChannelPtr& channel : channelList_) {
      services.emplace_back(channel->broadcastType(), channel->serviceId());
    }
  }
  for (size_t i = 0; i < services.size(); ++i) {
    const int64_t type = services[i].first;
    const uint16_t sid = services[i].second;
    // The schedule is asked here (the facade waits on the receiver, which the main thread
    // never does); the save is armed on the main executor.
    TQLog("reloadEpgItemsWithBroadcastWaveIndex %lld %u", static_cast<long long>(type), sid);
    reloadEpgItemsWithBroadcastWaveIndex(type, sid);
    if (!onMain([this] { saveEpgItemsIfIdle(); })) return;
    // Lets views show progress in a long run. This post is not waited for, unlike the save before
    // it.
    if ((i + 1) % kTablePostEvery == 0) {
      foundation::mainExecutor().post(guarded(
          guard_, [](EPGItemManager& self) { self.post(EpgTableVeiewReloadNotification); }));
    }
    // The pause also follows the last service, so the closing notification comes at least that
    // much later.
    if (!pause()) return;
  }
  channelList_.clear();
  onMain([this] { post(EpgItemDidReloadNotification); });
}

// Finds the channel, asks for its schedule and swaps the table in. Each step that yields nothing
// returns before replaceTable, which is how the old table survives a failure. A schedule that is
// present but empty does replace it.
void EPGItemManager::reloadEpgItemsWithBroadcastWaveIndex(int64_t broadcastType,
                                                          uint16_t serviceId) {
  uint64_t index = 0;
  // Turns the type into a list index: 2, 4 and 8 become 1, 2 and 3, and everything else, type 1
  // included, uses index 0.
  switch (broadcastType) {
    case 2:
      index = 1;
      break;
    case 4:
      index = 2;
      break;
    case 8:
      index = 3;
      break;
    default:
      break;
  }
  const auto list = channels_.filteredChannelListWithIndex(index);
  if (!list) return;
  auto found = std::find_if(list->begin(), list->end(),
                            [&](const ChannelPtr& c) { return c->serviceId() == serviceId; });
  if (found == list->end()) return;
  const ChannelPtr channel = *found;
  auto c = control();
  if (!c) return;
  // Asked without the list lock, so queries go on while the receiver answers.
  const auto items = c->EPGItemsByEITScheduleForChannel(channel);
  if (!items) return;
  replaceTable(std::make_shared<EPGItems>(channel->originalNetworkId(), serviceId, *items));
}

// Keeps one table per service, identified by network id and service id together. The new table
// goes to the end, so the list order follows the rebuilds and not the channels.
void EPGItemManager::replaceTable(const EPGItemsPtr& table) {
  std::lock_guard lock(listMutex_);
  auto it = std::find_if(epgItems_.begin(), epgItems_.end(), [&](const EPGItemsPtr& t) {
    return t->originalNetworkId() == table->originalNetworkId() &&
           t->serviceId() == table->serviceId();
  });
  if (it != epgItems_.end()) epgItems_.erase(it);
  epgItems_.push_back(table);
}

void EPGItemManager::programUpdate() {
  auto c = control();
  {
    // Without a facade the stored event becomes empty instead of staying at its last value. The
    // block ends before the tables are touched, so this lock is never held together with the list
    // lock.
    auto info = c ? c->eventInfo() : std::nullopt;
    std::lock_guard lock(eventInfoMutex_);
    currentEventInfo_ = std::move(info);
  }
  const ChannelPtr channel = channels_.currentChannel();
  // Only a one-segment terrestrial channel goes on. The facade gives no schedule for such
  // channels, so the present and following events become its whole table.
  if (!c || !channel || channel->broadcastType() != Channel::kBroadcastTypeTR ||
      !channel->isOneseg()) {
    return;
  }
  if (auto items = c->EPGItemsByEITPFAfterForChannel(channel)) {
    replaceTable(
        std::make_shared<EPGItems>(channel->originalNetworkId(), channel->serviceId(), *items));
  }
}

// Cancelling stops a save that is still waiting for its delay; raising generation_ stops one that
// is already past it, and a restore too.
void EPGItemManager::dropAll() {
  foundation::mainExecutor().cancel(saveTag_);
  {
    // Writers of generation_ hold both mutexes, saveMutex_ first, so a reader needs only one of
    // them.
    std::lock_guard save(saveMutex_);
    std::lock_guard list(listMutex_);
    epgItems_.clear();
    currentEpgItems_.clear();
    ++generation_;
  }
  std::lock_guard lock(eventInfoMutex_);
  currentEventInfo_.reset();
}

void EPGItemManager::reloadData() {
  std::lock_guard lock(listMutex_);
  // Tables are realigned in place, so currentEpgItems_, which shares them, moves to the new day as
  // well.
  for (const EPGItemsPtr& table : epgItems_) table->reloadData();
}

// ---- Saving and restoring

void EPGItemManager::saveEpgItemsIfIdle() {
  foundation::Executor& main = foundation::mainExecutor();
  main.cancel(saveTag_);
  if (epgItemSaving_) return;
  main.postAfter(kSaveDelay, guarded(guard_, [](EPGItemManager& self) { self.saveEpgItems(); }),
                 saveTag_);
}

void EPGItemManager::saveEpgItems() {
  if (epgItemSaving_) return;
  uint64_t generation = 0;
  {
    std::lock_guard lock(listMutex_);
    // Noted when the save is requested and not when it runs, so a drop while the block waits in
    // the background is noticed.
    generation = generation_;
  }
  background_.post(
      guarded(guard_, [generation](EPGItemManager& self) { self.saveNow(generation); }));
}

void EPGItemManager::saveEpgItemsNow() {
  foundation::mainExecutor().cancel(saveTag_);
  uint64_t generation = 0;
  {
    std::lock_guard lock(listMutex_);
    generation = generation_;
  }
  saveNow(generation);
}

void EPGItemManager::saveNow(uint64_t generation) {
  // Testing and setting in one step lets a single save in, even when two threads arrive together.
  if (epgItemSaving_.exchange(true)) return;
  TQLog("saveEpgItems");
  std::vector<EPGItemsPtr> tables;
  {
    std::lock_guard lock(listMutex_);
    // Copies just the pointers, so the slow archiving below runs without blocking queries.
    tables = epgItems_;
  }
  Array stored;
  stored.reserve(tables.size());
  for (const EPGItemsPtr& table : tables) stored.push_back(table->archiveData());
  {
    // Tables dropped since the save was asked for are not stored again.
    std::lock_guard lock(saveMutex_);
    // The test and the store share saveMutex_ with dropAll. A drop therefore either comes first
    // and the old tables are not written, or waits until the store is finished.
    if (generation == generation_) UDSetObject(Value(std::move(stored)), kEpgItemsKey);
  }
  // Cleared whether or not anything was stored, or later saves would be refused.
  epgItemSaving_ = false;
}

// Decodes without the list lock and merges under it at the end. The result says only that
// something was stored, so it is true even if no entry could be decoded.
bool EPGItemManager::loadEpgItems() {
  TQLog("loadEpgItems");
  const Value stored = UDObject(kEpgItemsKey);
  if (stored.isNull()) return false;
  uint64_t generation = 0;
  {
    std::lock_guard lock(listMutex_);
    generation = generation_;
  }
  // One time for all tables, so a restore that runs across a day change arranges them all on the
  // same day.
  const double now = modelNow();
  std::vector<EPGItemsPtr> tables;
  if (const Array* entries = stored.asArray()) {
    for (const Value& entry : *entries) {
      const Data* bytes = entry.asData();
      if (!bytes) continue;
      auto decoded = foundation::decodeSettings(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!decoded) continue;
      if (auto table = EPGItems::epgItemsWithCoder(Value(std::move(*decoded)), now)) {
        tables.push_back(std::move(table));
      }
    }
  }
  std::lock_guard lock(listMutex_);
  if (generation != generation_) return true;  // every table was dropped meanwhile
  // Services rebuilt since the start keep their newer tables.
  std::vector<EPGItemsPtr> merged;
  // Works on a copy from which matched tables are removed, leaving the services that were not
  // stored. Stored A, B, C and current B', D give A, B', C, D.
  std::vector<EPGItemsPtr> current = epgItems_;
  for (const EPGItemsPtr& table : tables) {
    auto newer = std::find_if(current.begin(), current.end(), [&](const EPGItemsPtr& t) {
      return t->originalNetworkId() == table->originalNetworkId() &&
             t->serviceId() == table->serviceId();
    });
    if (newer == current.end()) {
      merged.push_back(table);
    } else {
      merged.push_back(*newer);
      current.erase(newer);
    }
  }
  merged.insert(merged.end(), current.begin(), current.end());
  epgItems_ = std::move(merged);
  return true;
}

// ---- Queries

std::vector<EPGItemsPtr> EPGItemManager::epgItems() const {
  std::lock_guard lock(listMutex_);
  // Copies the list but not the tables, so a caller sees later realignments of those it holds.
  return epgItems_;
}

// The caller must hold listMutex_.
EPGItemsPtr EPGItemManager::tableLocked(uint16_t originalNetworkId, uint16_t serviceId) const {
  for (const EPGItemsPtr& t : epgItems_) {
    if (t->originalNetworkId() == originalNetworkId && t->serviceId() == serviceId) return t;
  }
  return nullptr;
}

std::optional<EPGItemList> EPGItemManager::epgItemsWithOriginalNetworkId(uint16_t originalNetworkId,
                                                                         uint16_t serviceId,
                                                                         size_t index) const {
  std::lock_guard lock(listMutex_);
  EPGItemsPtr table = tableLocked(originalNetworkId, serviceId);
  return table ? table->epgItemsAtIndex(index) : std::nullopt;
}

// Counts waves from 1, with 0 and unknown values meaning all. setCurrentBroadcastWaveIndex counts
// from 0, so BS is 2 here and 1 there.
ChannelArray EPGItemManager::checkedChannels(int64_t waveIndex) const {
  switch (waveIndex) {
    case 1:
      return channels_.checkedChannelListTR();
    case 2:
      return channels_.checkedChannelListBS();
    case 3:
      return channels_.checkedChannelListCS();
    default:
      return channels_.checkedChannelListALL();
  }
}

EPGItemList EPGItemManager::epgItemsWithBroadcastWaveIndex(int64_t waveIndex, size_t index) const {
  // Read before the lock is taken, so the lock covers only the search of the tables.
  const ChannelArray channels = checkedChannels(waveIndex);
  EPGItemList out;
  std::lock_guard lock(listMutex_);
  for (const ChannelPtr& channel : channels) {
    EPGItemsPtr table = tableLocked(channel->originalNetworkId(), channel->serviceId());
    if (!table) continue;
    if (auto day = table->epgItemsAtIndex(index)) out.insert(out.end(), day->begin(), day->end());
  }
  return out;
}

// The caller must hold listMutex_, and a null table gives no item, so the result of tableLocked
// can be passed straight in.
EPGItemPtr EPGItemManager::currentItemLocked(const EPGItemsPtr& table, double now) const {
  if (!table) return nullptr;
  // Day 1 holds today's programmes from 04:00 until the tables are realigned at 05:01.
  for (size_t d = 0; d < 2; ++d) {
    const auto day = table->epgItemsAtIndex(d);
    if (!day) continue;
    for (const EPGItemPtr& item : *day) {
      const auto start = item->startTime();
      // The end is read without a test, which relies on an item with a start also having an end.
      // At exactly 11:00 a programme from 10:00 to 11:00 is still current, as the next one's start
      // is not before now.
      if (start && *start < now && *item->endTime() >= now) return item;
    }
  }
  return nullptr;
}

EPGItemList EPGItemManager::currentEpgItemsWithBroadcastWaveIndex(int64_t waveIndex) const {
  const ChannelArray channels = checkedChannels(waveIndex);
  // The same moment is used for every channel. Channels with nothing on air are left out, so
  // positions in the result do not match the channel list.
  const double now = modelNow();
  EPGItemList out;
  std::lock_guard lock(listMutex_);
  for (const ChannelPtr& channel : channels) {
    EPGItemPtr item =
        currentItemLocked(tableLocked(channel->originalNetworkId(), channel->serviceId()), now);
    if (item) out.push_back(std::move(item));
  }
  return out;
}

EPGItemPtr EPGItemManager::currentEpgItemWithOriginalNetworkId(uint16_t originalNetworkId,
                                                               uint16_t serviceId) const {
  const double now = modelNow();
  std::lock_guard lock(listMutex_);
  return currentItemLocked(tableLocked(originalNetworkId, serviceId), now);
}

EPGItemPtr EPGItemManager::currentEpgItemWithChannel(const ChannelPtr& channel) const {
  if (!channel) return nullptr;
  return currentEpgItemWithOriginalNetworkId(channel->originalNetworkId(), channel->serviceId());
}

EPGItemPtr EPGItemManager::currentEpgItemWithBroadcastWaveIndex(int waveIndex,
                                                                uint16_t serviceId) const {
  const double now = modelNow();
  std::lock_guard lock(listMutex_);
  for (const EPGItemsPtr& t : epgItems_) {
    // The wave is derived from the table's network id, so no channel object is needed.
    if (convertOriginalNetworkIdToBroadcastWaveIndex(t->originalNetworkId()) == waveIndex &&
        t->serviceId() == serviceId) {
      return currentItemLocked(t, now);
    }
  }
  return nullptr;
}

// Static and given its list, because the installed look-up calls it without a guide. The caller
// holds the mutex that belongs to the list.
EPGItemPtr EPGItemManager::eventLocked(const std::vector<EPGItemsPtr>& list,
                                       uint16_t originalNetworkId, uint16_t serviceId,
                                       uint16_t eventId) {
  auto table = std::find_if(list.begin(), list.end(), [&](const EPGItemsPtr& t) {
    return t->originalNetworkId() == originalNetworkId && t->serviceId() == serviceId;
  });
  if (table == list.end()) return nullptr;
  for (size_t d = 0; d < EPGItems::kDays; ++d) {
    const auto day = (*table)->epgItemsAtIndex(d);
    if (!day) continue;
    for (const EPGItemPtr& item : *day) {
      // A placeholder is no event, whatever id it reports.
      if (item->exist() && item->eventId() == eventId) return item;
    }
  }
  return nullptr;
}

EPGItemPtr EPGItemManager::epgItemWithOriginalNetworkId(uint16_t originalNetworkId,
                                                        uint16_t serviceId,
                                                        uint16_t eventId) const {
  std::lock_guard lock(listMutex_);
  return eventLocked(epgItems_, originalNetworkId, serviceId, eventId);
}

std::vector<EPGItemList> EPGItemManager::epgItemsWithGenre(uint8_t genre) const {
  // Sized in advance, so every day has a list even when nothing matches.
  std::vector<EPGItemList> days(EPGItems::kDays);
  std::lock_guard lock(listMutex_);
  for (const EPGItemsPtr& table : epgItems_) {
    for (size_t d = 0; d < EPGItems::kDays; ++d) {
      if (auto found = filterByGenre(table->epgItemsAtIndex(d), genre)) {
        days[d].insert(days[d].end(), found->begin(), found->end());
      }
    }
  }
  return days;
}

std::vector<EPGItemList> EPGItemManager::allEpgItems() const {
  std::vector<EPGItemList> days(EPGItems::kDays);
  std::lock_guard lock(listMutex_);
  for (const EPGItemsPtr& table : epgItems_) {
    for (size_t d = 0; d < EPGItems::kDays; ++d) {
      if (auto day = table->epgItemsAtIndex(d)) {
        // Appended table by table, so a day is grouped by service and not sorted by time across
        // services.
        days[d].insert(days[d].end(), day->begin(), day->end());
      }
    }
  }
  return days;
}

std::optional<Dictionary> EPGItemManager::currentEventInfo() const {
  std::lock_guard lock(eventInfoMutex_);
  return currentEventInfo_;
}

bool EPGItemManager::isWatchingEpgItem(const EPGItemPtr& item) const {
  if (!item) return false;
  // Takes a copy and releases the lock before the channel list is asked.
  const auto info = currentEventInfo();
  if (!info) return false;
  const ChannelPtr channel = channels_.currentChannel();
  if (!channel) return false;
  const auto eventId = integerOf(infoMember(*info, kProgramEventId));
  if (!eventId) return false;
  // All three ids must agree, since an event id alone can recur on another service. The wanted id
  // stays an int64_t, so one too large is not cut down to a matching value.
  return item->originalNetworkId() == channel->originalNetworkId() &&
         item->serviceId() == channel->serviceId() && item->eventId() == *eventId;
}

// ---- Grid state

double EPGItemManager::scale() const {
  std::lock_guard lock(gridMutex_);
  return scale_;
}

void EPGItemManager::setScale(double scale) {
  std::lock_guard lock(gridMutex_);
  // A request for 0.1 gives 0.3, and one for 9 gives 5.0.
  scale_ = std::clamp(scale, 0.3, 5.0);
}

int EPGItemManager::heightPerHour() const {
  // Scale 1.0 gives 216, the smallest scale 0.3 gives 64 (from 64.8), and the largest gives 1080.
  return static_cast<int>(std::floor(216.0f * static_cast<float>(scale())));
}

int64_t EPGItemManager::currentBroadcastWaveIndex() const {
  std::lock_guard lock(gridMutex_);
  return currentBroadcastWaveIndex_;
}

void EPGItemManager::setCurrentBroadcastWaveIndex(int64_t index) {
  {
    // Released before the list lock is taken, so the two are never held together.
    std::lock_guard lock(gridMutex_);
    currentBroadcastWaveIndex_ = index;
  }
  std::lock_guard lock(listMutex_);
  // The selection is a snapshot made here; a table swapped in later appears in it after the next
  // call.
  currentEpgItems_.clear();
  for (const EPGItemsPtr& t : epgItems_) {
    if (convertOriginalNetworkIdToBroadcastWaveIndex(t->originalNetworkId()) == index) {
      currentEpgItems_.push_back(t);
    }
  }
}

std::vector<EPGItemsPtr> EPGItemManager::currentEpgItems() const {
  std::lock_guard lock(listMutex_);
  return currentEpgItems_;
}

int64_t EPGItemManager::currentDateIndex() const {
  std::lock_guard lock(gridMutex_);
  return currentDateIndex_;
}

void EPGItemManager::setCurrentDateIndex(int64_t index) {
  std::lock_guard lock(gridMutex_);
  // Stored as given, without a range check.
  currentDateIndex_ = index;
}

// ---- Functions of the guide

std::optional<EPGItemList> filterByGenre(const std::optional<EPGItemList>& items, uint8_t genre) {
  if (!items) return std::nullopt;
  // This path skips the checks below, so ended programmes and placeholders stay in the copy.
  if (genre == EPGItem::kNoGenre) return *items;
  const double now = modelNow();
  EPGItemList out;
  for (const EPGItemPtr& item : *items) {
    if (item->exist() && notEnded(*item, now) && item->genre() == genre) out.push_back(item);
  }
  return out;
}

std::optional<EPGItemList> filterByWord(const std::optional<EPGItemList>& items,
                                        const std::optional<std::string>& word) {
  if (!items) return std::nullopt;
  if (!word || word->empty()) return *items;
  // The word is converted once, outside the loop, and each text gets the same conversion, so
  // "NEWS" finds "news".
  const std::string wanted = searchForm(*word);
  const double now = modelNow();
  EPGItemList out;
  for (const EPGItemPtr& item : *items) {
    // Placeholders and ended programmes are dropped before the costlier text conversion.
    if (!item->exist() || !notEnded(*item, now)) continue;
    const uint8_t genre = item->genre();
    const std::optional<std::string> texts[] = {item->eventName(), item->eventDescription(),
                                                mainGenreString(genre), subGenreString(genre, 0)};
    for (const auto& text : texts) {
      if (text && searchForm(*text).find(wanted) != std::string::npos) {
        out.push_back(item);
        // One matching text is enough; without the break an item matching by name and description
        // would appear twice.
        break;
      }
    }
  }
  return out;
}

// Compares one criterion after another and returns at the first difference. Both pointers must be
// non-null. A missing time or channel counts as 0 and so sorts before any positive value. For a
// sort predicate, test the result for less than 0.
int epgCompare(const EPGItemPtr& a, const EPGItemPtr& b) {
  // Uses comparisons and not a subtraction, which could overflow or lose a fraction of a second.
  auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (int c = order(a->startTime().value_or(0), b->startTime().value_or(0))) return c;
  if (int c = order(a->endTime().value_or(0), b->endTime().value_or(0))) return c;
  if (int c = order(a->broadcastWaveIndex(), b->broadcastWaveIndex())) return c;
  const ChannelPtr ca = a->channel(), cb = b->channel();
  const int na = ca ? ca->threeDigitNumbr() : 0, nb = cb ? cb->threeDigitNumbr() : 0;
  if (int c = order(na, nb)) return c;
  return order(ca ? ca->branchNumber() : 0, cb ? cb->branchNumber() : 0);
}

}  // namespace zeph::app
