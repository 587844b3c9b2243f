// The facade's life cycle, its device-delegate reports, the stored settings, channels,
// programme information, the tuner's forwarders, recording and volumes.
#include "Control.h"

#include <cstdio>
#include <cstring>

#include "EventInfo.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/CaptionOut/CaptionController.h"
#include "app/common/Model/ChannelScan/ChannelScanController.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Recorder/RecorderController.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Model/Tuner/PairingController.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"

namespace zeph::app {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Both names go through tagOf(), so cancelling one facade's timer leaves the same timer of another
// facade on the shared executor alone.
constexpr char kStopRecordTag[] = "stop-record";
constexpr char kConnectionFailedTag[] = "connection-failed";

// The process's volume manager, asked only when the facade needs the volumes.
class ProcessVolumes : public RecordVolumes {
 public:
  Array recVolumeList() override { return manager()->recVolumeList(); }
  std::vector<std::string> recVolumePathList() override { return manager()->recVolumePathList(); }
  uint32_t selectedVolumeId() override { return manager()->selectedVolumeId(); }
  uint32_t volumeWithVolumeId(uint32_t id, Dictionary* volume) override {
    return manager()->volumeWithVolumeId(id, volume);
  }
  uint32_t selectVolumeWithVolumeId(uint32_t id) override {
    return manager()->selectVolumeWithVolumeId(id);
  }

 private:
  // The manager is looked up at each call, so making a ProcessVolumes does not bring the process's
  // storage manager to life.
  static std::shared_ptr<MacPDStorageManager> manager() {
    return MacPDStorageManager::sharedInstance();
  }
};

// Scans run on a receiver the player bridge made for a channel-scan item.
bool readyReceiverForScan(ControlModel& model, int64_t broadcastType) {
  // The cast gives null for a bridge of another type, and the scan is then refused. Setting the
  // item is what makes the bridge change its receiver, and reading the item back tells whether the
  // bridge kept it.
  auto bridge = std::dynamic_pointer_cast<HollisPlayer>(model.hollisPlayer());
  if (!bridge) return false;
  bridge->setPlayerItem(std::make_shared<ChannelScanPlayerItem>(
      ChannelScanController::broadcastWaveFromBroadcastType(broadcastType)));
  return bridge->playerItem() != nullptr;
}

// The receiver's record of a channel (UTF-8 names).
IReceiverParam::Channel receiverRecordOf(const Channel& c) {
  // The names are held in locals because the record's constructor gets raw pointers and lengths
  // into them. Pointers into the temporaries of value_or() would dangle. A channel without a name
  // gives an empty string with length 0.
  const std::string ts = c.tsName().value_or(""), name = c.serviceName().value_or("");
  IReceiverParam::Channel r(IReceiverParam::CHAR_CODE_UTF8, c.intensity(), c.frequency(),
                            c.phyNumber(), c.threeDigitNumbr(), c.branchNumber(),
                            c.originalNetworkId(), c.transportStreamId(), c.serviceId(),
                            c.serviceType(), 0, c.remoteControlKeyId(),
                            reinterpret_cast<const uint8_t*>(ts.data()), ts.size(),
                            reinterpret_cast<const uint8_t*>(name.data()), name.size(), "");
  return r;
}

// The model's last reference never goes on a worker thread it would have to stop.
void releaseModel(std::shared_ptr<ControlModel> model) {
  // On the main thread the reference goes with this parameter when the call returns. On another
  // thread it moves into a posted task, whose lambda is mutable so that it can reset its own copy
  // there.
  if (!model || foundation::isMainThread()) return;
  foundation::mainExecutor().post([model = std::move(model)]() mutable { model.reset(); });
}

// A reference taken on a caption thread is let go on the main executor when it is the last.
template <class T>
void letGoOffCaptionThread(std::shared_ptr<T>& p) {
  // Posting is needed just when this may be the last reference and the thread is not the main
  // executor's. With other holders left, reset() only lowers the count and destroys nothing here.
  if (!p || foundation::mainExecutor().isCurrent() || p.use_count() > 1) {
    p.reset();
    return;
  }
  // The move empties the caller's pointer at once, so the caption thread keeps no reference that
  // could go last when its function returns.
  foundation::mainExecutor().post([p = std::move(p)]() mutable { p.reset(); });
}

// What the caption hand-off reads of the facade on caption threads: the played item's type
// (0 while the player bridge changes its item), the shown segment and the PCR (none while the
// receiver is made again or ended). None of it waits.
std::shared_ptr<CaptionHost> captionHostOf(std::weak_ptr<Control> weak) {
  // The functions capture the facade weakly. The facade owns the caption controller that gets this
  // host, so a strong capture would close a cycle and keep the facade from being destroyed.
  auto host = std::make_shared<CaptionHostFunctions>();
  host->sourceType = [weak]() -> int {
    std::shared_ptr<Control> self = weak.lock();
    std::shared_ptr<HollisPlayer> bridge = self ? self->hollisPlayer() : nullptr;
    // The item is a reference of its own, so its type can still be read after the bridge and the
    // facade are let go below.
    const PlayerItemPtr item = bridge ? bridge->currentPlayerItem() : nullptr;
    letGoOffCaptionThread(bridge);
    letGoOffCaptionThread(self);
    return item ? item->streamSourceType() : 0;
  };
  host->oneSegmentShown = [weak] {
    std::shared_ptr<Control> self = weak.lock();
    const bool shown = self && self->getSegmentState();
    letGoOffCaptionThread(self);
    return shown;
  };
  host->pcr = [weak](uint64_t* pcr) -> uint32_t {
    std::shared_ptr<Control> self = weak.lock();
    std::shared_ptr<ControlModel> model = self ? self->controlModel() : nullptr;
    // Without a facade or a receiver the result is kFailed and *pcr is left as the caller had it.
    const uint32_t result = model ? model->getPcr(pcr) : Control::kFailed;
    letGoOffCaptionThread(model);
    letGoOffCaptionThread(self);
    return result;
  };
  return host;
}

}  // namespace

// Turns a voltage into level 2, 1 or 0 with strict comparisons. At 3820 mV the model named here
// gets level 1, since its upper threshold is 3850, while other models, and an empty name, get
// level 2 from 3800. Exactly 3600 mV gives 0.
int32_t batteryLevelOfMilliVolt(int32_t milliVolt, const std::string& tunerModelName) {
  const int32_t threshold = tunerModelName == "KVL-KR745-PL1" ? 3850 : 3800;
  if (milliVolt > threshold) return 2;
  if (milliVolt > 3600) return 1;
  return 0;
}

// ---- life cycle

