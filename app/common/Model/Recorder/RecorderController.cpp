/*
 * Starts and stops recordings through the receiver and keeps the state that goes with them under
 * one recursive lock. recordWithOptions runs the checks, sends a one-segment or full-segment start
 * request, then marks the recording as running and schedules the free-space checks. contentAdded
 * later fills in the index of the new recording. Stops meet in stopWithError; the free-space check
 * and the receiver's error notes reach it through queueStop on the main executor. tearDown is the
 * separate way out for a one-segment recording whose receiver goes away.
 */
#include "RecorderController.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/ModelNow.h"
#include "platform/foundation/executor.h"
#include "platform/volume/volume_service.h"

namespace zeph::app {

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Value;

namespace {

// The free bytes of the file system that holds the path (or the nearest folder above it that
// exists); 0 when none can be read.
double freeBytesAt(const std::string& path) {
  std::error_code ec;
  // An empty path means the root. Without absolute() a relative path would climb to an empty path
  // and never reach the root.
  fs::path dir = fs::absolute(path.empty() ? fs::path("/") : fs::path(path), ec);
  if (ec) return 0;
  for (;;) {
    if (auto capacity = volume::capacityOf(dir)) return static_cast<double>(capacity->freeBytes);
    // The root is its own parent, which ends the walk. For a missing /rec/new the loop tries
    // /rec/new, /rec and then /.
    if (dir == dir.parent_path()) return 0;
    dir = dir.parent_path();
  }
}

// Whole seconds with the fraction cut off: 1717200000.9 gives 1717200000.
uint64_t nowSeconds() { return static_cast<uint64_t>(std::trunc(modelNow())); }

bool isOnesegRecording(const Channel& channel) {
  return channel.broadcastType() == Channel::kBroadcastTypeTmm || channel.isOneseg();
}

// The address in the tag keeps recorders apart on the shared main executor, so cancelling the
// checks of one leaves those of another in place.
std::string tagOf(const char* what, const void* self) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "RecorderController.%s.%p", what, self);
  return buffer;
}

}  // namespace

Value epgItemValue(const EPGItemPtr& item) { return item ? Value::fromObject(item) : Value(); }

EPGItemPtr epgItemFromValue(const Value& value) {
  return std::const_pointer_cast<EPGItem>(value.object<EPGItem>());
}

std::shared_ptr<RecorderController> RecorderController::initWithReceiverControl(
    ReceiverAccess receiver) {
  return initWithReceiverControl(std::move(receiver), Environment{});
}

std::shared_ptr<RecorderController> RecorderController::initWithReceiverControl(
    ReceiverAccess receiver, Environment environment) {
  if (!receiver) return nullptr;
  // Plain new, since make_shared cannot reach the private constructor. start() has to wait until
  // the shared_ptr exists: weak_from_this is empty during construction, and the observer would
  // never find its recorder.
  std::shared_ptr<RecorderController> recorder(
      new RecorderController(std::move(receiver), std::move(environment)));
  recorder->start();
  return recorder;
}

RecorderController::RecorderController(ReceiverAccess receiver, Environment environment)
    : receiver_(std::move(receiver)),
      host_(environment.host),
      processHost_(!environment.host),
      center_(environment.center ? *environment.center
                                 : foundation::NotificationCenter::defaultCenter()),
      checkTag_(tagOf("check", this)),
      pollTag_(tagOf("poll", this)) {}

void RecorderController::start() {
  auto h = host();
  // A recording the device already runs is taken over as a state only. Its description, trigger
  // and item are not known here, and recordType_ keeps its full-segment default, which decides the
  // stop request.
  recording_.set(h && h->isRecording());
  std::weak_ptr<RecorderController> weak = weak_from_this();
  contentAddedToken_ = center_.addObserver(FileContentAddedForRecordingNotification,
                                           [weak](const foundation::Notification& n) {
                                             if (auto self = weak.lock()) self->contentAdded(n);
                                           });
}

RecorderController::~RecorderController() {
  contentAddedToken_.reset();
  cancelChecks();
}

std::shared_ptr<RecordingHost> RecorderController::host() const {
  return processHost_ ? recordingHost() : host_.lock();
}

Value RecorderController::notificationObject() const {
  auto self = std::const_pointer_cast<RecorderController>(weak_from_this().lock());
  return self ? Value::fromObject(std::move(self)) : Value();
}

