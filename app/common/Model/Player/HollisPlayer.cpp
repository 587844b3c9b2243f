/*
 * Swaps what is played and keeps the interfaces, the receiver pointer and the item in step while
 * notes arrive on other threads. An item change either keeps the current receiver or tears the
 * interfaces down, has the model make a receiver and installs new interfaces on it. `lock_`
 * serialises item changes and is taken before `stateMutex_`, which guards the fields briefly.
 * `generation_` marks which receiver an interface belongs to, and `delivering_` lists the threads
 * now inside interface calls, so a tear-down can wait for them.
 */
#include "HollisPlayer.h"

#include <algorithm>
#include <cstring>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

namespace {

// The model's last reference never goes on a worker or note thread, which its end stops.
void releaseModel(std::shared_ptr<ControlModel> model) {
  // Callers must move their reference in, as a copy left behind could still be the last one. Off
  // the main thread the reference travels in a posted task and is dropped there.
  if (!model || foundation::isMainThread()) return;
  foundation::mainExecutor().post([model = std::move(model)]() mutable { model.reset(); });
}

}  // namespace

std::shared_ptr<HollisPlayer> HollisPlayer::initWithControlModel(
    const std::shared_ptr<ControlModel>& model, Makers makers) {
  return std::make_shared<HollisPlayer>(Private{}, model, std::move(makers));
}

PlayerBridgeFactory HollisPlayer::factory(Makers makers) {
  return [makers](const std::shared_ptr<ControlModel>& model) -> std::shared_ptr<PlayerBridge> {
    return initWithControlModel(model, makers);
  };
}

// The counter is shared rather than a plain member because the access functions handed to
// interfaces hold it too and may outlive the bridge.
HollisPlayer::HollisPlayer(Private, const std::shared_ptr<ControlModel>& model, Makers makers)
    : controlModel_(model),
      makers_(std::move(makers)),
      generation_(std::make_shared<std::atomic<uint64_t>>(0)) {}

HollisPlayer::~HollisPlayer() { term(); }

// Gives an empty value when no shared owner is left, as during destruction, since the weak pointer
// can no longer be locked.
foundation::Value HollisPlayer::notificationObject() const {
  auto self = std::const_pointer_cast<HollisPlayer>(weak_from_this().lock());
  return self ? foundation::Value::fromObject(std::move(self)) : foundation::Value();
}

void HollisPlayer::post(const char* name) {
  foundation::NotificationCenter::defaultCenter().post(name, notificationObject());
}

// ---- items

int64_t HollisPlayer::sourceTypeOf(int32_t streamSourceType) {
  switch (streamSourceType) {
    case kStreamSourceLive:
      return 1;
    case kStreamSourceTmm:
      return 2;
    case kStreamSourceOnesegFile:
    case kStreamSourceTmmFile:
      return 3;
    case kStreamSourceFullsegFile:
      return 4;
    default:
      return 0;
  }
}

PlayerItemPtr HollisPlayer::playerItem() const {
  std::lock_guard change(lock_);
  std::lock_guard lock(stateMutex_);
  return playerItem_;
}

// The lock is recursive, so the thread making the change still gets an answer here. Null therefore
// means either no item or a change running elsewhere.
PlayerItemPtr HollisPlayer::tryPlayerItem() const {
  std::unique_lock change(lock_, std::try_to_lock);
  if (!change) return nullptr;
  std::lock_guard lock(stateMutex_);
  return playerItem_;
}

PlayerItemPtr HollisPlayer::currentPlayerItem() const {
  std::lock_guard lock(stateMutex_);
  return playerItem_;
}

int64_t HollisPlayer::sourceType() const {
  PlayerItemPtr item = tryPlayerItem();
  return item ? sourceTypeOf(item->streamSourceType()) : 0;
}

void HollisPlayer::setPlayerItem(PlayerItemPtr item) {
  // Recursive, so an observer of the posts below can call `playerItem` on this thread without
  // deadlock.
  std::lock_guard change(lock_);
  post(HollisPlayerWillChangePlayerItemNotification);
  PlayerItemPtr current;
  {
    std::lock_guard lock(stateMutex_);
    if (ended_) {
      TQLog("HollisPlayer: the player has ended; nothing is played");
      return;
    }
    current = playerItem_;
  }
  const int64_t type = item ? item->playerItemType() : PlayerItem::kTypeNone;
  // For example, a 4098 recording followed by another 4098 recording keeps the receiver, while one
  // followed by a 4097 recording does not. Other item types are rebuilt each time, even for an
  // equal stream source.
  const bool kept = current && item && current->streamSourceType() == item->streamSourceType() &&
                    current->playerItemType() == type &&
                    (type == PlayerItem::kTypeChannel || type == PlayerItem::kTypeFileContent);
  if (kept) {
    std::lock_guard lock(stateMutex_);
    playerItem_ = item;
  } else {
    // Must come before the receiver is made again: it retires the old generation, so the old
    // interfaces stop reaching the receiver.
    tearDownInterfaces();
    // Nothing to play: the receiver stays as it is (asking for a receiver of no type would
    // leave the bridge without any, and every later item refused).
    if (!item) return;
    auto model = controlModel_.lock();
    const bool made =
        model && model->remakeReceiverControlWithStreamSourceType(item->streamSourceType());
    releaseModel(std::move(model));
    // The tear-down nulled `receiverControl_`, so a pointer found here was set since then; a model
    // reporting success is not enough by itself.
    if (!made || !receiverControl_.load()) {
      TQLog("HollisPlayer: no receiver for stream-source type 0x%x", item->streamSourceType());
      return;
    }
    if (!install(item)) return;
  }
  // Reached on both paths: a kept player learns of the new item, and a fresh one gets it after its
  // `setUp`. For a channel there is no player.
  if (auto player = playbackController()) player->setPlayerItem(item);
  post(HollisPlayerDidChangePlayerItemNotification);
}

