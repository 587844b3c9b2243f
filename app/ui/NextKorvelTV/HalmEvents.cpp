// The events the bridge sends without being asked: channel and programme changes, recorded
// programmes played, reception errors, full screen; and the player page's last-channel entry.
#include <cmath>

#include "HalmController.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

namespace zeph::bridge {

// Codes outside this table give nothing, and notifyAribError then sends no event. The types cannot
// be computed from the codes, since the codes have gaps: 0xE204 gives 5 and 0xE209 gives 6.
std::optional<int> HalmController::aribErrorType(uint32_t mainCode) {
  switch (mainCode) {
    case 0xE200:
      return 1;
    case 0xE201:
      return 2;
    case 0xE202:
      return 3;
    case 0xE203:
      return 4;
    case 0xE204:
      return 5;
    case 0xE209:
      return 6;
    case 0xE210:
      return 7;
    case 0xE301:
      return 8;
    case 0xE400:
      return 9;
    case 0xE401:
      return 10;
    case 0xE402:
      return 11;
    default:
      return std::nullopt;
  }
}

void HalmController::notifyAribError(uint32_t mainCode) {
  TQLog("notifyAribError, mainCode = %u", mainCode);
  const std::optional<int> type = aribErrorType(mainCode);
  if (!type) {
    TQLog("aribErrorType == nil");
    return;
  }
  queueAribEvent(type, kAribErrorDelay);
}

void HalmController::notifyAribErrorCleared() {
  TQLog("notifyAribErrorCleared");
  queueAribEvent(std::nullopt, std::chrono::milliseconds(0));
}

// An error's event comes a second after it, a clearing at once; both wait for the events
// queued before them, so that a page never sees a clearing before the error it clears.
void HalmController::queueAribEvent(std::optional<int> type, std::chrono::milliseconds delay) {
  // Nothing new is queued after shutdown. The pump tests the flag again, so a wait that ends after
  // shutdown sends nothing.
  if (shutdown_) return;
  {
    std::lock_guard lock(aribMutex_);
    // The due time is fixed here, but the queue order decides what goes first. With an error at 0
    // ms and a clearing at 300 ms, the clearing is due first, yet it stays behind the error and
    // goes out right after it at about 1000 ms.
    aribEvents_.push_back({type, sync::Clock::current().now() + delay});
    // A pump is already sending or waiting on its timer and will reach this event. A second one
    // could send events out of order.
    if (aribPumping_) return;
    aribPumping_ = true;
  }
  // The pump takes aribMutex_ itself, so it is called once the block above has released it.
  pumpAribEvents();
}

void HalmController::pumpAribEvents() {
  for (;;) {
    AribEvent event;
    {
      std::lock_guard lock(aribMutex_);
      if (aribEvents_.empty() || shutdown_) {
        // The flag is cleared under the same lock as the test for an empty queue. An event pushed
        // afterwards therefore finds no pump and starts one; with the lock released in between, it
        // could be left in the queue unsent.
        aribPumping_ = false;
        return;
      }
      event = aribEvents_.front();
      const sync::TimePoint now = sync::Clock::current().now();
      if (event.due > now) {
        // Rounding up keeps the timer from firing early. With 0.4 ms left, rounding down would
        // give a wait of 0 ms and the pump would run again before the event is due. The event
        // stays at the front of the queue meanwhile.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(event.due - now);
        later(wait, [](HalmController& self) { self.pumpAribEvents(); });
        return;  // still pumping: the timer goes on
      }
      aribEvents_.pop_front();
    }
    // The event is a copy and the lock is released, so other threads can queue more while this one
    // is sent. aribPumping_ is still set, which keeps a second pump out and the order intact.
    if (event.type) {
      sendEvent("repAribError", Json{{"aribErrorType", *event.type}});
    } else {
      sendEvent("repAribErrorCleared", "0");
    }
  }
}

void HalmController::notifyPreviewWindowSizeChanging() {
  TQLog("notifyPreviewWindowSizeChanging");
  sendEvent("repPreviewWindowSizeChanging", "0");
}

void HalmController::notifyRepProgramStandby(const app::ChannelPtr& channel,
                                             const app::FileContentPtr& content) {
  TQLog("notifyRepProgramStandby");
  // One of the two is enough. When both are given the content wins, and the event carries
  // programType 2 instead of 1.
  if (!channel && !content) {
    TQLog("channel == nil && fileContent == nil");
    return;
  }
  std::optional<Json> members;
  int type = 1;
  if (content) {
    type = 2;
    std::optional<Json> dictionary = forms()->contentDictionary(content);
    if (dictionary && dictionary->is_object() && dictionary->contains("programInfo")) {
      members = (*dictionary)["programInfo"];
    }
    // An event with programType alone would tell the page nothing about the programme, so missing
    // or empty members send no event.
    if (!members || !members->is_object() || members->empty()) {
      TQLog("programInfo == nil || programInfo.count == 0");
      return;
    }
  } else {
    members = forms()->programDictionary(channel);
    if (!members || !members->is_object() || members->empty()) {
      TQLog("dic == nil || dic.count == 0");
      return;
    }
  }
  Json data = *members;
  // Set after the copy, so it replaces a "programType" the form may already hold.
  data["programType"] = type;
  sendEvent("repProgramStandby", data);
}

void HalmController::notifyRepPlayContentUpdate(const app::FileContentPtr& content) {
  if (!content) {
    TQLog("content == nil");
    return;
  }
  TQLog("notifyRepPlayContentUpdate, content.programIndex = %lld",
        static_cast<long long>(content->programIndex()));
  // The whole dictionary is sent here, where notifyRepProgramStandby takes only its "programInfo".
  std::optional<Json> dictionary = forms()->contentDictionary(content);
  if (!dictionary || !dictionary->is_object() || dictionary->empty()) {
    TQLog("dic == nil || dic.count == 0");
    return;
  }
  sendEvent("repPlayContentUpdate", *dictionary);
}

void HalmController::notifyRepFilePlayInfoUpdate(const app::FileContentPtr& content,
                                                 uint32_t currentPositionMilliSecond,
                                                 int playState) {
  if (!content) {
    TQLog("content == nil");
    return;
  }
  TQLog(
      "notifyRepFilePlayInfoUpdate, content.programIndex = %lld, currentPositionMilliSecond = "
      "%u, playState = %d",
      static_cast<long long>(content->programIndex()), currentPositionMilliSecond, playState);
  const std::optional<HalmForms::PlayInfo> info = forms()->playInfo(content);
  if (!info) return;
  const double nowMs = std::floor(app::modelNow() * 1000.0);
  // The low 32 bits of the time in milliseconds, so the value wraps about every 49.7 days. A
  // modelNow() of 1700000000 gives 1700000000000 ms, sent as 3487918080. The wide integer casts
  // come first because a double beyond 32 bits cannot be converted to uint32_t directly.
  const auto systemTime =
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(nowMs)) & 0xFFFFFFFFu);
  const double durationMs = info->duration * 1000.0;
  // A duration that is zero, negative, NaN or too long for 32 bits is sent as 0. 90.5 becomes
  // 90500, while 5000000 would be 5000000000 ms and becomes 0.
  const uint32_t duration =
      durationMs > 0 && durationMs < 4294967296.0 ? static_cast<uint32_t>(durationMs) : 0;
  sendEvent("repFilePlayInfoUpdate", Json{{"objectId", info->programIndex},
                                          {"systemTime", systemTime},
                                          {"currentPos", currentPositionMilliSecond},
                                          {"duration", duration},
                                          {"state", playState},
                                          {"rate", 1}});
}

