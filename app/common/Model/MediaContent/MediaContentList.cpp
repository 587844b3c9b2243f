/*
 * Keeps the recorded items as one in-memory list, answers filtered and sorted queries on it, and
 * mirrors it to the user defaults. Stored items are decoded on creation and join the list on the
 * main executor; later a receiver notification replaces the contents from the source, and the
 * differences go out as added, updated and deleted items. Adds and edits schedule a delayed save
 * that archives a snapshot on a background queue. `setMutex_` guards items, genres and labels,
 * `sourceMutex_` the source. The list must be owned by a shared_ptr, because its callbacks hold it
 * weakly, and it follows the receiver only after `start`.
 */
#include "MediaContentList.h"

#include <algorithm>
#include <cstdio>

#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/localizer.h"
#include "platform/text/japan_time.h"

namespace zeph::app {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Posted by the list after an update (also by the recorded-file library, for its recorder).
constexpr char kListUpdatedNotification[] = "MediaContentListUpdatedNotification";
constexpr char kInitializedNotification[] = "InitializedNotification";

// Three-way result built from `<` alone, so it serves numbers, flags and texts alike: 3 against 5
// gives -1, 5 against 3 gives 1, equal values give 0.
template <class T>
int compareValues(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Absent values come before present ones.
template <class T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b) {
  // Reached when at least one side is absent: only `a` present gives 1, only `b` present gives -1,
  // both absent gives 0, so two undated items tie and the next sort key decides.
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  return compareValues(*a, *b);
}

// The key strings must match those the sort descriptors below use. A key not handled here gives 0,
// a tie, and so leaves the order to the following keys.
int compareByKey(const MediaContent::Fields& a, const MediaContent::Fields& b,
                 const std::string& key) {
  if (key == "startDate") return compareOptional(a.startDate, b.startDate);
  // Texts by code point: UTF-8 bytes compare in code-point order.
  if (key == "dc_title") return compareOptional(a.dc_title, b.dc_title);
  if (key == "res_duration") return compareValues(a.res_duration, b.res_duration);
  if (key == "broadcastType") return compareValues(a.broadcastType, b.broadcastType);
  if (key == "channelNumber") return compareValues(a.channelNumber, b.channelNumber);
  if (key == "channelBranch") return compareValues(a.channelBranch, b.channelBranch);
  if (key == "genreMain") return compareValues(a.genreMain, b.genreMain);
  if (key == "labelText") return compareOptional(a.labelText, b.labelText);
  if (key == "playbackState") return compareValues(a.playbackState, b.playbackState);
  if (key == "isProtected") return compareValues(a.isProtected, b.isProtected);
  if (key == "hasRecordError") return compareValues(a.hasRecordError, b.hasRecordError);
  return 0;
}

// Newest first by start date (items without one last), stable.
void sortNewestFirst(std::vector<MediaContentPtr>& items) {
  // Descending order turns the "absent first" rule of `compareOptional` round, which is what puts
  // undated items at the end.
  MediaContentList::sortByDescriptors(items, MediaContentList::dateSortDescriptor(false));
}

}  // namespace

// ---- life

MediaContentList& MediaContentList::sharedInstance() {
  // Lives as long as the process: the facade's queue may still read the recordings while the
  // process exits.
  static auto* instance = new std::shared_ptr<MediaContentList>(create());
  return **instance;
}

std::shared_ptr<MediaContentList> MediaContentList::create() { return create(Environment{}); }

std::shared_ptr<MediaContentList> MediaContentList::create(Environment environment) {
  // Two steps, because `init` needs `weak_from_this`, which yields nothing until a shared_ptr owns
  // the object; calling it from the constructor would leave the callbacks with an empty pointer.
  auto list = std::make_shared<MediaContentList>(Private{}, environment);
  list->init();
  return list;
}

// Without a centre in the environment the default one is used. A null `background_` is kept as it
// is and resolved to the global queue at each save.
MediaContentList::MediaContentList(Private, Environment environment)
    : center_(environment.center ? *environment.center
                                 : foundation::NotificationCenter::defaultCenter()),
      background_(environment.background) {}

MediaContentList::~MediaContentList() {
  initializedToken_.reset();
  updateToken_.reset();
  // The tag is made from this object's address, which a later list may get again, so nothing may
  // stay queued under it.
  foundation::mainExecutor().cancel(saveTag());
}

