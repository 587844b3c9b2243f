// The receiver bridge's life cycle: start, the tuner link, re-creation, stop, record roots and
// the tuner's signal and battery events.
#include "ControlModel.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "MainThreadWaits.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

// Runs one receiver and one tuner link from start to stop. A model is made through
// `initWithStreamSourceType`, which builds the receiver first and only then registers for tuner
// and USB events. Link reports arrive in `Connected` and `linkLost`; each raises a generation
// number, and delayed or queued work carries the number it began with and gives up once it no
// longer matches. Tuner measurements become notifications, and requests pass through `request`,
// which keeps the receiver in place while they run. `term` takes everything down once, and the
// destructor repeats what may have been added since.
std::atomic<INativeTransport*> gNativeTransport{nullptr};

namespace zeph::app {

namespace {

// Time between the link report and the connection sequence; a loss or a stop within it makes the
// sequence end before it touches the tuner.
constexpr auto kConnectionDelay = std::chrono::milliseconds(100);
// In milliseconds, so signal reports are asked for once a second while a link stands.
constexpr uint16_t kSignalInterval = 1000;

// Adapts the `ClientMainControl` factory to the `ReceiverFactory` interface. It must outlive the
// receivers it made, since they are handed back through `destroyReceiver`; this is why the model
// resets the factory only after dropping its receiver.
class ClientMainControlFactory : public ReceiverFactory {
 public:
  explicit ClientMainControlFactory(ClientMainControl* factory) : factory_(factory) {}
  ~ClientMainControlFactory() override { ClientMainControl::destroy(factory_); }
  IReceiverControl* createReceiver(ReceiverCreateParam& param) override {
    return factory_->createReceiver(param);
  }
  uint32_t destroyReceiver(IReceiverControl* receiver) override {
    return factory_->destroyReceiver(receiver);
  }

 private:
  ClientMainControl* factory_;  // owned: made by create, freed by destroy
};

}  // namespace

// The default maker, used by `start` when the options name none. A null result makes the start
// fail before any receiver or tuner work is done.
std::unique_ptr<ReceiverFactory> makeClientMainControlFactory() {
  ClientMainControl* factory = ClientMainControl::create();
  if (!factory) return nullptr;
  return std::make_unique<ClientMainControlFactory>(factory);
}

// The receiver's observer: hands each note to the model, on the receiver's note thread.
class ControlModel::HollisObserver : public IHollisObserver {
 public:
  explicit HollisObserver(ControlModel* model) : model_(model) {}
  ~HollisObserver() override { model_ = nullptr; }
  void notify(const IHollisNote* note) override {
    if (model_) model_->notify(note);
  }

