// The bridge's life, its envelope and dispatcher, and the requests it answers itself.
#include "HalmController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "HalmRequest.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/Alert/Alert.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"
#include "platform/sync/clock.h"

#ifndef ZEPH_APP_VERSION
// Used when the build doesn't define the version; a version given in the Environment takes
// precedence over it in the constructor.
#define ZEPH_APP_VERSION ""
#endif
#ifndef ZEPH_VENDOR_NAME
#define ZEPH_VENDOR_NAME ""
#endif

namespace zeph::bridge {

namespace keys = app::keys;

// The state shared by a thread waiting in runAndWait and the block it posted. It goes from kQueued
// to kRunning to kDone, or from kQueued to kAbandoned when shutdown() comes first. Both sides
// change state under the mutex, so exactly one of "run" and "abandon" wins.
struct HalmController::MainWait {
  enum class State { kQueued, kRunning, kDone, kAbandoned };
  std::mutex mutex;
  std::condition_variable cv;
  State state = State::kQueued;
};

namespace {

using Outcome = HalmController::Outcome;

Outcome success(Json data) { return {std::move(data), true, {}}; }
Outcome failure(Json data) { return {std::move(data), false, {}}; }
// The request's own "Data" (no reply when it has none).
template <class R>
Outcome echo(const R& r, bool ok = true) {
  return {r.echo(), ok, {}};
}
// The reply to a request whose data failed to read: a failure carrying the reader's errorInfo.
template <class R>
Outcome malformed(const R& r) {
  return failure(Json{{"errorInfo", r.reader.errorInfo()}});
}

// A name from a page, quoted and escaped for a log line.
std::string quoted(const std::string& name) {
  // Dumping the name as a JSON string escapes line breaks and control characters, so a name can't
  // spread over several log lines, and invalid UTF-8 is replaced instead of throwing.
  return Json(name).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

// Construction takes two steps because weak_from_this() and shared_from_this() work only once a
// shared_ptr owns the object. Whatever posts blocks or registers observers therefore belongs in
// init(), not in the constructor.
std::shared_ptr<HalmController> HalmController::create(Environment environment) {
  // Has to be worked out before environment is moved from. Forms given by the caller win; the
  // guide's forms are set up only when there is a guide and no other forms.
  const bool guideForms = !environment.forms && environment.guide;
  auto bridge = std::make_shared<HalmController>(Private{}, std::move(environment));
  // The forms are in place before init() registers the observers, so a notification handled at
  // once already finds them.
  if (guideForms) bridge->setForms(std::make_shared<HalmGuideForms>(bridge));
  bridge->init();
  return bridge;
}

// Moves the parts out of the environment and fills in the absent ones: the default notification
// center, the build's version and vendor name, a NoBridgeUi and plain forms. As ui_ and forms_ are
// thus not null, their users don't test them.
HalmController::HalmController(Private, Environment environment)
    : model_(std::move(environment.model)),
      guide_(std::move(environment.guide)),
      center_(environment.center ? *environment.center
                                 : foundation::NotificationCenter::defaultCenter()),
      applicationVersion_(environment.applicationVersion.value_or(ZEPH_APP_VERSION)),
      vendorName_(environment.vendorName.value_or(ZEPH_VENDOR_NAME)),
      tag_([this] {
        // The object's address makes the tag differ between living bridges, so that shutdown()
        // cancels this bridge's delayed jobs and not another's.
        char tag[48];
        std::snprintf(tag, sizeof tag, "HalmController.%p", static_cast<void*>(this));
        return std::string(tag);
      }()),
      ui_(environment.ui ? std::move(environment.ui) : std::make_shared<NoBridgeUi>()),
      forms_(environment.forms ? std::move(environment.forms) : std::make_shared<HalmForms>()),
      sessionBus_(std::move(environment.sessionBus)),
      discWriterApp_(environment.discWriterApp.empty()
                         ? foundation::Bundle::main().resource("Zeph Disk Writer.app")
                         : std::move(environment.discWriterApp)) {}

// Covers a bridge released without an explicit shutdown(); after an earlier one the call returns
// at once.
HalmController::~HalmController() { shutdown(); }

// Connects the bridge to the application. Several notifications share a handler: the two recorder
// ones and the media list end in recordingListNotified, and the three file content ones in
// contentsNotified, which tell them apart by name where needed. create() calls this once; a second
// call would register every handler twice.
void HalmController::init() {
  observe(app::kWillSelectChannelNotification, &HalmController::willSelectChannelNotified);
  observe(WillSelectMediaContentNotification, &HalmController::willSelectMediaContentNotified);
  observe(app::kFirstFrameDisplayedNotification, &HalmController::notificationToHideInsertNotified);
  observe(app::kParentalLockNotification, &HalmController::notificationToHideInsertNotified);
  observe(app::kDidSelectChannelNotification, &HalmController::didSelectChannelNotified);
  observe(DidSelectMediaContentNotification, &HalmController::didSelectMediaContentNotified);
  observe(app::kProgramUpdateWithServiceIdNotification,
          &HalmController::programUpdateWithServiceId);
  observe(app::kEpgNotification, &HalmController::epgNotified);
  observe(app::ScreenErrorUpdatedNotification, &HalmController::screenErrorUpdated);
  observe(ChangeFullScreenNotification, &HalmController::changeFullScreenNotified);
  observe(DidAutoSegmentChangeNotification, &HalmController::notifyDidSegmentChange);
  observe(app::DirectRecordStarted, &HalmController::recordingListNotified);
  observe(app::DirectRecordStopped, &HalmController::recordingListNotified);
  observe(app::MediaContentListUpdatedNotification, &HalmController::recordingListNotified);
  observe(app::FileContentAddedNotification, &HalmController::contentsNotified);
  observe(app::FileContentUpdatedNotification, &HalmController::contentsNotified);
  observe(app::FileContentDeletedNotification, &HalmController::contentsNotified);
  observe(app::RecVolumeUpdateNotification, &HalmController::partitionsNotified);
  float volume = 1;
  bool muted = false;
  // The model's audio state is read on the main thread; if the block doesn't run, the values 1 and
  // false are what gets logged.
  onMain([&] {
    volume = model_->audioVolume();
    muted = model_->audioMuted();
  });
  TQLog("[re] audio.volume = %f, audio.isMuted:%d", static_cast<double>(volume), muted ? 1 : 0);
  refreshUiStateLater();
  createPresetChannelTable();
}

// Registers one member function for one notification and keeps the token, whose lifetime is that
// of the registration. shutdown() drops the tokens, which ends the calls.
void HalmController::observe(const char* name,
                             void (HalmController::*handler)(const foundation::Notification&)) {
  // The token's removal waits for a call in flight, so `this` outlives every call.
  auto token = center_.addObserver(
      name, [this, handler](const foundation::Notification& n) { (this->*handler)(n); });
  // Taken after addObserver has returned, so the lock isn't held while calling into the center.
  std::lock_guard lock(tokensMutex_);
  tokens_.push_back(std::move(token));
}

// partsMutex_ guards the replaceable parts: the broadcast function, the UI and the forms. Readers
// copy the part under the lock and use the copy outside it.
void HalmController::setBroadcast(Broadcast broadcast) {
  std::lock_guard lock(partsMutex_);
  broadcast_ = std::move(broadcast);
}

// Replaces the UI while the bridge runs. A null UI becomes a NoBridgeUi, which spares callers of
// ui() a null test. The two locks are taken one after the other, not nested.
void HalmController::setUi(std::shared_ptr<BridgeUi> ui) {
  {
    std::lock_guard lock(partsMutex_);
    ui_ = ui ? std::move(ui) : std::make_shared<NoBridgeUi>();
  }
  {
    // The cached state described the previous UI. Clearing it sets known back to false, so that
    // reqCurrentState asks the new UI if it comes before the posted refresh.
    std::lock_guard lock(uiStateMutex_);
    uiState_ = {};
  }
  refreshUiStateLater();
}

void HalmController::setForms(std::shared_ptr<HalmForms> forms) {
  std::lock_guard lock(partsMutex_);
  forms_ = forms ? std::move(forms) : std::make_shared<HalmForms>();
}

// Returns a shared copy, so a UI replaced by setUi() meanwhile stays alive until the caller is
// done with it.
std::shared_ptr<BridgeUi> HalmController::ui() const {
  std::lock_guard lock(partsMutex_);
  return ui_;
}

std::shared_ptr<HalmForms> HalmController::forms() const {
  std::lock_guard lock(partsMutex_);
  return forms_;
}

// Ends the bridge's activity in an order that avoids deadlocks: first the flag, then the pending
// jobs, then the threads waiting in runAndWait() or pause(), and last the observers. Removing an
// observer waits for its running handler, and that handler may itself be one of the waiting
// threads, so they have to be released before the tokens go.
void HalmController::shutdown() {
  {
    // The exclusive lock waits for events being sent under the shared lock in sendEvent(). Once it
    // is released, later senders see the flag, so no broadcast starts after this point.
    std::unique_lock gate(gate_);
    // The exchange lets one caller through; a repeated or simultaneous call returns without doing
    // the work again.
    if (shutdown_.exchange(true)) return;
  }
  // Drops the delayed blocks that later() queued under tag_.
  foundation::globalQueue().cancel(tag_);
  foundation::mainExecutor().cancel(tag_);
  {
    // The writer's waiting list is dropped; its observer goes outside the lock, which a call in
    // flight may wait for.
    foundation::ObserverToken observer;
    {
      // The observer is moved out under the lock and destroyed at the end of the enclosing scope,
      // after the lock is released.
      std::lock_guard lock(writerMutex_);
      contentsForDidLaunchDiscBurnApp_.reset();
      observer = std::move(mainWindowObserver_);
    }
  }
  {
    // runAndWait() tests shutdown_ under this same mutex before it registers. A wait is thus
    // either in the set now and handled here, or it sees the flag and isn't queued.
    std::lock_guard lock(waitsMutex_);
    for (const auto& wait : waits_) {
      std::lock_guard w(wait->mutex);
      // A block already running is left alone, because it uses variables on its waiter's stack;
      // that waiter returns when the block is done.
      if (wait->state == MainWait::State::kQueued) {
        wait->state = MainWait::State::kAbandoned;
        wait->cv.notify_all();
      }
    }
  }
  {
    // Holding the mutex while notifying keeps the wake-up from falling between the flag test and
    // the wait in pause(), where it would be lost and the full delay slept.
    std::lock_guard lock(pauseMutex_);
    pauseCv_.notify_all();
  }
  {
    std::lock_guard lock(aribMutex_);
    aribEvents_.clear();
  }
  std::vector<foundation::ObserverToken> tokens;
  {
    std::lock_guard lock(tokensMutex_);
    // The tokens are swapped out so that their removal, which may wait for a handler, happens
    // without tokensMutex_ held.
    tokens.swap(tokens_);
  }
  tokens.clear();
}

// Runs a block on the main thread, waits for it and then refreshes the cached UI state there, so
// what the block did to the windows is visible in uiState(). An empty block is therefore a way to
// force a refresh. Returns false if the block didn't run.
bool HalmController::onMain(const std::function<void()>& block) {
  return runAndWait(foundation::mainExecutor(), [&] {
    block();
    refreshUiState();
  });
}

// Meant for the main thread, which both of its callers provide. The window is asked before
// uiStateMutex_ is taken, so that readers of the cache don't wait for the UI.
void HalmController::refreshUiState() {
  auto windows = ui();
  UiState state;
  state.known = true;
  state.fullScreen = windows->isFullScreen();
  std::lock_guard lock(uiStateMutex_);
  uiState_ = state;
}

void HalmController::refreshUiStateLater() {
  postToMain([](HalmController& self) { self.refreshUiState(); });
}

// Returns a copy that may be read from other threads without a hop to the main thread; known is
// false until a refresh has taken place.
HalmController::UiState HalmController::uiState() const {
  std::lock_guard lock(uiStateMutex_);
  return uiState_;
}

// Runs a block where the model wants it: on the model's queue, or through onMain when there is no
// queue. Results are passed out through captured variables, so callers start these at a value that
// is right for a block that never ran.
bool HalmController::onModel(const std::function<void()>& block) {
  foundation::Executor* queue = model_->queue();
  // On the main thread the block runs in place. Waiting there for the model's queue would stall
  // the main thread, and would lock up if the queue's current block were itself waiting for it.
  if (!queue || foundation::mainExecutor().isCurrent()) return onMain(block);
  return runAndWait(*queue, block);
}

// Runs the block on the given executor, which despite the parameter's name may also be the model's
// queue, and returns true once it has run. False means a shutdown came before it began.
bool HalmController::runAndWait(foundation::Executor& main, const std::function<void()>& block) {
  // Posting to the current executor and waiting would block the thread that has to run the job, so
  // the block is called directly.
  if (main.isCurrent()) {
    if (shutdown_) return false;
    block();
    return true;
  }
  // Shared with the posted job, which can come up after an abandoned waiter has returned and its
  // stack is gone.
  auto wait = std::make_shared<MainWait>();
  {
    std::lock_guard lock(waitsMutex_);
    if (shutdown_) return false;
    // Registered before the post, so that shutdown() can release this waiter as soon as it starts
    // waiting.
    waits_.insert(wait);
  }
  // The block is referred to, not copied: the waiter returns only once it has run or it was
  // abandoned before it began.
  main.post([wait, &block] {
    {
      std::lock_guard w(wait->mutex);
      // An abandoned job leaves here without touching block, whose reference is dangling by then.
      if (wait->state != MainWait::State::kQueued) return;
      wait->state = MainWait::State::kRunning;
    }
    // Called without the mutex held, so shutdown() can look at the state in the meantime without
    // waiting for the block.
    block();
    {
      std::lock_guard w(wait->mutex);
      wait->state = MainWait::State::kDone;
    }
    wait->cv.notify_all();
  });
  bool ran = false;
  {
    std::unique_lock w(wait->mutex);
    // The predicate covers spurious wake-ups and also a job that finished before the wait began.
    // kRunning is not enough to leave, since the block may still be using the caller's variables.
    wait->cv.wait(w, [&] {
      return wait->state == MainWait::State::kDone || wait->state == MainWait::State::kAbandoned;
    });
    ran = wait->state == MainWait::State::kDone;
  }
  std::lock_guard lock(waitsMutex_);
  waits_.erase(wait);
  return ran;
}

// Posts a block to the main thread without waiting. The job holds the bridge weakly, so a pending
// job doesn't keep it alive, and the block is skipped if the bridge has gone or been shut down by
// then. Blocks should use the reference they are given, not a captured this.
void HalmController::postToMain(std::function<void(HalmController&)> block) {
  if (shutdown_) return;
  std::weak_ptr<HalmController> weak = weak_from_this();
  foundation::mainExecutor().post([weak, block = std::move(block)] {
    auto self = weak.lock();
    // The flag is tested again here because a shutdown may have come between posting and running.
    if (self && !self->shutdown_) block(*self);
  });
}

// Like postToMain, but runs the block on the global queue after a delay. The block is therefore
// not on the main thread and has to use onMain or onModel for what belongs there.
void HalmController::later(std::chrono::milliseconds delay,
                           std::function<void(HalmController&)> block) {
  if (shutdown_) return;
  std::weak_ptr<HalmController> weak = weak_from_this();
  foundation::globalQueue().postAfter(
      delay,
      [weak, block = std::move(block)] {
        auto self = weak.lock();
        if (self && !self->shutdown_) block(*self);
      },
      tag_);
}

// Sleeps on the calling thread but can be cut short by shutdown(). Returns true when the delay has
// passed and false on a shutdown, which tells the caller to stop. The loop resumes the wait after
// an early wake-up, against a fixed deadline, so the delay isn't restarted.
bool HalmController::pause(std::chrono::milliseconds delay) {
  sync::Clock& clock = sync::Clock::current();
  const sync::TimePoint deadline = clock.now() + delay;
  std::unique_lock lock(pauseMutex_);
  while (!shutdown_ && clock.now() < deadline) clock.waitUntil(pauseCv_, lock, deadline);
  return !shutdown_;
}

// Sends an unrequested message to the pages. It has the same envelope as a reply, with "0" in
// place of a session id and the success flag set. Returns false when the text can't be built,
// after a shutdown, or when no broadcast is set.
bool HalmController::sendEvent(const char* name, const Json& data) {
  std::optional<std::string> text = makeSendJsonData(name, Json("0"), data, true);
  if (!text) {
    TQLog("Error creating JSON Data = %s", name);
    return false;
  }
  Broadcast broadcast;
  {
    // The function is copied so that partsMutex_ isn't held during the broadcast, which would
    // block setUi() and the others.
    std::lock_guard lock(partsMutex_);
    broadcast = broadcast_;
  }
  // Shared, so several events can be sent at once, while shutdown() waits for them. The broadcast
  // function must not call shutdown() on this thread, as that would wait for a lock this thread
  // holds.
  std::shared_lock gate(gate_);
  if (shutdown_ || !broadcast) return false;
  return broadcast(*text);
}

// Names the bridge as the sender. shared_from_this() throws without a shared owner, so this can't
// be used from the constructor or the destructor.
void HalmController::postNotification(const char* name, foundation::Dictionary userInfo) {
  center_.post(name, foundation::Value::fromObject(shared_from_this()), std::move(userInfo));
}

// The alert is shown from the main thread and the caller goes on without waiting, so a request can
// still be answered while the alert is up.
void HalmController::postErrorAlert(std::string titleKey, std::optional<std::string> infoKey) {
  postToMain([titleKey = std::move(titleKey), infoKey = std::move(infoKey)](HalmController&) {
    ErrorAlert(titleKey, infoKey);
  });
}

// ---- the request table

const std::vector<HalmController::TableRow>& HalmController::table() {
  using H = HalmController;
  // Each row holds the request's name, the reply's name and the handler; a null reply name means
  // that the handler runs but nothing is sent back. The table is built once and searched from the
  // top, so with a repeated name the first row would win.
  static const std::vector<TableRow> rows = {
      {"rptLog", nullptr, &H::rptLog},
      {"reqInitialize", "resInitialize", &H::reqInitialize},
      {"reqServiceList", "resServiceList", &H::reqServiceList},
      {"reqServiceListWithPreviewPoint", "resServiceListWithPreviewPoint",
       &H::reqServiceListWithPreviewPoint},
      {"reqCurrentProgramList", "resCurrentProgramList", &H::reqCurrentProgramList},
      {"reqSelectChannel", "resSelectChannel", &H::reqSelectChannel},
      {"reqSelectLastChannel", "resSelectLastChannel", &H::reqSelectLastChannel},
      {"reqUpDownSelectChannel", "resUpDownSelectChannel", &H::reqUpDownSelectChannel},
      {"reqGetAntennaLevel", "resGetAntennaLevel", &H::reqGetAntennaLevel},
      {"reqCurrentState", "resCurrentState", &H::reqCurrentState},
      {"reqGetContentList", "resGetContentList", &H::reqGetContentList},
      {"reqContentInfo", "resContentInfo", &H::reqContentInfo},
      {"reqThumbnail", "resThumbnail", &H::reqThumbnail},
      {"reqRemoveContents", "resRemoveContents", &H::reqRemoveContents},
      {"reqContentsProtect", "resContentsProtect", &H::reqContentsProtect},
      {"reqStartDirectRecording", "resStartDirectRecording", &H::reqStartDirectRecording},
      {"reqStopRecording", "resStopRecording", &H::reqStopRecording},
      {"reqCurrentRecordingProgramList", "resCurrentRecordingProgramList",
       &H::reqCurrentRecordingProgramList},
      {"reqPlayMediaContent", "resPlayMediaContent", &H::reqPlayMediaContent},
      {"reqTrickPlay", "resTrickPlay", &H::reqTrickPlay},
      {"reqAudioVolume", "resAudioVolume", &H::reqAudioVolume},
      {"reqMute", "resMute", &H::reqMute},
      {"reqRemoconSkipType", "resRemoconSkipType", &H::reqRemoconSkipType},
      {"reqToggleDataView", nullptr, &H::notImplemented},
      {"reqGetReservationList", "resGetReservationList", &H::reqGetReservationList},
      {"reqReservationInfo", "resReservationInfo", &H::reqReservationInfo},
      {"reqSetProgramReservation", "resSetProgramReservation", &H::reqSetProgramReservation},
      {"reqChangeProgramReservation", "resChangeProgramReservation",
       &H::reqChangeProgramReservation},
      {"reqSetTimerReservation", "resSetTimerReservation", &H::echoFailure},
      {"reqChangeTimerReservation", "resChangeTimerReservation", &H::echoFailure},
      {"reqRemoveReservations", "resRemoveReservations", &H::echoFailure},
      {"reqAutoRecordConditions", "resAutoRecordConditions", &H::emptyArray},
      {"reqSetEpgMagnificationRatio", "resSetEpgMagnificationRatio",
       &H::reqSetEpgMagnificationRatio},
      {"reqGetEpgMagnificationRatio", "resGetEpgMagnificationRatio",
       &H::reqGetEpgMagnificationRatio},
      {"reqGetProgramList", "resGetProgramList", &H::reqGetProgramList},
      {"reqProgramInfo", "resProgramInfo", &H::reqProgramInfo},
      {"reqGetSubtitleInfo", "resGetSubtitleInfo", &H::reqGetSubtitleInfo},
      {"reqGetTextSuperInfo", "resGetTextSuperInfo", &H::reqGetTextSuperInfo},
      {"reqGetAudioInfo", "resGetAudioInfo", &H::reqGetAudioInfo},
      {"reqSelectSubtitle", "resSelectSubtitle", &H::reqSelectSubtitle},
      {"reqSelectTextSuper", "resSelectTextSuper", &H::reqSelectTextSuper},
      {"reqSelectAudio", "resSelectAudio", &H::reqSelectAudio},
      {"reqGetCurrentProgramType", "resGetCurrentProgramType", &H::reqGetCurrentProgramType},
      {"reqEpgPopup", "resEpgPopup", &H::reqEpgPopup},
      {"reqRecordSetting", "resRecordSetting", &H::reqRecordSetting},
      {"reqGetPartitionList", "resGetPartitionList", &H::reqGetPartitionList},
      {"reqSetRecordPartitionId", "resSetRecordPartitionId", &H::reqSetRecordPartitionId},
      {"reqGetRecordPartitionId", "resGetRecordPartitionId", &H::reqGetRecordPartitionId},
      {"reqFullScreen", "resFullScreen", &H::reqFullScreen},
      {"reqWebSearch", "resWebSearch", &H::reqWebSearch},
      {"reqShowWindow", "resShowWindow", &H::reqShowWindow},
      {"reqToggleWindow", "resToggleWindow", &H::reqToggleWindow},
      {"reqChapterEditorState", "resChapterEditorState", &H::reqChapterEditorState},
      {"reqStandbyMode", "resStandbyMode", &H::reqStandbyMode},
      {"reqStartWriter", "resStartWriter", &H::reqStartWriter},
      {"reqWriterState", "resWriterState", &H::reqWriterState},
      {"reqContentSearchConditions", "resContentSearchConditions", &H::emptyArray},
      {"reqProgramSearchConditions", "resProgramSearchConditions", &H::reqProgramSearchConditions},
      {"reqRegistProgramSearchCondition", "resRegistProgramSearchCondition",
       &H::reqRegistProgramSearchCondition},
      {"reqSearchProgramList", "resSearchProgramList", &H::reqSearchProgramList},
      {"reqSetSegmentSelectType", "resSetSegmentSelectType", &H::reqSetSegmentSelectType},
      {"reqGetSegmentSelectType", "resGetSegmentSelectType", &H::reqGetSegmentSelectType},
      {"reqGetPresetLocationTable", "resGetPresetLocationTable", &H::reqGetPresetLocationTable},
      {"reqSetPresetLocationId", "resSetPresetLocationId", &H::reqSetPresetLocationId},
      {"reqGetPresetLocationId", "resGetPresetLocationId", &H::reqGetPresetLocationId},
      {"reqSetServiceListVisibility", "resSetServiceListVisibility",
       &H::reqSetServiceListVisibility},
      {"reqSetLocation", "resSetLocation", &H::reqSetLocation},
      {"reqGetLocation", "resGetLocation", &H::reqGetLocation},
      {"reqStartChannelScan", "resStartChannelScan", &H::reqStartChannelScan},
      {"reqStopChannelScan", "resStartChannelScan", &H::reqStopChannelScan},
      {"reqSetCognitiveSetting", "resSetCognitiveSetting", &H::reqSetCognitiveSetting},
      {"reqGetCognitiveSetting", "resGetCognitiveSetting", &H::reqGetCognitiveSetting},
      {"reqInitializeSetting", "resInitializeSetting", &H::reqInitializeSetting},
      {"reqGetInitializeSettingState", "resGetInitializeSettingState",
       &H::reqGetInitializeSettingState},
      {"regGetPlatformInfo", "resGetPlatformInfo", &H::regGetPlatformInfo},
      {"reqSetControlBarAction", "resSetControlBarAction", &H::reqSetControlBarAction},
      {"reqGetControlBarAction", "resGetControlBarAction", &H::reqGetControlBarAction},
      {"reqTest", nullptr, &H::notImplemented},
  };
  return rows;
}

std::vector<std::pair<std::string, std::string>> HalmController::requestTable() {
  std::vector<std::pair<std::string, std::string>> out;
  // A null reply name becomes an empty string, as std::string can't be built from a null pointer.
  for (const auto& row : table()) out.emplace_back(row.request, row.reply ? row.reply : "");
  return out;
}

// Answers one message from a page: parse it, find the row for its ApiName, run the handler and
// wrap the outcome under the row's reply name with the request's SessionId. Returns an empty reply
// for text that can't be parsed, a missing or unknown name, a row without a reply name and a
// shutdown.
WebSocketReply HalmController::makeSendData(const std::string& bytes) {
  if (shutdown_) return {};
  std::optional<Json> root = parseRequest(bytes);
  const Json* name = nullptr;
  // Only an object with a string ApiName gets past this point, so the find calls on root below
  // work on an object.
  if (root && root->is_object()) {
    auto it = root->find("ApiName");
    if (it != root->end() && it->is_string()) name = &*it;
  }
  if (!name) {
    TQLog("[not implemented] apiName:(null)");
    return {};
  }
  const std::string& apiName = name->get_ref<const std::string&>();
  const TableRow* row = nullptr;
  for (const auto& r : table()) {
    if (apiName == r.request) {
      row = &r;
      break;
    }
  }
  if (!row || !row->handler) {
    TQLog("[not implemented] apiName:%s", quoted(apiName).c_str());
    return {};
  }
  static const Json kNull;
  auto data = root->find("Data");
  auto sessionId = root->find("SessionId");
  // A missing Data becomes a null pointer, which is different from a Data of null; handlers that
  // use r.data directly test for it.
  const Json* dataMember = data != root->end() ? &*data : nullptr;
  Request request{dataMember, sessionId != root->end() ? *sessionId : kNull,
                  DataReader(dataMember)};
  Outcome outcome;
  // A request that expects a reply must carry a SessionId. Without one the handler isn't run, so
  // nothing changes, and the reply names the missing member. Rows without a reply run all the
  // same.
  if (row->reply && sessionId == root->end()) {
    request.reader.fail("SessionId");
    outcome = malformed(request);
  } else {
    outcome = (this->*row->handler)(request);
  }
  // Tested again because a handler can take long enough for a shutdown to happen meanwhile.
  if (!row->reply || shutdown_) return {};
  WebSocketReply reply(
      makeSendJsonData(row->reply, request.sessionId, outcome.data, outcome.success));
  if (outcome.after) {
    std::weak_ptr<HalmController> weak = weak_from_this();
    // Handlers capture a bare this in their after step. Locking the weak pointer here keeps the
    // bridge alive while the step runs, and skips the step if the bridge has gone.
    reply.after = [weak, after = std::move(outcome.after)] {
      auto self = weak.lock();
      if (self && !self->shutdown_) after();
    };
  }
  return reply;
}

// ---- rows answered here

Outcome HalmController::rptLog(Request& r) {
  // The page's data is passed as an argument to "%s" and not as the format, so percent signs in it
  // do no harm.
  TQLog("%s",
        r.data ? r.data->dump(-1, ' ', true, Json::error_handler_t::replace).c_str() : "(null)");
  return {};
}

Outcome HalmController::notImplemented(Request&) { return {}; }

Outcome HalmController::reqInitialize(Request&) {
  return success(
      Json{{"notSupportedItem", {2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}});
}

// Follows the pattern of the handlers below: read the members, check ok(), and only then
// dereference the values. A type for which there is no list is answered with a failure that echoes
// the request.
Outcome HalmController::reqServiceList(Request& r) {
  const auto type = r.reader.u32("broadcastType");
  if (!r.reader.ok()) return malformed(r);
  std::optional<Json> list = getChannelList(*type, false);
  if (!list) return echo(r, false);
  return success(std::move(*list));
}

Outcome HalmController::reqServiceListWithPreviewPoint(Request& r) {
  const auto type = r.reader.u32("broadcastType");
  if (!r.reader.ok()) return malformed(r);
  // The same list as in reqServiceList, with the second argument set to true.
  std::optional<Json> list = getChannelList(*type, true);
  if (!list) return echo(r, false);
  return success(std::move(*list));
}

// Switches to the channel given by service and network. The fullscreen and rect members are only
// logged. A service id of 0 selects nothing but still counts as a success.
Outcome HalmController::reqSelectChannel(Request& r) {
  const auto serviceId = r.reader.u16("serviceId");
  const auto networkId = r.reader.low16("originalNetworkId");
  if (!r.reader.ok()) return malformed(r);
  const Json* fullscreen = r.reader.any("fullscreen");
  const Json* rect = r.reader.any("rect");
  TQLog("reqSelectChannel fullscreen = %s, rect = %s",
        fullscreen ? fullscreen->dump(-1, ' ', true, Json::error_handler_t::replace).c_str()
                   : "(null)",
        rect ? rect->dump(-1, ' ', true, Json::error_handler_t::replace).c_str() : "(null)");
  if (*serviceId == 0) {
    TQLog("serviceId = 0x%x", *serviceId);
  } else {
    // An unknown service selects nothing: what plays keeps playing.
    app::ChannelPtr channel = model_->channelList().channelWithServiceId(*serviceId, *networkId);
    if (!channel) return echo(r, false);
    // The three window calls share one block, so they run in this order with no other main-thread
    // work in between.
    onMain([&] {
      auto windows = ui();
      windows->orderFrontMainWindow();
      windows->changeToPreviewHtml();
      windows->selectChannel(channel, false);
    });
  }
  // Reached only when the selection was accepted. reqGetInitializeSettingState reads this flag and
  // then reports isInitialize as 0.
  UDSetBool(true, keys::EasySettingIsDone);
  return echo(r);
}

Outcome HalmController::reqSelectLastChannel(Request&) {
  // Stays false when there is no last channel and also when the block didn't run; both are
  // answered as a failure.
  bool found = false;
  onMain([&] {
    app::ChannelPtr channel = model_->lastChannel();
    if (!channel) return;
    found = true;
    auto windows = ui();
    windows->orderFrontMainWindow();
    windows->changeToPreviewHtml();
    windows->selectChannel(channel, false);
  });
  if (!found) return failure(Json{{"errorInfo", "no last channel"}});
  return success("0");
}

Outcome HalmController::reqUpDownSelectChannel(Request& r) {
  const auto direction = r.reader.integer("direction");
  if (!r.reader.ok()) return malformed(r);
  onMain([&] {
    // A direction of 1 goes up; every other number goes down.
    if (*direction == 1) {
      ui()->selectChannelUp();
    } else {
      ui()->selectChannelDown();
    }
  });
  UDSetBool(true, keys::EasySettingIsDone);
  return echo(r);
}

Outcome HalmController::reqGetAntennaLevel(Request&) {
  // Starts as true so that a block that didn't run is answered as a failure. During a scan the
  // signal status isn't asked for.
  bool scanning = true;
  foundation::Dictionary status;
  onModel([&] {
    scanning = model_->isChannelScanning();
    if (!scanning) status = model_->signalStatus();
  });
  if (scanning || status.empty()) return failure("dummy");
  Json levels = Json::array();
  // Makes an entry with its three value fields null; the code below then fills the one that fits.
  // A reading missing from the status adds no entry.
  auto entry = [](int infoType, int valueType) {
    return Json{{"infoType", infoType},
                {"valueType", valueType},
                {"integerValue", nullptr},
                {"exponentialValue", nullptr},
                {"booleanValue", nullptr}};
  };
  if (auto lock = status.find("EventSignalLevelLockValueInBOOL"); lock != status.end()) {
    Json e = entry(0, 2);
    e["booleanValue"] = app::boolValue(lock->second);
    levels.push_back(std::move(e));
  }
  if (auto cn = status.find("EventSignalLevelCnrValueInChar"); cn != status.end()) {
    // The low byte is read as a signed number: 246 (0xF6) becomes -10.
    const auto value = static_cast<int8_t>(app::integerValue(cn->second) & 0xFF);
    Json e = entry(3, 0);
    e["integerValue"] = value;
    levels.push_back(std::move(e));
    int level = 0;
    // Turns the reading into a level from 0 to 100: 20 gives 50, 3 gives -1 and is held at 0, and
    // 37 gives 101 and is held at 100. The product is an int, so it can't overflow the 8-bit type.
    // A reading of 127 gives level 0, though the entry above still carries the 127.
    if (value != 127) level = std::clamp(3 * value - 10, 0, 100);
    Json l = entry(16, 0);
    l["integerValue"] = level;
    levels.push_back(std::move(l));
  }
  return success(std::move(levels));
}

// Answers from the cached window state where it can, which spares a wait for the main thread.
// Volume and mute come from the user defaults, with 1.0 and false when nothing is stored.
Outcome HalmController::reqCurrentState(Request&) {
  UiState state = uiState();
  if (!state.known) {
    // The empty block is enough, because onMain refreshes the state after it. If it can't run,
    // state remains unknown and fullscreen is reported as false.
    onMain([] {});
    state = uiState();
  }
  const bool fullscreen = state.fullScreen;
  return success(Json{
      {"audioVolume", UDFloatWithDefault(keys::UDKeyForAudioVolume, 1.0f)},
      {"mute", UDBoolWithDefault(keys::UDKeyForAudioMute, false)},
      {"receiverTime", app::modelNow()},
      {"fullscreen", fullscreen},
      {"topmost", false},
      {"offline", false},
  });
}

Outcome HalmController::reqAudioVolume(Request& r) {
  // Values outside 0.0 to 1.0 make the reader fail, so setAudioVolume isn't called with them.
  const auto value = r.reader.inRange("value", 0.0, 1.0);
  if (!r.reader.ok()) return malformed(r);
  setAudioVolume(static_cast<float>(*value));
  return echo(r);
}

Outcome HalmController::reqMute(Request& r) {
  const auto mode = r.reader.boolean("mode");
  if (!r.reader.ok()) return malformed(r);
  if (*mode) {
    mute();
  } else {
    unmute();
  }
  return echo(r);
}

Outcome HalmController::reqRemoconSkipType(Request&) { return success(Json{{"skipType", 2}}); }

// Serves the rows for timer reservations and for removing reservations, which are answered as
// failures with the request's own data.
Outcome HalmController::echoFailure(Request& r) { return echo(r, false); }

Outcome HalmController::emptyArray(Request&) { return success(Json::array()); }

Outcome HalmController::reqSetEpgMagnificationRatio(Request& r) {
  const auto ratio = r.reader.integer("ratio");
  if (!r.reader.ok()) return malformed(r);
  UDSetObject(foundation::Value(*ratio), keys::UDKeyForEpgMagnificationRatio);
  return echo(r);
}

Outcome HalmController::reqGetEpgMagnificationRatio(Request&) {
  const foundation::Value stored = UDObject(keys::UDKeyForEpgMagnificationRatio);
  // With nothing stored, or something that isn't a number, the ratio is 2.
  const int64_t ratio = stored.isNumber() ? app::integerValue(stored) : 2;
  return success(Json{{"ratio", ratio}});
}

Outcome HalmController::reqGetSubtitleInfo(Request&) {
  Json list = getSubtitleList();
  // Evaluated before the list is moved into the outcome. An empty list is still sent, but marked
  // as a failure; the two requests below do the same.
  const bool ok = !list.empty();
  return {std::move(list), ok, {}};
}

Outcome HalmController::reqGetTextSuperInfo(Request&) {
  Json list = getTextSuperList();
  const bool ok = !list.empty();
  return {std::move(list), ok, {}};
}

Outcome HalmController::reqGetAudioInfo(Request&) {
  Json list = getAudioInfoList();
  const bool ok = !list.empty();
  return {std::move(list), ok, {}};
}

// Shared by the subtitle and the text super request, which differ only in the model's setter and
// the event that follows. The event is sent after onModel has returned, and only for a status of
// 0. The initial -1 makes a block that didn't run a failure.
Outcome HalmController::captionSelection(Request& r, bool subtitle) {
  const auto tag = r.reader.integer("languageTag");
  if (!r.reader.ok()) return malformed(r);
  int32_t status = -1;
  onModel([&] {
    status = subtitle ? model_->setSubtitleSetting(*tag) : model_->setTextSuperSetting(*tag);
  });
  if (status != 0) return echo(r, false);
  if (subtitle) {
    notifyRepSubtitleInfoUpdate();
  } else {
    notifyRepTextSuperInfoUpdate();
  }
  return echo(r);
}

Outcome HalmController::reqSelectSubtitle(Request& r) { return captionSelection(r, true); }
Outcome HalmController::reqSelectTextSuper(Request& r) { return captionSelection(r, false); }

// Sets the audio stream first and the dual-mono choice only if that succeeded, so status holds the
// first failure or the result of the second call. It starts at 1, which makes a block that didn't
// run a failure.
Outcome HalmController::reqSelectAudio(Request& r) {
  const auto componentTag = r.reader.low8("componentTag");
  const auto dualMono = r.reader.low8("dualMono");
  if (!r.reader.ok()) return malformed(r);
  uint32_t status = 1;
  onModel([&] {
    status = model_->setAudioEsSetting(*componentTag);
    if (status == 0) {
      // The page counts dual-mono choices from 1, the model from 0.
      status = model_->setAudioDualMonoSetting(static_cast<uint8_t>(*dualMono - 1));
    }
  });
  onMain([&] {
    if (status == 0) {
      auto windows = ui();
      // The player is restarted only when something is playing and both settings were accepted.
      if (windows->playingSourceKind() != BridgeUi::SourceKind::kNone) windows->restartPlayer();
    }
  });
  // Sent whatever the status, unlike the caption events.
  notifyRepAudioInfoUpdate();
  return echo(r, status == 0);
}

Outcome HalmController::reqGetCurrentProgramType(Request&) {
  bool recording = false;
  // Everything but a recording gives 1, including nothing playing.
  onMain([&] { recording = ui()->playingSourceKind() == BridgeUi::SourceKind::kRecording; });
  return success(Json{{"programType", recording ? 2 : 1}});
}

Outcome HalmController::reqEpgPopup(Request&) { return success(Json{{"popup", true}}); }

Outcome HalmController::reqRecordSetting(Request&) {
  return success(Json{{"recordQuality", 1}, {"detachable", false}});
}

Outcome HalmController::reqFullScreen(Request&) {
  Outcome out = success("0");
  // The toggle is left to the after step, so that it isn't part of producing the reply, and is
  // then posted to the main thread.
  out.after = [this] { postToMain([](HalmController& self) { self.ui()->toggleFullScreen(); }); };
  return out;
}

Outcome HalmController::reqWebSearch(Request&) {
  webSearch();
  return success("0");
}

// The window is opened in the after step. An unknown window type changes nothing but is still
// answered as a success.
Outcome HalmController::reqShowWindow(Request& r) {
  const auto type = r.reader.integer("windowType");
  if (!r.reader.ok()) return malformed(r);
  Outcome out = echo(r);
  // Copied by value because the lambdas run after the request and its reader are gone.
  const int64_t windowType = *type;
  out.after = [this, windowType] {
    postToMain([windowType](HalmController& self) {
      auto windows = self.ui();
      switch (windowType) {
        case 2:
          windows->showMainWindow();
          break;
        // These four types share the management window; the type passed on to changeManagementHtml
        // selects the page in it.
        case 4:
        case 5:
        case 6:
        case 9:
          windows->showManagementWindow();
          windows->changeManagementHtml(windowType);
          break;
        case 8:
          windows->showSettingsWindow();
          break;
        default:
          break;
      }
    });
  };
  return out;
}

Outcome HalmController::reqToggleWindow(Request& r) {
  const auto type = r.reader.integer("windowType");
  if (!r.reader.ok()) return malformed(r);
  Outcome out = echo(r);
  // Type 12 closes the first-run window; the other types are echoed with no further effect.
  if (*type == 12) {
    out.after = [this] {
      postToMain([](HalmController& self) { self.ui()->closeFirstRunWindow(); });
    };
  }
  return out;
}

Outcome HalmController::reqChapterEditorState(Request&) {
  return success(Json{{"state", 1}, {"objectId", 0}});
}

Outcome HalmController::reqStandbyMode(Request&) { return success("0"); }

Outcome HalmController::reqRegistProgramSearchCondition(Request& r) {
  // The condition is the whole Data object, so it is checked here and not member by member through
  // the reader.
  if (!r.data || !r.data->is_object()) {
    r.reader.fail("Data");
    return malformed(r);
  }
  setProgramSearchCondition(*r.data);
  return success(Json{{"updateType", 1}});
}

// Changes the segment type and then announces a channel change to the same channel, so that
// observers of a channel selection react as they would to a new one. The will notification has to
// precede the did one.
Outcome HalmController::reqSetSegmentSelectType(Request& r) {
  const auto segment = r.reader.u32("segment");
  if (!r.reader.ok()) return malformed(r);
  int32_t status = -1;
  onModel([&] {
    status = setSegmentType(*segment);
    if (status != 0) return;
    app::ChannelPtr current = model_->channelList().currentChannel();
    foundation::Dictionary will, did{{"err", 0}};
    // Without a current channel both notifications are still posted, but with no "Channel" entry.
    if (current) {
      will["Channel"] = app::channelValue(current);
      did["Channel"] = app::channelValue(current);
    }
    postNotification(app::kWillSelectChannelNotification, std::move(will));
    postNotification(app::kDidSelectChannelNotification, std::move(did));
  });
  if (status != 0) return failure(Json{{"errorInfo", "recordingNow"}});
  return echo(r);
}

Outcome HalmController::reqGetSegmentSelectType(Request&) {
  int segment = 0;
  onModel([&] { segment = getSegmentSelectType(); });
  return success(Json{{"segment", segment}});
}

Outcome HalmController::reqGetPresetLocationTable(Request&) {
  Json table = presetChannelTable();
  // The row has a reply name, so this default Outcome is still wrapped and sent by makeSendData.
  if (table.is_null()) return {};
  return success(std::move(table));
}

// Stores the location found in the preset table and, if isSetPresetServiceList is true, its
// channel list as well. An unknown id is answered as a failure and leaves the model as it was.
Outcome HalmController::reqSetPresetLocationId(Request& r) {
  const auto id = r.reader.integer("presetLocationId");
  const auto setList = r.reader.boolean("isSetPresetServiceList");
  if (!r.reader.ok()) return malformed(r);
  int64_t areaCode = -1;
  std::optional<app::ChannelArray> list;
  bool found = searchPresetInfoWithPresetLocationId(*id, &areaCode, &list);
  // An area the table gives no code for is no location to store.
  if (found && areaCode < 0) found = false;
  if (found) {
    // The settings are made in one block on the model's queue, so no other job on that queue sees
    // the new area with the old location.
    onModel([&] {
      model_->setAreaCode(static_cast<uint8_t>(areaCode & 0xFF));
      model_->setPresetLocationId(static_cast<int32_t>(*id));
      if (*setList) model_->setChannelList(list, static_cast<uint64_t>(areaCode));
    });
  }
  return echo(r, found);
}

Outcome HalmController::reqGetPresetLocationId(Request&) {
  int32_t id = 0;
  onModel([&] { id = model_->getPresetLocationId(); });
  return success(Json{{"presetLocationId", id}});
}

// Reads all the entries before applying the first, so one malformed entry rejects the request with
// no visibility changed.
Outcome HalmController::reqSetServiceListVisibility(Request& r) {
  if (!r.data || !r.data->is_array()) {
    r.reader.fail("Data");
    return malformed(r);
  }
  std::vector<Visibility> entries;
  for (const Json& e : *r.data) {
    DataReader reader(&e);
    const auto objectId = reader.u32("objectId");
    const auto visible = reader.boolean("visible");
    if (!reader.ok()) {
      // Takes over the entry's reader, so that the errorInfo in the reply is about the faulty
      // entry.
      r.reader = reader;
      return malformed(r);
    }
    entries.push_back({*objectId, *visible});
  }
  setServiceListVisibility(entries);
  return success("0");
}

Outcome HalmController::reqSetLocation(Request& r) {
  const auto locationId = r.reader.integer("locationId");
  if (!r.reader.ok()) return malformed(r);
  bool ok = false;
  onModel([&] {
    const uint8_t areaCode = model_->areaCodeWithLocationId(*locationId);
    // An area code of 255 means that the location id has no area. The block then leaves with ok
    // still false and the stored area unchanged.
    if (areaCode == 255) return;
    model_->setAreaCode(areaCode);
    ok = true;
  });
  return {Json("0"), ok, {}};
}

Outcome HalmController::reqGetLocation(Request&) {
  int32_t locationId = -1;
  onModel([&] { locationId = model_->locationIdWithAreaCode(model_->areaCode()); });
  // Covers both an area without a location and a block that didn't run.
  if (locationId == -1) return failure(Json::object());
  return success(Json{{"Data", locationId}});
}

Outcome HalmController::reqStartChannelScan(Request& r) {
  const auto type = r.reader.integer("broadcastType");
  if (!r.reader.ok()) return malformed(r);
  // The return value of the start call becomes the success flag.
  return {Json("0"), startChannelSacn(*type), {}};
}

Outcome HalmController::reqStopChannelScan(Request&) {
  stopChannelScan();
  return success("0");
}

Outcome HalmController::reqSetCognitiveSetting(Request& r) {
  const auto send = r.reader.boolean("isSendBehaviorHistory");
  if (!r.reader.ok()) return malformed(r);
  setCognitiveSetting(*send);
  return success("0");
}

Outcome HalmController::reqGetCognitiveSetting(Request&) {
  return success(Json{{"isSendBehaviorHistory", getCognitiveSetting()}});
}

// Refused while a recording runs. The flag starts as true, so the request is also refused when the
// model couldn't be asked. The alert is posted and not waited for, so the failure reply isn't held
// up by it.
Outcome HalmController::reqInitializeSetting(Request&) {
  bool recording = true;
  onModel([&] { recording = model_->isRecording(); });
  if (recording) {
    postErrorAlert("RFG-WA-001", std::nullopt);
    return failure(Json{{"errorInfo", "recordingNow"}});
  }
  Outcome out = success("0");
  // Left to the after step like the window requests, and posted to the main thread.
  out.after = [this] { postToMain([](HalmController& self) { self.ui()->initialize(); }); };
  return out;
}

Outcome HalmController::reqGetInitializeSettingState(Request&) {
  const bool done = UDBoolWithDefault(keys::EasySettingIsDone, false);
  // The stored flag means "done" while the reply means "still to do", hence the inversion: done
  // gives 0, and not done or nothing stored gives 1.
  return success(Json{{"isInitialize", done ? 0 : 1}});
}

Outcome HalmController::regGetPlatformInfo(Request&) { return success(getPlatformInfo()); }

Outcome HalmController::reqSetControlBarAction(Request&) {
  // The request's data isn't read; the action announced is 0, the same value that
  // reqGetControlBarAction reports.
  NotifyUpdateControlBarAction(0);
  return success("dummy");
}

Outcome HalmController::reqGetControlBarAction(Request&) {
  return success(Json{{"mouseAction", 0}});
}

}  // namespace zeph::bridge