std::optional<int64_t> RecorderController::recordingProgramIndex() const {
  std::lock_guard lock(mutex_);
  if (!recording_.get() || !currentRecordingInfo_) return std::nullopt;
  auto it = currentRecordingInfo_->find(kProgramIndexKey);
  const int64_t* index = it == currentRecordingInfo_->end() ? nullptr : it->second.asInteger();
  // 0 is the placeholder recordWithOptions writes; until contentAdded replaces it, the index
  // counts as unknown.
  if (!index || *index == 0) return std::nullopt;
  return *index;
}

int64_t RecorderController::endTrigger() const {
  std::lock_guard lock(mutex_);
  return endTrigger_;
}

EPGItemPtr RecorderController::epgItem() const {
  std::lock_guard lock(mutex_);
  return epgItem_;
}

std::optional<Dictionary> RecorderController::currentRecordingInfo() const {
  std::lock_guard lock(mutex_);
  return currentRecordingInfo_;
}

void RecorderController::setCurrentRecordingInfo(std::optional<Dictionary> info) {
  std::lock_guard lock(mutex_);
  currentRecordingInfo_ = std::move(info);
}

// ---- start

bool RecorderController::recordWithOptions(const Dictionary& options, int64_t trigger,
                                           OptionalKVCError* error,
                                           CompletionHandler completionHandler) {
  // Held to the end, so a second start from another thread waits and is then refused as already
  // recording, and a contentAdded from another thread sees the start complete.
  std::lock_guard lock(mutex_);
  auto refuse = [&](KVCError code) {
    if (error) *error = errorWithKVCError(code);
    return false;
  };
  if (recording_.get()) return refuse(kKVCErrorRecording);
  if (error) *error = std::nullopt;
  if (!canRecordFreeSpace()) return refuse(kKVCErrorNoSpace);
  auto h = host();
  const auto library = h ? h->fileContentLibrary() : nullptr;
  const auto contents = library ? library->allFileContents() : nullptr;
  // With 98 contents one more may start, with 99 none. Without a library or its list the limit is
  // not checked.
  if (contents && contents->size() >= kMaxRecordings) return refuse(kKVCErrorLibraryFull);

  const Value title =
      options.count(RecordingOptionTitle) ? options.at(RecordingOptionTitle) : Value();
  const EPGItemPtr item = options.count(RecordingOptionEPGItem)
                              ? epgItemFromValue(options.at(RecordingOptionEPGItem))
                              : nullptr;
  const Value stopDate =
      options.count(RecordingOptionStopDate) ? options.at(RecordingOptionStopDate) : Value();
  const ChannelPtr channel = h ? h->currentChannel() : nullptr;
  if (!channel) return refuse(kKVCErrorNoChannel);
  // The recording is of the current channel, so an item that belongs to another one is refused. An
  // item without a channel passes.
  if (item) {
    const ChannelPtr itemChannel = item->channel();
    if (itemChannel && !(*itemChannel == *channel)) return refuse(kKVCErrorNoChannel);
  }

  // A stop date outranks the item's end. With neither, the end stays open and the check below does
  // not apply. An end equal to now already counts as passed.
  std::optional<double> end;
  if (const auto* date = stopDate.asDate()) {
    end = date->seconds;
  } else if (item) {
    end = item->endTime();
  }
  Dictionary info{{kProgramIndexKey, Value(int64_t{0})}};
  if (title.isString()) info[kTitleKey] = title;
  if (stopDate.isDate()) info[kStopDateKey] = stopDate;
  currentRecordingInfo_ = info;
  if (end && *end <= modelNow()) return refuse(kKVCErrorEndPassed);

  endTrigger_ = trigger;
  epgItem_ = item;
  completionHandler_ = std::move(completionHandler);
  const std::optional<std::string> titleText =
      title.isString() ? std::optional<std::string>(*title.asString()) : std::nullopt;
  const uint32_t result = startRecordingWithTitle(titleText, item, channel);
  // Any nonzero result is a refusal. The handler is dropped uncalled, because the caller learns of
  // the failure from the return value and the error.
  if (result != 0) {
    completionHandler_ = nullptr;
    return refuse(KVCErrorFromRCUError(result));
  }
  // Only a stop date arms the timer; an item's end served just for the check above. The host
  // cannot be null here, since the channel came from it.
  if (const auto* date = stopDate.asDate()) h->setTimerForStopRecord(date->seconds);

  recording_.set(true);

  std::weak_ptr<RecorderController> weak = weak_from_this();
  auto poll = [weak] {
    if (auto self = weak.lock()) self->freeSpacePolling();
  };
  // The one-shot check and the repeating one have a tag each, and both tags must be cancelled to
  // end the checks.
  foundation::mainExecutor().postAfter(std::chrono::seconds(kFirstCheckSeconds), poll, checkTag_);
  foundation::mainExecutor().postRepeating(std::chrono::seconds(kCheckIntervalSeconds), poll,
                                           pollTag_);

  // Observers get the caller's options with trigger and channel added, which replace options of
  // the same key. The post happens with the lock held, so an observer must not wait for another
  // thread that calls the recorder.
  Dictionary userInfo = options;
  userInfo[kTriggerKey] = Value(trigger);
  userInfo[kChannelKey] = channelValue(channel);
  center_.post(RecorderControllerDidStartRecordingNotification, notificationObject(), userInfo);
  return true;
}