std::shared_ptr<Control> Control::sharedInstance() {
  // The lock is held while the instance is made and wired, so a second thread gets it with its
  // hooks in place. The mutex is not recursive: nothing called in here may ask for
  // sharedInstance() again on the same thread.
  static std::mutex mutex;
  static std::shared_ptr<Control> instance;
  std::lock_guard lock(mutex);
  if (!instance) {
    instance = create(Environment{});
    if (!instance) {
      TQLog("Could not instantiate Control object");
      return nullptr;
    }
    // The process-wide functions set below keep a weak pointer, so they do not add owners to the
    // facade and do nothing, or give null, once it is gone.
    std::weak_ptr<Control> weak = instance;
    installCaptionHandOff(
        std::dynamic_pointer_cast<CaptionController>(instance->captionController()));
    setRecordingHost(instance);
    setGuideControl(instance);
    // The legacy items: their count for the one-button recorder, their edits through here.
    setMediaContentListCountFunction([] { return MediaContentList::sharedInstance().count(); });
    setMediaContentEditFunction([weak](const MediaContentPtr& item, const Dictionary& edits) {
      if (auto self = weak.lock()) self->editMediaContent(item, edits);
    });
    ConnectionEstablishSession::sharedInstance().setControlProvider(
        [weak]() -> std::shared_ptr<ConnectionControl> { return weak.lock(); });
  }
  return instance;
}

// Construction takes two steps because weak_from_this() is empty until a shared_ptr owns the
// object, and init() hands weak pointers to nearly everything it sets up.
std::shared_ptr<Control> Control::create(Environment environment) {
  auto control = std::make_shared<Control>(Private{}, std::move(environment));
  control->init();
  return control;
}

// A queue given by the environment is used as it is; otherwise the facade makes and owns a serial
// one. The initialisers read env_ and ownQueue_, and members are initialised in declaration order,
// so those two must stay declared ahead of the members that use them.
Control::Control(Private, Environment environment)
    : env_(std::move(environment)),
      ownQueue_(env_.queue ? nullptr : std::make_unique<foundation::SerialQueue>("modelQ")),
      queue_(env_.queue ? env_.queue : ownQueue_.get()),
      channels_(env_.channels ? *env_.channels : ChannelList::sharedInstance()),
      volumes_(env_.volumes) {}

// The queued task holds the facade weakly, so waiting work does not prolong its life and is
// dropped if the facade goes first. While the work runs, the locked pointer keeps the facade
// alive.
void Control::perform(std::function<void(Control&)> work) {
  std::weak_ptr<Control> weak = weak_from_this();
  queue().post([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Keeps receiver calls from blocking the main thread. They are queued when the caller is on the
// main thread and the model queue is another executor; in other cases they run before this
// returns. Callers must therefore not count on the work being done, nor on it being still to come.
void Control::deferReceiverWork(std::function<void(Control&)> work) {
  if (foundation::isMainThread() && queue_ != &foundation::mainExecutor())
    perform(std::move(work));
  else
    work(*this);
}

// Makes the function controllers once, with no receiver yet. start() and stop() later hand the
// receiver to them through setControlModelToEachFunctionController(), which calls most of them
// without a null test, so they must all exist when this returns.
void Control::init() {
  std::weak_ptr<Control> weak = weak_from_this();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The tokens are kept in tokens_ so that the destructor can end the observation before anything
  // else is taken down.
  tokens_.push_back(center.addObserver(InitializedNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->Initialized();
  }));
  tokens_.push_back(center.addObserver(HollisPlayerDidChangeReceiverControlNotification,
                                       [weak](const foundation::Notification& n) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         // Only this facade's bridge counts.
                                         auto bridge = self->hollisPlayer();
                                         // The notification carries its sender, and a bridge of
                                         // another facade must not make this one send its settings
                                         // again. For its own bridge the stored settings are sent
                                         // to the changed receiver.
                                         if (bridge && n.object == bridge->notificationObject())
                                           self->loadSavedSetting();
                                       }));

  channelScan_ = ChannelScanController::create(channels_);
  channelScan_->setReadyReceiverFunction(readyReceiverForScan);
  screenError_ = ScreenErrorController::create(this, [weak] {
    auto self = weak.lock();
    // A facade that is gone counts as not showing the one-segment service.
    return self && self->getSegmentState();
  });
  pairing_ = std::make_shared<PairingController>(this);
  search_ = std::make_shared<DeviceSearchController>(this);
  video_ = std::make_shared<VideoOutputController>(this, *this);
  if (env_.playController)
    play_ = env_.playController(this);
  else
    play_ =
        RecPlayController::create(this, std::static_pointer_cast<PlaybackHost>(shared_from_this()));
  // The one-button recorder gets the facade as its host and reaches the receiver through it, which
  // is why it is not in the list that start() and stop() hand the receiver to.
  DirectRecordController::Environment direct;
  direct.host = shared_from_this();
  direct_ = DirectRecordController::create(direct);
  audio_ = std::make_shared<AudioOutputController>(this, *this);
  caption_ = env_.captionController ? env_.captionController(this)
                                    : CaptionController::create(this, captionHostOf(weak));

  // Starts with no recording known, so stopRecord() looks up no content until something reports a
  // recording.
  updateCurrentRecordingInfo(std::nullopt);
  tokens_.push_back(center.addObserver(RecVolumeUpdateNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->setRecordPathList();
  }));
  // The channel list may be the process's shared one and outlive this facade, so the function
  // holds it weakly and answers 0 when it is gone.
  channels_.setAvailableBroadcastTypeFunction([weak]() -> int64_t {
    auto self = weak.lock();
    return self ? self->availableBroadcastType() : 0;
  });
}

// Observers go first, so no notification starts new work during the teardown, then the delayed
// tasks, then the receiver. weak_from_this() has already expired here, so a notification posted
// from stop() would carry an empty object and queued closures find nothing to lock.
Control::~Control() {
  tokens_.clear();
  // The stop timer is cancelled here but not in stop(): a date set for ending a recording outlasts
  // a stop and restart of the receiver.
  for (const char* what : {"poll", "subdecode", "judge", kStopRecordTag})
    queue().cancel(tagOf(what));
  foundation::mainExecutor().cancel(tagOf(kConnectionFailedTag));
  stop();
}

// Builds a tag from the object's address, which is distinct among living facades. The longest name
// used here has 17 characters, so with the 8 of the prefix, the dot and a 64-bit address the text
// stays well under 96; snprintf would cut a longer one, and two cut names could then collide.
std::string Control::tagOf(const char* what) const {
  char tag[96];
  std::snprintf(tag, sizeof tag, "Control.%p.%s", static_cast<const void*>(this), what);
  return tag;
}