 private:
  // Not owned. The model owns this observer and takes it off the receiver before freeing it, so
  // the pointer outlasts every note.
  ControlModel* model_;
};

ControlModel::ControlModel(Private, DeviceDelegate* delegate, ControlModelOptions options)
    : deviceDelegate_(delegate), options_(std::move(options)) {
  // The address makes the tag differ between living models, so cancelling by tag in `term` leaves
  // another model's timers on the shared global queue alone.
  char tag[64];
  std::snprintf(tag, sizeof tag, "ControlModel.%p", static_cast<void*>(this));
  tag_ = tag;
  for (auto& record : nitChannels_) record = IReceiverParam::Channel();
  // Device recordings are written by the recording store.
  mNativeTransport.setRecordWriterOps(recstore::transportWriterOps());
}

std::shared_ptr<ControlModel> ControlModel::initWithStreamSourceType(int32_t streamSourceType,
                                                                     bool enableFullsegBML,
                                                                     DeviceDelegate* delegate,
                                                                     ControlModelOptions options) {
  TQLog("ControlModel initWithStreamSourceType:0x%x enableFullsegBML:%d deviceDelegate:%p",
        streamSourceType, enableFullsegBML ? 1 : 0, static_cast<void*>(delegate));
  // The shared pointer must exist before `start` runs: the USB manager may call `Connected` from
  // inside it, and that relies on `weak_from_this` to schedule the connection sequence.
  auto model = std::make_shared<ControlModel>(Private{}, delegate, std::move(options));
  if (!model->start(streamSourceType, enableFullsegBML)) return nullptr;
  return model;
}

// Builds the receiver under `lifeMutex_`, then links the tuner with the lock released. The link
// may call the delegate at once, and a delegate that re-creates the receiver from there would
// otherwise lock the same non-recursive mutex twice.
bool ControlModel::start(int32_t streamSourceType, bool enableFullsegBML) {
  {
    std::lock_guard life(lifeMutex_);
    const ReceiverFactoryMaker& maker =
        options_.receiverFactory ? options_.receiverFactory : makeClientMainControlFactory;
    clientMainControl_ = maker();
    if (!clientMainControl_) {
      TQLog("ControlModel: no receiver factory");
      // Marks the model as already stopped, so that the `term` called by the destructor returns at
      // once; nothing has been linked yet that it would have to undo.
      finalizing_ = true;
      return false;
    }
    ReceiverCreateParam param;
    param.sourceType = static_cast<uint32_t>(streamSourceType);
    param.fullSegDataBroadcast = enableFullsegBML ? 1 : 0;
    // Type 260 gets standard 2 and other types get 0.
    param.standard = streamSourceType == 260 ? 2 : 0;
    hollisObserver_ = std::make_unique<HollisObserver>(this);
    if (!makeReceiverLocked(param)) {
      // No receiver exists on this path, so the factory can go directly without
      // `dropReceiverLocked`.
      clientMainControl_.reset();
      finalizing_ = true;
      return false;
    }
  }
  // Registered before the link can bring events.
  mNativeTransport.setTunerStatusCallBack(this, &ControlModel::tunerStateCallback);
  mNativeTransport.setBatteryStatusCallBack(this, &ControlModel::batteryStateCallback);
  mNativeTransport.setReceivingStatusCallBack(this, &ControlModel::receivingStatusCallback);
  USBManager* usb = options_.usbManager ? options_.usbManager : &USBManager::sharedInstance();
  mUSBManager = usb;
  // The delegate has to be in place before the transport is handed over below, or a link reported
  // from inside that call would reach nobody.
  usb->setConnectionDelegate(this);
  // May report the link (Connected) from inside the call.
  usb->setNativeTransportImpl(&mNativeTransport);
  if (auto folder = getContentsDirectory()) usb->setPath(folder->c_str());
  return true;
}

// Makes the receiver, initialises it and gives it the transport before publishing it in
// `receiverControl_`, so requests never see a half-prepared receiver. A refused type leaves
// `receiverControl_` as it was, which is null for both callers.
bool ControlModel::makeReceiverLocked(ReceiverCreateParam& param) {
  IReceiverControl* receiver = clientMainControl_->createReceiver(param);
  if (!receiver) {
    TQLog("ControlModel: no receiver for stream-source type 0x%x", param.sourceType);
    return false;
  }
  receiver->init();
  CReceiverTunerModule module;
  module.transport = &mNativeTransport;
  receiver->set(&module);
  gNativeTransport = &mNativeTransport;
  {
    std::unique_lock exclusive(receiverLock_);
    receiverControl_ = receiver;
  }
  currentStreamSourceType_ = static_cast<int32_t>(param.sourceType);
  // Comes last, because notes may start from here and their handlers make requests, which need
  // `receiverControl_` already set.
  receiver->addObserver(hollisObserver_.get());
  return true;
}

// Takes the receiver away in a fixed order: observer off, requests shut out, receiver ended,
// receiver destroyed. Without a receiver it does nothing, so `term` can call it after a failed
// re-creation.
void ControlModel::dropReceiverLocked(bool deleteObserver) {
  IReceiverControl* receiver = receiverControl_;  // changed only under lifeMutex_
  if (!receiver) return;
  // Waits for a note in flight, whose handlers may still make requests.
  if (hollisObserver_) receiver->removeObserver(hollisObserver_.get());
  // Re-creation keeps the observer, since `makeReceiverLocked` adds the same one to the next
  // receiver.
  if (deleteObserver) hollisObserver_.reset();
  uint32_t stopped = kFailed;
  {
    // Waits for the requests in flight; none reaches the receiver after this.
    std::unique_lock exclusive(receiverLock_);
    // Called on the receiver directly, because `request` would take `receiverLock_` shared while
    // this thread already holds it alone.
    stopped = stopPreviewUnlocked(receiver);
    receiverControl_ = nullptr;
  }
  // Ended outside the request lock: its end takes the note lock, under which a note handler
  // may wait for the request lock.
  receiver->term();
  clientMainControl_->destroyReceiver(receiver);
  // Posted only when the preview stop returned 0, and after `receiverLock_` is released, so an
  // observer that makes a request finds no receiver instead of blocking. During destruction `post`
  // finds no owner and sends nothing.
  if (stopped == 0) post(ControlModelDidStopPreviewNotification);
}

ControlModel::~ControlModel() {
  TQLog("ControlModel dealloc");
  // Returns at once if the model was stopped earlier or never started; the steps below run in
  // either case.
  term();
  // Waits for a callback in flight on the transport's thread.
  mNativeTransport.setTunerStatusCallBack(nullptr, nullptr);
  mNativeTransport.setBatteryStatusCallBack(nullptr, nullptr);
  mNativeTransport.setReceivingStatusCallBack(nullptr, nullptr);
  std::shared_ptr<PlayerBridge> player;
  {
    std::lock_guard lock(mutex_);
    signalStatus_.clear();
    // `term` has already taken the bridge it found, but `createHollisPlayer` can store another one
    // afterwards, and that one is ended here.
    player = std::move(hollisPlayer_);
  }
  if (player) player->term();
}

void ControlModel::term() {
  // The exchange lets just one caller through, even when two threads stop the model together.
  if (finalizing_.exchange(true)) return;
  TQLog("ControlModel term");
  // Done first, while the transport can still carry the command to the tuner.
  setIntervalOfTunerSignalStateEvent(0);
  std::shared_ptr<PlayerBridge> player;
  {
    std::lock_guard lock(mutex_);
    player = std::move(hollisPlayer_);
    ++linkGeneration_;  // a connection sequence under way ends
  }
  // Removes a connection step still waiting for its delay; one already running is ended by the new
  // generation instead.
  foundation::globalQueue().cancel(tag_);
  // The bridge reaches the receiver through the model, so it is ended while the receiver still
  // exists, and outside `mutex_`, which its calls back into the model may need.
  if (player) player->term();
  {
    std::lock_guard life(lifeMutex_);
    dropReceiverLocked(true);
    clientMainControl_.reset();
  }
  // Taken out of the member before use, so the manager is ended and detached once. It is null if
  // the start failed before the link.
  USBManager* usb = mUSBManager.exchange(nullptr);
  if (usb) usb->term();
  mNativeTransport.term();
  mNativeTransport.setStream(nullptr, nullptr);
  if (usb) {
    usb->removeConnectionDelegate(this);
    usb->releaseNativeTransportImpl(&mNativeTransport);
  }
  // Cleared only if it still points at this model's transport, because another model may have put
  // its own there since.
  if (gNativeTransport == &mNativeTransport) gNativeTransport = nullptr;
}

// Swaps the receiver while keeping the factory, the observer and the tuner link. If the new type
// is refused, `receiverControl_` stays null and later calls return false too, as the check below
// needs a receiver to replace.
bool ControlModel::remakeReceiverControlWithStreamSourceType(int32_t streamSourceType) {
  std::lock_guard life(lifeMutex_);
  if (finalizing_ || !receiverControl_) return false;
  dropReceiverLocked(false);
  ReceiverCreateParam param;
  // For example, 4099 asks the factory for type 4097 with standard 2, and
  // `currentStreamSourceType` then reads 4097; 260 keeps its number and also gets standard 2.
  param.sourceType = static_cast<uint32_t>(streamSourceType == 4099 ? 4097 : streamSourceType);
  param.standard = streamSourceType == 4099 || streamSourceType == 260 ? 2 : 0;
  param.fullSegDataBroadcast = 0;
  const bool made = makeReceiverLocked(param);
  IReceiverControl* receiver = made ? receiverControl_ : nullptr;
  // The bridge's interfaces never keep a receiver that is gone.
  if (auto player = hollisPlayer()) player->setReceiverControl(receiver);
  return made;
}

void ControlModel::createHollisPlayer() {
  std::shared_ptr<PlayerBridge> player;
  // The factory is called before `mutex_` is taken, since it receives the model and may call
  // accessors that lock it.
  if (options_.playerBridgeFactory) player = options_.playerBridgeFactory(shared_from_this());
  std::lock_guard lock(mutex_);
  hollisPlayer_ = std::move(player);
}

uint32_t ControlModel::setTunerObject() const {
  std::shared_lock shared(receiverLock_);
  return receiverControl_ ? 0 : kNoReceiver;
}

// ---- the tuner link

bool ControlModel::linkIs(uint64_t generation) const {
  // Generations tell a new link from an old one. If `Connected` makes 1, a loss 2 and the next
  // `Connected` 3, work begun for 1 stops here although a link is up again.
  std::lock_guard lock(mutex_);
  return !finalizing_ && !linkDown_ && linkGeneration_ == generation;
}

void ControlModel::Connected() {
  TQLog("Connected");
  if (finalizing_) return;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++linkGeneration_;
    linkDown_ = false;
  }
  // Told once the link is counted up, so that a loss reported on hearing of it ends this link.
  if (deviceDelegate_) deviceDelegate_->deviceFound();
  // The block holds the model weakly, so a pending timer does not keep a released model alive.
  std::weak_ptr<ControlModel> weak = weak_from_this();
  foundation::globalQueue().postAfter(
      kConnectionDelay,
      [weak, generation] {
        if (auto self = weak.lock()) {
          self->connectionStep(generation);
          releaseOnMain(std::move(self));
        }
      },
      tag_);
}