void MediaContentList::init() {
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  // The observer captures a weak pointer; a strong one would make the list keep itself alive
  // through its own token.
  initializedToken_ = center_.addObserver(kInitializedNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->Initialized();
  });
  load();
}

// The address makes the tag unique among living lists, so one list's `saveIfIdle` does not cancel
// the waiting save of another.
std::string MediaContentList::saveTag() const {
  char tag[64];
  std::snprintf(tag, sizeof tag, "MediaContentList.%p.save", static_cast<const void*>(this));
  return tag;
}

foundation::Value MediaContentList::notificationObject() const {
  // In a const method `weak_from_this` gives a pointer to const, while the notification value
  // takes a mutable object, hence the cast. With no owning shared_ptr the result is an empty
  // value.
  auto self = std::const_pointer_cast<MediaContentList>(weak_from_this().lock());
  return self ? Value::fromObject(std::move(self)) : Value();
}

void MediaContentList::post(const char* name, Value object, Dictionary userInfo) {
  center_.post(name, std::move(object), std::move(userInfo));
}

// ---- stored items

bool MediaContentList::load() {
  TQLog("loadRecItems");
  const Value stored = UDObject(keys::recItems);
  const Array* array = stored.asArray();
  // False means that no array is stored. Undecodable entries do not change the result: of three
  // entries with one broken, two are posted, one is counted as skipped, and the method returns
  // true.
  if (!array) return false;
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  size_t skipped = 0;
  for (const Value& entry : *array) {
    const foundation::Data* data = entry.asData();
    MediaContentPtr item = data ? MediaContent::unarchive(*data) : nullptr;
    if (!item) {
      ++skipped;
      continue;
    }
    // Items are added by tasks on the main executor, not here, so the list may still be empty when
    // `load` and `create` return.
    foundation::mainExecutor().post([weak, item] {
      if (auto self = weak.lock()) self->addMediaContent(item);
    });
  }
  if (skipped) TQLog("loadRecItems: %zu stored items did not decode", skipped);
  return true;
}

// The caller must hold `setMutex_`. Calling it again for a listed item is allowed: the item is not
// doubled, but a new label is picked up, which `applyEdits` relies on. Genres and labels only grow
// here; `update` and `clearAllMediaContentsSet` empty them.
void MediaContentList::addLocked(const MediaContentPtr& item) {
  // Compares pointers, not object ids, so two separate objects with the same id would both be
  // listed.
  if (std::find(contents_.begin(), contents_.end(), item) == contents_.end())
    contents_.push_back(item);
  auto genre = MediaContentGenre::mediaContentGenreWithMain(item->genreMain(), item->genreSub());
  // Genres are equal by main genre alone, so the entry kept carries the sub genre of the first
  // item seen with it.
  if (std::none_of(genres_.begin(), genres_.end(),
                   [&](const auto& g) { return g->isEqual(*genre); }))
    genres_.push_back(genre);
  const auto label = item->labelText();
  if (label && !label->empty() && std::none_of(labels_.begin(), labels_.end(), [&](const auto& l) {
        return l->text() == *label;
      }))
    labels_.push_back(MediaContentLabel::mediaContentLabelWithString(*label));
}

void MediaContentList::addMediaContent(const MediaContentPtr& item) {
  // Keeps null out of `contents_`; the queries below dereference its items without a test.
  if (!item) return;
  {
    std::lock_guard lock(setMutex_);
    addLocked(item);
  }
  saveIfIdle();
}

void MediaContentList::saveIfIdle() {
  auto& main = foundation::mainExecutor();
  const std::string tag = saveTag();
  // Cancelling before posting under the same tag restarts the delay, so a burst of calls, such as
  // the loop in `update`, leads to one save after the last of them rather than one for each item.
  main.cancel(tag);
  if (saving_.load()) return;
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  main.postAfter(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(kSaveDelaySeconds)),
      [weak] {
        if (auto self = weak.lock()) self->save();
      },
      tag);
}