// Fills in only the makers that the environment left empty, so a caller can replace one interface
// and keep the others. The makers run later, when the bridge needs an interface, and so hold the
// facade weakly.
HollisPlayer::Makers Control::interfaceMakers() {
  HollisPlayer::Makers makers = env_.interfaces;
  std::weak_ptr<Control> weak = weak_from_this();
  if (!makers.player)
    makers.player = [weak](const HollisPlayer::Context& context) {
      auto self = weak.lock();
      std::weak_ptr<VideoOutputController> video = self ? self->video_ : nullptr;
      // The recording is drawn where the player view shows the shown segment.
      return std::shared_ptr<PlayerInterface>(FileContentPlayerController::initWithReceiverControl(
          context.receiver, [video]() -> void* {
            // The video controller is locked anew at each request, so a player that outlives it
            // gets a null surface and not one from a controller that is gone.
            return video.lock() ? VideoOutputController::surfaceForPosition(
                                      VideoOutputController::kShownPosition)
                                : nullptr;
          }));
    };
  if (!makers.recorder)
    makers.recorder = [weak](const HollisPlayer::Context& context) {
      RecorderController::Environment environment;
      environment.host = weak.lock();
      // The recorder reports to its host, so none is made once the facade is gone; the bridge gets
      // a null interface.
      if (!environment.host) return std::shared_ptr<PlayerInterface>();
      return std::shared_ptr<PlayerInterface>(
          RecorderController::initWithReceiverControl(context.receiver, environment));
    };
  if (!makers.library)
    makers.library = [](const HollisPlayer::Context& context) {
      // The library finds the recorder through the bridge each time it asks, so it follows a
      // recorder made or replaced later. The weak pointer keeps the library from holding the
      // bridge that hands it out.
      std::weak_ptr<HollisPlayer> bridge = context.bridge;
      return std::shared_ptr<PlayerInterface>(FileContentLibrary::initWithReceiverControl(
          context.receiver, [bridge]() -> std::shared_ptr<RecordingSource> {
            auto b = bridge.lock();
            // A recorder that is not a RecordingSource counts as none.
            return b ? std::dynamic_pointer_cast<RecordingSource>(b->recorderController())
                     : nullptr;
          }));
    };
  return makers;
}

// Returns a copy taken under the lock, null before start() and after stop(). The copy keeps the
// receiver object alive through the caller's call even if stop() runs meanwhile, so methods take
// it once into a local, test it and use that local; asking twice could give two different answers.
std::shared_ptr<ControlModel> Control::model() const {
  std::lock_guard lock(modelMutex_);
  return controlModel_;
}

std::shared_ptr<ControlModel> Control::controlModel() const { return model(); }

bool Control::hasStarted() {
  std::lock_guard lock(modelMutex_);
  return hasStarted_;
}

// lifeMutex_ makes start() and stop() wait for each other across their whole length, while
// modelMutex_ guards just the pointer and the flag. A second start with a receiver in place makes
// nothing new and returns true.
bool Control::start() {
  std::lock_guard life(lifeMutex_);
  TQLog("Control start");
  if (!model()) {
    // The source type comes from the channel to be shown first: the last one watched, else the
    // first of the list. With no channel at all the receiver starts as a live one.
    ChannelPtr channel = lastChannelALL();
    if (!channel) {
      auto list = channels_.channels();
      if (list && !list->empty()) channel = list->front();
    }
    const int32_t type = channel && channel->broadcastType() == Channel::kBroadcastTypeTmm
                             ? kStreamSourceTmm
                             : kStreamSourceLive;
    ControlModelOptions options = env_.model;
    options.playerBridgeFactory = HollisPlayer::factory(interfaceMakers());
    // The lookup holds a plain pointer to the channel list, so the list must outlive the receiver
    // that is made with these options.
    ChannelList* list = &channels_;
    options.channelWithId = [list](uint32_t id) { return list->channelWithId(id); };
    auto created = ControlModel::initWithStreamSourceType(type, false, this, options);
    // A failed start leaves the pointer null and the started flag unset, so start() can be called
    // again.
    if (!created) {
      TQLog("Could not instantiate ControlModel object");
      return false;
    }
    {
      // The lock covers the assignment alone. The controllers called next may ask for model(),
      // which takes the same non-recursive mutex.
      std::lock_guard lock(modelMutex_);
      controlModel_ = created;
    }
    TQLog("Control start ok");
    setControlModelToEachFunctionController(created);
    // The stored settings reach the new receiver off the main thread, before any tune queued
    // after this start.
    deferReceiverWork([](Control& self) { self.loadSavedSetting(); });
  }
  std::lock_guard lock(modelMutex_);
  hasStarted_ = true;
  return true;
}

// Takes the receiver down in a fixed order: detach the controllers, clear the pointer, cancel the
// queued work, end the receiver, let it go. Returns true also when nothing was started, so it can
// be repeated.
bool Control::stop() {
  std::lock_guard life(lifeMutex_);
  TQLog("Control stop");
  {
    std::lock_guard lock(modelMutex_);
    if (!hasStarted_) return true;
  }
  // Controllers lose the receiver before it is ended, so that none starts a new call on one being
  // taken down.
  setControlModelToEachFunctionController(nullptr);
  std::shared_ptr<ControlModel> stopped;
  {
    std::lock_guard lock(modelMutex_);
    // Once moved out, the pointer is null for everyone else. term() then runs without modelMutex_,
    // so a report arriving from the receiver meanwhile can call model() and simply finds none.
    stopped = std::move(controlModel_);
    controlModel_.reset();
    hasStarted_ = false;
  }
  // A hand-over of a stopped receiver has nothing left to do.
  for (const char* what : {"poll", "subdecode", "judge"}) queue().cancel(tagOf(what));
  if (stopped) stopped->term();
  // term() runs on the calling thread, but the last reference goes on the main thread, whichever
  // thread called stop().
  releaseModel(std::move(stopped));
  return true;
}

// Called with the new receiver by start() and with null by stop(). A new function controller that
// talks to the receiver directly must be added here, or it would keep a stopped one.
void Control::setControlModelToEachFunctionController(const std::shared_ptr<ControlModel>& m) {
  channelScan_->setControlModel(m);
  screenError_->setControlModel(m);
  pairing_->setControlModel(m);
  search_->setControlModel(m);
  video_->setControlModel(m);
  play_->setControlModel(m);
  // The one-button recorder reaches the bridge through the facade.
  audio_->setControlModel(m);
  caption_->setControlModel(m);
}

// Sends the stored settings through the ordinary setters, which also write them back. A missing
// value is thereby stored as its default: with no area kept, 23 is read, stored and sent, and
// areaCode() then gives 23 where it gave 0 before. Runs after a start and again when the bridge
// changes its receiver.
void Control::loadSavedSetting() {
  setAudioEsSetting(
      static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForMultiAudioEsSetting, 1)));
  setAudioDualMonoSetting(
      static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForDualMonoSetting, 0)));
  setAreaCode(static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForAreaCode, 23)));
  // The default of -1 passes the range checks of the age and PIN setters, so an unset limit is
  // sent on as -1 and not skipped.
  setParentalAge(static_cast<int8_t>(UDIntegerWithDefault(keys::UDKeyForParentalAge, -1)));
  setParentalPin(static_cast<int16_t>(UDIntegerWithDefault(keys::UDKeyForParentakPin, -1)));
  caption_->loadSavedSettings();
  // Choosing the already selected volume again is what gives the new receiver its recording path.
  setRecordPartitionId(volumes().selectedVolumeId());
  setRecordPathList();
  // The settings above go first and the channel list last; without a receiver the list is not
  // built.
  if (auto m = model()) handChannelListToReceiver(m);
}

