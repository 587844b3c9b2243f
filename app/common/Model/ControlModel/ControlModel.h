// The receiver bridge of the application model: the one receiver, made by stream-source type,
// the tuner transport linked through the USB manager, the receiver's notes turned into
// notifications, and every request the model makes of the receiver and of the tuner.
//
// Threads and locks:
// - Start, stop (`term`) and re-creation are serialised (`lifeMutex_`). Every request to the
//   receiver holds `receiverLock_` shared; re-creation and `term` first take the observer off
//   the receiver (which waits for a note in flight) and then take it alone to take the
//   receiver away, so that no request reaches a receiver being replaced or destroyed; the
//   receiver is ended after that lock (its end takes its note lock, under which note handlers
//   make requests). Requests never nest.
// - Other fields are guarded by `mutex_`, which is never held while the receiver, the tuner,
//   a delegate, the player bridge or an observer of a notification is called.
//   Order: lifeMutex_, receiverLock_, mutex_ (and nameMutex_ before mutex_).
// - Notes arrive on the receiver's note thread and their notifications are posted there; the
//   signal status on the main thread, the battery status on the transport's thread, the
//   firmware update's on the global queue; requests post on their caller's thread.
// - Blocks and callbacks on other threads hold the model weakly; one that holds it last lets it
//   go on the main executor, so that it is never destroyed on the transport's or the note
//   thread, which its destruction stops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ControlModelDelegates.h"
#include "USBManager.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/RecordingStore/SdRecordInfo.h"
#include "platform/foundation/value.h"

// The process's tuner transport, for the recording store: the transport the bridge last handed
// to a receiver (null before).
extern std::atomic<INativeTransport*> gNativeTransport;