void MediaContentList::save() {
  // Only a cheap early exit. Several tasks can still be queued before one of them starts; the
  // exchange inside the task decides which may write.
  if (saving_.load()) return;
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  foundation::Executor& queue = background_ ? *background_ : foundation::globalQueue();
  queue.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    bool idle = false;
    // Claims the flag in one atomic step, so two tasks on a concurrent queue cannot both archive
    // and write the stored list at the same time.
    if (!self->saving_.compare_exchange_strong(idle, true)) return;
    TQLog("saveRecItems");
    std::vector<MediaContentPtr> items;
    {
      // Only the pointers are copied under the lock. Archiving the items happens after it is
      // released, so readers and adds do not wait for the encoding.
      std::lock_guard lock(self->setMutex_);
      items = self->contents_;
    }
    Array archived;
    archived.reserve(items.size());
    for (const auto& item : items) archived.emplace_back(item->archivedData());
    UDSetObject(Value(std::move(archived)), keys::recItems);
    self->saving_.store(false);
  });
}

// ---- updates from the receiver

void MediaContentList::setSource(std::shared_ptr<MediaContentSource> source) {
  std::lock_guard lock(sourceMutex_);
  source_ = std::move(source);
}

void MediaContentList::start() {
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  // Assigning the token replaces an earlier subscription. `Initialized` drops it, so `start` has
  // to be called again before further receiver updates are followed.
  updateToken_ = center_.addObserver(MediaContentUpdateNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->contentUpdateNotification();
  });
}

void MediaContentList::contentUpdateNotification() {
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  // The notification may come on another thread, so the work moves to the main executor first and
  // then waits one second. The delayed task has no tag: two notifications lead to two updates.
  foundation::mainExecutor().post([weak] {
    foundation::mainExecutor().postAfter(std::chrono::seconds(1), [weak] {
      if (auto self = weak.lock()) self->contentUpdateOnMainThread();
    });
  });
}

void MediaContentList::contentUpdateOnMainThread() {
  // Runs before the post, so that observers of the notification already find the new contents. The
  // post follows even when `update` returned early and changed nothing.
  update();
  post(kListUpdatedNotification, Value());
  std::shared_ptr<MediaContentSource> source;
  {
    std::lock_guard lock(sourceMutex_);
    // Copies the pointer under the lock and calls the source outside it: the source stays alive
    // during the call, and `setSource` is not blocked meanwhile.
    source = source_;
  }
  if (!source) return;
  std::weak_ptr<MediaContentList> weak = weak_from_this();
  source->getStorageStateAsync([weak](int32_t error, uint8_t state) {
    auto self = weak.lock();
    if (!self) return;
    TQLog("getStorageState err = %d", error);
    TQLog("storageState: %d", state);
    Dictionary info;
    // The dictionary carries exactly one of the two keys, so observers can tell failure from
    // success by which one is present.
    if (error != 0)
      info["err"] = Value(error);
    else
      info["storageState"] = Value(state);
    self->post(StorageState_MediaContentListUpdatedNotification, self->notificationObject(),
               std::move(info));
  });
}

// Replaces the contents with the source's list and posts what changed. With old items A and B, and
// fresh items B (now protected) and C, it posts C as added, the fresh B as updated and A as
// deleted.
void MediaContentList::update() {
  std::shared_ptr<MediaContentSource> source;
  {
    std::lock_guard lock(sourceMutex_);
    source = source_;
  }
  if (!source) return;
  auto fresh = source->mediaContentList();
  // No answer from the source leaves the list as it was. An empty answer is different: it empties
  // the list and reports the old items as deleted.
  if (!fresh) return;
  std::vector<MediaContentPtr> old;
  {
    std::lock_guard lock(setMutex_);
    // The old items are kept aside for the comparison below. Genres and labels are cleared with
    // them and built anew by the adds, so those without an item disappear.
    old = std::move(contents_);
    contents_.clear();
    genres_.clear();
    labels_.clear();
  }
  for (const auto& item : *fresh) addMediaContent(item);
  TQLog(">> MediaContentList _contents=%zu items", fresh->size());

  Array added, updated, deleted;
  // Matches by object id, since the fresh items may be different objects from the old ones. The
  // first match wins, and two items without an id count as the same.
  auto find = [](const std::vector<MediaContentPtr>& in, const std::optional<std::string>& id) {
    for (const auto& item : in)
      if (item && item->object_id() == id) return item;
    return MediaContentPtr();
  };
  for (const auto& item : *fresh) {
    if (!item) continue;
    const MediaContentPtr before = find(old, item->object_id());
    if (!before) {
      added.push_back(Value::fromObject(item));
    } else if (before->isRecording() != item->isRecording() ||
               before->recordingState() != item->recordingState() ||
               before->playbackState() != item->playbackState() ||
               before->isProtected() != item->isProtected()) {
      updated.push_back(Value::fromObject(item));
    }
  }
  for (const auto& item : old)
    if (item && !find(*fresh, item->object_id())) deleted.push_back(Value::fromObject(item));
  // Posted after the list was refilled and with no lock held, so an observer may query the list
  // from its handler. Empty groups are not posted.
  const Value object = notificationObject();
  if (!added.empty())
    post(MediaContentAddedNotification, object, {{kMediaContentArrayKey, Value(added)}});
  if (!updated.empty())
    post(MediaContentUpdatedNotification, object, {{kMediaContentArrayKey, Value(updated)}});
  if (!deleted.empty())
    post(MediaContentDeletedNotification, object, {{kMediaContentArrayKey, Value(deleted)}});
}

