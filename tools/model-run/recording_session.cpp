/*
 * Gives one front for starting state, stop timers, programme names and player access around a
 * recording, and builds the recorder and file library each time a receiver is attached. The facade
 * holds the model weakly and reaches the recorder and library through it: model, then its player,
 * then the bridge. The bridge in turn reaches the receiver through the model on each call. Both
 * classes guard their fields with a mutex that is held just long enough to copy or swap them. The
 * model has to be set first; until then, queries give neutral values such as null, 0 or "/".
 */
#include "recording_session.h"

#include <chrono>
#include <cstring>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/EPG/EPGItemInitializer.h"
#include "app/common/Utilities/ModelNow.h"
#include "platform/foundation/executor.h"

namespace zeph::modelrun {

using app::ChannelPtr;
using foundation::Dictionary;

namespace {

// The tag is one constant, not one per facade, so a cancel by any facade drops whatever stop timer
// is pending under it.
constexpr char kStopTimerTag[] = "RecordingFacade.stopRecordTimer";

}  // namespace

// ---- the facade

std::shared_ptr<RecordingFacade> RecordingFacade::create(foundation::NotificationCenter* center) {
  // The controller is handed the facade's shared pointer, which doesn't exist until construction
  // has finished, so direct_ is filled in here and not in the constructor.
  std::shared_ptr<RecordingFacade> facade(new RecordingFacade(center));
  facade->direct_ = app::DirectRecordController::create({facade, center});
  return facade;
}

RecordingFacade::RecordingFacade(foundation::NotificationCenter* center) : center_(center) {}

RecordingFacade::~RecordingFacade() { foundation::mainExecutor().cancel(kStopTimerTag); }

void RecordingFacade::setModel(const std::shared_ptr<app::ControlModel>& model) {
  std::lock_guard lock(mutex_);
  model_ = model;
}

std::shared_ptr<app::ControlModel> RecordingFacade::model() const {
  std::lock_guard lock(mutex_);
  return model_.lock();
}

std::shared_ptr<RecordingPlayerBridge> RecordingFacade::bridge() const {
  auto m = model();
  // The cast gives null when the model's player is of another type, so callers see the same result
  // as for no model.
  return m ? std::dynamic_pointer_cast<RecordingPlayerBridge>(m->hollisPlayer()) : nullptr;
}

app::PlayerBridgeFactory RecordingFacade::bridgeFactory() {
  std::weak_ptr<RecordingFacade> weak = weak_from_this();
  // Copied to a local so that the lambda doesn't capture this; the factory may outlive the facade,
  // and the weak pointer doesn't keep it alive.
  auto* center = center_;
  return [weak, center](const std::shared_ptr<app::ControlModel>& model) {
    return std::make_shared<RecordingPlayerBridge>(model, weak, center);
  };
}

bool RecordingFacade::stopRecord(bool stopTimer) {
  // With nothing recording, the call returns false and leaves a pending stop timer in place.
  if (!isRecording()) return false;
  if (stopTimer) stopTimerForStopRecord();
  // Live TV is shown: the one-button controller stops.
  const app::KVCError r = direct_->stopRecording(0);
  // kKVCErrorRecording counts as success here, along with 0.
  return r == 0 || r == app::kKVCErrorRecording;
}

std::optional<Dictionary> RecordingFacade::currentRecordingInfo() const {
  std::lock_guard lock(mutex_);
  return currentRecordingInfo_;
}

bool RecordingFacade::isRecording() {
  auto m = model();
  // Either source is enough: the model is asked first, and the bridge's recorder when the model
  // says no or is gone.
  if (m && m->isRecording()) return true;
  auto recorder = recorderController();
  return recorder && recorder->isRecording();
}

std::shared_ptr<app::FileContentLibrary> RecordingFacade::fileContentLibrary() {
  auto b = bridge();
  return b ? b->library() : nullptr;
}

std::shared_ptr<app::RecorderController> RecordingFacade::recorderController() {
  auto b = bridge();
  return b ? b->recorder() : nullptr;
}

int64_t RecordingFacade::sourceType() {
  auto b = bridge();
  return b ? b->sourceType() : 0;
}

std::string RecordingFacade::recordPath() {
  auto b = bridge();
  return b ? b->recordPath() : std::string("/");
}

uint16_t RecordingFacade::updatedFSServiceId() {
  auto m = model();
  return m ? m->updatedFSServiceId() : 0;
}

uint16_t RecordingFacade::updatedOSServiceId() {
  auto m = model();
  return m ? m->updatedOSServiceId() : 0;
}

uint16_t RecordingFacade::updatedMCServiceId() {
  auto m = model();
  return m ? m->updatedMCServiceId() : 0;
}

void RecordingFacade::setTimerForStopRecord(double stopDate) {
  const double interval = stopDate - app::modelNow();
  // A past date is ignored before the cancel below, so an earlier timer keeps running. With
  // stopDate 1000 and a current time of 940 the stop is posted 60 seconds ahead; an interval of 0
  // is posted at once.
  if (interval < 0) return;
  std::weak_ptr<RecordingFacade> weak = weak_from_this();
  foundation::mainExecutor().cancel(kStopTimerTag);
  foundation::mainExecutor().postAfter(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(interval)),
      [weak] {
        if (auto self = weak.lock()) {
          {
            // The lock ends before stopRecord, which takes mutex_ again through isRecording and
            // model().
            std::lock_guard lock(self->mutex_);
            self->timerArmed_ = false;
          }
          // Passes false because the timer has already fired and there is nothing to cancel.
          self->stopRecord(false);
        }
      },
      kStopTimerTag);
  std::lock_guard lock(mutex_);
  timerArmed_ = true;
}