// Sends the receiver the channels of broadcast type 1, in list order. When none is left after the
// filter the call is skipped, so the receiver is not handed an empty list. A refusal is logged and
// does not reach the caller.
void Control::handChannelListToReceiver(const std::shared_ptr<ControlModel>& m) {
  std::vector<IReceiverParam::Channel> records;
  if (auto list = channels_.channels())
    for (const auto& c : *list)
      if (c->broadcastType() == 1) records.push_back(receiverRecordOf(*c));
  if (records.empty()) return;
  const uint32_t r = m->setChannelList(records.data(), static_cast<int32_t>(records.size()));
  if (r != 0) TQLog("Control: the receiver did not take the channel list: 0x%x", r);
}

// Removes the stored values, so later reads fall back to their defaults. A running receiver is not
// told and keeps its settings until they are sent again. The preset location and the automatic
// segment switch are not among the keys and survive.
void Control::ClearAllData() {
  for (const char* key :
       {keys::UDKeyForLastChannelOne, keys::UDKeyForLastChannelFull, keys::UDKeyForSegmentIsOneseg,
        keys::UDKeyForSubtitleSetting, keys::UDKeyForTextSuperSetting,
        keys::UDKeyForDualMonoSetting, keys::UDKeyForMultiAudioEsSetting,
        keys::UDKeyForMultiVideoEsSetting, keys::UDKeyForAreaCode, keys::UDKeyForParentakPin,
        keys::UDKeyForParentalAge, keys::viewMode})
    UDRemoveObject(key);
  pairing_->clearPairingInfo();
}

// Answers the initialise notification: the stored data and the pairing are cleared while the
// controllers still have their receiver, and then the receiver is stopped. The state lock is
// released before those calls, which take other locks.
void Control::Initialized() {
  TQLog("Control Initialized:");
  for (const char* key : {keys::Pair, keys::ServerID, keys::TermSpecVersion}) UDRemoveObject(key);
  {
    std::lock_guard lock(stateMutex_);
    nextChannel_.reset();
  }
  ClearAllData();
  stop();
}

// Uses lock() and not shared_from_this(), which would throw when called from the destructor; the
// object is then an empty value.
Value Control::notificationObject() {
  auto self = weak_from_this().lock();
  return self ? Value::fromObject(std::move(self)) : Value();
}

void Control::post(const char* name, Dictionary userInfo) {
  foundation::NotificationCenter::defaultCenter().post(name, notificationObject(),
                                                       std::move(userInfo));
}

// ---- device delegate

void Control::postDevice(const char* type, Dictionary userInfo) {
  // Written last, so a type already in userInfo under this key is replaced.
  userInfo[ControlDeviceNotificationType] = type;
  post(ControlDeviceNotification, std::move(userInfo));
}

// Pairing is asked for before the notification goes out, so observers hear of the device with the
// request already made.
void Control::deviceFound() {
  pairing_->doPairingAsync();
  postDevice(ControlDeviceNotification_DeviceFound);
}

void Control::deviceFoundWith(uint32_t deviceIndex, const Value& status) {
  postDevice(ControlDeviceNotification_DeviceFound,
             {{"deviceIndex", deviceIndex}, {"ServerStatus", status}});
}

void Control::deviceSearchTimeOver() { postDevice(ControlDeviceNotification_DeviceNotFound); }

// The receiver is asked before stateMutex_ is taken, and the lock ends before the post, so
// observers may call the getters that use it. If the report comes before start() has stored the
// receiver, nothing is cached but the connection is still announced.
void Control::deviceConnectionSuccessed() {
  if (auto m = model()) {
    const int64_t waves = m->availableBroadcastType();
    std::string name;
    const bool named = m->getTunerModelName(&name) == 0;
    std::lock_guard lock(stateMutex_);
    availableBroadcastType_ = waves;
    // A name that could not be read clears the cache, so the name of an earlier tuner is not kept
    // for this one.
    modelNameCache_ = named ? std::optional<std::string>(name) : std::nullopt;
  }
  postDevice(ControlDeviceNotification_DeviceConnected, {{"deviceIndex", 0}});
}

void Control::deviceConnectionFailed(int32_t reason) {
  postDevice(ControlDeviceNotification_DeviceConnectionFail,
             {{"deviceIndex", 0}, {"Reason", reason}});
}

// Zero means unknown, so availableBroadcastType() asks the receiver again next time. The cached
// model name stays until the next connection.
void Control::deviceDisconnected() {
  {
    std::lock_guard lock(stateMutex_);
    availableBroadcastType_ = 0;
  }
  postDevice(ControlDeviceNotification_DeviceDisconnected);
}

// Gives two reports: a disconnection at once and a failed connection with the not-found reason
// after kConnectionFailedDelay. The delayed one is tagged so that the destructor can cancel it.
void Control::deviceUncommunicatable() {
  {
    std::lock_guard lock(stateMutex_);
    availableBroadcastType_ = 0;
  }
  deviceDisconnected();
  std::weak_ptr<Control> weak = weak_from_this();
  foundation::mainExecutor().postAfter(
      kConnectionFailedDelay,
      [weak] {
        if (auto self = weak.lock()) self->deviceConnectionFailed(USBManager::kReasonNotFound);
      },
      tagOf(kConnectionFailedTag));
}

void Control::devicePairingAuthenticationSuccessed() {
  postDevice(ControlDeviceNotification_DevicePairingAuthenticated);
}

void Control::devicePairingAuthenticationFailed() {
  postDevice(ControlDeviceNotification_DeviceParingAuthenticationFail);
}

// ---- settings

uint8_t Control::areaCode() const {
  // Gives 0 when no area is stored, which lets callers tell an unset area from a chosen one;
  // loadSavedSetting() uses 23 instead.
  return static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForAreaCode, 0));
}

// The code is stored even when there is no receiver. kNoReceiver then means that it was not sent
// yet, and loadSavedSetting() sends it after the next start.
uint32_t Control::setAreaCode(uint8_t code) {
  UDSetInteger(code, keys::UDKeyForAreaCode);
  auto m = model();
  return m ? m->setAreaCode(code) : kNoReceiver;
}