// The second half of connecting: resets the tuner, makes the player bridge, tells the delegate and
// turns signal reports on. The link is tested before the reset and again when the bridge is
// stored, because both the reset and the factory run unlocked and the link may go meanwhile.
void ControlModel::connectionStep(uint64_t generation) {
  if (!linkIs(generation)) return;
  mNativeTransport.TunerReset(0);
  std::shared_ptr<PlayerBridge> player;
  if (options_.playerBridgeFactory) player = options_.playerBridgeFactory(shared_from_this());
  std::string path;
  std::vector<std::string> paths;
  bool current = false;
  {
    std::lock_guard lock(mutex_);
    // A link lost or a stop meanwhile ends the sequence: no bridge, no success.
    current = !finalizing_ && !linkDown_ && linkGeneration_ == generation;
    if (current) {
      // Bridge and record roots are handled under one lock: a root set before it is copied here,
      // and one set after it finds the bridge and is forwarded by its setter.
      hollisPlayer_ = player;
      path = recordPath_;
      paths = recordPathList_;
    }
  }
  if (!current) {
    TQLog("ControlModel: the link went during the connection sequence");
    if (player) player->term();
    return;
  }
  if (player) {
    player->setRecordPath(path);
    player->setRecordPathList(paths);
  }
  std::weak_ptr<ControlModel> weak = weak_from_this();
  foundation::mainExecutor().post([weak, generation] {
    auto self = weak.lock();
    // Tested once more, because the link can go while this block waits for the main thread; the
    // delegate then hears no success for a dead link.
    if (self && self->linkIs(generation) && self->deviceDelegate_)
      self->deviceDelegate_->deviceConnectionSuccessed();
  });
  setIntervalOfTunerSignalStateEvent(kSignalInterval);
}