void RecordingFacade::stopTimerForStopRecord() {
  foundation::mainExecutor().cancel(kStopTimerTag);
  std::lock_guard lock(mutex_);
  timerArmed_ = false;
}

void RecordingFacade::updateCurrentRecordingInfo(const std::optional<Dictionary>& info) {
  std::lock_guard lock(mutex_);
  // An empty optional clears the stored info.
  currentRecordingInfo_ = info;
}

std::optional<std::string> RecordingFacade::eventName() {
  auto m = model();
  // Failures give an empty string, not nullopt, and so does a programme without a name.
  if (!m) return std::string();
  auto program = std::make_unique<IReceiverParam::Program>();
  int16_t next = 0;
  const bool oneseg = false;
  if (m->getNowWatchingProgramInfo(program.get(), &next, &oneseg) != 0) return std::string();
  const auto item = app::epgItemWithReseiverParamProgram(*program, nullptr);
  return item ? item->eventName().value_or("") : std::string();
}

std::optional<app::EPGItemList> RecordingFacade::EPGItemsByEITPFAfterForChannel(
    const ChannelPtr& channel) {
  auto m = model();
  // Nullopt means the query could not be made or failed; an empty list means it succeeded but gave
  // no usable items.
  if (!m || !channel) return std::nullopt;
  std::unique_ptr<CReceiverProgram> programs;
  const bool oneseg = channel->isOneseg();
  if (m->getProgramInfo(&programs, &oneseg) != 0 || !programs) return std::nullopt;
  app::EPGItemList items;
  // The reported count is capped at the array's size, so a larger value can't make the loop read
  // past the end.
  const uint32_t count = std::min<uint32_t>(programs->count, std::size(programs->programs));
  for (uint32_t i = 0; i < count; ++i)
    if (auto item = app::epgItemWithReseiverParamProgram(programs->programs[i], channel))
      items.push_back(item);
  return items;
}

ChannelPtr RecordingFacade::currentChannel() {
  return app::ChannelList::sharedInstance().currentChannel();
}

// ---- the player bridge

RecordingPlayerBridge::RecordingPlayerBridge(std::weak_ptr<app::ControlModel> model,
                                             std::weak_ptr<RecordingFacade> facade,
                                             foundation::NotificationCenter* center)
    : model_(std::move(model)), facade_(std::move(facade)), center_(center) {}

RecordingPlayerBridge::~RecordingPlayerBridge() { term(); }