// For callers on the main thread: the value is stored before this returns, so areaCode() is right
// at once, while the receiver may hear of it later and its result is dropped.
void Control::chooseAreaCode(uint8_t code) {
  UDSetInteger(code, keys::UDKeyForAreaCode);
  deferReceiverWork([code](Control& self) {
    if (auto m = self.model()) m->setAreaCode(code);
  });
}

uint32_t Control::clearAreaCode() {
  UDRemoveObject(keys::UDKeyForAreaCode);
  return 0;
}

uint32_t Control::setParentalPin(int16_t pin) {
  // Accepts -1, the value that stands for no PIN in parentalPin(), and 0 to 9999. A refused value
  // is neither stored nor sent.
  if (pin < -1 || pin > 9999) return kFailed;
  UDSetInteger(pin, keys::UDKeyForParentakPin);
  auto m = model();
  return m ? m->setParentalPin(pin) : kFailed;
}

int16_t Control::parentalPin() const {
  return static_cast<int16_t>(UDIntegerWithDefault(keys::UDKeyForParentakPin, -1));
}

uint32_t Control::clearParentalPin() {
  UDRemoveObject(keys::UDKeyForParentakPin);
  auto m = model();
  return m ? m->clearParentalPin() : kFailed;
}

uint32_t Control::setParentalAge(int8_t age) {
  // Accepts -1 for no age and 4 to 20, so 3 and 21 are refused with nothing stored.
  if (age != -1 && (age < 4 || age > 20)) return kFailed;
  UDSetInteger(age, keys::UDKeyForParentalAge);
  auto m = model();
  return m ? m->setParentalAge(age) : kNoReceiver;
}

int8_t Control::parentalAge() const {
  return static_cast<int8_t>(UDIntegerWithDefault(keys::UDKeyForParentalAge, -1));
}

uint32_t Control::clearParentalAge() {
  UDRemoveObject(keys::UDKeyForParentalAge);
  auto m = model();
  return m ? m->clearParentalAge() : kFailed;
}

uint32_t Control::unlockParental(int16_t pin) {
  auto m = model();
  return m ? m->unlockParental(pin) : kNoReceiver;
}

bool Control::parentalUnlocked() const {
  auto m = model();
  return m && m->parentalUnlocked();
}

void Control::setParentalUnlocked(bool unlocked) {
  if (auto m = model()) m->setParentalUnlocked(unlocked);
}

uint32_t Control::setAudioEsSetting(uint8_t setting) {
  // Stored first, so the choice survives a missing receiver or a refusal; the result speaks for
  // the receiver alone.
  UDSetInteger(setting, keys::UDKeyForMultiAudioEsSetting);
  auto m = model();
  return m ? m->setPlayEsIndexOnMultiAudioEs(setting) : kFailed;
}

uint32_t Control::getAudioEsSetting(uint8_t* setting) const {
  if (!setting) return kFailed;
  *setting = static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForMultiAudioEsSetting, 1));
  return 0;
}

uint32_t Control::setVideoEsSetting(uint8_t setting) {
  UDSetInteger(setting, keys::UDKeyForMultiVideoEsSetting);
  auto m = model();
  return m ? m->setPlayEsIndexOnMultiVideoEs(setting) : kFailed;
}

uint32_t Control::getVideoEsSetting(uint8_t* setting) const {
  if (!setting) return kFailed;
  *setting = static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForMultiVideoEsSetting, 1));
  return 0;
}

uint32_t Control::setAudioDualMonoSetting(uint8_t setting) {
  auto m = model();
  // The receiver's modes are one higher than the stored settings: 0, 1 and 2 become 1, 2 and 3. A
  // larger setting falls back to mode 1, though the number itself is stored as given.
  const uint32_t r = m ? m->setDualMonoMode(setting < 3 ? setting + 1 : 1) : kFailed;
  UDSetInteger(setting, keys::UDKeyForDualMonoSetting);
  return r;
}

uint32_t Control::getAudioDualMonoSetting(uint8_t* setting) const {
  if (!setting) return kFailed;
  *setting = static_cast<uint8_t>(UDIntegerWithDefault(keys::UDKeyForDualMonoSetting, 0));
  return 0;
}

uint32_t Control::setMuted(bool muted) {
  auto m = model();
  const uint32_t r = m ? m->setMute(muted, 2) : kFailed;
  // The flag follows the receiver's answer, so isMuted() does not report a mute that was refused
  // or had no receiver to go to.
  if (r == 0) {
    std::lock_guard lock(stateMutex_);
    muted_ = muted;
  }
  return r;
}

bool Control::isMuted() const {
  std::lock_guard lock(stateMutex_);
  return muted_;
}

bool Control::switchesSegmentAutomatically() const {
  return UDBoolWithDefault(keys::switchesSegmentAutomatically, true);
}

void Control::setSwitchesSegmentAutomatically(bool on) {
  // An unchanged value is neither stored nor announced. As the default is true, turning it on with
  // nothing stored does nothing.
  if (on == switchesSegmentAutomatically()) return;
  UDSetBool(on, keys::switchesSegmentAutomatically);
  post(SwitchesSegmentAutomaticallyDidChangeNotification, {{SwitchesSegmentAutomaticallyKey, on}});
}

void Control::setPresetLocationId(int32_t locationId) {
  UDSetInteger(locationId, keys::UDKeyForPresetLocationId);
}

int32_t Control::getPresetLocationId() const {
  return UDIntegerWithDefault(keys::UDKeyForPresetLocationId, 33);
}

// Maps location ids 1 to 55 to area codes 10 to 62. Two pairs share a code: 14 and 15 both give 23
// (14 + 9, then the special case), and 50 and 51 both give 58 (50 + 8, then the special case). Ids
// outside the range give 255.
uint8_t Control::areaCodeWithLocationId(int32_t id) {
  if (id >= 1 && id <= 14) return static_cast<uint8_t>(id + 9);
  if (id == 15) return 23;
  if (id >= 16 && id <= 50) return static_cast<uint8_t>(id + 8);
  if (id == 51) return 58;
  if (id >= 52 && id <= 55) return static_cast<uint8_t>(id + 7);
  return 255;
}

// The way back picks the lower id of each shared pair: 23 gives 14 and 58 gives 50, so ids 15 and
// 51 do not survive a round trip. Code 59 gives 52, and codes outside 10 to 62 give -1.
int32_t Control::locationIdWithAreaCode(uint8_t code) {
  if (code >= 10 && code <= 23) return code - 9;
  if (code >= 24 && code <= 58) return code - 8;
  if (code >= 59 && code <= 62) return code - 7;
  return -1;
}

// ---- channels

ChannelPtr Control::lastChannelALL() const {
  // With no segment stored, the one-segment last channel is looked for. When that segment has no
  // last channel, the first of the filtered list stands in, and an empty list gives null.
  const bool oneseg = UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, true);
  if (ChannelPtr last = channels_.lastChanneWithSegment(oneseg)) return last;
  ChannelArray all = channels_.filteredChannelListALL();
  return all.empty() ? nullptr : all.front();
}