void HalmController::notifyRepPreviewProgramUpdate(const app::ChannelPtr& channel) {
  if (!channel) {
    TQLog("channel == nil");
    return;
  }
  std::optional<Json> dictionary = forms()->previewProgramDictionary(channel);
  if (!dictionary || !dictionary->is_object() || dictionary->empty()) {
    TQLog("dic == nil || dic.count == 0");
    return;
  }
  sendEvent("repPreviewProgramUpdate", *dictionary);
}

void HalmController::notifyRepUpdateCurrentProgramType(int programType) {
  sendEvent("repUpdateCurrentProgramType", Json{{"programType", programType}});
}

void HalmController::receiverCommand(std::string_view command) {
  // Any other command is ignored.
  if (command == "lastChannel") selectLastChannelCommand();
}

void HalmController::selectLastChannelCommand() {
  // The last channel is looked up inside the task, so the model and the UI are both used on the
  // main thread.
  onMain([&] {
    app::ChannelPtr channel = model_->lastChannel();
    ui()->selectChannel(channel, false);
  });
}

// ---- notification handlers

void HalmController::willSelectChannelNotified(const foundation::Notification& n) {
  auto err = n.userInfo.find("err");
  // A notification without "err" counts as a success; only a nonzero value stops the event.
  if (err != n.userInfo.end() && app::integerValue(err->second) != 0) return;
  // The channel is taken now and captured by value, so a posted task still reports the channel
  // that was current when the notification came.
  const app::ChannelPtr channel = model_->channelList().currentChannel();
  auto standby = [channel](HalmController& self) {
    TQLog("[insert-test]willSelectChannelNotified] channel = %s",
          channel ? channel->description().c_str() : "(null)");
    self.notifyRepProgramStandby(channel, nullptr);
  };
  // On the main thread the event is made before this handler returns; from another thread it is
  // posted there.
  if (foundation::mainExecutor().isCurrent()) {
    standby(*this);
  } else {
    postToMain(std::move(standby));
  }
}

void HalmController::willSelectMediaContentNotified(const foundation::Notification&) {
  TQLog("willSelectMediaContentNotified");
}

