// The control facade of the application model: what the user interface, the HTML bridge and
// the model's own classes call to reach the receiver, the channel list, the stored settings and
// the per-function controllers. It owns the receiver bridge (`ControlModel`) between `start` and
// `stop`, is its device delegate (turning connection events into "ControlDeviceNotification"),
// restores the stored settings on every new receiver, keeps the last channel of each segment,
// builds the now-watching programme's dictionary, stops recordings (also at a set date), maps
// location ids to area codes, and runs the segment logic: which of the full-segment and
// one-segment services is shown and whether the other is decoded behind it, with the timed
// hand-over between the four segment states.
//
// Threads and locks:
// - Called on the main thread and on the HTML bridge's serial queue. `start` and `stop` run
//   under one lock. The state fields (segment states, change time, next channel, wave mask,
//   mute, recording description, model name) are guarded by a lock held only to read or write
//   them, never while the receiver bridge, a controller or an observer is called.
// - Calls that wait on the receiver (tunes, segment changes, stream and recording starts and
//   stops, settings sent to it) are never made on the main thread: the user interface and the
//   HTML bridge hand them to the facade's serial queue (`queue()`, "modelQ"), in the order asked,
//   and take their answers back on the main executor.
// - Delayed steps (the hand-over poller every 0.5 s, sub-decoding 1.0 s and the judgement 6.0 s
//   after a tune, the record-stop timer) are tagged `postAfter`s on that queue, whatever thread
//   arms them; the connection-failure report 3.0 s after a lost link one on the main executor.
//   They hold the facade weakly and are cancelled at its end; times are measured on zeph::sync's
//   clock.
// - Notifications are posted on the calling thread with the facade as object (the device
//   delegate's on the thread the bridge reports the event on).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControlNeighbours.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Model/Output/OutputControllers.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Player/HollisPlayer.h"
#include "app/common/Model/Recorder/RecordingHost.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/sync/clock.h"