ChannelPtr Control::lastChannelBS() const {
  TQLog("Control: no last channel is kept for BS");
  return nullptr;
}

ChannelPtr Control::lastChannelCS() const {
  TQLog("Control: no last channel is kept for CS");
  return nullptr;
}

// Stricter than lastChannelALL(): the last channel counts only while the filtered list still holds
// an equal one. Otherwise the first of the list is returned, or null for an empty list.
ChannelPtr Control::lastChannel() const {
  ChannelArray all = channels_.filteredChannelListALL();
  if (ChannelPtr last = lastChannelALL())
    for (const auto& c : all)
      if (*c == *last) return last;
  return all.empty() ? nullptr : all.front();
}

// Sends the list to the receiver on the calling thread; chooseChannelList() is the form that keeps
// the main thread free.
void Control::setChannelList(const std::optional<ChannelArray>& list, uint64_t code) {
  channels_.setChannelList(list, code);
  if (auto m = model()) handChannelListToReceiver(m);
}

void Control::chooseChannelList(const std::optional<ChannelArray>& list, uint64_t code) {
  channels_.setChannelList(list, code);
  // The closure captures no list: it sends whatever channels_ holds when it runs, so of two quick
  // choices the later one reaches the receiver last.
  deferReceiverWork([](Control& self) {
    if (auto m = self.model()) self.handChannelListToReceiver(m);
  });
}

std::vector<std::string> Control::regions() const { return channels_.regions(); }

std::vector<std::string> Control::prefecturesWithRegion(std::string_view region) const {
  return channels_.prefecturesWithRegion(region);
}

std::vector<std::string> Control::areasWithRegion(std::string_view region,
                                                  std::string_view prefecture) const {
  return channels_.areasWithRegion(region, prefecture);
}

ChannelArray Control::presetChannelListWithRegion(std::string_view region,
                                                  std::string_view prefecture,
                                                  std::string_view area,
                                                  int64_t broadcastType) const {
  return channels_.presetChannelListWithRegion(region, prefecture, area, broadcastType);
}

int64_t Control::areaCodeWithRegion(std::string_view region, std::string_view prefecture,
                                    std::string_view area) const {
  return channels_.areaCodeWithRegion(region, prefecture, area);
}

int64_t Control::availableBroadcastType() {
  {
    std::lock_guard lock(stateMutex_);
    // Zero marks a value not yet known, so a zero answer is not kept and the receiver is asked
    // again at the next call.
    if (availableBroadcastType_ != 0) return availableBroadcastType_;
  }
  auto m = model();
  const int64_t waves = m ? m->availableBroadcastType() : 0;
  std::lock_guard lock(stateMutex_);
  // The lock was free while the receiver was asked, and a connection report may have filled the
  // cache meanwhile. That value is kept and returned in place of the one fetched here.
  if (availableBroadcastType_ == 0) availableBroadcastType_ = waves;
  return availableBroadcastType_;
}

std::shared_ptr<ChannelScanController> Control::channelScanController() const {
  return channelScan_;
}

// ---- programme information

std::optional<std::string> Control::eventName() {
  auto program = std::make_unique<IReceiverParam::Program>();
  int16_t next = 0;
  // A playing Tmm source counts as one-segment whatever the stored choice says.
  const bool oneseg = playingStreamSourceType() == kStreamSourceTmm ||
                      UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, false);
  auto m = model();
  const uint32_t r = m ? m->getNowWatchingProgramInfo(program.get(), &next, &oneseg) : kFailed;
  if (r != 0) {
    TQLog("Control: no programme to name: 0x%x", r);
    // A failure gives an empty string here and not nullopt, unlike eventInfo(), so callers testing
    // just for a value will find one.
    return std::string();
  }
  return eventNameOfProgram(*program);
}

std::optional<Dictionary> Control::eventInfo() {
  auto program = std::make_unique<IReceiverParam::Program>();
  int16_t next = 0;
  const bool oneseg = UDBoolWithDefault(keys::UDKeyForSegmentIsOneseg, false);
  auto m = model();
  const uint32_t r = m ? m->getNowWatchingProgramInfo(program.get(), &next, &oneseg) : kFailed;
  if (r != 0) {
    TQLog("Control: no programme information: 0x%x", r);
    return std::nullopt;
  }
  return eventInfoOfProgram(*program, static_cast<uint16_t>(next));
}

std::optional<EPGItemList> Control::EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) {
  auto m = model();
  return m ? m->EPGItemsByEITPFAfterForChannel(channel) : std::nullopt;
}

std::optional<EPGItemList> Control::EPGItemsByEITScheduleForChannel(const ChannelPtr& channel) {
  auto m = model();
  return m ? m->EPGItemsByEITScheduleForChannel(channel) : std::nullopt;
}

uint16_t Control::updatedFSServiceId() {
  auto m = model();
  return m ? m->updatedFSServiceId() : 0;
}

uint16_t Control::updatedOSServiceId() {
  auto m = model();
  return m ? m->updatedOSServiceId() : 0;
}

uint16_t Control::updatedMCServiceId() {
  auto m = model();
  return m ? m->updatedMCServiceId() : 0;
}

uint32_t Control::totTime() const {
  auto m = model();
  return m ? m->totTime() : 0;
}

std::array<uint32_t, ControlModel::kTotCount> Control::totTimes() const {
  auto m = model();
  // The empty braces zero the whole array, so without a receiver each entry reads 0, as totTime()
  // does.
  return m ? m->totTimes() : std::array<uint32_t, ControlModel::kTotCount>{};
}

uint32_t Control::getPcr(uint64_t* pcr) const {
  auto m = model();
  return m ? m->getPcr(pcr) : kFailed;
}

// ---- the tuner

Dictionary Control::signalStatus() const {
  auto m = model();
  return m ? m->signalStatus() : Dictionary();
}

uint32_t Control::startStreamTranafer() {
  auto m = model();
  return m ? m->startPreview() : kFailed;
}

uint32_t Control::stopStreamTransfer() {
  auto m = model();
  return m ? m->stopPreview() : kFailed;
}

Dictionary Control::tunerInfo() {
  auto m = model();
  return m ? m->tunerInfo() : Dictionary();
}

uint32_t Control::setIntervalOfTunerSignalStateEvent(uint16_t interval) {
  auto m = model();
  const uint32_t r = m ? m->setIntervalOfTunerSignalStateEvent(interval) : kFailed;
  if (r != 0) TQLog("setIntervalOfTunerSignalStateEvent failed: 0x%x", r);
  return r;
}

uint32_t Control::setIntervalOfTunerBatteryStateEvent(uint16_t interval) {
  auto m = model();
  const uint32_t r = m ? m->setIntervalOfTunerBatteryStateEvent(interval) : kFailed;
  if (r != 0) TQLog("setIntervalOfTunerBatteryStateEvent failed: 0x%x", r);
  return r;
}