void ControlModel::ConnectFailed(int32_t reason) {
  if (reason == USBManager::kReasonNotFound) {
    TQLog("NotFound");
    post(kTunerDeviceNotFoundNotification);
    // No stick at all is a failed connection too, so that the connection window stops waiting.
  }
  if (deviceDelegate_) deviceDelegate_->deviceConnectionFailed(USBManager::kReasonNotFound);
}

// Shared by both kinds of loss; it ends the current generation, the bridge and the transport, then
// tells the delegate unless the model is stopping.
void ControlModel::linkLost(bool disconnected) {
  std::shared_ptr<PlayerBridge> player;
  {
    std::lock_guard lock(mutex_);
    // Repeated reports of a silent tuner are dropped, but a disconnection always passes: after
    // `Uncommunicatable`, a `Disconnected` still reaches the delegate and clears the cached name,
    // while a second `Uncommunicatable` does nothing.
    if (!disconnected && linkDown_) {
      TQLog("ControlModel: the link is already lost");
      return;
    }
    linkDown_ = true;
    ++linkGeneration_;
    // Leaves the member null, so when a disconnection follows an earlier loss there is no bridge
    // left to end twice.
    player = std::move(hollisPlayer_);
    if (disconnected) tunerModelNameCache_.reset();
  }
  // Commands waiting for the stick end at once; the transport stays terminated.
  mNativeTransport.term();
  if (player) player->term();
  releaseOnMain(std::move(player));
  setIntervalOfTunerSignalStateEvent(0);
  mNativeTransport.setStream(nullptr, nullptr);
  if (!deviceDelegate_ || finalizing_) return;
  if (disconnected)
    deviceDelegate_->deviceDisconnected();
  else
    deviceDelegate_->deviceUncommunicatable();
}

