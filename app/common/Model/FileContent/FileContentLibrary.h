// The recorded programmes as the current receiver lists them: read from the receiver, compared
// with the previous list and announced as added, changed and vanished recordings; the user's
// title and protection edits and deletions carried back to the receiver.
//
// Threads: the list is an immutable array swapped under the library's lock, so a reader takes a
// whole list; reloads (with their change detection and posts) run one at a time. Posts go out
// on the reloading thread; the reload that follows the recorder's state is queued to the main
// executor and holds the library weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "FileContent.h"
#include "PlayerInterface.h"
#include "native/control/Main/common/Receiver/IReceiverParam.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/observable.h"

namespace zeph::app {

inline constexpr char FileContentLibraryChanged[] = "FileContentLibraryChanged";
inline constexpr char FileContentAddedNotification[] = "FileContentAddedNotification";
inline constexpr char FileContentAddedForRecordingNotification[] =
    "FileContentAddedForRecordingNotification";
inline constexpr char FileContentUpdatedNotification[] = "FileContentUpdatedNotification";
inline constexpr char FileContentDeletedNotification[] = "FileContentDeletedNotification";
inline constexpr char MediaContentListUpdatedNotification[] = "MediaContentListUpdatedNotification";
inline constexpr char kContentArrayKey[] = "contentArray";
inline constexpr char kRecordingKey[] = "recording";
inline constexpr char kMediaRecordingKey[] = "Recording";

// What the library sees of the player bridge's recorder.
class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  // Whether the recorder's recording runs; observers are called on the thread that changes it.
  virtual foundation::Observable<bool>& recordingState() = 0;
  // The programme index of the recording being written, once the library has reported it.
  virtual std::optional<int64_t> recordingProgramIndex() const = 0;
};

class FileContentLibrary : public PlayerInterface,
                           public std::enable_shared_from_this<FileContentLibrary> {
 public:
  // Record types of the receiver's storage requests.
  static constexpr int32_t kRecordTypeOneseg = 0;
  static constexpr int32_t kRecordTypeFullseg = 1;
  static constexpr uint32_t kStorage = 2;
  // Answered for a request without a receiver.
  static constexpr uint32_t kNoReceiver = 0x80000004;

  // The player bridge's current recorder; null when there is none.
  using RecorderSource = std::function<std::shared_ptr<RecordingSource>()>;

  // A library of the receiver, whose list is read at once (announced as added). Null without a
  // receiver.
  static std::shared_ptr<FileContentLibrary> initWithReceiverControl(
      ReceiverAccess receiver, RecorderSource recorder = {},
      foundation::NotificationCenter* center = nullptr);
  ~FileContentLibrary() override;
  FileContentLibrary(const FileContentLibrary&) = delete;
  FileContentLibrary& operator=(const FileContentLibrary&) = delete;

  // Start and stop following the current recorder's state (none: nothing to follow).
  void setUp() override;
  void tearDown() override;

  // The list in the receiver's order; null when nothing could be read.
  std::shared_ptr<const FileContentArray> allFileContents() const;
  void setAllFileContents(std::shared_ptr<const FileContentArray> contents);
  FileContentPtr fileContentWithProgramIndex(int64_t programIndex) const;

  // Deletions: protected contents are skipped; the recording being written is refused (NO).
  // Each is asked of the one-segment list, then of the full-segment list. Then a reload.
  bool removeFileContent(const FileContentPtr& content);
  bool removeFileContents(const FileContentArray& contents);
  // Title and protection edits of copies: NO for a copy whose recording is not listed with the
  // same size, or whose edit both lists refuse. Then a reload.
  bool commitEditingForFileContent(const FileContentPtr& content);
  bool commitEditingForFileContents(const FileContentArray& contents);

  uint32_t removedFileContent(const FileContent& content, int32_t recordType);
  uint32_t titeleUpdateFileContent(const FileContent& content,
                                   CReceiverSdEditContent::Title* editInfo, int32_t recordType);
  uint32_t updateFileContent(const FileContent& content, CReceiverSdEditContent::Title* editInfo,
                             int32_t recordType);

  // Reads the list and announces the changes ("FileContentLibraryChanged", then added (and
  // added for recording), changed and vanished contents).
  void reloadFileContents(bool recording);
  // Reads the list without announcing anything.
  void updateAllFileContents();
  // One list into `contents`: the receiver's result; `contents` unchanged on failure.
  uint32_t reloadSdFileContents(FileContentArray& contents);
  uint32_t reloadFsFileContents(FileContentArray& contents);

  // The object of the library's posts.
  foundation::Value notificationObject() const;

 private:
  FileContentLibrary(ReceiverAccess receiver, RecorderSource recorder,
                     foundation::NotificationCenter& center);
  uint32_t readContents(int32_t recordType, FileContentArray& contents);
  // Reads the list and swaps it in; the previous list, or nothing when neither list was read.
  std::optional<std::shared_ptr<const FileContentArray>> readAll();
  uint32_t edit(uint32_t operation, const FileContent& content,
                CReceiverSdEditContent::Title* editInfo, int32_t recordType);
  void recordingChanged(const std::weak_ptr<RecordingSource>& source, bool recording);

  const ReceiverAccess receiver_;
  const RecorderSource recorder_;
  foundation::NotificationCenter& center_;

  mutable std::mutex mutex_;  // guards the list and the observation
  std::shared_ptr<const FileContentArray> contents_;
  foundation::ObserverToken recordingToken_;
  std::recursive_mutex reloadMutex_;  // one reload at a time (a post may reload again)
};

}  // namespace zeph::app