// Stops following the receiver before clearing, so a new update notification does not refill the
// list.
void MediaContentList::Initialized() {
  updateToken_.reset();
  clearAllMediaContentsSet();
}

// ---- queries

std::vector<MediaContentPtr> MediaContentList::recordingContents() const {
  std::vector<MediaContentPtr> out;
  for (const auto& item : contents())
    if (item->isRecording()) out.push_back(item);
  return out;
}

size_t MediaContentList::count() const {
  std::lock_guard lock(setMutex_);
  return contents_.size();
}

// The vector is a copy but the items are shared: a caller can iterate without the lock, while
// marking an item changes the one in the list.
std::vector<MediaContentPtr> MediaContentList::contents() const {
  std::lock_guard lock(setMutex_);
  return contents_;
}

std::vector<std::shared_ptr<MediaContentGenre>> MediaContentList::genres() const {
  std::lock_guard lock(setMutex_);
  return genres_;
}

std::vector<std::shared_ptr<MediaContentLabel>> MediaContentList::labels() const {
  std::lock_guard lock(setMutex_);
  return labels_;
}

std::vector<MediaContentPtr> MediaContentList::checkedContents() const {
  std::vector<MediaContentPtr> out;
  for (const auto& item : contents())
    if (item->checked()) out.push_back(item);
  return out;
}

// Gives a detached copy, so local setters on it do not reach the list. Use
// `mediaContentHoldsMediaContentList` for the listed object itself.
MediaContentPtr MediaContentList::mediaContentWithObjectId(std::string_view objectId) const {
  const MediaContentPtr held = mediaContentHoldsMediaContentList(objectId);
  return held ? MediaContent::mediaContentWithMediaContent(*held) : nullptr;
}

MediaContentPtr MediaContentList::mediaContentHoldsMediaContentList(
    std::string_view objectId) const {
  for (const auto& item : contents())
    if (item->object_id() == objectId) return item;
  return nullptr;
}

void MediaContentList::removeMediaContent(const MediaContentPtr& item) {
  if (item && !item->isProtected()) removeMediaContentWithoutProtectedCheck(item);
}

void MediaContentList::removeMediaContentWithoutProtectedCheck(const MediaContentPtr& item) {
  // The receiver's items are not removed from here; `update` takes away what it no longer has.
  if (item) TQLog("MediaContentList: %s stays listed", item->description().c_str());
}

void MediaContentList::clearAllMediaContentsSet() {
  std::lock_guard lock(setMutex_);
  contents_.clear();
  genres_.clear();
  labels_.clear();
}