void RecordingPlayerBridge::term() {
  std::shared_ptr<app::FileContentLibrary> library;
  std::shared_ptr<app::RecorderController> recorder;
  {
    std::lock_guard lock(mutex_);
    // Moving the pointers out leaves the members null, so a second call does nothing. The teardown
    // then runs without the lock, and may call recorder() or library() freely.
    library = std::move(library_);
    recorder = std::move(recorder_);
  }
  // The interfaces in the order they were made: the recorder, then the library.
  if (recorder) recorder->tearDown();
  if (library) library->tearDown();
}

app::ReceiverAccess RecordingPlayerBridge::access() const {
  // The model is looked up on each call, so an accessor kept by the recorder or library stays
  // usable after the model is gone and then returns the caller's noReceiver value.
  std::weak_ptr<app::ControlModel> weak = model_;
  return [weak](const std::function<uint32_t(IReceiverControl&)>& call, uint32_t noReceiver) {
    auto model = weak.lock();
    return model ? model->withReceiver(call, noReceiver) : noReceiver;
  };
}

void RecordingPlayerBridge::setRecordPath(const std::string& path) {
  {
    // Scoped so that the mutex is free again when pushRecordRoots locks it.
    std::lock_guard lock(mutex_);
    recordPath_ = path;
  }
  pushRecordRoots();
}

void RecordingPlayerBridge::setRecordPathList(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(mutex_);
    recordPathList_ = paths;
  }
  pushRecordRoots();
}

std::string RecordingPlayerBridge::recordPath() const {
  std::lock_guard lock(mutex_);
  return recordPath_;
}

void RecordingPlayerBridge::pushRecordRoots() {
  std::string path;
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    // Working on copies keeps the lock out of the receiver call, and the c_str() pointers below
    // stay valid throughout it even if another thread sets a new path.
    path = recordPath_;
    paths = recordPathList_;
  }
  access()(
      [&](IReceiverControl& receiver) -> uint32_t {
        CReceiverRootPathList list;
        list.paths = paths;
        receiver.set(&list);
        // The one-segment root, then the full-segment root (the recorder's init record holds
        // the path and a reserved word).
        CReceiverSdRoot oneseg;
        oneseg.cardRoot = path.c_str();
        receiver.set(&oneseg);
        CReceiverSdRoot fullseg;
        const struct {
          const char* path;
          uint64_t reserved;
        } init{path.c_str(), 0};
        // The record is copied as raw bytes, so a build where pointer size or padding changes its
        // size stops here.
        static_assert(sizeof init == sizeof fullseg.fsInit.bytes);
        std::memcpy(fullseg.fsInit.bytes, &init, sizeof init);
        receiver.set(&fullseg);
        return 0;
      },
      0);
}

void RecordingPlayerBridge::setReceiverControl(IReceiverControl* receiver) {
  // The old recorder and library are torn down first, even for a null receiver, which makes null
  // the way to detach. The pointer is just tested; the calls themselves go through access().
  term();
  if (!receiver) return;
  pushRecordRoots();
  auto facade = facade_.lock();
  auto recorder = app::RecorderController::initWithReceiverControl(access(), {facade, center_});
  std::weak_ptr<RecordingPlayerBridge> weak = weak_from_this();
  auto library = app::FileContentLibrary::initWithReceiverControl(
      access(),
      [weak]() -> std::shared_ptr<app::RecordingSource> {
        // The recorder is fetched when asked for, so the library doesn't hold on to one that
        // term() has dropped; it gets null instead.
        auto self = weak.lock();
        return self ? self->recorder() : nullptr;
      },
      center_);
  {
    std::lock_guard lock(mutex_);
    recorder_ = recorder;
    library_ = library;
  }
  // Runs after both members are stored and the lock is released, so a request for the recording
  // source during setup finds the new recorder.
  if (library) library->setUp();
}

void RecordingPlayerBridge::handleHollisNote(const IHollisNote* note) {
  // The local shared pointer keeps the recorder alive during the call even if term() runs
  // meanwhile; without a recorder the note is dropped.
  if (auto recorder = this->recorder()) recorder->handleHollisNote(note);
}

std::shared_ptr<app::RecorderController> RecordingPlayerBridge::recorder() const {
  std::lock_guard lock(mutex_);
  return recorder_;
}

std::shared_ptr<app::FileContentLibrary> RecordingPlayerBridge::library() const {
  std::lock_guard lock(mutex_);
  return library_;
}

}  // namespace zeph::modelrun