namespace zeph::app {

class ChannelScanController;
class DirectRecordController;
class DeviceSearchController;
class FileContentLibrary;
class PairingController;
class RecorderController;
class ScreenErrorController;

// "ControlDeviceNotification" (declared with the connection session) carries its kind here.
inline constexpr char ControlDeviceNotificationType[] = "ControlDeviceNotificationType";
inline constexpr char ControlDeviceNotification_DeviceFound[] =
    "ControlDeviceNotification_DeviceFound";
inline constexpr char ControlDeviceNotification_DeviceNotFound[] =
    "ControlDeviceNotification_DeviceNotFound";
inline constexpr char ControlDeviceNotification_DeviceConnected[] =
    "ControlDeviceNotification_DeviceConnected";
inline constexpr char ControlDeviceNotification_DeviceConnectionFail[] =
    "ControlDeviceNotification_DeviceConnectionFail";
inline constexpr char ControlDeviceNotification_DeviceDisconnected[] =
    "ControlDeviceNotification_DeviceDisconnected";
inline constexpr char ControlDeviceNotification_DevicePairingAuthenticated[] =
    "ControlDeviceNotification_DevicePairingAuthenticated";
inline constexpr char ControlDeviceNotification_DeviceParingAuthenticationFail[] =
    "ControlDeviceNotification_DeviceParingAuthenticationFail";

inline constexpr char SwitchesSegmentAutomaticallyDidChangeNotification[] =
    "SwitchesSegmentAutomaticallyDidChangeNotification";
inline constexpr char SwitchesSegmentAutomaticallyKey[] = "SwitchesSegmentAutomaticallyKey";
inline constexpr char WillChangeSegmentNotification[] = "WillChangeSegmentNotification";
inline constexpr char DidChangeSegmentNotification[] = "DidChangeSegmentNotification";
inline constexpr char DidAutoSegmentChangeNotification[] = "DidAutoSegmentChangeNotification";
inline constexpr char ViewModeDidChangeNotification[] = "ViewModeDidChangeNotification";

struct VideoSizeInfo {
  uint64_t width = 0;
  uint64_t height = 0;
  uint8_t aspectWidth = 0;
  uint8_t aspectHeight = 0;
};

// The battery level of a voltage: 2 above the threshold (3850 mV for "KVL-KR745-PL1", else
// 3800), 1 above 3600 mV, else 0.
int32_t batteryLevelOfMilliVolt(int32_t milliVolt, const std::string& tunerModelName);

class Control : public DeviceDelegate,
                public SegmentStateSource,
                public RecordingHost,
                public GuideControl,
                public ConnectionControl,
                public PlaybackHost,
                public std::enable_shared_from_this<Control> {
 public:
  // Answers of forwarders without a receiver bridge (and without a receiver).
  static constexpr uint32_t kFailed = 0xFFFFFFFF;
  static constexpr uint32_t kNoReceiver = ControlModel::kNoReceiver;
  // Segment states.
  static constexpr int32_t kStateOnesegOnly = 10;
  static constexpr int32_t kStateOnesegWithFullseg = 11;
  static constexpr int32_t kStateFullsegWithOneseg = 12;
  static constexpr int32_t kStateFullsegOnly = 13;
  static constexpr std::chrono::milliseconds kPollInterval{500};
  static constexpr std::chrono::milliseconds kSubDecodeDelay{1000};
  static constexpr std::chrono::milliseconds kJudgeDelay{6000};
  static constexpr std::chrono::milliseconds kConnectionFailedDelay{3000};
  static constexpr int kCnThreshold = 20;

  struct Environment {
    // The receiver bridge's options (USB manager, receiver factory); the player-bridge factory
    // and the channel look-up are the facade's.
    ControlModelOptions model;
    ChannelList* channels = nullptr;  // null: the shared list
    // Makers of the player interfaces; a kind left empty: the recorded-file player, the
    // recorder and the recorded-file library of their modules.
    HollisPlayer::Makers interfaces;
    // The recorded-file player's and the caption controllers; empty: the player of recordings
    // and the caption controller (captions and superimposed text) over this facade.
    std::function<std::shared_ptr<FunctionController>(Control*)> playController;
    std::function<std::shared_ptr<CaptionControllerBase>(Control*)> captionController;
    std::shared_ptr<RecordVolumes> volumes;     // null: the process's volume manager
    MediaContentList* mediaContents = nullptr;  // the legacy items; null: the shared list
    PlayingSourceFunction playingSource;        // empty: live TV
    // Where receiver work and the delayed steps run; null: a serial queue of the facade's own.
    foundation::Executor* queue = nullptr;
  };

  // The process's facade, made on first use and installed as the recorders', the guide's and
  // the connection session's facade and as the channel list's source of the wave mask.
  static std::shared_ptr<Control> sharedInstance();
  // A facade of its own (tests, drivers), with its controllers made.
  static std::shared_ptr<Control> create(Environment environment);
  ~Control() override;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The serial queue of the receiver work (see above).
  foundation::Executor& queue() const { return *queue_; }
  // Runs the work on the queue, then its answer on the main executor (neither while the facade
  // is gone).
  template <class Work, class Answer>
  void perform(Work work, Answer answer);
  void perform(std::function<void(Control&)> work);
  // Receiver work asked on the main thread goes to the queue (unless the queue is the main
  // executor itself); asked elsewhere, it runs at once.
  void deferReceiverWork(std::function<void(Control&)> work);

  // ---- life cycle
  // Makes the receiver bridge (for 260 when the last channel, or the first listed, is an
  // ISDB-Tmm one, else 259), hands it to the controllers and restores the settings (through
  // `deferReceiverWork`); false when no bridge could be made. A second start only marks the facade
  // started.
  bool start() override;
  // Unwires the controllers and stops the bridge; true.
  bool stop();
  bool hasStarted() override;
  std::shared_ptr<ControlModel> controlModel() const;
  // Re-applies the stored settings to the receiver: audio stream, dual mono, area code,
  // parental age and PIN, captions, record volume and volume list, and the area's terrestrial
  // channels (the receivers keep no list of their own).
  void loadSavedSetting();
  // Removes the facade's stored settings and the pairing record.
  void ClearAllData();
  // The initialise action: removes "Pair", "ServerID", "TermSpecVersion", the next channel and
  // the settings, then stops.
  void Initialized();
  void setControlModelToEachFunctionController(const std::shared_ptr<ControlModel>& model);
  foundation::Value notificationObject() override;

  // ---- device delegate (the receiver bridge's reports)
  void deviceFound() override;
  void deviceFoundWith(uint32_t deviceIndex, const foundation::Value& status);
  void deviceSearchTimeOver();
  void deviceConnectionSuccessed() override;
  void deviceConnectionFailed(int32_t reason) override;
  void deviceDisconnected() override;
  void deviceUncommunicatable() override;
  void devicePairingAuthenticationSuccessed();
  void devicePairingAuthenticationFailed();

  // ---- operations with fixed answers (the USB stick needs no discovery or pairing)
  bool deviceSearching() const { return false; }
  void startConnection(uint32_t, double, int32_t) override {}
  void disconnect() override {}
  void startPairingAuthentication() {}
  void clearPairingInfo() {}
  void setMarkForCurrentDevice(int64_t) {}
  bool hasBeenDonePairing() const { return true; }
  bool savePairingInfo() const { return true; }
  int64_t countOfDetectedDevice() const { return 1; }
  std::optional<foundation::Dictionary> deviceInformation(int64_t) const { return std::nullopt; }
  std::optional<foundation::Dictionary> connectedDeviceInformation() override {
    return std::nullopt;
  }
  int64_t makeMarkOnCurrentDevice() const { return 1; }
  bool viaTunnel() const { return false; }
  bool isRemoteReservation() const { return false; }
  void setProgramUpdateDelegate(ProgramUpdateDelegate*) {}
  ProgramUpdateDelegate* programUpdateDelegate() const { return nullptr; }
  int32_t selectChannelWithChannelUniqId(uint64_t) { return 0; }
  int32_t selectChannelWithUp() { return 0; }
  int32_t selectChannelWithDown() { return 0; }
  int32_t selectChannelWithServiceId(uint16_t, uint16_t) { return 0; }
  int32_t selectChannelWithThreeDigitNumber(uint16_t, uint8_t) { return 0; }
  int32_t selectChannelWithFrequency(uint32_t) { return 0; }
  int32_t startFirmwareUpdate(const std::string&) { return 0; }
  int32_t stopFirmwareUpdate() { return 0; }
  std::optional<std::string> mail() const { return std::nullopt; }
  int32_t setVideoQuaritySetting(int32_t) { return 0; }
  int32_t getVideoQuaritySetting(int32_t*) { return 0; }
  int32_t setCaptionView(int64_t) { return 0; }
  std::optional<foundation::Value> getCaptionView(int64_t) const { return std::nullopt; }
  int32_t setTimestamps(int64_t) { return 0; }
  int32_t getWiFiLevel() const { return 0; }
  int32_t isTunerConnected() const { return 0; }
  const char* getSecretURLchar() const { return nullptr; }

  // ---- settings: the receiver's result (0 success)
  uint8_t areaCode() const;
  uint32_t setAreaCode(uint8_t areaCode);
  // The user's choice on a page: stored at once (read back at once), the receiver told through
  // `deferReceiverWork`, so the main thread does not wait for it.
  void chooseAreaCode(uint8_t areaCode);
  uint32_t clearAreaCode();
  // -1 to 9999; another value answers -1 and changes nothing.
  uint32_t setParentalPin(int16_t pin);
  int16_t parentalPin() const;
  uint32_t clearParentalPin();
  // -1 or 4 to 20; another value answers -1 and changes nothing.
  uint32_t setParentalAge(int8_t age);
  int8_t parentalAge() const;
  uint32_t clearParentalAge();
  uint32_t unlockParental(int16_t pin);
  bool parentalUnlocked() const;
  void setParentalUnlocked(bool unlocked);
  uint32_t setAudioEsSetting(uint8_t setting);
  uint32_t getAudioEsSetting(uint8_t* setting) const;  // -1 for null
  uint32_t setVideoEsSetting(uint8_t setting);
  uint32_t getVideoEsSetting(uint8_t* setting) const;
  // The receiver gets s + 1 for s < 3, else 1; s is stored.
  uint32_t setAudioDualMonoSetting(uint8_t setting);
  uint32_t getAudioDualMonoSetting(uint8_t* setting) const;
  // Both segments; the flag changes only when the receiver took it.
  uint32_t setMuted(bool muted);
  bool isMuted() const;
  bool switchesSegmentAutomatically() const;
  void setSwitchesSegmentAutomatically(bool on);
  void setPresetLocationId(int32_t locationId);
  int32_t getPresetLocationId() const;
  static uint8_t areaCodeWithLocationId(int32_t locationId);
  static int32_t locationIdWithAreaCode(uint8_t areaCode);

  // ---- channels and presets
  ChannelPtr lastChannelALL() const;
  ChannelPtr lastChannelTR() const { return lastChannelALL(); }
  ChannelPtr lastChannelBS() const;
  ChannelPtr lastChannelCS() const;
  ChannelPtr lastChannel() const;
  // Stores the area's list; the terrestrial channels also go to the receiver.
  void setChannelList(const std::optional<ChannelArray>& list, uint64_t areaCode);
  // As setChannelList, the receiver told through `deferReceiverWork`.
  void chooseChannelList(const std::optional<ChannelArray>& list, uint64_t areaCode);
  std::vector<std::string> regions() const;
  std::vector<std::string> prefecturesWithRegion(std::string_view region) const;
  std::vector<std::string> areasWithRegion(std::string_view region,
                                           std::string_view prefecture) const;
  ChannelArray presetChannelListWithRegion(std::string_view region, std::string_view prefecture,
                                           std::string_view area, int64_t broadcastType) const;
  int64_t areaCodeWithRegion(std::string_view region, std::string_view prefecture,
                             std::string_view area) const;
  // The connected tuner's wave bits, asked of the bridge while none are known (0).
  int64_t availableBroadcastType();
  std::shared_ptr<ChannelScanController> channelScanController() const;
  ChannelList& channelList() const { return channels_; }

  // ---- programme information
  // The now-watching programme's name (one-segment's while an ISDB-Tmm channel plays, else the
  // shown segment's); empty when it cannot be had.
  std::optional<std::string> eventName() override;
  // The now-watching programme of the shown segment as a dictionary; nothing when the receiver
  // cannot give it.
  std::optional<foundation::Dictionary> eventInfo() override;
  std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) override;
  std::optional<EPGItemList> EPGItemsByEITScheduleForChannel(const ChannelPtr& channel) override;
  uint16_t updatedFSServiceId() override;
  uint16_t updatedOSServiceId() override;
  uint16_t updatedMCServiceId() override;
  uint32_t totTime() const;
  std::array<uint32_t, ControlModel::kTotCount> totTimes() const;
  uint32_t getPcr(uint64_t* pcr) const;
  VideoSizeInfo videoSizeInfo() const { return {1280, 720, 16, 9}; }