// Changes the listed item with the same object id, so the caller may pass a copy, which itself
// stays unchanged. Unknown keys and values of the wrong kind are passed over; the result is still
// true and a save is scheduled.
bool MediaContentList::applyEdits(const MediaContentPtr& item, const Dictionary& edits) {
  const auto id = item ? item->object_id() : std::nullopt;
  const MediaContentPtr held = id ? mediaContentHoldsMediaContentList(*id) : nullptr;
  if (!held) {
    TQLog("MediaContentList: no item to edit");
    return false;
  }
  for (const auto& [key, value] : edits) {
    if (key == "label") {
      if (const std::string* text = value.asString()) {
        // The local setters are needed here: the plain ones leave the item unchanged and hand the
        // edit to the facade again.
        held->setLabelTextWithoutHolisUpdate(*text);
        std::lock_guard lock(setMutex_);
        // Registers the new label in `labels_`; the item itself is already listed and is not added
        // twice.
        addLocked(held);
      }
    } else if (key == "resumeOffset") {
      const int64_t* offset = value.asInteger();
      // Checked before the cast, which would wrap: 4294967296 would become 0 and move the resume
      // point to the start. Such values and negative ones are ignored.
      if (offset && *offset >= 0 && *offset <= UINT32_MAX)
        held->setResumeOffsetWithoutHolisUpdate(static_cast<uint32_t>(*offset));
    } else if (key == "viewingState") {
      if (const int64_t* state = value.asInteger())
        held->setPlaybackStateWithoutHolisUpdate(*state);
    } else if (key == "protection") {
      if (const bool* on = value.asBool()) *on ? held->setProtect() : held->setUnprotect();
    }
  }
  saveIfIdle();
  return true;
}

std::vector<MediaContentPtr> MediaContentList::contentsInDuration(double from, double to) const {
  std::vector<MediaContentPtr> out;
  for (const auto& item : contents()) {
    const auto start = item->startDate();
    // Both ends are included, and items without a start date are left out.
    if (start && *start >= from && *start <= to) out.push_back(item);
  }
  sortNewestFirst(out);
  return out;
}

std::vector<MediaContentPtr> MediaContentList::genreFilteredContents(
    std::string_view genreName) const {
  const int64_t genre = genreIndex(genreName);
  std::vector<MediaContentPtr> out;
  for (const auto& item : contents())
    if (item->genreMain() == genre) out.push_back(item);
  return out;
}

std::vector<MediaContentPtr> MediaContentList::filteredContents(
    const std::optional<std::string>& name) const {
  // The names are compared with localised texts, so callers must pass the text in the current
  // language. Whatever is neither of the two special names is taken as a genre name.
  if (!name || *name == foundation::localizedString("AllProgram")) return contents();
  if (*name == foundation::localizedString("RecentRecordProgram")) {
    const double now = modelNow();
    // The upper bound is the present, so an item whose start date lies in the future is not
    // "recent".
    return contentsInDuration(now - kRecentSeconds, now);
  }
  return genreFilteredContents(*name);
}

std::vector<MediaContentPtr> MediaContentList::filteredSortedMediaContents(
    std::string_view keyword, int64_t sortKey, bool ascending,
    const std::optional<std::string>& filterItem) const {
  std::vector<MediaContentPtr> out;
  for (const auto& item : filteredContents(filterItem))
    if (item->containsKeyword(keyword)) out.push_back(item);
  // Sorting comes last and replaces the order the filter gave; that order survives only between
  // items equal in every sort key.
  sortByDescriptors(out, sortDescriptors(sortKey, ascending));
  return out;
}

std::vector<MediaContentPtr> MediaContentList::sortedMediaContents(int64_t sortKey,
                                                                   bool ascending) const {
  // An empty keyword matches every item and no filter name selects the full list, so only the
  // sorting remains.
  return filteredSortedMediaContents("", sortKey, ascending, std::nullopt);
}

// ---- sorting

int64_t MediaContentList::convertSortKeyNameToKey(std::string_view name) {
  // The position is the key, so this order must stay in step with the cases of `sortDescriptors`:
  // "contentSortKeyGenre" is at index 4, and case 4 sorts by genre. An unknown name gives 0, the
  // date.
  static constexpr const char* kNames[] = {
      "contentSortKeyDate",    "contentSortKeyTitle",      "contentSortKeyDuration",
      "contentSortKeyService", "contentSortKeyGenre",      "contentSortKeyLabel",
      "contentSortKeyState",   "contentSortKeyProtection", "contentSortKeyError"};
  for (int64_t i = 0; i < int64_t(std::size(kNames)); ++i)
    if (name == kNames[i]) return i;
  return 0;
}

namespace {

// One direction applies to all keys: titles in descending order also put the newer of two equal
// titles first.
MediaContentSortDescriptors descriptors(std::initializer_list<const char*> keys, bool ascending) {
  MediaContentSortDescriptors out;
  for (const char* k : keys) out.push_back({k, ascending});
  return out;
}

}  // namespace