bool HollisPlayer::install(const PlayerItemPtr& item) {
  // Taken before any outside call, to notice a receiver change during them. If it is 2 here and a
  // concurrent `term` moves it to 3, the check below refuses the new interfaces.
  const uint64_t generation = generation_->load();
  {
    std::lock_guard lock(stateMutex_);
    if (ended_) return false;
    // Stored before the notification, so its observers can already read the item.
    playerItem_ = item;
  }
  setupReceiverControl();
  post(HollisPlayerDidChangeReceiverControlNotification);

  const Context context{accessFor(generation), item, weak_from_this()};
  const int64_t type = item->playerItemType();
  auto make = [&](const Maker& maker) { return maker ? maker(context) : nullptr; };
  std::shared_ptr<PlayerInterface> player =
      type == PlayerItem::kTypeFileContent ? make(makers_.player) : nullptr;
  std::shared_ptr<PlayerInterface> recorder =
      type == PlayerItem::kTypeChannel ? make(makers_.recorder) : nullptr;
  std::shared_ptr<PlayerInterface> library = make(makers_.library);
  auto list = std::make_shared<InterfaceList>();
  // This order is also the order of set-up, note delivery and tear-down.
  for (const auto& i : {player, recorder, library})
    if (i) list->push_back(i);

  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lock(stateMutex_);
    // The makers ran without the mutex, so the state is checked again before publishing.
    // Interfaces refused here were not set up and are simply dropped, needing no `tearDown`.
    if (ended_ || generation_->load() != generation) {
      TQLog("HollisPlayer: the receiver went while its interfaces were made");
      if (!ended_) playerItem_.reset();
      return false;
    }
    playbackController_ = player;
    recorderController_ = recorder;
    fileContentLibrary_ = library;
    interfaces_ = list;
    // Set up counts as a delivery: a tear-down on another thread waits for it.
    delivering_.push_back(self);
  }
  // Called on the local list with the mutex free, because `setUp` may call the getters, which lock
  // that non-recursive mutex.
  for (const auto& i : *list) i->setUp();
  {
    std::lock_guard lock(stateMutex_);
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
  }
  delivered_.notify_all();
  return true;
}

// ---- interfaces

void HollisPlayer::handleHollisNote(const IHollisNote* note) {
  const std::thread::id self = std::this_thread::get_id();
  std::shared_ptr<const InterfaceList> list;
  {
    std::lock_guard lock(stateMutex_);
    // Taking the list and registering the thread happen under one lock. A tear-down thus either
    // sees this delivery and waits, or has already removed the list and the note is dropped.
    if (!interfaces_ || interfaces_->empty()) return;
    list = interfaces_;
    delivering_.push_back(self);
  }
  for (const auto& i : *list) i->handleHollisNote(note);
  {
    std::lock_guard lock(stateMutex_);
    // Removes a single entry, since a thread delivering a nested note is listed twice and its
    // outer delivery is still running.
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
  }
  delivered_.notify_all();
}

// With entries {A, A}, thread A goes on at once; with {A, B} it waits until B is erased. An empty
// list passes immediately.
void HollisPlayer::waitForDeliveries(std::unique_lock<std::mutex>& lock) {
  const std::thread::id self = std::this_thread::get_id();
  delivered_.wait(lock, [&] {
    // A delivery of this very thread (an interface ending the player from a note) is not
    // waited for.
    return std::all_of(delivering_.begin(), delivering_.end(),
                       [&](const std::thread::id& t) { return t == self; });
  });
}

void HollisPlayer::tearDownInterfaces() {
  std::shared_ptr<const InterfaceList> old;
  {
    std::unique_lock lock(stateMutex_);
    old = std::move(interfaces_);
    interfaces_.reset();
    playbackController_.reset();
    recorderController_.reset();
    fileContentLibrary_.reset();
    playerItem_.reset();
    receiverControl_ = nullptr;
    // Raised before the wait, so a delivery still running gets "no receiver" from its next access.
    generation_->fetch_add(1);
    waitForDeliveries(lock);
  }
  // Runs outside the mutex, as interfaces may call back. A repeated tear-down finds no list and
  // calls nothing, so the destructor may follow an explicit `term`.
  if (old)
    for (const auto& i : *old) i->tearDown();
}

