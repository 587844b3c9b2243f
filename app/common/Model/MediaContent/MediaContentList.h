// The list of the older recording model: the legacy recorded items, the sets of their genres and
// labels, stored under "recItems" (one property list per item, as data), with queries by
// recording state, object id, period and genre, keyword search and sorting; and the items of a
// calendar month (`MediaContentsPerMonth`).
//
// Threads: the sets change on the main executor (the stored items are added there after
// `load`); readers and writers of the sets take the set lock, so the save, which copies the
// items under it on a background queue, never meets a set being changed. One save runs at a
// time (an atomic flag); saves are debounced 10 s after the last addition on the main executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MediaContent.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

namespace zeph::app {

inline constexpr char MediaContentAddedNotification[] = "MediaContentAddedNotification";
inline constexpr char MediaContentUpdatedNotification[] = "MediaContentUpdatedNotification";
inline constexpr char MediaContentDeletedNotification[] = "MediaContentDeletedNotification";
inline constexpr char MediaContentUpdateNotification[] = "MediaContentUpdateNotification";
inline constexpr char StorageState_MediaContentListUpdatedNotification[] =
    "StorageState_MediaContentListUpdatedNotification";
inline constexpr char kMediaContentArrayKey[] = "mediaContentArray";

// Where `update` takes the receiver's items and the storage state from (nothing in this
// system gives them: without a source `update` changes nothing).
class MediaContentSource {
 public:
  virtual ~MediaContentSource() = default;
  // The receiver's legacy items; nothing when they cannot be had.
  virtual std::optional<std::vector<MediaContentPtr>> mediaContentList() = 0;
  // Calls back (on any thread) with an error code (0 success) and the state.
  virtual void getStorageStateAsync(std::function<void(int32_t error, uint8_t state)> done) = 0;
};

// One sort key of items: a value's name and the order.
struct MediaContentSortDescriptor {
  std::string key;  // "startDate", "dc_title", "res_duration", ...
  bool ascending = true;
  friend bool operator==(const MediaContentSortDescriptor&,
                         const MediaContentSortDescriptor&) = default;
};
using MediaContentSortDescriptors = std::vector<MediaContentSortDescriptor>;

class MediaContentList : public std::enable_shared_from_this<MediaContentList> {
 public:
  static constexpr double kSaveDelaySeconds = 10;
  static constexpr double kRecentSeconds = 691200;  // 8 days
  static constexpr double kUpdateDelaySeconds = 1;
  static constexpr int64_t kUnknownGenre = 15;

  struct Environment {
    foundation::NotificationCenter* center = nullptr;  // null: the default center
    foundation::Executor* background = nullptr;        // the save's queue; null: the global one
  };

  // The process's list, made (and loaded) on first use.
  static MediaContentList& sharedInstance();
  // A list of its own (tests): observes the initialise action and loads the stored items.
  static std::shared_ptr<MediaContentList> create(Environment environment);
  static std::shared_ptr<MediaContentList> create();
  ~MediaContentList();
  MediaContentList(const MediaContentList&) = delete;
  MediaContentList& operator=(const MediaContentList&) = delete;

  // Decodes the stored items and queues their additions to the main executor; NO when nothing
  // is stored. Items that do not decode are skipped.
  bool load();
  // Adds the item, its genre and its label (when not empty); then `saveIfIdle`.
  void addMediaContent(const MediaContentPtr& item);
  // A save 10 s from now, replacing one pending (none while a save runs).
  void saveIfIdle();
  // Stores every item on the background queue (nothing while a save runs).
  void save();
  bool isSaving() const { return saving_.load(); }

  // The receiver's updates: `start` observes "MediaContentUpdateNotification", which runs
  // `update` a second later on the main executor and posts the list's and the storage state's
  // notifications.
  void setSource(std::shared_ptr<MediaContentSource> source);
  void start();
  void contentUpdateNotification();
  void contentUpdateOnMainThread();
  // The items again from the source, compared with the old ones by `object_id`: added, updated
  // (recording, recording state, viewing state or protection changed) and deleted items posted
  // in that order. Without a source nothing changes.
  void update();
  // The initialise action: no more updates, the sets emptied ("recItems" stays).
  void Initialized();