  // ---- the tuner and the receiver (the bridge's answers)
  foundation::Dictionary signalStatus() const;
  uint32_t startStreamTranafer();
  uint32_t stopStreamTransfer();
  foundation::Dictionary tunerInfo();
  uint32_t setIntervalOfTunerSignalStateEvent(uint16_t interval);
  uint32_t setIntervalOfTunerBatteryStateEvent(uint16_t interval);
  uint32_t getBatteryStatus(uint32_t* percent, bool* isCharging);
  uint32_t getUsbPowerStatusOfTuner(bool* powered);
  uint32_t updateFirmware(uint16_t sideRequest, foundation::Data sideA, foundation::Data sideB);
  uint32_t getProtocolVersion(uint16_t* version);
  uint32_t getFirmwareVersion(uint16_t* version);
  uint32_t setOneSegOnlyMode(bool oneSegOnly);
  uint32_t getTunerSystemVersion(std::string* version);
  uint32_t getTunerModelName(std::string* name);
  std::string tunerSerialNumber();
  void rebootTuner();
  std::shared_ptr<HollisPlayer> hollisPlayer() const override;
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t programNo);
  bool isRecording() override;
  // Whether anything records: the device's recording, or a one-segment recording, which is the
  // receiver's and known only to the recorder.
  bool isRecordingAny();
  // The level of the reported voltage and the charging flag; the bridge's result.
  uint32_t getBatteryLevel(int64_t* level, bool* isCharging);
  // The level of a voltage for the connected tuner's model.
  int32_t batteryLevelOf(int32_t milliVolt);

  // ---- recording and volumes
  foundation::Array getPartitionList();
  uint32_t getReordPartitionId();
  bool setRecordPartitionId(uint32_t volumeId);
  void setRecordPathList();
  void updateCurrentRecordingInfo(const std::optional<foundation::Dictionary>& info) override;
  std::optional<foundation::Dictionary> currentRecordingInfo() const override;
  // Stops the running recording: through the one-button recorder while live TV is shown, else
  // directly. False when nothing records or the recorder refused.
  bool stopRecord(bool stopTimer);
  // What the player view plays, asked by the record stop (the application's main window
  // installs it, and removes it with an empty function); replaces the environment's.
  void setPlayingSource(PlayingSourceFunction playingSource);
  // A one-shot stop at the date (seconds since 1970), replacing one armed before; none for a
  // past date. Armed and disarmed on the main executor.
  void setTimerForStopRecord(double stopDate) override;
  void stopTimerForStopRecord() override;
  void stopRecordForTimer();
  std::optional<std::string> modelNameCache() const;
  void setModelNameCache(std::optional<std::string> name);

  // ---- legacy recorded items
  // Applies an item's edit ("label", "resumeOffset", "viewingState", "protection") to the held
  // item of its id through its local setters, then saves; the items live only in "recItems".
  void editMediaContent(const MediaContentPtr& item, const foundation::Dictionary& edits);
  MediaContentList& mediaContents() const;

  // ---- controllers
  std::shared_ptr<ScreenErrorController> screenErrorController() const { return screenError_; }
  std::shared_ptr<PairingController> pairingController() const { return pairing_; }
  std::shared_ptr<DeviceSearchController> deviceSearchController() const { return search_; }
  std::shared_ptr<VideoOutputController> videoOutputController() const { return video_; }
  std::shared_ptr<AudioOutputController> audioOutputController() const { return audio_; }
  std::shared_ptr<FunctionController> playController() const { return play_; }
  // The player of recordings (null when the environment gave another controller).
  std::shared_ptr<RecPlayController> recPlayController() const {
    return std::dynamic_pointer_cast<RecPlayController>(play_);
  }
  std::shared_ptr<DirectRecordController> directRecordController() const { return direct_; }
  std::shared_ptr<CaptionControllerBase> captionController() const { return caption_; }

  // ---- segment logic
  // Sends the segment state to the receiver; on success keeps it (and the previous one) and
  // the time, and starts the hand-over poller. Whatever the receiver answered, stores the shown
  // segment, makes the last channel of it current, places the video and posts
  // "WillChangeSegmentNotification" and "DidChangeSegmentNotification". Answers isOneseg.
  bool setSegmentChange(bool isOneseg, bool subDecode);
  // The hand-over poller (on the main executor).
  void forceSegmentTransitionPolling();
  // Keeps the channel for the next `switchChannel`, stores it and its partner on the other
  // segment as the last channels, stops the stream and shows its segment.
  void setNextChannel(const ChannelPtr& channel);
  // Tunes the next channel, else the last channels (both: the stored segment, sub-decoding
  // after 1.0 s and the reception judged after 6.0 s in view mode 0), else the first listed.
  uint32_t switchChannel();
  void setLastChannelSubDecodeOn(bool isOneseg);
  void judgeLastChannelSegment();
  bool getSegmentState() override;
  bool toggleSegmentChange();
  int64_t viewMode();
  void setViewMode(int64_t mode);
  uint64_t getSegmentChangeMode() override;
  void setSegmentChangeMode(uint64_t mode);
  // The one-segment position (unless an ISDB-Tmm channel plays), then the full-segment one,
  // whose result is answered.
  uint32_t setVideoOutputPosition(bool isOneseg, bool subDecode);
  int32_t currentSegmentState() const;
  int32_t beforSegmentState() const;
  ChannelPtr nextChannel() const;
  // The time of the last accepted change (zeph::sync's clock); nothing once cleared.
  std::optional<sync::TimePoint> lastSegmentChangeDate() const;

  // ---- RecordingHost
  std::shared_ptr<FileContentLibrary> fileContentLibrary() override;
  std::shared_ptr<RecorderController> recorderController() override;
  int64_t sourceType() override;
  std::string recordPath() override;
  std::optional<uint32_t> currentScreenErrorMainCode() override;
  ChannelPtr currentChannel() override;

  struct Private {};
  Control(Private, Environment environment);

 private:
  void init();
  std::shared_ptr<ControlModel> model() const;
  RecordVolumes& volumes();
  void post(const char* name, foundation::Dictionary userInfo = {});
  void postDevice(const char* type, foundation::Dictionary userInfo = {});
  // The stream-source type of the item played; 0 for none.
  int32_t playingStreamSourceType() const;
  void armPoller();
  void cancelDelayedSteps();
  // Stores the channel as the last channel of its segment and its partner (or none) as the
  // other's.
  void storeLastChannels(const Channel& channel);
  uint32_t selectChannel(const ChannelPtr& channel);
  // The area's terrestrial channels to the receiver.
  void handChannelListToReceiver(const std::shared_ptr<ControlModel>& model);
  std::string tagOf(const char* what) const;
  HollisPlayer::Makers interfaceMakers();

  Environment env_;
  std::unique_ptr<foundation::SerialQueue> ownQueue_;
  foundation::Executor* queue_ = nullptr;
  ChannelList& channels_;
  std::shared_ptr<RecordVolumes> volumes_;
  std::mutex volumesMutex_;

  std::mutex lifeMutex_;  // start and stop
  mutable std::mutex modelMutex_;
  std::shared_ptr<ControlModel> controlModel_;
  bool hasStarted_ = false;

  mutable std::mutex stateMutex_;
  ChannelPtr nextChannel_;
  int32_t beforSegmentState_ = 0;
  int32_t currentSegmentState_ = 0;
  std::optional<sync::TimePoint> lastSegmentChangeDate_;
  int64_t availableBroadcastType_ = 0;
  bool muted_ = false;
  std::optional<foundation::Dictionary> currentRecordingInfo_;
  std::optional<std::string> modelNameCache_;
  bool stopTimerArmed_ = false;

  std::shared_ptr<ChannelScanController> channelScan_;
  std::shared_ptr<ScreenErrorController> screenError_;
  std::shared_ptr<PairingController> pairing_;
  std::shared_ptr<DeviceSearchController> search_;
  std::shared_ptr<VideoOutputController> video_;
  std::shared_ptr<FunctionController> play_;
  std::shared_ptr<DirectRecordController> direct_;
  std::shared_ptr<AudioOutputController> audio_;
  std::shared_ptr<CaptionControllerBase> caption_;

  std::vector<foundation::ObserverToken> tokens_;
};

template <class Work, class Answer>
void Control::perform(Work work, Answer answer) {
  std::weak_ptr<Control> weak = weak_from_this();
  queue().post([weak, work = std::move(work), answer = std::move(answer)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    auto result = work(*self);
    foundation::mainExecutor().post(
        [weak, answer = std::move(answer), result = std::move(result)]() mutable {
          if (auto self = weak.lock()) answer(*self, std::move(result));
        });
  });
}

}  // namespace zeph::app

// The battery level of a voltage for the process facade's tuner.
extern "C" int32_t convertMiliVoltToBatteryLevel(int32_t milliVolt);