uint32_t Control::getBatteryStatus(uint32_t* percent, bool* isCharging) {
  auto m = model();
  // Without a receiver the caller's percent and charging values are left untouched, so the result
  // must be checked before they are used.
  const uint32_t r = m ? m->getBatteryStatus(percent, isCharging) : kFailed;
  if (r != 0) TQLog("getBatteryStatus failed: 0x%x", r);
  return r;
}

uint32_t Control::getUsbPowerStatusOfTuner(bool* powered) {
  auto m = model();
  return m ? m->getUsbPowerStatusOfTuner(powered) : kFailed;
}

uint32_t Control::updateFirmware(uint16_t sideRequest, foundation::Data sideA,
                                 foundation::Data sideB) {
  auto m = model();
  const uint32_t r =
      m ? m->updateFirmware(sideRequest, std::move(sideA), std::move(sideB)) : kFailed;
  if (r != 0) TQLog("updateFirmware failed: 0x%x", r);
  return r;
}

uint32_t Control::getProtocolVersion(uint16_t* version) {
  auto m = model();
  const uint32_t r = m ? m->getProtocolVersion(version) : kFailed;
  if (r != 0) TQLog("getProtocolVersion failed: 0x%x", r);
  return r;
}

uint32_t Control::getFirmwareVersion(uint16_t* version) {
  auto m = model();
  const uint32_t r = m ? m->getFirmwareVersion(version) : kFailed;
  if (r != 0) TQLog("getFirmwareVersion failed: 0x%x", r);
  return r;
}

uint32_t Control::setOneSegOnlyMode(bool oneSegOnly) {
  auto m = model();
  return m ? m->setOneSegOnlyMode(oneSegOnly) : kFailed;
}

uint32_t Control::getTunerSystemVersion(std::string* version) {
  auto m = model();
  return m ? m->getTunerSystemVersion(version) : kFailed;
}

uint32_t Control::getTunerModelName(std::string* name) {
  auto m = model();
  return m ? m->getTunerModelName(name) : kFailed;
}

std::string Control::tunerSerialNumber() {
  auto m = model();
  return m ? m->tunerSerialNumber() : std::string();
}

void Control::rebootTuner() {
  if (auto m = model()) m->rebootTuner();
}

std::shared_ptr<HollisPlayer> Control::hollisPlayer() const {
  auto m = model();
  // Null has two causes, no receiver or a bridge of another type, and callers here treat both as
  // having no player.
  return m ? std::dynamic_pointer_cast<HollisPlayer>(m->hollisPlayer()) : nullptr;
}

std::optional<foundation::Data> Control::getThumbnail(const std::string& path, int64_t programNo) {
  auto m = model();
  return m ? m->getThumbnail(path, programNo) : std::nullopt;
}

bool Control::isRecording() {
  auto m = model();
  return m && m->isRecording();
}

bool Control::isRecordingAny() {
  // The device's own recording and the recorder controller keep separate states, and either one
  // counts. stopRecord() depends on this to notice both kinds.
  const auto recorder = recorderController();
  return isRecording() || (recorder && recorder->isRecording());
}

uint32_t Control::getBatteryLevel(int64_t* level, bool* isCharging) {
  auto m = model();
  bool charging = false;
  int32_t milliVolt = 0;
  // The values land in locals first, so level and isCharging may each be null and are left
  // unwritten when the call fails. The percentage is not wanted, hence the null.
  const uint32_t r = m ? m->getBatteryPercent(nullptr, &charging, &milliVolt) : kFailed;
  if (r != 0) {
    TQLog("getBatteryLevel failed: 0x%x", r);
    return r;
  }
  if (level) *level = batteryLevelOf(milliVolt);
  if (isCharging) *isCharging = charging;
  return r;
}

int32_t Control::batteryLevelOf(int32_t milliVolt) {
  std::string name;
  // With no receiver the name stays empty, which selects the ordinary 3800 mV threshold.
  getTunerModelName(&name);
  return batteryLevelOfMilliVolt(milliVolt, name);
}

// ---- recording and volumes

RecordVolumes& Control::volumes() {
  // Made on first use, so a facade that never touches volumes does not need the storage manager.
  // Once set, volumes_ is not replaced here, so the returned reference stays good after the lock
  // is released, for as long as the facade lives.
  std::lock_guard lock(volumesMutex_);
  if (!volumes_) volumes_ = std::make_shared<ProcessVolumes>();
  return *volumes_;
}

Array Control::getPartitionList() { return volumes().recVolumeList(); }

uint32_t Control::getReordPartitionId() { return volumes().selectedVolumeId(); }

bool Control::setRecordPartitionId(uint32_t volumeId) {
  Dictionary volume;
  // An unknown volume changes nothing: neither the receiver's path nor the selection.
  if (volumes().volumeWithVolumeId(volumeId, &volume) != 0) return false;
  if (auto m = model()) {
    // A volume without a path, or with one that is not a string, is still selected, but the
    // receiver keeps its former path.
    auto path = volume.find(kRecordPathKey);
    if (path != volume.end() && path->second.asString()) m->setRecordPath(*path->second.asString());
  }
  volumes().selectVolumeWithVolumeId(volumeId);
  return true;
}

void Control::setRecordPathList() {
  std::vector<std::string> paths = volumes().recVolumePathList();
  if (auto m = model()) m->setRecordPathList(paths);
}

void Control::updateCurrentRecordingInfo(const std::optional<Dictionary>& info) {
  std::lock_guard lock(stateMutex_);
  currentRecordingInfo_ = info;
}

std::optional<Dictionary> Control::currentRecordingInfo() const {
  std::lock_guard lock(stateMutex_);
  return currentRecordingInfo_;
}

