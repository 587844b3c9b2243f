/*
 * Starts and stops a recording of the host's current channel and turns updates of the media
 * content list into started and stopped notifications. A start gathers the programme, title and
 * stop time into one set of options, hands it to the host's recorder and returns the refusal code,
 * or 0. The host is looked up on each call. validateError is a separate check that startRecording
 * does not make itself.
 */
#include "DirectRecordController.h"

#include "RecorderController.h"
#include "app/common/Utilities/ModelNow.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Value;

std::shared_ptr<DirectRecordController> DirectRecordController::create() {
  return create(Environment{});
}

std::shared_ptr<DirectRecordController> DirectRecordController::create(Environment environment) {
  std::shared_ptr<DirectRecordController> controller(
      new DirectRecordController(std::move(environment)));
  // The observer holds only a weak reference, so the registration does not keep the controller
  // alive. It needs the finished shared pointer, which is why it is made here and not in the
  // constructor.
  std::weak_ptr<DirectRecordController> weak = controller;
  controller->token_ = controller->center_.addObserver(MediaContentListUpdatedNotification,
                                                       [weak](const foundation::Notification& n) {
                                                         if (auto self = weak.lock())
                                                           self->contentListUpdate(n);
                                                       });
  return controller;
}

DirectRecordController::DirectRecordController(Environment environment)
    : host_(environment.host),
      processHost_(!environment.host),
      center_(environment.center ? *environment.center
                                 : foundation::NotificationCenter::defaultCenter()) {}

DirectRecordController::~DirectRecordController() { token_.reset(); }

std::shared_ptr<RecordingHost> DirectRecordController::host() const {
  return processHost_ ? recordingHost() : host_.lock();
}

Value DirectRecordController::notificationObject() const {
  auto self = std::const_pointer_cast<DirectRecordController>(weak_from_this().lock());
  return self ? Value::fromObject(std::move(self)) : Value();
}

KVCError DirectRecordController::startRecording(bool untilNext) {
  auto h = host();
  if (!h) return kKVCErrorNoChannel;
  const ChannelPtr channel = h->currentChannel();
  EPGItemPtr present, following;
  if (auto items = h->EPGItemsByEITPFAfterForChannel(channel)) {
    if (!items->empty()) present = (*items)[0];
    if (items->size() >= 2) following = (*items)[1];
  }
  const std::optional<std::string> title = h->eventName();
  const double now = modelNow();
  // Twelve hours after the present programme's start, when its end (or the following one's)
  // is not to be had.
  auto fallback = [&]() -> std::optional<double> {
    if (present && present->startTime()) return *present->startTime() + kFallbackSeconds;
    return std::nullopt;
  };
  std::optional<double> stop;
  if (!untilNext) {
    stop = present ? present->endTime() : std::nullopt;
    if (stop && *stop < now) stop = fallback();
  } else {
    // Recording until the next programme's end falls back when that programme is absent, has no
    // end or ended before now. A present start of 36000 then gives 36000 + 43200 = 79200.
    stop = following ? following->endTime() : std::nullopt;
    if (!following || !stop || *stop < now) stop = fallback();
  }
  Dictionary options;
  if (title) options[RecordingOptionTitle] = Value(*title);
  if (present) options[RecordingOptionEPGItem] = epgItemValue(present);
  if (untilNext && present) options[kEPGItemsKey] = epgItemValue(present);
  if (stop) options[RecordingOptionStopDate] = Value(foundation::Date{*stop});

  const auto recorder = h->recorderController();
  if (!recorder) return kKVCErrorNoChannel;
  OptionalKVCError error;
  recorder->recordWithOptions(options, untilNext ? 1 : 0, &error, [](const OptionalKVCError&) {});
  // The refusal's code: the on-screen display and the bridge act on it.
  return error ? error->code : 0;
}

KVCError DirectRecordController::stopRecording(int64_t) {
  auto h = host();
  if (auto recorder = h ? h->recorderController() : nullptr) recorder->stop();
  return 0;
}

void DirectRecordController::contentListUpdate(const foundation::Notification& notification) {
  // A missing or non-boolean flag counts as stopped.
  auto it = notification.userInfo.find(kMediaRecordingKey);
  const bool* recording = it == notification.userInfo.end() ? nullptr : it->second.asBool();
  center_.post(recording && *recording ? DirectRecordStarted : DirectRecordStopped,
               notificationObject());
}

int64_t DirectRecordController::validateError() {
  auto h = host();
  // A screen error outranks the content count. Without one, or without a host, 499 contents give 0
  // and 500 give 8.
  if (auto code = h ? h->currentScreenErrorMainCode() : std::nullopt)
    return *code == kNoServiceError ? 3 : 4;
  return mediaContentListCount() < 500 ? 0 : 8;
}

}  // namespace zeph::app