void HalmController::notificationToHideInsertNotified(const foundation::Notification&) {
  TQLog("[insert-test]hide");
}

void HalmController::didSelectChannelNotified(const foundation::Notification& n) {
  auto value = n.userInfo.find("Channel");
  app::ChannelPtr channel =
      value != n.userInfo.end() ? app::channelFromValue(value->second) : nullptr;
  // The model's selection record carries no names: the list's own channel of the same service
  // has them (the page's banner shows its name and the programme's).
  if (channel) {
    // When the list has no such service, the channel from the notification is kept.
    if (app::ChannelPtr listed = model_->channelList().channelWithServiceId(
            channel->serviceId(), channel->originalNetworkId()))
      channel = std::move(listed);
  }
  TQLog("[insert-test]didSelectChannelNotified channel = %s",
        channel ? channel->description().c_str() : "(null)");
  // The events follow after a delay, with the channel captured by value. If it is null, the
  // preview update logs and sends nothing, but the calls after it still run.
  later(kEventDelay, [channel](HalmController& self) {
    self.notifyRepPreviewProgramUpdate(channel);
    self.notifyRepUpdateCurrentProgramType(1);
    self.notifyRepSubtitleInfoUpdate();
    self.notifyRepTextSuperInfoUpdate();
    self.notifyRepAudioInfoUpdate();
  });
}

void HalmController::didSelectMediaContentNotified(const foundation::Notification& n) {
  auto err = n.userInfo.find("err");
  if (err != n.userInfo.end() && app::integerValue(err->second) != 0) {
    TQLog("err != 0, err = %lld", static_cast<long long>(app::integerValue(err->second)));
    return;
  }
  auto trick = n.userInfo.find("forTrickPlay");
  // A selection made for trick play sends none of the events below.
  if (trick != n.userInfo.end() && app::boolValue(trick->second)) {
    TQLog("isForTrickplay == YES");
    return;
  }
  auto value = n.userInfo.find("FileContent");
  const app::FileContentPtr content =
      value != n.userInfo.end() ? app::fileContentFromValue(value->second) : nullptr;
  // With null content the first and second updates log and return, and only the programme type 2
  // goes out. The play info is read when the delayed task runs, not when the notification arrives.
  later(kEventDelay, [content](HalmController& self) {
    self.notifyRepPlayContentUpdate(content);
    const std::optional<HalmForms::PlayInfo> info =
        content ? self.forms()->playInfo(content) : std::nullopt;
    const double resumeMs = info ? info->resumeTime * 1000.0 : 0;
    // The resume time becomes the current position in milliseconds: 12.5 gives 12500. Without play
    // info, or when the value is not positive or does not fit 32 bits, the position is 0.
    self.notifyRepFilePlayInfoUpdate(
        content, resumeMs > 0 && resumeMs < 4294967296.0 ? static_cast<uint32_t>(resumeMs) : 0, 2);
    self.notifyRepUpdateCurrentProgramType(2);
  });
}

void HalmController::programEventsLater(std::chrono::milliseconds delay) {
  // These events describe the current channel, so none are sent while recorded content plays. This
  // test and the channel are both taken at the call, before the delay.
  if (model_->playingContent()) return;
  const app::ChannelPtr channel = model_->channelList().currentChannel();
  if (!channel) {
    TQLog("channel == nil");
    return;
  }
  later(delay, [channel](HalmController& self) {
    // The same updates as after a channel selection, but without the programme type.
    self.notifyRepPreviewProgramUpdate(channel);
    self.notifyRepSubtitleInfoUpdate();
    self.notifyRepTextSuperInfoUpdate();
    self.notifyRepAudioInfoUpdate();
  });
}

void HalmController::programUpdateWithServiceId(const foundation::Notification&) {
  programEventsLater(kEventDelay);
}

void HalmController::epgNotified(const foundation::Notification&) {
  programEventsLater(kGuideEventDelay);
}

void HalmController::screenErrorUpdated(const foundation::Notification& n) {
  auto value = n.userInfo.find("screenError");
  app::ScreenErrorPtr error =
      value != n.userInfo.end() ? app::screenErrorFromValue(value->second) : nullptr;
  // A notification without an error means that reception has recovered. An error whose code is not
  // in the aribErrorType table sends neither an error nor a clearing.
  if (error) {
    notifyAribError(error->mainCode());
  } else {
    TQLog("screenError == nil");
    notifyAribErrorCleared();
  }
}

void HalmController::changeFullScreenNotified(const foundation::Notification&) {
  refreshUiStateLater();
  TQLog("changeFullScreenNotified");
  notifyPreviewWindowSizeChanging();
}

void HalmController::notifyDidSegmentChange(const foundation::Notification&) {
  // Sent at once, without the delay of programEventsLater. With no current channel the call logs
  // and sends nothing.
  notifyRepPreviewProgramUpdate(model_->channelList().currentChannel());
}

}  // namespace zeph::bridge