// Ends a recording in one of two ways. While live television is shown the one-button recorder
// stops it; while a recording is played the device is told directly and the library is refreshed
// here. False means that nothing was recording or that the recorder refused.
bool Control::stopRecord(bool stopTimer) {
  TQLog("Control: stopRecord was called, isStopTimer = %d", stopTimer ? 1 : 0);
  if (!isRecordingAny()) {
    TQLog("[self isRecording] == NO");
    return false;
  }
  // A stop by hand passes true, so the timer cannot end a later recording. The timer itself passes
  // false, since it has already fired.
  if (stopTimer) stopTimerForStopRecord();
  PlayingSourceFunction playingSource;
  {
    std::lock_guard lock(stateMutex_);
    // The function is copied under the lock and called outside it, because it runs the player
    // view's code, which may call back into the facade.
    playingSource = env_.playingSource;
  }
  const PlaybackSourcePtr playing = playingSource ? playingSource() : nullptr;
  // A recording is played when the player view says so, or when the player bridge holds a
  // recordings' receiver (the live item's recorder went with the live receiver).
  const auto bridge = hollisPlayer();
  const int64_t source = bridge ? bridge->sourceType() : 0;
  // The recorder's way is taken when neither sign of playback is there: the view plays no
  // recording and the bridge's source is neither 3 nor 4. With source 3 the direct way is taken
  // even if the view reports nothing playing.
  if ((!playing || !playing->isRec()) && source != 3 && source != 4) {
    const KVCError r = direct_->stopRecording(0);
    // The recorder's answer kKVCErrorRecording is counted as a successful stop along with 0.
    return r == 0 || r == kKVCErrorRecording;
  }
  // A recording is played: stop the device's recording directly.
  FileContentPtr content;
  // The content is looked up before the stop, because the information that names its program index
  // is cleared right after it.
  if (auto info = currentRecordingInfo()) {
    auto index = info->find(kProgramIndexKey);
    auto library = fileContentLibrary();
    if (index != info->end() && index->second.asInteger() && library)
      content = library->fileContentWithProgramIndex(*index->second.asInteger());
  }
  if (auto m = model()) m->stopRecordDirectly();
  updateCurrentRecordingInfo(std::nullopt);
  // No recorder of the recordings' receiver tells of this stop: the library is read again (its
  // changed contents announced, the stopped recording with its final length) and the list's
  // update told as a recorder's stop tells it, so the player of recordings refreshes the one it
  // chases.
  if (auto library = fileContentLibrary()) {
    // The library is asked for again after the stop, since the bridge may have changed its
    // interfaces in between.
    library->reloadFileContents(false);
    post(MediaContentListUpdatedNotification, {{kMediaRecordingKey, false}});
  } else if (content) {
    // The content can be set only if the first look found a library, so this covers a library that
    // went away during the stop: the one recording is then announced from the copy held here.
    post(FileContentUpdatedNotification, {{kContentArrayKey, Array{fileContentValue(content)}}});
  }
  return true;
}

void Control::setTimerForStopRecord(double stopDate) {
  std::weak_ptr<Control> weak = weak_from_this();
  // Arming and cancelling both run on the model queue, so a set followed by a cancel takes effect
  // in that order.
  queue().post([weak, stopDate] {
    auto self = weak.lock();
    if (!self) return;
    // stopDate is in seconds on the clock of modelNow(). A date 90.5 s ahead gives an interval of
    // 90.5, which becomes 90,500,000,000 ns below. A date equal to now gives 0 and fires at the
    // queue's next chance.
    const double interval = stopDate - modelNow();
    auto& q = self->queue();
    const std::string tag = self->tagOf(kStopRecordTag);
    if (interval < 0) {
      TQLog("Control: the stop date has passed; no timer");
      return;
    }
    // A timer armed before would stop the later recording at the earlier date.
    q.cancel(tag);
    {
      std::lock_guard lock(self->stateMutex_);
      // The flag is set before the task is posted, so it cannot be raised after the task has run
      // and cleared it.
      self->stopTimerArmed_ = true;
    }
    q.postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(interval)),
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          {
            std::lock_guard lock(self->stateMutex_);
            // Cleared before the stop, so a cancel that comes later finds no timer and leaves the
            // queue alone.
            self->stopTimerArmed_ = false;
          }
          self->stopRecordForTimer();
        },
        tag);
  });
}

void Control::stopTimerForStopRecord() {
  std::weak_ptr<Control> weak = weak_from_this();
  queue().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    bool armed = false;
    {
      std::lock_guard lock(self->stateMutex_);
      // Reads and clears the flag in one step under the lock, so two cancels in a row act once and
      // the second just logs.
      armed = std::exchange(self->stopTimerArmed_, false);
    }
    if (!armed) {
      TQLog("_stopRecordTimer == nil");
      return;
    }
    self->queue().cancel(self->tagOf(kStopRecordTag));
  });
}

void Control::setPlayingSource(PlayingSourceFunction playingSource) {
  std::lock_guard lock(stateMutex_);
  // The same lock guards the copy in stopRecord(), so the function can be replaced while a
  // recording is being stopped.
  env_.playingSource = std::move(playingSource);
}

void Control::stopRecordForTimer() {
  if (!stopRecord(false)) TQLog("fail to stopRecord");
}

std::optional<std::string> Control::modelNameCache() const {
  std::lock_guard lock(stateMutex_);
  return modelNameCache_;
}

void Control::setModelNameCache(std::optional<std::string> name) {
  std::lock_guard lock(stateMutex_);
  modelNameCache_ = std::move(name);
}

// ---- RecordingHost

std::shared_ptr<FileContentLibrary> Control::fileContentLibrary() {
  auto bridge = hollisPlayer();
  // Null when there is no bridge or its library is of another type; stopRecord() tests for this
  // before it uses the library.
  return bridge ? std::dynamic_pointer_cast<FileContentLibrary>(bridge->fileContentLibrary())
                : nullptr;
}

std::shared_ptr<RecorderController> Control::recorderController() {
  auto bridge = hollisPlayer();
  return bridge ? std::dynamic_pointer_cast<RecorderController>(bridge->recorderController())
                : nullptr;
}

int64_t Control::sourceType() {
  auto bridge = hollisPlayer();
  return bridge ? bridge->sourceType() : 0;
}

// Asks the bridge first, then the receiver, and gives the root directory when neither is there, so
// the result is not empty just because nothing has started.
std::string Control::recordPath() {
  auto bridge = hollisPlayer();
  if (bridge) return bridge->recordPath();
  auto m = model();
  return m ? m->recordPath() : std::string("/");
}

std::optional<uint32_t> Control::currentScreenErrorMainCode() {
  auto error = screenError_->currentError();
  return error ? std::optional<uint32_t>(error->mainCode()) : std::nullopt;
}

ChannelPtr Control::currentChannel() { return channels_.currentChannel(); }

// ---- legacy recorded items

MediaContentList& Control::mediaContents() const {
  // The environment's list, when given, takes the place of the process's shared one for edits made
  // through this facade.
  return env_.mediaContents ? *env_.mediaContents : MediaContentList::sharedInstance();
}

void Control::editMediaContent(const MediaContentPtr& item, const Dictionary& edits) {
  if (!mediaContents().applyEdits(item, edits)) TQLog("Control: no legacy item to edit");
}

}  // namespace zeph::app

// Stands outside the namespace for callers that know just the voltage. It makes the shared facade
// if there is none yet, and if that fails it judges with an empty model name: 3820 mV then gives
// level 2.
int32_t convertMiliVoltToBatteryLevel(int32_t milliVolt) {
  auto control = zeph::app::Control::sharedInstance();
  return control ? control->batteryLevelOf(milliVolt)
                 : zeph::app::batteryLevelOfMilliVolt(milliVolt, std::string());
}