void ControlModel::Disconnected() {
  TQLog("Disconnected");
  linkLost(true);
}

void ControlModel::Uncommunicatable() {
  TQLog("Uncommunicatable");
  linkLost(false);
}

// ---- record roots

void ControlModel::setRecordPath(const std::string& path) {
  std::shared_ptr<PlayerBridge> player;
  {
    std::lock_guard lock(mutex_);
    recordPath_ = path;
    // The bridge is copied under the lock and called outside it. Without a bridge the path is only
    // stored, and `connectionStep` passes it on later.
    player = hollisPlayer_;
  }
  if (player) player->setRecordPath(path);
}

void ControlModel::setRecordPathList(const std::vector<std::string>& paths) {
  std::shared_ptr<PlayerBridge> player;
  {
    std::lock_guard lock(mutex_);
    recordPathList_ = paths;
    player = hollisPlayer_;
  }
  if (player) player->setRecordPathList(paths);
}

std::string ControlModel::recordPath() const {
  std::lock_guard lock(mutex_);
  return recordPath_;
}

std::vector<std::string> ControlModel::recordPathList() const {
  std::lock_guard lock(mutex_);
  return recordPathList_;
}

// ---- tuner events

uint32_t ControlModel::setIntervalOfTunerSignalStateEvent(uint16_t interval) {
  return interval == 0 ? mNativeTransport.StopSignalMonitoring()
                       : mNativeTransport.StartSignalMonitoring(interval);
}

uint32_t ControlModel::setIntervalOfTunerBatteryStateEvent(uint16_t interval) {
  return interval == 0 ? mNativeTransport.StopBatteryMonitoring()
                       : mNativeTransport.StartBatteryMonitoring(interval);
}

