// The application's usage events: the sender with the user and device blocks filled in, turning
// the model's notifications into events (the tuner's connection and disconnection, live TV and
// recorded files started and stopped). Handlers run on the main executor in the order their
// notifications arrived; consent and the endpoint's settings stay the sender's to check.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EventHubsSender.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/FileContent/FileContent.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

// What the events read of the application, on the main executor.
class EventHubsHalmModel {
 public:
  virtual ~EventHubsHalmModel() = default;
  virtual uint8_t areaCode() = 0;
  // The tuner's facts ("modelNumber", "firmwareRevision", "hardwareRevision").
  virtual foundation::Dictionary tunerInfo() = 0;
  // The stream's present event (the control facade's eventInfo); none without one.
  virtual std::optional<foundation::Dictionary> eventInfo() = 0;
  // The recorded file playing now; none while live TV or nothing plays.
  virtual FileContentPtr playingContent() = 0;
  virtual ChannelPtr currentChannel() = 0;
  // The programme-guide item on air on the channel.
  virtual EPGItemPtr currentEpgItem(const ChannelPtr& channel) = 0;
  // The main window's frame size; none without a main window.
  virtual std::optional<std::pair<double, double>> mainWindowSize() = 0;
};

// The process's model: the control facade, channel list and guide; the main window's size as the
// user interface gives it.
std::shared_ptr<EventHubsHalmModel> processEventHubsHalmModel();
void setEventHubsMainWindowSize(std::function<std::optional<std::pair<double, double>>()> size);

// ---- builders
nlohmann::json serviceFromChannelInfo(const Channel& channel);
nlohmann::json JSONObjectFromChannelInfo(const Channel& channel);
nlohmann::json JSONObjectFromChannelInfo(const Channel& channel, const nlohmann::json& program);
// The status block: the argument's entries first, then video, audio (from the settings) and
// orientation.
nlohmann::json JSONObjectFromStatus(const nlohmann::json& status,
                                    std::optional<std::pair<double, double>> windowSize);
nlohmann::json eventInfoFromEPGItem(const EPGItem& item);
nlohmann::json eventInfoFromEvent(const Event& event);
nlohmann::json contentInfoFromFileContent(const FileContent& content);
// "HH:MM:SS" from whole seconds (hours take more digits when needed; negative counts as 0).
std::string stringFromDuration(int64_t seconds);
std::string stringFromHourMinuteSecond(int64_t hours, int64_t minutes, int64_t seconds);

// ---- dates, in Japan time whatever the machine's zone (the events' own time is Japan time)
// "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd'T'HH:mm:ss" of Unix seconds (fraction cut off).
std::string eventHubsDateTimeString(double unixSeconds);
std::string RFC3339DateTimeString(double unixSeconds);
// The same layouts read back; none for any other text.
std::optional<double> dateForEventHubsDateTimeString(std::string_view text);
std::optional<double> dateForRFC3339DateTimeString(std::string_view text);

class EventHubsSenderHalm : public EventHubsSender {
 public:
  static constexpr std::chrono::milliseconds kVolumeDelay{3000};

  // Builds its blocks and subscribes to the model's notifications on `center`; handlers run on
  // `executor` (the main executor by default).
  explicit EventHubsSenderHalm(std::shared_ptr<EventHubsHalmModel> model = nullptr,
                               foundation::NotificationCenter* center = nullptr,
                               foundation::Executor* executor = nullptr);
  ~EventHubsSenderHalm() override;

  // The sender's application block, then the user block ("id": the sender's id of this machine
  // for this application, never a hardware serial; "area_code").
  void setUp() override;

  void sendLivePlayWithChannel(const Channel& channel);
  void sendLivePlayWithChannel(const Channel& channel, const nlohmann::json& eventInfo);
  // "file_play" with the status block added to a copy of the value.
  void sendFilePlay(const nlohmann::json& value);
  void sendFilePlay(const nlohmann::json& value, const nlohmann::json& status);

  // ---- handlers (on the executor)
  void controlDevice(const foundation::Notification& n);
  void didSelectChannel(const foundation::Notification& n);
  // "live_stop" once after live television was told ("live_play"); the stream's stop after a
  // recording sends nothing.
  void controlModelDidStopPreview(const foundation::Notification& n);
  void programUpdateWithServiceId(const foundation::Notification& n);
  void didSelectMediaContent(const foundation::Notification& n);
  void willDeselectMediaContent(const foundation::Notification& n);
  // Subscribed to nothing here; kept for players that post them.
  void fileContentPlayerControllerDidStart(const foundation::Notification& n);
  void fileContentPlayerControllerDidResume(const foundation::Notification& n);
  void fileContentPlayerControllerDidPause(const foundation::Notification& n);
  void fileContentPlayerControllerDidStop(const foundation::Notification& n);
  void fileContentPlayerControllerDidSeek(const foundation::Notification& n);
  // Debounced: the last of a burst is handled 3.0 s after it.
  void controlModelOutputVolumeDidChange(const foundation::Notification& n);
  void controlModelOutputVolumeDidChangeNow(const foundation::Notification& n);

 private:
  void observe(const char* name,
               void (EventHubsSenderHalm::*handler)(const foundation::Notification&));
  // "file_play" for the playing file; false when none plays.
  bool sendPlayingFile();
  nlohmann::json status();

  std::shared_ptr<EventHubsHalmModel> model_;
  foundation::NotificationCenter& center_;
  foundation::Executor& executor_;
  std::string volumeTag_;
  bool liveAnnounced_ = false;  // on the executor: a "live_play" not yet ended
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace zeph::app