MediaContentSortDescriptors MediaContentList::dateSortDescriptor(bool a) {
  return descriptors({"startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::titleSortDescriptor(bool a) {
  return descriptors({"dc_title", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::durationSortDescriptor(bool a) {
  return descriptors({"res_duration", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::serviceSortDescriptor(bool a) {
  // Compares from the widest group to the narrowest: for the same broadcast type and channel
  // number 11, branch 1 comes before branch 2 when ascending, and the date decides only within one
  // channel.
  return descriptors({"broadcastType", "channelNumber", "channelBranch", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::genreSortDescriptor(bool a) {
  return descriptors({"genreMain", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::labelSortDescriptor(bool a) {
  // Unlabelled items come first when ascending and last when descending, as absent values do in
  // `compareOptional`.
  return descriptors({"labelText", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::stateSortDescriptor(bool a) {
  return descriptors({"playbackState", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::protectionSortDescriptor(bool a) {
  return descriptors({"isProtected", "startDate"}, a);
}
MediaContentSortDescriptors MediaContentList::errorSortDescriptor(bool a) {
  return descriptors({"hasRecordError", "startDate"}, a);
}

MediaContentSortDescriptors MediaContentList::sortDescriptors(int64_t key, bool a) {
  switch (key) {
    case 1:
      return titleSortDescriptor(a);
    case 2:
      return durationSortDescriptor(a);
    case 3:
      return serviceSortDescriptor(a);
    case 4:
      return genreSortDescriptor(a);
    case 5:
      return labelSortDescriptor(a);
    case 6:
      return stateSortDescriptor(a);
    case 7:
      return protectionSortDescriptor(a);
    case 8:
      return errorSortDescriptor(a);
    // Covers key 0 and any number outside 1 to 8.
    default:
      return dateSortDescriptor(a);
  }
}

void MediaContentList::sortByDescriptors(std::vector<MediaContentPtr>& items,
                                         const MediaContentSortDescriptors& descriptors) {
  // The values are read once, so the order holds while other threads mark the items.
  std::vector<std::pair<MediaContent::Fields, MediaContentPtr>> keyed;
  keyed.reserve(items.size());
  // `std::move` here is only a cast; the pointer is taken inside `emplace_back`, after `fields()`
  // has been evaluated. The items must not be null.
  for (auto& item : items) keyed.emplace_back(item->fields(), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    for (const auto& d : descriptors) {
      const int c = compareByKey(a.first, b.first, d.key);
      // The first key that differs decides. With type 1 on both sides and channels 11 and 12, the
      // first key ties, the second gives -1, and the item on 11 goes first only when ascending.
      if (c != 0) return d.ascending ? c < 0 : c > 0;
    }
    // Full ties must give false, as the sort requires a strict order; being stable, it then keeps
    // the input order.
    return false;
  });
  // The elements were moved from and are null by now, so they are dropped before the sorted
  // pointers are put back.
  items.clear();
  for (auto& [fields, item] : keyed) items.push_back(std::move(item));
}

// ---- months

std::shared_ptr<MediaContentsPerMonth> MediaContentsPerMonth::mediaContentsPerMonthWithYear(
    int64_t year, int64_t month) {
  return std::make_shared<MediaContentsPerMonth>(year, month);
}

// Sorts after each add, so the contents stay newest first. The item's date is not compared with
// this month; choosing the right month is up to the caller.
void MediaContentsPerMonth::addMediaContent(const MediaContentPtr& item) {
  if (!item) return;
  contents_.push_back(item);
  sort();
}

void MediaContentsPerMonth::sort() { sortNewestFirst(contents_); }

double MediaContentsPerMonth::date() const {
  text::CivilTime t;
  // Limits the 64-bit values before narrowing to int, where a large one such as 5000000000 would
  // otherwise turn into an unrelated year.
  t.year = static_cast<int>(std::clamp<int64_t>(year_, -100000, 100000));
  t.month = static_cast<int>(std::clamp<int64_t>(month_, -1200000, 1200000));
  t.day = 1;
  return static_cast<double>(text::JapanTime::toUnix(t));
}

}  // namespace zeph::app