NtErrorCode_t ControlModel::tunerStateCallback(void* context, bool lock, char cnr, short rssi,
                                               INativeTransport::ErrorRate ber,
                                               INativeTransport::ErrorRate per) {
  auto* model = static_cast<ControlModel*>(context);
  if (!model) return kNtSuccess;
  std::weak_ptr<ControlModel> weak = model->weak_from_this();
  uint64_t generation = 0;
  {
    std::lock_guard l(model->mutex_);
    // The generation is read when the report arrives, not when it is delivered. A report taken in
    // generation 4 and still queued when a loss makes it 5 is dropped on the main thread.
    generation = model->linkGeneration_;
  }
  foundation::mainExecutor().post([weak, generation, lock, cnr, rssi, ber, per] {
    auto self = weak.lock();
    // Nothing is reported of a link that has gone.
    if (self && self->linkIs(generation)) self->postSignalStatus(lock, cnr, rssi, ber, per);
  });
  return kNtSuccess;
}

void ControlModel::postSignalStatus(bool lock, char cnr, short rssi,
                                    INativeTransport::ErrorRate ber,
                                    INativeTransport::ErrorRate per) {
  foundation::Dictionary status{
      {"EventSignalLevelLockValueInBOOL", lock},
      {"EventSignalLevelRssiValueInShort", static_cast<int>(rssi)},
      {"EventSignalLevelCnrValueInChar", static_cast<int>(static_cast<signed char>(cnr))},
      {"EventSignalLevelBerAValueInDouble", ber.layerA},
      {"EventSignalLevelBerBValueInDouble", ber.layerB},
      {"EventSignalLevelBerCValueInDouble", ber.layerC},
      {"EventSignalLevelPerAValueInDouble", per.layerA},
      {"EventSignalLevelPerBValueInDouble", per.layerB},
      {"EventSignalLevelPerCValueInDouble", per.layerC},
  };
  {
    std::lock_guard l(mutex_);
    // Stored before the notification goes out, so an observer that asks `signalStatus` gets at
    // least this report, and posted after the lock is released so that it can ask.
    signalStatus_ = status;
  }
  post(kEventSignalStatusNotification, std::move(status));
}

NtErrorCode_t ControlModel::batteryStateCallback(void* context, signed char charging, int percent,
                                                 int milliVolt) {
  TQLog("batteryStateNotify() isCharging: %d, remainPercent: %d, voltageInMiliVolt: %d", charging,
        percent, milliVolt);
  auto* model = static_cast<ControlModel*>(context);
  if (!model) return kNtSuccess;
  // The lock fails once the last owner has let go, so a callback that overlaps the destructor,
  // which waits for it, does nothing.
  auto self = model->weak_from_this().lock();
  if (!self) return kNtSuccess;
  self->post(kEventBatteryStatusNotification,
             {{"EventBatteryLevelPercentInInt", percent},
              {"EventBatteryIsChageingInBool", static_cast<int>(charging)},
              {"EventBatteryVoltageMiliVoltInInt", milliVolt}});
  // This may be the last reference. Dropping it here would run the destructor on the transport's
  // thread, where it would wait for this very callback.
  releaseOnMain(std::move(self));
  return kNtSuccess;
}

NtErrorCode_t ControlModel::receivingStatusCallback(void* context, int status, int commandType) {
  TQLog("usbReceiveStateNotify() states: %d ,command %d", status, commandType);
  auto* model = static_cast<ControlModel*>(context);
  if (!model) return kNtSuccess;
  auto self = model->weak_from_this().lock();
  if (!self) return kNtSuccess;
  // Each report counts as a lost link whatever its status and command, which are only logged;
  // `linkLost` ignores repeats until the next `Connected`.
  self->Uncommunicatable();
  releaseOnMain(std::move(self));
  return kNtSuccess;
}

// ---- helpers