  // The held items whose recording runs.
  std::vector<MediaContentPtr> recordingContents() const;
  size_t count() const;
  std::vector<MediaContentPtr> contents() const;
  std::vector<std::shared_ptr<MediaContentGenre>> genres() const;
  std::vector<std::shared_ptr<MediaContentLabel>> labels() const;
  std::vector<MediaContentPtr> checkedContents() const;
  // A copy of the first item of that id; nothing when none is held.
  MediaContentPtr mediaContentWithObjectId(std::string_view objectId) const;
  // The held item itself.
  MediaContentPtr mediaContentHoldsMediaContentList(std::string_view objectId) const;
  // Removes nothing (items leave only through `update` and `clearAllMediaContentsSet`); a
  // protected item is not even handed on.
  void removeMediaContent(const MediaContentPtr& item);
  void removeMediaContentWithoutProtectedCheck(const MediaContentPtr& item);
  void clearAllMediaContentsSet();
  // The facade's edit of a held item ("label", "resumeOffset", "viewingState", "protection"),
  // through the item's local setters; then `saveIfIdle`. False when no item of that id is held.
  bool applyEdits(const MediaContentPtr& item, const foundation::Dictionary& edits);

  // Items that started between the two dates (seconds since 1970), both included, newest first.
  std::vector<MediaContentPtr> contentsInDuration(double from, double to) const;
  // Items of the main genre of the name (an unknown name: 15).
  std::vector<MediaContentPtr> genreFilteredContents(std::string_view genreName) const;
  // All items for nothing or the translated "AllProgram"; those of the last 8 days for the
  // translated "RecentRecordProgram"; else the genre of the name.
  std::vector<MediaContentPtr> filteredContents(const std::optional<std::string>& name) const;
  std::vector<MediaContentPtr> filteredSortedMediaContents(
      std::string_view keyword, int64_t sortKey, bool ascending,
      const std::optional<std::string>& filterItem) const;
  std::vector<MediaContentPtr> sortedMediaContents(int64_t sortKey, bool ascending) const;

  // Sort keys: "contentSortKeyDate" 0 ... "contentSortKeyError" 8; an unknown name 0.
  static int64_t convertSortKeyNameToKey(std::string_view name);
  static MediaContentSortDescriptors sortDescriptors(int64_t sortKey, bool ascending);
  static MediaContentSortDescriptors dateSortDescriptor(bool ascending);
  static MediaContentSortDescriptors titleSortDescriptor(bool ascending);
  static MediaContentSortDescriptors durationSortDescriptor(bool ascending);
  static MediaContentSortDescriptors serviceSortDescriptor(bool ascending);
  static MediaContentSortDescriptors genreSortDescriptor(bool ascending);
  static MediaContentSortDescriptors labelSortDescriptor(bool ascending);
  static MediaContentSortDescriptors stateSortDescriptor(bool ascending);
  static MediaContentSortDescriptors protectionSortDescriptor(bool ascending);
  static MediaContentSortDescriptors errorSortDescriptor(bool ascending);
  // A stable sort by the descriptors; absent values before present ones (ascending), texts by
  // code point.
  static void sortByDescriptors(std::vector<MediaContentPtr>& items,
                                const MediaContentSortDescriptors& descriptors);

  foundation::Value notificationObject() const;

  struct Private {};
  MediaContentList(Private, Environment environment);

 private:
  void init();
  void addLocked(const MediaContentPtr& item);  // setMutex_ held
  void post(const char* name, foundation::Value object, foundation::Dictionary userInfo = {});
  std::string saveTag() const;

  foundation::NotificationCenter& center_;
  foundation::Executor* const background_;
  mutable std::mutex setMutex_;  // the three sets
  std::vector<MediaContentPtr> contents_;
  std::vector<std::shared_ptr<MediaContentGenre>> genres_;
  std::vector<std::shared_ptr<MediaContentLabel>> labels_;
  std::atomic<bool> saving_{false};
  std::mutex sourceMutex_;
  std::shared_ptr<MediaContentSource> source_;
  foundation::ObserverToken initializedToken_;
  foundation::ObserverToken updateToken_;
};

// The items of one calendar month, newest first.
class MediaContentsPerMonth {
 public:
  MediaContentsPerMonth(int64_t year, int64_t month) : year_(year), month_(month) {}
  static std::shared_ptr<MediaContentsPerMonth> mediaContentsPerMonthWithYear(int64_t year,
                                                                              int64_t month);
  // Appends the item and sorts by start date, newest first.
  void addMediaContent(const MediaContentPtr& item);
  void sort();
  // 00:00 of the month's first day in Japan time (seconds since 1970).
  double date() const;
  const std::vector<MediaContentPtr>& contents() const { return contents_; }
  int64_t year() const { return year_; }
  int64_t month() const { return month_; }

 private:
  int64_t year_;
  int64_t month_;
  std::vector<MediaContentPtr> contents_;
};

}  // namespace zeph::app