void HollisPlayer::term() {
  {
    std::lock_guard lock(stateMutex_);
    // Set first, so an item change running on another thread fails its next `ended_` check in
    // `install`. This does not take `lock_` and so does not wait for that change.
    ended_ = true;
  }
  tearDownInterfaces();
}

void HollisPlayer::setReceiverControl(IReceiverControl* receiver) {
  receiverControl_ = receiver;
  generation_->fetch_add(1);
}

std::shared_ptr<PlayerInterface> HollisPlayer::playbackController() const {
  std::lock_guard lock(stateMutex_);
  return playbackController_;
}

std::shared_ptr<PlayerInterface> HollisPlayer::recorderController() const {
  std::lock_guard lock(stateMutex_);
  return recorderController_;
}

std::shared_ptr<PlayerInterface> HollisPlayer::fileContentLibrary() const {
  std::lock_guard lock(stateMutex_);
  return fileContentLibrary_;
}

std::vector<std::shared_ptr<PlayerInterface>> HollisPlayer::interfaces() const {
  std::lock_guard lock(stateMutex_);
  return interfaces_ ? *interfaces_ : InterfaceList();
}

ReceiverAccess HollisPlayer::accessFor(uint64_t generation) const {
  std::weak_ptr<ControlModel> weakModel = controlModel_;
  std::shared_ptr<std::atomic<uint64_t>> current = generation_;
  return [weakModel, current, generation](const std::function<uint32_t(IReceiverControl&)>& call,
                                          uint32_t noReceiver) -> uint32_t {
    // A cheap early refusal without touching the model. The test is repeated inside
    // `withReceiver`, because the receiver may be replaced while this thread waits for its lock.
    if (current->load() != generation) return noReceiver;
    auto model = weakModel.lock();
    if (!model) return noReceiver;
    const uint32_t r = model->withReceiver(
        [&](IReceiverControl& receiver) {
          return current->load() == generation ? call(receiver) : noReceiver;
        },
        noReceiver);
    releaseModel(std::move(model));
    return r;
  };
}

// ---- record roots

void HollisPlayer::setRecordPath(const std::string& path) {
  {
    std::lock_guard lock(stateMutex_);
    // Stored even without a receiver; `install` pushes it once there is one.
    recordPath_ = path;
  }
  pushRecordPath(path);
}

void HollisPlayer::setRecordPathList(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(stateMutex_);
    recordPathList_ = paths;
  }
  pushRecordPathList(paths);
}

std::string HollisPlayer::recordPath() const {
  std::lock_guard lock(stateMutex_);
  return recordPath_;
}

std::vector<std::string> HollisPlayer::recordPathList() const {
  std::lock_guard lock(stateMutex_);
  return recordPathList_;
}

void HollisPlayer::setupReceiverControl() {
  pushRecordPathList(recordPathList());
  pushRecordPath(recordPath());
}

void HollisPlayer::pushRecordPath(const std::string& path) {
  TQLog("%s:_recordPath = %s", "setRecordPath", path.c_str());
  auto model = controlModel_.lock();
  if (!model || !receiverControl_.load()) {
    releaseModel(std::move(model));
    return;
  }
  model->withReceiver(
      [&](IReceiverControl& receiver) {
        // The one-segment recorder's root, then the full-segment recorder's (its init record
        // holds the path's address and a reserved word).
        CReceiverSdRoot oneseg;
        oneseg.cardRoot = path.c_str();
        receiver.set(&oneseg);
        CReceiverSdRoot fullseg;
        const struct {
          const char* path;
          uint64_t reserved;
        } init{path.c_str(), 0};
        static_assert(sizeof init == sizeof fullseg.fsInit.bytes);
        // The record is a raw byte array, so the pointer and reserved word are copied in as bytes.
        // The assertion stops the build where their sizes differ. The address is that of `path`,
        // valid only while the caller's string lives.
        std::memcpy(fullseg.fsInit.bytes, &init, sizeof init);
        receiver.set(&fullseg);
        return 0u;
      },
      0);
  releaseModel(std::move(model));
}

void HollisPlayer::pushRecordPathList(const std::vector<std::string>& paths) {
  std::string joined;
  // Built for the log only: "/a" and "/b" give "(/a, /b)". The receiver gets the paths as a list.
  for (const auto& p : paths) joined += (joined.empty() ? "" : ", ") + p;
  TQLog("%s:_recordPathList = (%s)", "setRecordPathList", joined.c_str());
  auto model = controlModel_.lock();
  if (!model || !receiverControl_.load()) {
    releaseModel(std::move(model));
    return;
  }
  model->withReceiver(
      [&](IReceiverControl& receiver) {
        CReceiverRootPathList list;
        list.paths = paths;
        return receiver.set(&list);
      },
      0);
  releaseModel(std::move(model));
}

}  // namespace zeph::app
