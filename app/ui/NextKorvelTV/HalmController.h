// The HTML bridge: turns one JSON request of a page into calls on the model and the windows and
// one reply, and pushes what happens in the application to every page as events.
//
// Threads:
// - `makeSendData` runs on the WebSocket controller's "receiveQ": a page's requests one at a
//   time, requests of different pages at the same time. Calls that wait on the receiver are
//   made on the model's queue, calls on the windows on the main executor, both waited for; window
//   actions a page asks for (full screen, show and toggle window, initialise) are posted to the
//   main executor after the reply has been queued (`WebSocketReply::after`), alerts are posted
//   there and not awaited.
// - Events are sent from the thread that raises them, through the broadcast function given
//   (the WebSocket controller serialises the writes). Delayed event groups are tagged
//   `postAfter` timers on `globalQueue()`; reception errors go through a queue of their own that
//   keeps their order and their one-second delay.
// - `shutdown()` (the application calls it before it releases the WebSocket controller)
//   cancels the timers, ends the waits for the main executor and stops every event and reply:
//   nothing is sent after it returns. Never from a notification handler of this bridge.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "BridgeGuide.h"
#include "BridgeModel.h"
#include "BridgeUi.h"
#include "HalmEnvelope.h"
#include "HalmForms.h"
#include "WebSocketServerController.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/ControlModel/ControlModelDelegates.h"
#include "app/common/Model/FileContent/FileContent.h"
#include "app/common/Model/ScreenError/ScreenError.h"
#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observer_token.h"
#include "platform/sync/clock.h"