uint32_t RecorderController::startRecordingWithTitle(const std::optional<std::string>& title,
                                                     const EPGItemPtr& epgItem,
                                                     const ChannelPtr& channel) {
  if (!channel) return 0x80000001;
  std::lock_guard lock(mutex_);
  if (isOnesegRecording(*channel)) {
    auto info = sdRecStartInfoWithTitle(title, epgItem, channel);
    // Remembered for stopRecording. The request points to the local info, which therefore has to
    // live until the receiver's result is back.
    recordType_ = kRecordTypeOneseg;
    return startRecordingWithSdRecStartInfo(&info);
  }
  auto info = fsRecStartInfoWithTitle(title, epgItem, channel);
  recordType_ = kRecordTypeFullseg;
  return startRecordingWithFsRecStartInfo(&info);
}

RDefs_SdRecordStartInfo RecorderController::sdRecStartInfoWithTitle(
    const std::optional<std::string>& title, const EPGItemPtr& epgItem, const ChannelPtr& channel) {
  // Zeroed first, so a field not set below is 0, and without a channel the whole structure stays
  // 0.
  RDefs_SdRecordStartInfo info{};
  if (!channel) return info;
  auto h = host();
  const bool tmm = channel->broadcastType() == Channel::kBroadcastTypeTmm;
  uint16_t serviceId = 0;
  // Source type 2 takes the MC service, the others the OS service. 0 means no update yet and falls
  // back to the channel's own: 0 with a channel service of 0x0588 gives 0x0588.
  if (h) serviceId = h->sourceType() == 2 ? h->updatedMCServiceId() : h->updatedOSServiceId();
  info.serviceId = serviceId ? serviceId : channel->serviceId();
  getRDefs_SdExtInfo(title.value_or(""), &info.title);
  getRDefs_SdExtInfo(epgItem ? epgItem->eventName().value_or("") : "", &info.programName);
  getRDefs_SdExtInfo(channel->serviceName().value_or(""), &info.serviceName);
  info.startTime = nowSeconds();
  info.remoteControlKeyId = tmm ? 255 : channel->remoteControlKeyId();
  info.targetProfile = tmm ? FileContent::kProfileTmm : FileContent::kProfileOneseg;
  return info;
}

RDefs_FSRecStartInfo RecorderController::fsRecStartInfoWithTitle(
    const std::optional<std::string>& title, const EPGItemPtr& epgItem, const ChannelPtr& channel) {
  RDefs_FSRecStartInfo info{};
  if (!channel) return info;
  auto h = host();
  const uint16_t serviceId = h ? h->updatedFSServiceId() : 0;
  info.info.serviceId = serviceId ? serviceId : channel->serviceId();
  getRDefs_SdExtInfo(title.value_or(""), &info.info.title);
  getRDefs_SdExtInfo(epgItem ? epgItem->eventName().value_or("") : "", &info.info.programName);
  getRDefs_SdExtInfo(channel->serviceName().value_or(""), &info.info.serviceName);
  info.info.startTime = nowSeconds();
  info.info.remoteControlKeyId = channel->remoteControlKeyId();
  info.info.targetProfile = FileContent::kProfileFullseg;
  info.digitalNumber = channel->threeDigitNumbr();
  info.branchNumber = channel->branchNumber();
  // BS becomes 2, CS becomes 3 and every other type 1.
  switch (channel->broadcastType()) {
    case Channel::kBroadcastTypeBS:
      info.broadcastType = 2;
      break;
    case Channel::kBroadcastTypeCS:
      info.broadcastType = 3;
      break;
    default:
      info.broadcastType = 1;
      break;
  }
  info.transportStreamId = channel->transportStreamId();
  info.flag = 0;
  return info;
}