foundation::Dictionary ControlModel::signalStatus() const {
  std::lock_guard lock(mutex_);
  return signalStatus_;
}

std::shared_ptr<PlayerBridge> ControlModel::hollisPlayer() const {
  std::lock_guard lock(mutex_);
  return hollisPlayer_;
}

ProgramUpdateDelegate* ControlModel::programUpdateDelegate() const {
  std::lock_guard lock(mutex_);
  return programUpdateDelegate_;
}

void ControlModel::setProgramUpdateDelegate(ProgramUpdateDelegate* delegate) {
  std::lock_guard lock(mutex_);
  programUpdateDelegate_ = delegate;
}

foundation::Value ControlModel::notificationObject() const {
  // Gives an empty value instead of throwing when no shared owner is left, as during destruction.
  auto self = std::const_pointer_cast<ControlModel>(weak_from_this().lock());
  return self ? foundation::Value::fromObject(std::move(self)) : foundation::Value();
}

void ControlModel::post(const char* name, foundation::Dictionary userInfo) const {
  auto self = std::const_pointer_cast<ControlModel>(weak_from_this().lock());
  if (!self) return;  // the model is going away
  foundation::NotificationCenter::defaultCenter().post(name, foundation::Value::fromObject(self),
                                                       std::move(userInfo));
  releaseOnMain(std::move(self));
}

uint32_t ControlModel::withReceiver(const std::function<uint32_t(IReceiverControl&)>& call,
                                    uint32_t noReceiver) const {
  return request(noReceiver, call);
}

namespace {
// Counted over the whole process, for all models together.
std::atomic<uint64_t> gMainWaits{0};
std::atomic<int64_t> gMainWaitLongestUs{0};
}  // namespace

MainThreadWaits mainThreadWaits() {
  // Microseconds to milliseconds: a longest wait of 2500 is returned as 2.5.
  return {gMainWaits.load(), static_cast<double>(gMainWaitLongestUs.load()) / 1000.0};
}

void resetMainThreadWaits() {
  gMainWaits = 0;
  gMainWaitLongestUs = 0;
}

// Runs `call` with the receiver pinned by the shared lock, or returns `noReceiver` if there is
// none. `call` must not make another request: `std::shared_mutex` may not be locked again by a
// thread that holds it, and a waiting exclusive lock could block the second attempt for good. On
// the main thread the time is recorded, covering both the wait for the lock and the call itself.
uint32_t ControlModel::request(uint32_t noReceiver,
                               const std::function<uint32_t(IReceiverControl&)>& call) const {
  const bool onMain = foundation::isMainThread();
  const auto start = std::chrono::steady_clock::now();
  uint32_t result = noReceiver;
  {
    std::shared_lock shared(receiverLock_);
    if (receiverControl_) result = call(*receiverControl_);
  }
  if (onMain) {
    ++gMainWaits;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    int64_t longest = gMainWaitLongestUs.load();
    // Keeps the maximum without a lock. A failed exchange reloads `longest`, so the loop ends when
    // this value is stored or another thread has stored one at least as long.
    while (us > longest && !gMainWaitLongestUs.compare_exchange_weak(longest, us)) {
    }
  }
  return result;
}

void ControlModel::releaseOnMain(std::shared_ptr<ControlModel> self) {
  // On the main thread the by-value parameter simply lets go on return; elsewhere the reference
  // travels to the main executor, which drops it.
  if (!self || foundation::isMainThread()) return;
  foundation::mainExecutor().post([self = std::move(self)]() mutable { self.reset(); });
}

void ControlModel::releaseOnMain(std::shared_ptr<PlayerBridge> bridge) {
  // The same rule for the bridge, which `linkLost` may be the last to hold on whichever thread
  // reported the loss.
  if (!bridge || foundation::isMainThread()) return;
  foundation::mainExecutor().post([bridge = std::move(bridge)]() mutable { bridge.reset(); });
}

}  // namespace zeph::app