namespace zeph::app {

// Notification names and keys of the bridge.
inline constexpr char kTunerDeviceNotFoundNotification[] = "TunerDeviceNotFoundNotification";
inline constexpr char kEventSignalStatusNotification[] = "EventSignalStatusNotification";
inline constexpr char kEventBatteryStatusNotification[] = "EventBatteryStatusNotification";
inline constexpr char ControlModelDidStopPreviewNotification[] =
    "ControlModelDidStopPreviewNotification";
inline constexpr char kWillSelectChannelNotification[] = "WillSelectChannelNotification";
inline constexpr char kDidSelectChannelNotification[] = "DidSelectChannelNotification";
inline constexpr char kProgramUpdateWithServiceIdNotification[] =
    "ProgramUpdateWithServiceIdNotification";
inline constexpr char kParentalLockNotification[] = "ParentalLockNotification";
inline constexpr char kEpgNotification[] = "EpgNotification";
inline constexpr char kFirstFrameDisplayedNotification[] = "kFIRST_FRAME_DISPLAYED";
inline constexpr char kSdCardInfoOccurredNotification[] = "kSdCardInfoOccurredNotification";
inline constexpr char kEndOfStreamNotification[] = "kEND_OF_STREAM";
inline constexpr char kFilePlayErrorNotification[] = "kFILE_PLAY_ERROR";
inline constexpr char kAutoSegmentChangeNotification[] = "AutoSegmentChangeNotification";
inline constexpr char kDetectTsIdDoesNotMatchToSelectedChannel[] =
    "kDetectTsIdDoesNotMatchToSelectedChannel";
inline constexpr char kFirmwareUpdateProgressNotification[] = "FirmwareUpdateProgressNotification";
inline constexpr char kFirmwareUpdateFinishedNotification[] = "FirmwareUpdateFinishedNotification";
inline constexpr char kFirmwareUpdateFailedNotification[] = "FirmwareUpdateFailedNotification";
// Information notes by type (0 to 3).
inline constexpr const char* kHollisInformationNotifications[] = {
    "HollisInformation::MESSAGE", "HollisInformation::CAUTION", "HollisInformation::UPDATED",
    "HollisInformation::TUNER"};

// What the model is given besides its type; every member has a default.
struct ControlModelOptions {
  // Null: USBManager::sharedInstance().
  USBManager* usbManager = nullptr;
  // Empty: the receiver control's ClientMainControl.
  ReceiverFactoryMaker receiverFactory;
  // Empty: no player bridge is made.
  PlayerBridgeFactory playerBridgeFactory;
  // The channel list's channel of a `channelRefId`, for the transport-stream check after NIT
  // notes; empty: no check.
  std::function<ChannelPtr(uint32_t channelRefId)> channelWithId;
};

class ControlModel : public std::enable_shared_from_this<ControlModel>,
                     public USBConnectionDelegate {
 public:
  // Results of the model's own making.
  static constexpr uint32_t kFailed = 0xFFFFFFFF;       // -1
  static constexpr uint32_t kNoReceiver = 0x80000000;   // no receiver to ask
  static constexpr uint32_t kBadNote = 0x80000001;      // null note, or a kind without handler
  static constexpr uint32_t kUnsupported = 0x80000005;  // a request this system does not offer
  static constexpr size_t kNitCapacity = 27;
  static constexpr size_t kTotCount = 5;
  static constexpr uint32_t kFirmwareBlockSize = 0x4000;

  // The start: a receiver for the type (260 runs the ISDB-Tmm standard), linked to the tuner
  // through the USB manager. Null when no receiver factory could be made or the type is
  // refused. Call on the main thread; `delegate` is not owned and must outlive the model.
  static std::shared_ptr<ControlModel> initWithStreamSourceType(int32_t streamSourceType,
                                                                bool enableFullsegBML,
                                                                DeviceDelegate* delegate,
                                                                ControlModelOptions options = {});
  // Ends what `term` has not ended yet.
  ~ControlModel() override;
  ControlModel(const ControlModel&) = delete;
  ControlModel& operator=(const ControlModel&) = delete;

  // ---- life cycle
  // Replaces the receiver by one for another type (4099 is served as 4097 with the ISDB-Tmm
  // standard). False when stopping or without a receiver, and when the type is refused (then
  // no receiver is kept). Never call it from a note of the receiver.
  bool remakeReceiverControlWithStreamSourceType(int32_t streamSourceType);
  // The stop: signal events off, the player bridge ended, the receiver and its factory
  // destroyed, the bridge ended and the transport terminated. Once; later calls do nothing.
  void term();
  bool finalizing() const { return finalizing_.load(); }
  // Makes the player bridge (none without a factory).
  void createHollisPlayer();
  // 0 with a receiver, else kNoReceiver; changes nothing.
  uint32_t setTunerObject() const;

  // ---- the tuner link (USBConnectionDelegate)
  void Connected() override;
  void ConnectFailed(int32_t reason) override;
  void Disconnected() override;
  void Uncommunicatable() override;

  // ---- record roots
  void setRecordPath(const std::string& path);
  void setRecordPathList(const std::vector<std::string>& paths);
  std::string recordPath() const;
  std::vector<std::string> recordPathList() const;

  // ---- tuner events: 0 stops them, any other interval (ms) starts them; the transport's result
  uint32_t setIntervalOfTunerSignalStateEvent(uint16_t interval);
  uint32_t setIntervalOfTunerBatteryStateEvent(uint16_t interval);

  // ---- properties
  std::shared_ptr<PlayerBridge> hollisPlayer() const;
  int32_t currentStreamSourceType() const { return currentStreamSourceType_.load(); }
  // The last signal status (the nine "EventSignalLevel..." keys); empty before the first.
  foundation::Dictionary signalStatus() const;
  bool isChannelScanning() const { return isChannelScanning_.load(); }
  void setIsChannelScanning(bool scanning) { isChannelScanning_ = scanning; }
  bool parentalUnlocked() const { return parentalUnlocked_.load(); }
  void setParentalUnlocked(bool unlocked) { parentalUnlocked_ = unlocked; }
  ProgramUpdateDelegate* programUpdateDelegate() const;
  // Not owned; must outlive the model or be cleared first.
  void setProgramUpdateDelegate(ProgramUpdateDelegate* delegate);
  uint16_t updatedFSServiceId() const { return updatedFSServiceId_.load(); }
  uint16_t updatedOSServiceId() const { return updatedOSServiceId_.load(); }
  uint16_t updatedMCServiceId() const { return updatedMCServiceId_.load(); }

  // The object of the model's notifications and of the scan delegate's "model".
  foundation::Value notificationObject() const;
  // The transport (held by the model for its whole life).
  NativeTransportImpl& nativeTransport() { return mNativeTransport; }

  // Runs a call on the receiver, which stays the model's receiver until the call returns; the
  // answer when there is none. The player bridge and its interfaces reach the receiver this way.
  uint32_t withReceiver(const std::function<uint32_t(IReceiverControl&)>& call,
                        uint32_t noReceiver) const;

  // ---- notes (on the receiver's note thread)
  // The player bridge sees the note first, then the handler of its kind: kBadNote for a null
  // note and for kinds without a handler.
  uint32_t notify(const IHollisNote* note);
  uint32_t notifyByInformation(const IHollisNote* note);
  uint32_t notifyByScanProgress(const IHollisNote* note);
  uint32_t notifyByProgramUpdate(const IHollisNote* note);
  uint32_t notifyByParentalLock(const IHollisNote* note);
  uint32_t notifyByNit(const IHollisNote* note);
  uint32_t notifyByEpg(const IHollisNote* note);
  uint32_t notifyByStreamMessage(const IHollisNote* note);
  uint32_t notifyBySegmentChange(const IHollisNote* note);
  uint32_t notifyByTOT(const IHollisNote* note);
  // Kinds 7, 11 to 13, 16, 18 to 30 and 33 to 35: nothing to do.
  uint32_t notifyByIgnored(const IHollisNote* note);

  uint32_t totTime() const;
  // Newest first.
  std::array<uint32_t, kTotCount> totTimes() const;
  // The last NIT note's records (at most 27) and its segment select mode.
  std::vector<IReceiverParam::Channel> nitChannels() const;
  uint32_t nitChannelCnt() const;
  int32_t segmentSelectMode() const;

  // ---- channel selection (caller's thread; both post "WillSelectChannelNotification" and
  // "DidSelectChannelNotification", the latter with the result also on failure)
  uint32_t switchChannel(const ChannelInfo& info);
  uint32_t switchChannelWithFrequencyOfChannel(const ChannelPtr& channel,
                                               const ChannelPtr& subChannel, bool isOneseg);

  // ---- channel scan
  uint32_t setChannelScanDelegate(ScanDelegate* delegate);  // not owned; 0
  ScanDelegate* channelScanDelegate() const;
  // Broadcast type: a wave bit (1 terrestrial, 2 BS, 4 CS, 8 ISDB-Tmm); time-out -1 for none.
  uint32_t channelScan(int32_t broadcastType, int32_t nitTimeout);
  uint32_t finishChannelScan();
  uint32_t abortChannelScan();

  // ---- channel lists
  // 0, or kFailed for a null list, without a receiver or when the receiver refuses.
  uint32_t getChannelList(CReceiverChannelList* list) const;
  uint32_t getLastChannel(CReceiverChannel* channel) const;
  uint32_t setChannelList(const IReceiverParam::Channel* records, int32_t count);
  // A built-in list of 36 terrestrial services of one area (test data; nothing uses it).
  uint32_t getFixedChannelList(const IReceiverParam::Channel** records, int32_t* count) const;
  void setScanProgressValue(double progress, const IReceiverParam::Channel* records, int32_t count);

  // ---- programmes
  // The present event; nextEventId: the following event's id, 0xFFFF without one.
  uint32_t getNowWatchingProgramInfo(IReceiverParam::Program* program, int16_t* nextEventId,
                                     const bool* isOneSeg) const;
  uint32_t getProgramInfo(std::unique_ptr<CReceiverProgram>* program, const bool* isOneSeg) const;
  // Never waits: kFailed also while the receiver is being made again or ended (the caption
  // threads ask, and a receiver's end may wait for them).
  uint32_t getPcr(uint64_t* pcr) const;
  // The guide items of the channel's present and following events; nothing without a receiver,
  // for no channel and when the receiver refuses.
  std::optional<EPGItemList> EPGItemsByEITPFAfterForChannel(const ChannelPtr& channel) const;
  // The guide items of the channel's schedule; nothing for a terrestrial one-segment or an
  // ISDB-Tmm channel (the receiver is not asked), without a receiver, for no channel and when
  // the receiver refuses.
  std::optional<EPGItemList> EPGItemsByEITScheduleForChannel(const ChannelPtr& channel) const;

  // ---- stream transfer
  uint32_t startPreview();
  // On 0 posts "ControlModelDidStopPreviewNotification".
  uint32_t stopPreview();

  // ---- settings: the receiver's result, or the answer without a receiver
  uint32_t setAreaCode(uint8_t areaCode);
  uint32_t setSegmentChange(int32_t state, bool isManual);
  uint32_t setMute(bool mute, int32_t muteSegment);
  uint32_t setAudioDelay(int32_t delay);
  uint32_t setVolume(float volume, int32_t segment);
  uint32_t setFont(int32_t fontKind, const char* fontPath);
  uint32_t setFilePath(int32_t kind, const char* filePath, uint32_t filePathSize);
  uint32_t setVideoOutputPosition(void* surface, RectPoint inCropRect, RectPoint dstPosition,
                                  RectPoint outCropRect, int32_t angle, bool isOneseg);
  uint32_t setFullsegSubtitleOutputPosition(void* surface, RectPoint dstPosition,
                                            int32_t captionLayout);
  uint32_t setFullsegTextSuperOutputPosition(void* surface, RectPoint dstPosition,
                                             int32_t captionLayout);
  uint32_t setOnesegSubtitleOutputPosition(void* surface, RectPoint dstPosition,
                                           int32_t captionLayout, uint32_t backgroundColor,
                                           uint32_t backgroundColorEmpty);
  uint32_t setPlayEsIndexOnMultiVideoEs(int32_t index);
  uint32_t setPlayEsIndexOnMultiAudioEs(int32_t index);
  uint32_t setDualMonoMode(int32_t mode);
  uint32_t setSubtitleSetting(int32_t setting);
  uint32_t setTextSuperSetting(int32_t setting);
  uint32_t getSubtitleInfo(CReceiverSubtitleInfo* info) const;
  uint32_t getTextSuperInfo(CReceiverTextSuperInfo* info) const;
  uint32_t setAudioStereoMode(CReceiverAudioStereoMode* mode);
  uint32_t setMovieQualityImprovement(CReceiverMovieQualityImprovement* improvement);
  uint32_t setParentalPin(int16_t pin);
  // The out-value is written only on success.
  uint32_t getParentalPin(int16_t* pin) const;
  uint32_t clearParentalPin();
  uint32_t setParentalAge(int8_t age);
  uint32_t getParentalAge(int8_t* age) const;
  uint32_t clearParentalAge();
  // On 0 `parentalUnlocked` turns true.
  uint32_t unlockParental(int16_t pin);

  // ---- requests this system does not offer: kUnsupported
  uint32_t setBml(int32_t on);
  uint32_t setBmlKey(int32_t key);
  uint32_t setBmlTouch(int32_t touch, int32_t x, int32_t y);
  uint32_t setBmlTvLinkRegistration(int32_t registration);
  uint32_t setBmlActionFromTvLink(int32_t action, int32_t tvLinkType, const char* url,
                                  uint16_t networkId, uint16_t serviceId,
                                  const uint8_t* affiliationId, bool isShowAV);
  uint32_t setBmlConfirm(int32_t kind, bool confirm);
  uint32_t setBmlCurrentPosition(int32_t kind, int32_t cur1, int32_t cur2, int32_t sub1,
                                 int32_t sub2, bool isValid);
  uint32_t setBmlInputText(const char* text, int32_t textCount);
  uint32_t setBmlRamAudio();
  uint32_t setBmlAuthorization(int32_t kind, const char* userName, const char* password);
  uint32_t executeBmlOperateRam(int32_t operation, const uint8_t* affiliationId,
                                const uint16_t* networkIdArray, int32_t* resultIdArray);
  uint32_t setBmlOutputPosition(void* surface, RectPoint inCropRect, RectPoint dstPosition,
                                RectPoint outCropRect, int32_t angle, bool isOneseg);
  uint32_t setBmlFirstRequiredInfo(const char* makerId, const char* makerIdForHTML,
                                   const char* userAgent, const char* userAgentForHTML,
                                   const char* imei, bool enableRotationFlag);
  uint32_t setStoragePath(const char* storagePath, const char* cachePath);
  uint32_t deleteNvram(int32_t count, const uint16_t* networkIds);
  bool isBmlDataReceiving() const { return false; }

  // ---- the tuner
  // "modelNumber", "firmwareRevision", "hardwareRevision", each when its query succeeded.
  foundation::Dictionary tunerInfo();
  uint32_t getProtocolVersion(uint16_t* version);
  uint32_t getFirmwareVersion(uint16_t* version);
  // No query of the tuner gives it: kFailed and an empty string.
  uint32_t getTunerSystemVersion(std::string* version);
  // The opened stick's product name (at most 16 bytes), cached while the link lasts once
  // read; kFailed and an empty name while no stick is open. Callers are served one at a time.
  uint32_t getTunerModelName(std::string* name);
  std::string tunerSerialNumber();
  std::optional<foundation::Data> getThumbnail(const std::string& path, int64_t programNo);
  uint32_t getBatteryStatus(uint32_t* percent, bool* isCharging);
  uint32_t getBatteryPercent(uint32_t* percent, bool* isCharging, int32_t* miliVolt);
  uint32_t getUsbPowerStatusOfTuner(bool* powered);
  uint32_t setOneSegOnlyMode(bool oneSegOnly);
  // Wave bits the tuner model receives: 1 terrestrial, 8 ISDB-Tmm; 0 for an unknown model.
  int64_t availableBroadcastType();
  void rebootTuner();
  bool isRecording();
  void stopRecordDirectly();
  FSRecEndInfo fsRecEndInfo() const;
  // Runs doUpdateFirmware on the global queue; 0.
  uint32_t updateFirmware(uint16_t sideRequest, foundation::Data sideA, foundation::Data sideB);
  // 0, or kFailed after "FirmwareUpdateFailedNotification"; posts on the calling thread.
  uint32_t doUpdateFirmware(uint16_t sideRequest, const foundation::Data& sideA,
                            const foundation::Data& sideB);
  // Streaming off, 5 s, a tuning to 539,142,857 Hz, 5 s, streaming on; false at the first
  // step that fails.
  bool doTest();

  // ---- transport callbacks (the model is the context)
  static NtErrorCode_t tunerStateCallback(void* context, bool lock, char cn, short rssi,
                                          INativeTransport::ErrorRate ber,
                                          INativeTransport::ErrorRate per);
  static NtErrorCode_t batteryStateCallback(void* context, signed char charging, int percent,
                                            int milliVolt);
  static NtErrorCode_t receivingStatusCallback(void* context, int status, int commandType);

 private:
  class HollisObserver;
  struct Private {};

 public:
  ControlModel(Private, DeviceDelegate* delegate, ControlModelOptions options);

 private:
  bool start(int32_t streamSourceType, bool enableFullsegBML);
  // Takes the receiver away (observer first, then the receiver lock alone); lifeMutex_ held.
  void dropReceiverLocked(bool deleteObserver);
  // Makes, initialises and links a receiver; lifeMutex_ held. False when refused.
  bool makeReceiverLocked(ReceiverCreateParam& param);
  uint32_t stopPreviewUnlocked(IReceiverControl* receiver);
  // Requests: run under the receiver lock shared.
  uint32_t request(uint32_t noReceiver,
                   const std::function<uint32_t(IReceiverControl&)>& call) const;
  void post(const char* name, foundation::Dictionary userInfo = {}) const;
  // The model's current link still stands (the connection sequence goes on only then).
  bool linkIs(uint64_t generation) const;
  void connectionStep(uint64_t generation);
  void linkLost(bool disconnected);
  void checkTransportStream();
  void postSignalStatus(bool lock, char cn, short rssi, INativeTransport::ErrorRate ber,
                        INativeTransport::ErrorRate per);
  uint32_t executeScan(int32_t action, int32_t nitTimeout);
  uint32_t selectChannel(CReceiverSelectChannel& select);
  uint32_t setSurface(CReceiverSurface& surface);
  // Lets a strong reference go on the main executor.
  static void releaseOnMain(std::shared_ptr<ControlModel> self);
  static void releaseOnMain(std::shared_ptr<PlayerBridge> bridge);

  // Declared first: destroyed last, after the receiver that holds it is gone.
  NativeTransportImpl mNativeTransport;

  DeviceDelegate* const deviceDelegate_;
  ControlModelOptions options_;
  std::atomic<USBManager*> mUSBManager{nullptr};
  std::string tag_;  // of the model's timers

  std::mutex lifeMutex_;
  mutable std::shared_mutex receiverLock_;
  std::unique_ptr<ReceiverFactory> clientMainControl_;  // under lifeMutex_ and receiverLock_
  IReceiverControl* receiverControl_ = nullptr;         // likewise
  std::unique_ptr<HollisObserver> hollisObserver_;      // under lifeMutex_

  std::atomic<bool> finalizing_{false};
  std::atomic<int32_t> currentStreamSourceType_{0};
  std::atomic<bool> isChannelScanning_{false};
  std::atomic<int32_t> scanningBroadcastType_{0};
  std::atomic<bool> parentalUnlocked_{false};
  std::atomic<uint16_t> updatedFSServiceId_{0};
  std::atomic<uint16_t> updatedOSServiceId_{0};
  std::atomic<uint16_t> updatedMCServiceId_{0};

  std::mutex nameMutex_;  // serialises model-name lookups

  mutable std::mutex mutex_;
  std::shared_ptr<PlayerBridge> hollisPlayer_;
  std::string recordPath_ = "/";
  std::vector<std::string> recordPathList_;
  foundation::Dictionary signalStatus_;
  std::optional<std::string> tunerModelNameCache_;
  ScanDelegate* scanDelegate_ = nullptr;
  ProgramUpdateDelegate* programUpdateDelegate_ = nullptr;
  // The tuner link: each report of it (and its loss, and the stop) starts a new generation.
  uint64_t linkGeneration_ = 0;
  bool linkDown_ = false;  // lost, and reported, since the last Connected
  std::array<IReceiverParam::Channel, kNitCapacity> nitChannels_{};
  uint32_t nitChannelCnt_ = 0;
  int32_t segmentSelectMode_ = 0;
  uint32_t totTime_ = 0;
  std::array<uint32_t, kTotCount> totTimes_{};
};

}  // namespace zeph::app