// Start and stop requests both pass through here, which sets the storage in one place. kNoReceiver
// is nonzero, so it counts as a failure just like a refusal by the receiver.
uint32_t RecorderController::record(CReceiverRecord& request) {
  request.storageType = FileContentLibrary::kStorage;
  return receiver_([&](IReceiverControl& receiver) { return receiver.execute(&request); },
                   kNoReceiver);
}

// Action 0 starts and action 1 stops; the device field takes the record type, and only the info
// pointer that fits both is filled.
uint32_t RecorderController::startRecordingWithSdRecStartInfo(RDefs_SdRecordStartInfo* info) {
  CReceiverRecord request;
  request.action = 0;
  request.device = kRecordTypeOneseg;
  request.sdStart = info;
  return record(request);
}

uint32_t RecorderController::startRecordingWithFsRecStartInfo(RDefs_FSRecStartInfo* info) {
  CReceiverRecord request;
  request.action = 0;
  request.device = kRecordTypeFullseg;
  request.fsStart = info;
  return record(request);
}

// ---- stop

void RecorderController::stop() { stopWithError(std::nullopt); }

void RecorderController::stopWithError(const OptionalKVCError& callerError) {
  std::lock_guard lock(mutex_);
  // Several stops can be queued for one recording, say by two free-space checks. The first turns
  // the state off and the later ones end here, so the handler and the notification come once.
  if (!recording_.get()) return;
  foundation::mainExecutor().cancel(checkTag_);
  OptionalKVCError error = callerError;
  const uint32_t result = stopRecording();
  // The caller's reason wins: a stop for lack of space stays 14 even if the stop request fails as
  // well. A failed request does not keep the recording state on.
  if (!error && result != 0) error = errorWithKVCError(KVCErrorFromRCUError(result));
  foundation::mainExecutor().cancel(pollTag_);
  auto h = host();
  // Whatever stopped the recording, the facade's stop date is over: it must not cut the next.
  if (h) h->stopTimerForStopRecord();
  recording_.set(false);
  if (completionHandler_) {
    // Moved out and set to null before the call, because a moved-from std::function has an
    // unspecified value and a later stop must not call it again.
    auto handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    handler(error);
  }
  currentRecordingInfo_.reset();
  if (h) h->updateCurrentRecordingInfo(std::nullopt);
  Dictionary userInfo;
  if (error) userInfo[kErrorKey] = kvcErrorValue(*error);
  // Posted last, when the description is gone here and in the facade. A normal stop has no error
  // key at all.
  center_.post(RecorderControllerDidStopRecordingNotification, notificationObject(), userInfo);
}

uint32_t RecorderController::stopRecording() {
  // stopWithError already holds the lock when it calls this, which works because the mutex is
  // recursive. Only the request is sent here; the recording state and the description are left to
  // the caller.
  std::lock_guard lock(mutex_);
  // The type the recording started with: after a switch to one-segment a full-segment
  // recording still needs its own stop.
  if (recordType_ == kRecordTypeOneseg) {
    auto end = sdRecEndInfo();
    return stopRecordingWithSdRecEndInfo(&end);
  }
  auto end = fsRecEndInfo();
  return stopRecordingWithFsRecEndInfo(&end);
}

RDefs_SdRecordEndInfo RecorderController::sdRecEndInfo() const {
  RDefs_SdRecordEndInfo info{};
  info.endTime = nowSeconds();
  return info;
}

RDefs_FSRecEndInfo RecorderController::fsRecEndInfo() const {
  RDefs_FSRecEndInfo info{};
  info.endTime = nowSeconds();
  return info;
}

uint32_t RecorderController::stopRecordingWithSdRecEndInfo(RDefs_SdRecordEndInfo* info) {
  CReceiverRecord request;
  request.action = 1;
  request.device = kRecordTypeOneseg;
  request.sdEnd = info;
  return record(request);
}

