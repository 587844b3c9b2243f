// Recording the channel being watched: the player interface of a live item checks whether a
// recording may start, describes it to the receiver (one-segment or full-segment), keeps its
// description, watches the free space of the record volume while it runs, stops on the
// recorders' errors and announces start and stop.
//
// Threads: start and stop hold the recorder's (recursive) lock for their whole run, and post on
// their caller's thread. Notes arrive on the receiver's note thread and only queue a stop to
// the main executor; the free-space checks run on the main executor (15 s after the start,
// then every 30 s while recording). Queued and timed work holds the recorder weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "RecordingHost.h"
#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/EPG/EPGItem.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/FileContent/PlayerInterface.h"
#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observable.h"

namespace zeph::app {

inline constexpr char RecorderControllerDidStartRecordingNotification[] =
    "RecorderControllerDidStartRecordingNotification";
inline constexpr char RecorderControllerDidStopRecordingNotification[] =
    "RecorderControllerDidStopRecordingNotification";

// Keys of the recording options.
inline constexpr char RecordingOptionTitle[] = "RecordingOptionTitle";        // string
inline constexpr char RecordingOptionEPGItem[] = "RecordingOptionEPGItem";    // EPGItem object
inline constexpr char RecordingOptionStopDate[] = "RecordingOptionStopDate";  // date
// Further keys of the start notification, and of the recording's description.
inline constexpr char kTriggerKey[] = "trigger";
inline constexpr char kChannelKey[] = "channel";
inline constexpr char kErrorKey[] = "error";
inline constexpr char kProgramIndexKey[] = "programIndex";
inline constexpr char kTitleKey[] = "title";
inline constexpr char kStopDateKey[] = "stopDate";

// Errors of the recorder.
inline constexpr KVCError kKVCErrorNoChannel = 2;
inline constexpr KVCError kKVCErrorEndPassed = 4;
inline constexpr KVCError kKVCErrorRecording = 10;
inline constexpr KVCError kKVCErrorLibraryFull = 11;
inline constexpr KVCError kKVCErrorWriteFailed = 13;
inline constexpr KVCError kKVCErrorNoSpace = 14;

// An EPG item as a value of the options, and back.
foundation::Value epgItemValue(const EPGItemPtr& item);
EPGItemPtr epgItemFromValue(const foundation::Value& value);

class RecorderController : public RecordingSource,
                           public PlayerInterface,
                           public std::enable_shared_from_this<RecorderController> {
 public:
  static constexpr int32_t kRecordTypeOneseg = 0;
  static constexpr int32_t kRecordTypeFullseg = 1;
  static constexpr size_t kMaxRecordings = 99;
  static constexpr double kMinimumFreeMegabytes = 500.0;
  static constexpr int64_t kFirstCheckSeconds = 15;
  static constexpr int64_t kCheckIntervalSeconds = 30;
  static constexpr uint32_t kNoReceiver = 0x80000004;

  using CompletionHandler = std::function<void(const OptionalKVCError& error)>;

  struct Environment {
    // Held weakly (the host owns the bridge that owns this); null: the process's.
    std::shared_ptr<RecordingHost> host;
    foundation::NotificationCenter* center = nullptr;  // null: the default center
  };

  // A recorder of the receiver, recording when the device already does; null without one.
  static std::shared_ptr<RecorderController> initWithReceiverControl(ReceiverAccess receiver,
                                                                     Environment environment);
  static std::shared_ptr<RecorderController> initWithReceiverControl(ReceiverAccess receiver);
  ~RecorderController() override;
  RecorderController(const RecorderController&) = delete;
  RecorderController& operator=(const RecorderController&) = delete;

  // ---- RecordingSource
  foundation::Observable<bool>& recordingState() override { return recording_; }
  std::optional<int64_t> recordingProgramIndex() const override;

  bool isRecording() const { return recording_.get(); }
  int64_t endTrigger() const;
  EPGItemPtr epgItem() const;
  std::optional<foundation::Dictionary> currentRecordingInfo() const;
  void setCurrentRecordingInfo(std::optional<foundation::Dictionary> info);

  // Starts a recording: true, the error nil, when it started; else false with the error and
  // nothing posted.
  bool recordWithOptions(const foundation::Dictionary& options, int64_t trigger,
                         OptionalKVCError* error, CompletionHandler completionHandler);
  // The record type by the channel and the start request; the receiver's result.
  uint32_t startRecordingWithTitle(const std::optional<std::string>& title,
                                   const EPGItemPtr& epgItem, const ChannelPtr& channel);
  RDefs_SdRecordStartInfo sdRecStartInfoWithTitle(const std::optional<std::string>& title,
                                                  const EPGItemPtr& epgItem,
                                                  const ChannelPtr& channel);
  RDefs_FSRecStartInfo fsRecStartInfoWithTitle(const std::optional<std::string>& title,
                                               const EPGItemPtr& epgItem,
                                               const ChannelPtr& channel);
  uint32_t startRecordingWithSdRecStartInfo(RDefs_SdRecordStartInfo* info);
  uint32_t startRecordingWithFsRecStartInfo(RDefs_FSRecStartInfo* info);

  // Stops the running recording (nothing when none runs): the completion handler and the stop
  // notification get the error (nil for a normal stop), which a failed stop request sets.
  void stop();
  void stopWithError(const OptionalKVCError& error);
  // The stop request, of the type the recording started with; the receiver's result.
  uint32_t stopRecording();
  RDefs_SdRecordEndInfo sdRecEndInfo() const;
  RDefs_FSRecEndInfo fsRecEndInfo() const;
  uint32_t stopRecordingWithSdRecEndInfo(RDefs_SdRecordEndInfo* info);
  uint32_t stopRecordingWithFsRecEndInfo(RDefs_FSRecEndInfo* info);

  // At least 500 MB free where the recording is written.
  bool canRecordFreeSpace();
  void freeSpacePolling();

  // The player bridge discards the recorder with its receiver. A one-segment recording ends
  // with the receiver (its recorder is part of it): the recording state turns NO and the
  // facade's recording information and stop timer are cleared, so that a later playback of the
  // recording does not follow it as one that grows. A full-segment recording goes on in the
  // device, which the next recorder finds recording.
  void tearDown() override;

  // Every receiver note (the note thread): the one-segment recorder's errors stop.
  void handleHollisNote(const IHollisNote* note) override;
  // "FileContentAddedForRecordingNotification": the new recording's index.
  void contentAdded(const foundation::Notification& notification);

  foundation::Value notificationObject() const;

 private:
  RecorderController(ReceiverAccess receiver, Environment environment);
  void start();
  std::shared_ptr<RecordingHost> host() const;
  uint32_t record(CReceiverRecord& request);
  void queueStop(KVCError code);
  void cancelChecks();

  const ReceiverAccess receiver_;
  const std::weak_ptr<RecordingHost> host_;
  const bool processHost_;
  foundation::NotificationCenter& center_;
  const std::string checkTag_;
  const std::string pollTag_;

  foundation::Observable<bool> recording_{false};
  mutable std::recursive_mutex mutex_;  // the recorder's lock: start and stop, the fields below
  int64_t endTrigger_ = 0;
  EPGItemPtr epgItem_;
  CompletionHandler completionHandler_;
  std::optional<foundation::Dictionary> currentRecordingInfo_;
  int32_t recordType_ = kRecordTypeFullseg;  // of the running recording
  foundation::ObserverToken contentAddedToken_;
};

}  // namespace zeph::app