namespace zeph::bridge {

// Notifications the bridge posts or observes that the model's headers do not declare.
inline constexpr char ChangeFullScreenNotification[] = "ChangeFullScreenNotification";
inline constexpr char ChannelScanWillStartNotification[] = "ChannelScanWillStartNotification";
inline constexpr char ChannelScanDidEndNotification[] = "ChannelScanDidEndNotification";
inline constexpr char ChannelScanIsFinishedKey[] = "ChannelScanIsFinishedKey";
inline constexpr char WillSelectMediaContentNotification[] = "WillSelectMediaContentNotification";
inline constexpr char DidSelectMediaContentNotification[] = "DidSelectMediaContentNotification";
inline constexpr char DidAutoSegmentChangeNotification[] = "DidAutoSegmentChangeNotification";

class HalmController : public app::ScanDelegate,
                       public std::enable_shared_from_this<HalmController> {
 public:
  // Sends one event to every page; false when no page is connected.
  using Broadcast = std::function<bool(const std::string& message)>;

  struct Environment {
    std::shared_ptr<BridgeModel> model;                // required
    std::shared_ptr<BridgeUi> ui;                      // null: no windows
    std::shared_ptr<HalmForms> forms;                  // null: the guide's programme forms
    std::shared_ptr<BridgeGuide> guide;                // null: no programmes
    foundation::NotificationCenter* center = nullptr;  // null: the default center
    std::optional<std::string> applicationVersion;     // nothing: the project's
    std::optional<std::string> vendorName;             // nothing: the build's
    // The disc writer: the session bus it is found and told on (null: the process's), and the
    // program started when it does not run (empty: "Zeph Disk Writer.app" of the resource
    // folder).
    std::shared_ptr<foundation::Bus> sessionBus;
    std::filesystem::path discWriterApp;
  };

  // Delays of the events.
  static constexpr std::chrono::milliseconds kEventDelay{1000};
  static constexpr std::chrono::milliseconds kGuideEventDelay{30000};
  static constexpr std::chrono::milliseconds kAribErrorDelay{1000};
  static constexpr std::chrono::milliseconds kRankingRetry{100};
  static constexpr int kRankingReads = 3;
  // Scan states of "repChannelScanState".
  static constexpr int kScanNotStarted = 1;
  static constexpr int kScanScanning = 2;
  static constexpr int kScanCancelled = 3;
  static constexpr int kScanFinished = 4;

  // The application's bridge over the process's control facade, made on first use (null when
  // the facade cannot be made). Its windows, forms and broadcast are set by the application.
  static std::shared_ptr<HalmController> sharedInstance();
  friend class HalmGuideForms;
  // A bridge of its own, its observers registered and its preset table built.
  static std::shared_ptr<HalmController> create(Environment environment);
  struct Private {};
  HalmController(Private, Environment environment);
  ~HalmController() override;
  HalmController(const HalmController&) = delete;
  HalmController& operator=(const HalmController&) = delete;

  void setBroadcast(Broadcast broadcast);
  void setUi(std::shared_ptr<BridgeUi> ui);
  void setForms(std::shared_ptr<HalmForms> forms);
  // Ends the bridge's work: see the threads above. Idempotent.
  void shutdown();
  bool isShutdown() const { return shutdown_.load(); }

  // ---- envelope and dispatch
  // The reply to one received text message (nothing when none is due) and the work that
  // follows it.
  WebSocketReply makeSendData(const std::string& bytes);
  static std::optional<std::string> makeSendJsonData(std::string_view apiName,
                                                     const Json& sessionId,
                                                     const std::optional<Json>& data,
                                                     bool success) {
    return bridge::makeSendJsonData(apiName, sessionId, data, success);
  }
  // The request names in dispatch order, with their reply names ("" for none).
  static std::vector<std::pair<std::string, std::string>> requestTable();

  // ---- channels, selection, audio and captions
  // Page broadcast type 1, 6, 255, 2 or 3; nothing for another type, no channel, or (with
  // preview points) no ranking.
  std::optional<Json> getChannelList(uint32_t broadcastType, bool isGetPreviewPoint);
  Json createDictionaryWithChannel(const app::ChannelPtr& channel,
                                   const app::KorvelJsonListPtr& ranking);
  // The page broadcast type of a channel: 3 CS, 2 BS, 6 one-segment, 1 otherwise.
  static int pageBroadcastType(const app::Channel& channel);
  // Plays the channel with those ids; false, and nothing done, when no channel has them.
  bool selectChannel(uint16_t serviceId, uint16_t originalNetworkId);
  void setAudioVolume(float volume);
  void mute();
  void unmute();
  void webSearch();
  Json getSubtitleList();
  Json getTextSuperList();
  Json getAudioInfoList();
  void notifyRepSubtitleInfoUpdate();
  void notifyRepTextSuperInfoUpdate();
  void notifyRepAudioInfoUpdate();

  // ---- recorded programmes
  // The content dictionary of a recorded programme; empty without one.
  Json createDictionaryWithFileContent(const app::FileContentPtr& content);
  // The recorded service of a programme with a service name; nothing without one.
  std::optional<Json> createServiceInfoDictionaryFromFileContent(
      const app::FileContentPtr& content);
  // The page's number of a recording error flag (0 for an unknown flag).
  static int getRecErrorState(uint32_t flag);
  // The message key of a direct recording's result code ("" for an unknown code).
  static std::string errorMessageKeyFromDirectRecordError(int32_t code);
  Json getContentList();
  // objectId: a JSON integer or a decimal text, the programme's whole 64-bit index.
  std::optional<Json> getContentInfo(const Json* objectId);
  // Deletes the recordings (refused whole while one of them plays); true when every one found
  // was deleted.
  // The recording's thumbnail in Base64; nothing when the receiver has none.
  std::optional<std::string> getThumbnail(const std::string& path, int64_t contentId);
  bool removeContents(const Json* objectIds);
  // Sets or clears their delete protection; true when every change found was stored.
  bool changeContentsProtection(const Json* objectIds, bool isProtection);
  // "repUpdateContent" (update type 1 to 3).
  void notifyRepUpdateContent(int64_t programIndex, int updateType);
  void notifyRepUpdateCurrentRecordingProgramList();
  void notifyPartitionListUpdated();
  // Delays of the protection's two events.
  static constexpr std::chrono::milliseconds kProtectionEventDelay{3000};
  // A page's "objectId" read whole; nothing for another value.
  static std::optional<int64_t> programIndexOf(const Json& objectId);

  // ---- direct recording, volumes and playback
  // Records the channel on air to the end of its programme (or of the next); a refusal's
  // message is shown (not for code 10 or a code without one).
  bool startRecording(bool untilNextProgramEnd);
  // Stops whatever recording runs; the ids are not used.
  bool stopRecording(uint16_t serviceId, uint16_t originalNetworkId);
  // The recording volumes; nothing when there are none.
  std::optional<Json> getPartitionList();
  // Plays the recording the objectId names in the main window (nothing when it plays already);
  // false when no recording has that index.
  bool setFileContent(const Json* objectId);
  // Trick-play codes: 1 pause, 2 resume, 3 skip forward, 4 skip back, 5 seek, 7 back to the
  // start, 10 stop; others do nothing.
  void trickPlay(int64_t code, float seekPosition, int64_t seekType);
  void pause();
  void resume();
  void goToHead();
  void skipForward();
  void skipBack();
  // Seek types: 1 start dragging, 2 move, 3 release (the seek, then its event).
  void seek(float seekPosition, int64_t seekType);
  // Stops playback and plays the last channel again, also when nothing played.
  void stop();
  void infoButtonPressed();
  // Follow-up of a direct recording's start or stop.
  static constexpr std::chrono::milliseconds kRecordingListDelay{5000};
  // Skips closer together than this are ignored.
  static constexpr std::chrono::milliseconds kSkipDebounce{2100};
  static constexpr double kSkipForwardSeconds = 15;
  static constexpr double kSkipBackSeconds = 10;

  // ---- the disc writer (a sibling program on the session bus)
  // Whether a program owns the writer's bus name.
  bool isDiscBurnAppLaunched();
  // Hands the recordings to the writer: told at once when it runs, else started and told once
  // it shows its main window. False when none of the ids names a recording or the writer cannot
  // be started (the list then still waits for its window).
  bool addDiscBurnSelectedContents(const Json* objectIds);
  // The writer started by a hand-off shows its main window (main executor).
  void oskaDidShowMainWindow();
  // Tells the pages a change of the writer's running state, and checks again 5 s later while it
  // runs (main executor).
  void watchDiscBurnAppProcess();
  void notifyRepWriterStateChanged(bool running);
  std::optional<foundation::Array> contentsForDidLaunchDiscBurnApp() const;
  void setContentsForDidLaunchDiscBurnApp(std::optional<foundation::Array> contents);
  bool discBurnAppLaunchedState() const { return discBurnAppLaunchedState_.load(); }
  void setDiscBurnAppLaunchedState(bool running) { discBurnAppLaunchedState_ = running; }
  // The writer's entry of a recording.
  foundation::Dictionary discWriterEntry(const app::FileContentPtr& content, bool isRecording);
  static constexpr std::chrono::milliseconds kWriterWatchInterval{5000};
  // Names on the session bus after the maker's prefix.
  static constexpr char kWriterNameSuffix[] = ".Zeph-Disk-Writer";
  static constexpr char kContentsNotificationSuffix[] = ".Vantor.sendToContentsNotification";
  static constexpr char kMainWindowNotificationSuffix[] = ".Oska.didShowMainWindowNotification";

  // ---- programme guide, search and reservations
  // The programme dictionary of a channel's guide item (or of a reservation title, or of the
  // schedule cache's programme on air); empty without a channel.
  Json createDictionaryWithChannel(const app::ChannelPtr& channel, const app::EPGItemPtr& item,
                                   const std::optional<std::string>& reservationTitle,
                                   bool isGetDetailInfo);
  // The preview-programme dictionary: the now-watching event (if any) with the guide item.
  Json createDictionaryWithChannel(const app::ChannelPtr& channel,
                                   const std::optional<app::Event>& eventInfo,
                                   const app::EPGItemPtr& item,
                                   const std::optional<std::string>& reservationTitle,
                                   bool isGetDetailInfo);
  // Page broadcast type 1, 2, 3 or 6: the programmes on air of its checked channels.
  Json getCurrentProgramList(uint32_t broadcastType);
  Json getProgramList(uint32_t broadcastType, uint32_t dateSegment);
  // The reference is the service id (high 16 bits; 0: the first checked channel with the
  // event) and the event id (low 16 bits); nothing when no guide item has them.
  std::optional<Json> getProgramDetailInfo(uint32_t programRefId);
  static uint16_t getEventIdFromProgramRefId(uint32_t programRefId) {
    return static_cast<uint16_t>(programRefId & 0xFFFF);
  }
  static uint16_t getShortChannelRefIdFromProgramRefId(uint32_t programRefId) {
    return static_cast<uint16_t>(programRefId >> 16);
  }
  Json getRecordingProgramList(uint32_t broadcastType);
  Json getProgramSearchConditions();
  Json getSearchProgramList(const std::optional<Json>& condition);
  // Reservations: this system reserves nothing.
  Json getReservationList();
  std::optional<Json> getReservationInfo(uint32_t reservationId);
  bool registerProgramReservation(uint32_t programRefId, const Json& reserveDayOfWeek);
  bool changeProgramReservation(uint32_t reservationId, const Json& reserveDayOfWeek);
  // days: the weekday list as received, null when none.
  Json createProgramReservationDictionaryWithEpgItem(const app::EPGItemPtr& item,
                                                     const Json* reserveDayOfWeek);
  // Sends "repUpdateReservations" 1 s later (type 1 to 3, the id as hexadecimal text).
  void notifyRepUpdateReservations(int updateType, const std::optional<std::string>& idStr);
  std::optional<Json> programSearchCondition() const;
  void setProgramSearchCondition(std::optional<Json> condition);
  // The extended items of an event's extended description: blank-line parts of exactly three
  // "***" pieces give {"itemName": second, "extendedText": third}.
  static Json extendedItemsOfDescription(std::string_view description);
  // The weekday bit set of a reservation's weekday list (present and not empty).
  static int reserveWeekDayBits(const Json& days);
  // Bit (weekday) of the instant in Japan time, bit 0 Sunday.
  static int weekDayBitOfDate(double date);

  // ---- events
  void notifyAribError(uint32_t mainCode);
  void notifyAribErrorCleared();
  void notifyPreviewWindowSizeChanging();
  void notifyRepProgramStandby(const app::ChannelPtr& channel, const app::FileContentPtr& content);
  void notifyRepPlayContentUpdate(const app::FileContentPtr& content);
  void notifyRepFilePlayInfoUpdate(const app::FileContentPtr& content,
                                   uint32_t currentPositionMilliSecond, int playState);
  void notifyRepPreviewProgramUpdate(const app::ChannelPtr& channel);
  void notifyRepUpdateCurrentProgramType(int programType);
  // "lastChannel" plays the last channel; other texts are ignored.
  void receiverCommand(std::string_view command);
  void selectLastChannelCommand();
  // The ARIB error type of a screen-error main code; nothing for a code without one.
  static std::optional<int> aribErrorType(uint32_t mainCode);

  // ---- segments, presets, scan, settings, platform
  int getSegmentSelectType();
  // 0, or -1 (refused while recording).
  int32_t setSegmentType(uint32_t segment);
  void createPresetChannelTable();
  Json presetChannelTable() const;
  bool searchPresetLocationById(int64_t presetLocationId, std::string* region,
                                std::string* prefecture, std::string* area) const;
  bool searchPresetInfoWithPresetLocationId(int64_t presetLocationId, int64_t* areaCode,
                                            std::optional<app::ChannelArray>* channelList);
  // Entries {"objectId", "visible"} already read.
  struct Visibility {
    uint32_t objectId = 0;
    bool visible = false;
  };
  void setServiceListVisibility(const std::vector<Visibility>& entries);
  bool startChannelSacn(int64_t broadcastType);
  void stopChannelScan();
  void notifyRepChannelScanState(int state);
  static int64_t toMelkBroadcastType(int64_t pageBroadcastType) {
    (void)pageBroadcastType;
    return 1;
  }
  void setCognitiveSetting(bool isSendBehaviorHistory);
  bool getCognitiveSetting();
  Json getPlatformInfo();
  void NotifyUpdateControlBarAction(int32_t action);
  double scanProgress() const { return scanProgress_.load(); }
  int64_t scanBroadcastType() const { return scanBroadcastType_.load(); }

  // ScanDelegate: the reports of the scan this bridge started (others are ignored).
  void scanBegan(const foundation::Dictionary& info) override;
  void scanScanning(const foundation::Dictionary& info) override;
  void scanFinished(const foundation::Dictionary& info) override;

  // A request as the dispatcher hands it to its row, and what the row answers.
  struct Request;
  struct Outcome;

 private:
  using Row = Outcome (HalmController::*)(Request&);
  struct TableRow {
    const char* request;
    const char* reply;  // null: no reply
    Row handler;        // null: not served
  };
  static const std::vector<TableRow>& table();
  struct MainWait;

  void init();
  void observe(const char* name, void (HalmController::*handler)(const foundation::Notification&));
  std::shared_ptr<BridgeUi> ui() const;
  std::shared_ptr<HalmForms> forms() const;

  // Runs the block on the main executor and waits for it; false when it did not run (shut
  // down). Inline on the main executor.
  bool onMain(const std::function<void()>& block);
  // The same on the model's queue (the main executor without one), inline on the main executor
  // and on the queue itself: the main thread never waits for the receiver through the bridge.
  bool onModel(const std::function<void()>& block);
  bool runAndWait(foundation::Executor& executor, const std::function<void()>& block);
  // Whether the main window is in full screen, as the pages read it with the state: kept from
  // the main executor (after each call the bridge makes there and each full-screen change the
  // window announces), so that reading it waits for nothing.
  void refreshUiState();
  void refreshUiStateLater();
  struct UiState {
    bool known = false;
    bool fullScreen = false;
  };
  UiState uiState() const;
  // Posts the block to the main executor, not awaited; dropped after shutdown.
  void postToMain(std::function<void(HalmController&)> block);
  // Runs the block on the global queue after the delay, unless shut down by then.
  void later(std::chrono::milliseconds delay, std::function<void(HalmController&)> block);
  // Waits on the process clock; false when shut down meanwhile.
  bool pause(std::chrono::milliseconds delay);
  // Builds the event and sends it to every page; false when not sent.
  bool sendEvent(const char* name, const Json& data);
  void postNotification(const char* name, foundation::Dictionary userInfo);
  void postErrorAlert(std::string titleKey, std::optional<std::string> infoKey);

  // Reception-error events, in order, each not before its time.
  void queueAribEvent(std::optional<int> type, std::chrono::milliseconds delay);
  void pumpAribEvents();

  // Notification handlers.
  void willSelectChannelNotified(const foundation::Notification& n);
  void willSelectMediaContentNotified(const foundation::Notification& n);
  void notificationToHideInsertNotified(const foundation::Notification& n);
  void didSelectChannelNotified(const foundation::Notification& n);
  void didSelectMediaContentNotified(const foundation::Notification& n);
  void programUpdateWithServiceId(const foundation::Notification& n);
  void epgNotified(const foundation::Notification& n);
  void screenErrorUpdated(const foundation::Notification& n);
  void changeFullScreenNotified(const foundation::Notification& n);
  void notifyDidSegmentChange(const foundation::Notification& n);
  void programEventsLater(std::chrono::milliseconds delay);
  void recordingListNotified(const foundation::Notification& n);
  void contentsNotified(const foundation::Notification& n);
  void partitionsNotified(const foundation::Notification& n);
  void scanEnded(bool finished);

  // Rows of the request table.
  Outcome rptLog(Request& r);
  Outcome reqInitialize(Request& r);
  Outcome reqServiceList(Request& r);
  Outcome reqServiceListWithPreviewPoint(Request& r);
  Outcome reqSelectChannel(Request& r);
  Outcome reqSelectLastChannel(Request& r);
  Outcome reqUpDownSelectChannel(Request& r);
  Outcome reqGetAntennaLevel(Request& r);
  Outcome reqCurrentState(Request& r);
  Outcome reqAudioVolume(Request& r);
  Outcome reqMute(Request& r);
  Outcome reqRemoconSkipType(Request& r);
  Outcome notImplemented(Request& r);
  Outcome echoFailure(Request& r);
  Outcome emptyArray(Request& r);
  Outcome reqSetEpgMagnificationRatio(Request& r);
  Outcome reqGetEpgMagnificationRatio(Request& r);
  Outcome reqGetSubtitleInfo(Request& r);
  Outcome reqGetTextSuperInfo(Request& r);
  Outcome reqGetAudioInfo(Request& r);
  Outcome reqSelectSubtitle(Request& r);
  Outcome reqSelectTextSuper(Request& r);
  Outcome reqSelectAudio(Request& r);
  Outcome reqGetCurrentProgramType(Request& r);
  Outcome reqEpgPopup(Request& r);
  Outcome reqRecordSetting(Request& r);
  Outcome reqFullScreen(Request& r);
  Outcome reqWebSearch(Request& r);
  Outcome reqShowWindow(Request& r);
  Outcome reqToggleWindow(Request& r);
  Outcome reqChapterEditorState(Request& r);
  Outcome reqStandbyMode(Request& r);
  Outcome reqRegistProgramSearchCondition(Request& r);
  Outcome reqSetSegmentSelectType(Request& r);
  Outcome reqGetSegmentSelectType(Request& r);
  Outcome reqGetPresetLocationTable(Request& r);
  Outcome reqSetPresetLocationId(Request& r);
  Outcome reqGetPresetLocationId(Request& r);
  Outcome reqSetServiceListVisibility(Request& r);
  Outcome reqSetLocation(Request& r);
  Outcome reqGetLocation(Request& r);
  Outcome reqStartChannelScan(Request& r);
  Outcome reqStopChannelScan(Request& r);
  Outcome reqSetCognitiveSetting(Request& r);
  Outcome reqGetCognitiveSetting(Request& r);
  Outcome reqInitializeSetting(Request& r);
  Outcome reqGetInitializeSettingState(Request& r);
  Outcome regGetPlatformInfo(Request& r);
  Outcome reqSetControlBarAction(Request& r);
  Outcome reqGetControlBarAction(Request& r);
  Outcome captionSelection(Request& r, bool subtitle);
  Outcome reqCurrentProgramList(Request& r);
  Outcome reqGetContentList(Request& r);
  Outcome reqContentInfo(Request& r);
  Outcome reqThumbnail(Request& r);
  Outcome reqSetRecordPartitionId(Request& r);
  Outcome reqGetRecordPartitionId(Request& r);
  Outcome reqRemoveContents(Request& r);
  Outcome reqContentsProtect(Request& r);
  Outcome reqStartDirectRecording(Request& r);
  Outcome reqStopRecording(Request& r);
  Outcome reqGetPartitionList(Request& r);
  Outcome reqPlayMediaContent(Request& r);
  Outcome reqTrickPlay(Request& r);
  Outcome reqStartWriter(Request& r);
  Outcome reqWriterState(Request& r);
  int postContentsToWriter(const foundation::Array& contents);
  // Starts the writer's program, not awaited; false (errno in *error) when it cannot start.
  bool launchDiscWriter(int* error);
  // The skip of either direction; the playing recording's position after it in whole
  // milliseconds goes to the pages.
  void skip(bool forward);
  // The playing recording and its position in whole milliseconds, read on the main executor.
  struct Playing {
    app::FileContentPtr content;
    uint32_t positionMilliSecond = 0;
  };
  Playing playingNow();
  // The recordings the objectIds name, in order (each read whole; unknown ones logged and
  // skipped); nothing when the array is absent or empty.
  std::optional<app::FileContentArray> contentsOf(const Json* objectIds, int64_t* playing);
  Outcome reqCurrentRecordingProgramList(Request& r);
  Outcome reqGetReservationList(Request& r);
  Outcome reqReservationInfo(Request& r);
  Outcome reqSetProgramReservation(Request& r);
  Outcome reqChangeProgramReservation(Request& r);
  Outcome reqGetProgramList(Request& r);
  Outcome reqProgramInfo(Request& r);
  Outcome reqProgramSearchConditions(Request& r);
  Outcome reqSearchProgramList(Request& r);

  // What the programme forms read on the main executor, once per request.
  struct RecordingContext {
    bool recording = false;
    app::ChannelPtr recorderChannel;  // the recorder's guide item's channel
    bool recorderHasItem = false;
    app::ChannelPtr lastChannel;
    // The other segment of each: the player changes segment by itself during a recording,
    // which goes on in the segment it began with, so the service shown is the one recorded.
    app::ChannelPtr recorderPartner;
    app::ChannelPtr lastPartner;
  };
  RecordingContext recordingContext();
  app::ChannelPtr channelOfItem(const app::EPGItemPtr& item) const;
  Json programDictionary(const RecordingContext& context, const app::ChannelPtr& channel,
                         const app::EPGItemPtr& item,
                         const std::optional<std::string>& reservationTitle, bool detail);
  Json previewDictionary(const RecordingContext& context, const app::ChannelPtr& channel,
                         const std::optional<app::Event>& event, const app::EPGItemPtr& item,
                         const std::optional<std::string>& reservationTitle, bool detail);
  std::shared_ptr<BridgeGuide> guide() const { return guide_; }

  const std::shared_ptr<BridgeModel> model_;
  const std::shared_ptr<BridgeGuide> guide_;
  foundation::NotificationCenter& center_;
  const std::string applicationVersion_;
  const std::string vendorName_;
  const std::string tag_;  // of this bridge's timers

  mutable std::mutex uiStateMutex_;
  UiState uiState_;  // under uiStateMutex_

  mutable std::mutex partsMutex_;
  std::shared_ptr<BridgeUi> ui_;
  std::shared_ptr<HalmForms> forms_;
  Broadcast broadcast_;

  // Held shared while an event is sent, alone while shutting down.
  mutable std::shared_mutex gate_;
  std::atomic<bool> shutdown_{false};

  std::mutex waitsMutex_;
  std::set<std::shared_ptr<MainWait>> waits_;
  std::condition_variable_any pauseCv_;
  std::mutex pauseMutex_;

  std::mutex aribMutex_;
  struct AribEvent {
    std::optional<int> type;  // nothing: cleared
    std::chrono::steady_clock::time_point due;
  };
  std::deque<AribEvent> aribEvents_;
  bool aribPumping_ = false;

  std::atomic<double> scanProgress_{0};
  std::atomic<int64_t> scanBroadcastType_{0};
  std::atomic<bool> scanActive_{false};

  mutable std::mutex stateMutex_;
  std::optional<sync::TimePoint> dateSkipPlayCalled_;  // under stateMutex_
  Json presetChannelTable_;
  std::optional<Json> programSearchCondition_;

  std::mutex tokensMutex_;
  std::vector<foundation::ObserverToken> tokens_;

  // The disc writer: its bus and notification center are made on first use.
  foundation::DistributedNotificationCenter& distributed();
  std::shared_ptr<foundation::Bus> writerBus();
  std::shared_ptr<foundation::Bus> sessionBus_;  // under writerMutex_
  const std::filesystem::path discWriterApp_;
  std::unique_ptr<foundation::DistributedNotificationCenter> distributed_;  // under writerMutex_
  mutable std::mutex writerMutex_;
  std::optional<foundation::Array> contentsForDidLaunchDiscBurnApp_;  // under writerMutex_
  foundation::ObserverToken mainWindowObserver_;                      // under writerMutex_
  std::atomic<bool> discBurnAppLaunchedState_{false};
};

// The programme forms of the bridge's guide, which its events use.
class HalmGuideForms : public HalmForms {
 public:
  explicit HalmGuideForms(const std::shared_ptr<HalmController>& bridge) : bridge_(bridge) {}
  std::optional<nlohmann::json> programDictionary(const app::ChannelPtr& channel) override;
  std::optional<nlohmann::json> previewProgramDictionary(const app::ChannelPtr& channel) override;
  std::optional<nlohmann::json> contentDictionary(const app::FileContentPtr& content) override;
  std::optional<PlayInfo> playInfo(const app::FileContentPtr& content) override;

 private:
  std::weak_ptr<HalmController> bridge_;
};

}  // namespace zeph::bridge