uint32_t RecorderController::stopRecordingWithFsRecEndInfo(RDefs_FSRecEndInfo* info) {
  CReceiverRecord request;
  request.action = 1;
  request.device = kRecordTypeFullseg;
  request.fsEnd = info;
  return record(request);
}

void RecorderController::tearDown() {
  std::lock_guard lock(mutex_);
  if (!recording_.get() || recordType_ != kRecordTypeOneseg) return;
  // A silent end: the handler is dropped uncalled, no stop request is sent and no notification is
  // posted.
  cancelChecks();
  completionHandler_ = nullptr;
  currentRecordingInfo_.reset();
  auto h = host();
  if (h) {
    h->stopTimerForStopRecord();
    h->updateCurrentRecordingInfo(std::nullopt);
  }
  recording_.set(false);
}

void RecorderController::cancelChecks() {
  foundation::mainExecutor().cancel(checkTag_);
  foundation::mainExecutor().cancel(pollTag_);
}

// ---- free space

bool RecorderController::canRecordFreeSpace() {
  auto h = host();
  // The volume the recording is written to, not the user's home.
  const std::string path = h ? h->recordPath() : std::string("/");
  // The limit is inclusive: 500 MB are 524288000 bytes, which pass, and one byte less fails. A
  // volume that cannot be read counts as 0 bytes free and so refuses.
  return freeBytesAt(path) / 1024 / 1024 >= kMinimumFreeMegabytes;
}

void RecorderController::freeSpacePolling() {
  if (!isRecording()) return;
  // Queued although this already runs on the main executor: the stop cancels the poll's own tag,
  // and this way does so from a separate task.
  if (!canRecordFreeSpace()) queueStop(kKVCErrorNoSpace);
}

void RecorderController::queueStop(KVCError code) {
  // Takes no lock, so the note thread does not wait here for a start or stop in progress.
  std::weak_ptr<RecorderController> weak = weak_from_this();
  foundation::mainExecutor().post([weak, code] {
    if (auto self = weak.lock()) self->stopWithError(errorWithKVCError(code));
  });
}

// ---- notes and the library

void RecorderController::handleHollisNote(const IHollisNote* note) {
  // The kind must be checked before the static_cast, which does no check of its own.
  if (!note || note->getType() != HollisStreamMessage::kKind) return;
  const auto* message = static_cast<const HollisStreamMessage*>(note);
  // Only the one-segment recorder's error (event 5), from a stream note of type 100.
  if (message->message != 5 || message->level != 0) return;
  KVCError code;
  // The receiver's value becomes a recorder error: 1 gives 13 (write failed) and 2 gives 14 (no
  // space), the code the free-space check uses too. An unlisted value such as 9 gives 1, and 0
  // stops nothing.
  switch (message->value) {
    case 0:
      return;
    case 1:
      code = 13;
      break;
    case 2:
      code = 14;
      break;
    case 3:
      code = 15;
      break;
    case 4:
      code = 8;
      break;
    default:
      code = 1;
      break;
  }
  TQLog("RecorderController: record error %u", message->value);
  queueStop(code);
}

void RecorderController::contentAdded(const foundation::Notification& notification) {
  std::lock_guard lock(mutex_);
  if (!recording_.get() || !currentRecordingInfo_) return;
  // The conditional yields a temporary copy in both cases; binding it to a const reference keeps
  // it alive to the end of the function.
  const Value& array = notification.userInfo.count(kContentArrayKey)
                           ? notification.userInfo.at(kContentArrayKey)
                           : Value();
  const bool* recording = notification.userInfo.count(kRecordingKey)
                              ? notification.userInfo.at(kRecordingKey).asBool()
                              : nullptr;
  if (!array.asArray() || !recording || !*recording || array.asArray()->empty()) return;
  // Only one new recording names the one just started.
  if (array.asArray()->size() != 1) return;
  const auto content = fileContentFromValue(array[0]);
  if (!content) return;
  (*currentRecordingInfo_)[kProgramIndexKey] = Value(content->programIndex());
  // From here on recordingProgramIndex can answer, and the facade gets the same description with
  // the index filled in.
  if (auto h = host()) h->updateCurrentRecordingInfo(currentRecordingInfo_);
}

}  // namespace zeph::app
