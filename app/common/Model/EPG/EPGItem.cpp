/*
 * Builds programme items from info dictionaries or stored archives, arranges the items of one
 * service into lists per broadcast day, and writes both back as dictionaries or archive text. An
 * item that shares another event reads its fields from a detached copy of that event, found
 * through a process-wide look-up that is installed from outside. Values an item derives later are
 * kept under its cache lock or in an atomic, and each such change raises a global count. A table
 * compares that count and its own day generation to decide whether its kept archive is still
 * current. Event is a separate, simpler conversion between a programme dictionary and plain
 * fields.
 */
#include "EPGItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Utilities/FuzzySearch/FuzzySearch.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/localizer.h"
#include "platform/text/japan_time.h"

namespace zeph::app {

using foundation::Array;
using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Counts the changes of the values items keep once derived (genre, minute, referred item), so
// that a table's kept stored text is written again after one of its items changed.
std::atomic<uint64_t> gItemCacheEpoch{0};
// To be called after the new value is stored. Raised earlier, the count could be read by
// archiveData as current while the old value is still being written, and the outdated text would
// then pass as fresh.
void itemCacheChanged() { gItemCacheEpoch.fetch_add(1, std::memory_order_acq_rel); }
uint64_t itemCacheEpoch() { return gItemCacheEpoch.load(std::memory_order_acquire); }

// ---- Reading values of outside origin (info dictionaries and stored forms)

const Value& member(const Dictionary& d, std::string_view key) {
  // A missing key yields this lasting null value, so callers can chain a typed read without
  // testing first. For a key that exists the reference points into the dictionary and is valid
  // only as long as that entry.
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

// Outside the range of 64-bit integers a conversion is undefined: keep to its edges.
int64_t clampedInteger(double d) {
  // NaN fails both comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Accepts booleans, integers and doubles alike, since a flag or number may be stored as any of
// them. Doubles lose their fraction: 1.9 gives 1.
std::optional<int64_t> numberOf(const Value& v) {
  if (const bool* b = v.asBool()) return *b ? 1 : 0;
  if (const int64_t* i = v.asInteger()) return *i;
  if (const double* d = v.asDouble()) {
    // An infinite or NaN number counts as missing, so the caller's default applies and not a
    // clamped edge value.
    if (!std::isfinite(*d)) return std::nullopt;
    return clampedInteger(*d);
  }
  return std::nullopt;
}

// Narrowed to the field's width, as a number of another width is stored in it.
template <class T>
std::optional<T> numberAs(const Value& v) {
  // The cast keeps the low bits and does not clamp: 65537 read as a 16-bit field becomes 1.
  if (auto n = numberOf(v)) return static_cast<T>(*n);
  return std::nullopt;
}

// Only a real date value counts. A plain number under a date key is treated as missing, and so is
// a date that is not finite.
std::optional<double> dateOf(const Value& v) {
  if (const Date* d = v.asDate()) {
    if (std::isfinite(d->seconds)) return d->seconds;
  }
  return std::nullopt;
}

std::optional<std::string> stringOf(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  return std::nullopt;
}

std::optional<Array> arrayOf(const Value& v) {
  if (const Array* a = v.asArray()) return *a;
  return std::nullopt;
}

// No array at all gives nullopt, while an empty array gives an empty list. Elements that are not
// numbers are skipped, so later bytes move up.
std::optional<std::vector<uint8_t>> genreBytesOf(const Value& v) {
  const Array* a = v.asArray();
  if (!a) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(a->size());
  for (const Value& e : *a) {
    if (auto n = numberAs<uint8_t>(e)) bytes.push_back(*n);
  }
  return bytes;
}

Array genreValues(const std::vector<uint8_t>& bytes) {
  Array a;
  a.reserve(bytes.size());
  for (uint8_t b : bytes) a.emplace_back(int64_t{b});
  return a;
}

// Whole seconds of an instant, kept within years 1 to 9999 so calendar arithmetic stays
// defined whatever a stored value holds.
int64_t wholeSeconds(double t) {
  constexpr double kFirst = -62135596800.0;  // 0001-01-01
  constexpr double kLast = 253402300799.0;   // 9999-12-31 23:59:59
  // Written as a negated comparison so that NaN also ends here and never reaches the cast.
  if (!(t >= kFirst)) return static_cast<int64_t>(kFirst);
  if (t > kLast) return static_cast<int64_t>(kLast);
  // Floor, not truncation, so instants before 1970 round the same way as later ones: -0.5 becomes
  // -1.
  return static_cast<int64_t>(std::floor(t));
}

// ---- Japan time as text

std::string formatJapan(double t, const char* pattern) {
  // ICU formatters are not for concurrent use: one per thread and pattern.
  thread_local std::map<std::string, std::optional<text::DateFormat>, std::less<>> formatters;
  auto it = formatters.find(pattern);
  // The result is kept even when no formatter could be made, so such a pattern is not tried again
  // on this thread and gives an empty text each time.
  if (it == formatters.end()) it = formatters.emplace(pattern, japanDateFormatter(pattern)).first;
  return it->second ? it->second->format(static_cast<double>(wholeSeconds(t))) : std::string();
}

// ---- The guide's look-up for shared events

struct LookupSlot {
  std::mutex mutex;
  std::shared_ptr<const EPGItemLookup> lookup;
  // The ticket of the installed look-up, 0 when there is none. Numbers are handed out from 1 on,
  // so 0 never names an installed one.
  uint64_t ticket = 0;
  uint64_t next = 1;
};

LookupSlot& lookupSlot() {
  static LookupSlot slot;
  return slot;
}

// The look-up runs outside the slot's lock: it takes the guide's lock, which queries hold when
// their items resolve shared events.
EPGItemPtr lookUp(uint16_t onid, uint16_t sid, uint16_t eid) {
  std::shared_ptr<const EPGItemLookup> lookup;
  {
    LookupSlot& slot = lookupSlot();
    std::lock_guard lock(slot.mutex);
    // Copying the shared pointer keeps the function alive through the call, even if another thread
    // replaces or removes it meanwhile.
    lookup = slot.lookup;
  }
  return lookup ? (*lookup)(onid, sid, eid) : nullptr;
}

}  // namespace

uint64_t installEpgItemLookup(EPGItemLookup lookup) {
  auto shared = std::make_shared<const EPGItemLookup>(std::move(lookup));
  LookupSlot& slot = lookupSlot();
  std::lock_guard lock(slot.mutex);
  slot.lookup = std::move(shared);
  // A later install replaces the earlier one and its ticket.
  slot.ticket = slot.next++;
  return slot.ticket;
}

void removeEpgItemLookup(uint64_t ticket) {
  LookupSlot& slot = lookupSlot();
  std::lock_guard lock(slot.mutex);
  // Only the current owner may remove. If A got ticket 1 and B then ticket 2, a late removal with
  // 1 leaves B's look-up in place. Calls already under way finish with the function they copied.
  if (slot.ticket != ticket) return;
  slot.lookup.reset();
  slot.ticket = 0;
}

// ---- EPGItem

EPGItem::EPGItem(const Dictionary& info) {
  startTime_ = dateOf(member(info, "startTime"));
  duration_ = numberOf(member(info, "duration")).value_or(0);
  exist_ = numberOf(member(info, "exist")).value_or(0) != 0;
  // A gap in the guide carries only its start and duration. Everything read below keeps its
  // default, including the genre, which is not marked for derivation.
  if (!exist_) return;
  eventId_ = numberAs<uint16_t>(member(info, "eventId")).value_or(0);
  share_ = numberOf(member(info, "share")).value_or(0) != 0;
  if (share_) {
    referServiceId_ = numberAs<uint16_t>(member(info, "refer_serviceId")).value_or(0);
    referEventId_ = numberAs<uint16_t>(member(info, "refer_eventId")).value_or(0);
    if (auto shared = member(info, "sharedEpgItem").object<EPGItem>()) {
      // The copy leaves out the referred item's own referred item, so references stay one level
      // deep and two events that point at each other form no ownership cycle.
      sharedEpgItem_ = detachedCopy(*shared);
    }
  }
  eventName_ = stringOf(member(info, "eventName"));
  // The search form is made once here, so a search does not have to convert each name again.
  if (eventName_) fuzzyEventName_ = stringForFuzzySearch(*eventName_);
  eventDescription_ = stringOf(member(info, "eventDescription"));
  componentVideo_ = arrayOf(member(info, "component_video"));
  componentAudio_ = arrayOf(member(info, "component_audio"));
  componentSubtitle_ = arrayOf(member(info, "component_subtitle"));
  items_ = arrayOf(member(info, "items"));
  genres_ = genreBytesOf(member(info, "genres"));
  rating_ = numberAs<uint8_t>(member(info, "rating")).value_or(0);
  caPayService_ = numberAs<uint8_t>(member(info, "ca_pay_service")).value_or(0);
  originalNetworkId_ = numberAs<uint16_t>(member(info, "originalNetworkId")).value_or(0);
  serviceId_ = numberAs<uint16_t>(member(info, "serviceId")).value_or(0);
  // Marks the genre as not yet derived; genre() works it out from the genre bytes on first use.
  genre_ = kNoGenre;
}

EPGItem::EPGItem(Placeholder, double startTime, int64_t duration)
    : startTime_(startTime), duration_(duration) {}

// With withCache false the copy comes without the referred item but keeps the derived genre and
// minute text.
EPGItem::EPGItem(const EPGItem& o, bool withCache)
    : exist_(o.exist_),
      eventId_(o.eventId_),
      share_(o.share_),
      referServiceId_(o.referServiceId_),
      referEventId_(o.referEventId_),
      eventName_(o.eventName_),
      fuzzyEventName_(o.fuzzyEventName_),
      startTime_(o.startTime_),
      duration_(o.duration_),
      eventDescription_(o.eventDescription_),
      componentVideo_(o.componentVideo_),
      componentAudio_(o.componentAudio_),
      componentSubtitle_(o.componentSubtitle_),
      items_(o.items_),
      genres_(o.genres_),
      rating_(o.rating_),
      caPayService_(o.caPayService_),
      originalNetworkId_(o.originalNetworkId_),
      serviceId_(o.serviceId_),
      genre_(o.genre_.load()) {
  // The minute text and the referred item can be filled in by const calls on other threads, so the
  // source is locked for them. The genre is atomic and needs no lock.
  std::lock_guard lock(o.cacheMutex_);
  minuteString_ = o.minuteString_;
  if (withCache) sharedEpgItem_ = o.sharedEpgItem_;
}

EPGItemPtr EPGItem::epgItemWithInfo(const Dictionary& info) {
  return std::make_shared<EPGItem>(info);
}

EPGItemPtr EPGItem::placeholder(double startTime, int64_t duration) {
  return EPGItemPtr(new EPGItem(Placeholder{}, startTime, duration));
}

EPGItemPtr EPGItem::detachedCopy(const EPGItem& item) {
  return EPGItemPtr(new EPGItem(item, false));
}

// The live form of an item, in contrast to encodeInto: a gap ends after its first entries, the
// derived genre and minute are left out, and a referred item goes in as an object and not as a
// nested dictionary. Optional fields without a value get no key.
EPGItem::InfoEntries EPGItem::infoEntries() const {
  InfoEntries e;
  if (startTime_) e.emplace_back("startTime", Date{*startTime_});
  e.emplace_back("duration", duration_);
  e.emplace_back("exist", exist_);
  if (!exist_) return e;
  e.emplace_back("eventId", eventId_);
  e.emplace_back("share", share_);
  if (share_) {
    e.emplace_back("refer_serviceId", referServiceId_);
    e.emplace_back("refer_eventId", referEventId_);
    std::lock_guard lock(cacheMutex_);
    if (sharedEpgItem_) e.emplace_back("sharedEpgItem", Value::fromObject(sharedEpgItem_));
  }
  if (eventName_) e.emplace_back("eventName", *eventName_);
  if (eventDescription_) e.emplace_back("eventDescription", *eventDescription_);
  if (componentVideo_) e.emplace_back("component_video", *componentVideo_);
  if (componentAudio_) e.emplace_back("component_audio", *componentAudio_);
  if (componentSubtitle_) e.emplace_back("component_subtitle", *componentSubtitle_);
  if (items_) e.emplace_back("items", *items_);
  if (genres_) e.emplace_back("genres", genreValues(*genres_));
  e.emplace_back("rating", rating_);
  e.emplace_back("ca_pay_service", caPayService_);
  e.emplace_back("originalNetworkId", originalNetworkId_);
  e.emplace_back("serviceId", serviceId_);
  return e;
}

Dictionary EPGItem::info() const {
  Dictionary d;
  for (auto& [key, value] : infoEntries()) d.emplace(std::move(key), std::move(value));
  return d;
}

// The stored form. It writes all plain fields even for a gap, and adds the derived genre and
// minute text so that they need not be worked out again after loading.
void EPGItem::encodeInto(Dictionary& d, bool withSharedItem) const {
  if (startTime_) d["startTime"] = Date{*startTime_};
  d["duration"] = duration_;
  d["exist"] = exist_;
  d["eventId"] = eventId_;
  d["share"] = share_;
  d["refer_serviceId"] = referServiceId_;
  d["refer_eventId"] = referEventId_;
  if (eventName_) d["eventName"] = *eventName_;
  if (eventDescription_) d["eventDescription"] = *eventDescription_;
  if (componentVideo_) d["component_video"] = *componentVideo_;
  if (componentAudio_) d["component_audio"] = *componentAudio_;
  if (componentSubtitle_) d["component_subtitle"] = *componentSubtitle_;
  if (items_) d["items"] = *items_;
  if (genres_) d["genres"] = genreValues(*genres_);
  d["rating"] = rating_;
  d["ca_pay_service"] = caPayService_;
  d["originalNetworkId"] = originalNetworkId_;
  d["serviceId"] = serviceId_;
  d["genre"] = genre_.load();
  EPGItemPtr shared;
  {
    std::lock_guard lock(cacheMutex_);
    if (minuteString_) d["minuteString"] = *minuteString_;
    // Only the pointer is taken under the lock. The referred item locks its own cache while it is
    // encoded, and this way no two item locks are held together.
    shared = sharedEpgItem_;
  }
  if (withSharedItem && shared) {
    Dictionary nested;
    // The false stops the nesting here, to match decode, which reads one level.
    shared->encodeInto(nested, false);
    d["sharedEpgItem"] = std::move(nested);
  }
}

// The keys of encodeInto in their stored (sorted) order.
void EPGItem::writeArchive(foundation::SettingsWriter& w, bool withSharedItem) const {
  EPGItemPtr shared;
  std::optional<std::string> minute;
  {
    std::lock_guard lock(cacheMutex_);
    // Both cached values are copied in one locked step, so the writing itself, nested item
    // included, runs without this item's lock.
    minute = minuteString_;
    shared = sharedEpgItem_;
  }
  const auto array = [&w](const char* key, const std::optional<Array>& a) {
    if (!a) return;
    w.key(key);
    w.beginArray();
    for (const Value& e : *a) w.value(e);
    w.endArray();
  };
  const auto string = [&w](const char* key, const std::optional<std::string>& s) {
    if (!s) return;
    w.key(key);
    w.string(*s);
  };
  w.beginDictionary();
  w.key("ca_pay_service");
  w.integer(caPayService_);
  array("component_audio", componentAudio_);
  array("component_subtitle", componentSubtitle_);
  array("component_video", componentVideo_);
  w.key("duration");
  w.integer(duration_);
  string("eventDescription", eventDescription_);
  w.key("eventId");
  w.integer(eventId_);
  string("eventName", eventName_);
  w.key("exist");
  w.boolean(exist_);
  w.key("genre");
  w.integer(genre_.load());
  if (genres_) {
    w.key("genres");
    w.beginArray();
    for (uint8_t b : *genres_) w.integer(b);
    w.endArray();
  }
  array("items", items_);
  string("minuteString", minute);
  w.key("originalNetworkId");
  w.integer(originalNetworkId_);
  w.key("rating");
  w.integer(rating_);
  w.key("refer_eventId");
  w.integer(referEventId_);
  w.key("refer_serviceId");
  w.integer(referServiceId_);
  w.key("serviceId");
  w.integer(serviceId_);
  w.key("share");
  w.boolean(share_);
  if (withSharedItem && shared) {
    w.key("sharedEpgItem");
    shared->writeArchive(w, false);
  }
  if (startTime_) {
    w.key("startTime");
    w.date(*startTime_);
  }
  w.endDictionary();
}

void EPGItem::writeArchive(foundation::SettingsWriter& writer) const { writeArchive(writer, true); }

Dictionary EPGItem::encodeWithCoder() const {
  Dictionary d;
  encodeInto(d, true);
  return d;
}

EPGItemPtr EPGItem::epgItemWithCoder(const Value& archive) {
  const Dictionary* d = archive.asDictionary();
  return d ? decode(*d, 0) : nullptr;
}

EPGItemPtr EPGItem::decode(const Dictionary& d, int depth) {
  EPGItemPtr item = placeholder(0, 0);
  EPGItem& i = *item;
  // Assigned without a test, unlike the numbers below: the placeholder was made with start 0, and
  // an archive without a start must come back with none. The numbers keep the placeholder's
  // defaults when their key is missing or unusable.
  i.startTime_ = dateOf(member(d, "startTime"));
  if (auto v = numberOf(member(d, "duration"))) i.duration_ = *v;
  if (auto v = numberOf(member(d, "exist"))) i.exist_ = *v != 0;
  if (auto v = numberAs<uint16_t>(member(d, "eventId"))) i.eventId_ = *v;
  if (auto v = numberOf(member(d, "share"))) i.share_ = *v != 0;
  if (auto v = numberAs<uint16_t>(member(d, "refer_serviceId"))) i.referServiceId_ = *v;
  if (auto v = numberAs<uint16_t>(member(d, "refer_eventId"))) i.referEventId_ = *v;
  // A referred item is kept one level deep, without its own.
  if (const Dictionary* nested = member(d, "sharedEpgItem").asDictionary(); nested && depth == 0) {
    i.sharedEpgItem_ = decode(*nested, depth + 1);
  }
  i.eventName_ = stringOf(member(d, "eventName"));
  i.eventDescription_ = stringOf(member(d, "eventDescription"));
  i.componentVideo_ = arrayOf(member(d, "component_video"));
  i.componentAudio_ = arrayOf(member(d, "component_audio"));
  i.componentSubtitle_ = arrayOf(member(d, "component_subtitle"));
  i.items_ = arrayOf(member(d, "items"));
  i.genres_ = genreBytesOf(member(d, "genres"));
  if (auto v = numberAs<uint8_t>(member(d, "rating"))) i.rating_ = *v;
  if (auto v = numberAs<uint8_t>(member(d, "ca_pay_service"))) i.caPayService_ = *v;
  if (auto v = numberAs<uint16_t>(member(d, "originalNetworkId"))) i.originalNetworkId_ = *v;
  if (auto v = numberAs<uint16_t>(member(d, "serviceId"))) i.serviceId_ = *v;
  // Without a stored genre an event derives it again; a placeholder keeps 0.
  i.genre_ = numberAs<uint8_t>(member(d, "genre")).value_or(i.exist_ ? kNoGenre : 0);
  i.minuteString_ = stringOf(member(d, "minuteString"));
  return item;
}

std::optional<double> EPGItem::endTime() const {
  if (!startTime_) return std::nullopt;
  return *startTime_ + static_cast<double>(duration_);
}

// Chooses where the descriptive fields come from: the item itself, or for a shared event the
// referred item. The caller's hold keeps that item alive while the plain pointer is used, as
// setSharedEpgItem may replace it at any time. Null means the referred event is not known, and the
// accessors then answer nullopt, 0 or an empty list without falling back on the item's own fields.
const EPGItem* EPGItem::fieldSource(EPGItemPtr& hold) const {
  if (!share_) return this;
  hold = sharedEpgItem();
  return hold.get();
}

std::optional<std::string> EPGItem::eventName() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  // Reads the source's field directly and does not call its accessor, so a referred item that is
  // itself shared is not followed further. The accessors below do the same.
  return s ? s->eventName_ : std::nullopt;
}

std::optional<std::string> EPGItem::fuzzyEventName() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->fuzzyEventName_ : std::nullopt;
}

std::optional<std::string> EPGItem::eventDescription() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->eventDescription_ : std::nullopt;
}

std::optional<Array> EPGItem::component_video() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->componentVideo_ : std::nullopt;
}

std::optional<Array> EPGItem::component_audio() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->componentAudio_ : std::nullopt;
}

std::optional<Array> EPGItem::component_subtitle() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->componentSubtitle_ : std::nullopt;
}

std::optional<Array> EPGItem::items() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->items_ : std::nullopt;
}

uint8_t EPGItem::rating() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->rating_ : 0;
}

uint8_t EPGItem::ca_pay_service() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s ? s->caPayService_ : 0;
}

std::vector<uint8_t> EPGItem::genreBytes() const {
  EPGItemPtr hold;
  const EPGItem* s = fieldSource(hold);
  return s && s->genres_ ? *s->genres_ : std::vector<uint8_t>();
}

Array EPGItem::genres() const {
  Array list;
  for (uint8_t b : genreBytes()) {
    if (b >= 0xC0) continue;  // 0xFF marks an unused slot; 0xC0 and above are no main genre
    // The high four bits are the main genre and the low four the sub genre: 0x71 gives main 7, sub
    // 1. The bytes 0x71 and 0xFF together give one entry.
    list.emplace_back(Dictionary{{"main", int64_t{b >> 4}}, {"sub", int64_t{b & 0x0F}}});
  }
  return list;
}

uint8_t EPGItem::genre() const {
  const uint8_t kept = genre_.load();
  if (kept != kNoGenre) return kept;
  const Array list = genres();
  // Nothing is stored in this case, so a shared event whose referred item is not yet known gets
  // another try on the next call.
  if (list.empty()) return kNoGenre;
  const auto main = numberAs<uint8_t>(list.front()["main"]).value_or(kNoGenre);
  // Threads that arrive together may each derive and store the genre, which costs only the
  // repeated work.
  genre_.store(main);
  itemCacheChanged();
  return main;
}

std::optional<std::string> EPGItem::genreString() const { return genreName(genre()); }

// Finds the referred item on first use and keeps a detached copy. A failed look-up is not
// remembered, so the event can still be resolved once the guide has it.
EPGItemPtr EPGItem::sharedEpgItem() const {
  if (!share_) return nullptr;
  {
    std::lock_guard lock(cacheMutex_);
    if (sharedEpgItem_) return sharedEpgItem_;
  }
  // Not under the cache lock: the guide's look-up takes the guide's lock, under which other
  // threads read items.
  EPGItemPtr found = lookUp(originalNetworkId_, referServiceId_, referEventId_);
  if (!found) return nullptr;
  EPGItemPtr copy = detachedCopy(*found);
  EPGItemPtr kept;
  {
    std::lock_guard lock(cacheMutex_);
    // Another thread may have stored its copy during the look-up. The first one stays, and both
    // callers return that same item.
    if (!sharedEpgItem_) sharedEpgItem_ = std::move(copy);
    kept = sharedEpgItem_;
  }
  itemCacheChanged();
  return kept;
}

void EPGItem::setSharedEpgItem(const EPGItemPtr& item) const {
  // Copied before this item's lock is taken, because copying locks the source. Holding both could
  // leave two threads that set two items to each other waiting forever.
  EPGItemPtr copy = item ? detachedCopy(*item) : nullptr;
  {
    std::lock_guard lock(cacheMutex_);
    sharedEpgItem_ = std::move(copy);
  }
  itemCacheChanged();
}

// Asked from the channel list on each call and not kept, so the number and name below follow the
// list. The ids are the item's own, also for a shared event.
ChannelPtr EPGItem::channel() const {
  return ChannelList::sharedInstance().channelWithServiceId(serviceId_, originalNetworkId_);
}

uint16_t EPGItem::threeDigitNumber() const {
  ChannelPtr c = channel();
  return c ? c->threeDigitNumbr() : 0;
}

std::optional<std::string> EPGItem::serviceName() const {
  ChannelPtr c = channel();
  return c ? c->serviceName() : std::nullopt;
}

int EPGItem::broadcastWaveIndex() const {
  return convertOriginalNetworkIdToBroadcastWaveIndex(originalNetworkId_);
}

int EPGItem::onAirState() const { return onAirStateAt(modelNow()); }

// Returns 0 before the start or without one, 1 while running and 2 when over. The end is
// exclusive: with start 1000 and duration 600, 999 gives 0, 1000 and 1599 give 1, and 1600 gives
// 2.
int EPGItem::onAirStateAt(double now) const {
  if (!startTime_ || now < *startTime_) return 0;
  return now < *endTime() ? 1 : 2;
}

bool EPGItem::drawsGenre() const {
  const auto checked = UDArray("EpgCheckedGenre");
  // No stored choice means every genre is drawn, whereas a stored empty list draws none.
  if (!checked) return true;
  const uint8_t main = genre();
  for (const Value& v : *checked) {
    // An entry that is not a number yields nullopt and matches no genre.
    if (numberOf(v) == int64_t{main}) return true;
  }
  return false;
}

std::string EPGItem::minuteString() const {
  {
    std::lock_guard lock(cacheMutex_);
    if (minuteString_) return *minuteString_;
  }
  // Formatted outside the lock. Should two threads do it at once, both get the same text and the
  // first one is kept. An item without a start keeps an empty text.
  const std::string text = startTime_ ? formatJapan(*startTime_, "mm") : std::string();
  std::string kept;
  {
    std::lock_guard lock(cacheMutex_);
    if (!minuteString_) minuteString_ = text;
    kept = *minuteString_;
  }
  itemCacheChanged();
  return kept;
}

std::string EPGItem::dateLabelString() const {
  // A missing start counts as 0, which is 9:00 on 1 January 1970 in Japan.
  const double start = startTime_.value_or(0);
  return formatJapan(start, "H:mm") + foundation::localizedString("~") +
         formatJapan(start + static_cast<double>(duration_), "H:mm");
}

// The end shows only the time, even when it falls on the next day. Minutes are whole ones, rounded
// down: 1799 s are shown as 29.
std::string EPGItem::epgItemInfoDateLabelString() const {
  const double start = startTime_.value_or(0);
  return formatJapan(start, "yyyy/M/d(EEE) H:mm") + foundation::localizedString("~") +
         formatJapan(start + static_cast<double>(duration_), "H:mm") + "(" +
         std::to_string(duration_ / 60) + foundation::localizedString("Minute") + ")";
}

std::string EPGItem::epgItemInfoDateServiceLabelString() const {
  std::string label;
  ChannelPtr c = channel();
  if (!c) return label;
  // Leaves out empty parts together with their space, so the label has no double or leading
  // blanks.
  auto append = [&label](const std::string& part) {
    if (part.empty()) return;
    if (!label.empty()) label += " ";
    label += part;
  };
  if (auto wave = c->displayBroadcastTypeName()) append(*wave);
  append(c->displayChannel());
  if (auto name = c->displayServiceName()) append(*name);
  return label;
}

// ---- Days

double currentBroadcastDayStart(double now) {
  return static_cast<double>(text::JapanTime::broadcastDayStart(wholeSeconds(now)));
}

// Midnight of the calendar day in Japan. The tables below use currentBroadcastDayStart instead, so
// the two day limits must not be mixed.
double dateByTruncateByDay(double date) {
  text::CivilTime day = text::JapanTime::fromUnix(wholeSeconds(date));
  day.hour = day.minute = day.second = 0;
  return static_cast<double>(text::JapanTime::toUnix(day));
}

EPGItemList epgItemsOfDate(const EPGItemList& items, double date) {
  const double day = dateByTruncateByDay(date);
  EPGItemList out;
  for (const EPGItemPtr& item : items) {
    // The start alone decides the day: a programme from 23:50 to 0:30 belongs only to the day it
    // begins. Items without a start belong to none.
    if (item && item->startTime() && dateByTruncateByDay(*item->startTime()) == day) {
      out.push_back(item);
    }
  }
  return out;
}

EPGItemsPerDay EPGItemsPerDay::epgItemsPerDayWithEpgItems(EPGItemList items, double startDate) {
  return EPGItemsPerDay{std::move(items), startDate};
}

// ---- EPGItems

std::vector<EPGItemList> EPGItems::arrangeDays(EPGItemList items, double dayStart) {
  // Everything below reads the start and end without a test, so null items and items without a
  // start must go first.
  std::erase_if(items, [](const EPGItemPtr& i) { return !i || !i->startTime(); });
  // Stable, so that programmes with the same start keep the order they were given in.
  std::stable_sort(items.begin(), items.end(), [](const EPGItemPtr& a, const EPGItemPtr& b) {
    return *a->startTime() < *b->startTime();
  });
  // The programmes from day 0's start on, with a programme still running then, and a
  // placeholder wherever one ends before the next begins.
  EPGItemList filled;
  filled.reserve(items.size() * 2);
  for (size_t n = 0; n < items.size(); ++n) {
    const EPGItemPtr& item = items[n];
    // Drops what is over by day 0's start; ending exactly then counts as over. The skip also
    // passes by the gap filling, so a gap reaching into day 0 is left to the leading placeholder
    // made below.
    if (*item->startTime() < dayStart && !(*item->endTime() > dayStart)) continue;
    filled.push_back(item);
    if (n + 1 < items.size()) {
      const double end = *item->endTime();
      const double next = *items[n + 1]->startTime();
      // With an end at 600 and the next start at 1800 the placeholder begins at 600 and lasts 1200
      // s. Programmes that touch or overlap get none.
      if (end < next) {
        filled.push_back(EPGItem::placeholder(end, clampedInteger(next - end)));
      }
    }
  }
  std::vector<EPGItemList> days(kDays);
  // Runs through the sorted list once across all days, so each entry lands in exactly one day, the
  // one it starts in. A programme already running at day 0's start goes into day 0, and entries
  // after the last day are dropped.
  size_t at = 0;
  for (size_t d = 0; d < kDays; ++d) {
    const double begin = dayStart + static_cast<double>(d) * kBroadcastDaySeconds;
    const double end = begin + kBroadcastDaySeconds;
    EPGItemList& day = days[d];
    for (; at < filled.size(); ++at) {
      const double start = *filled[at]->startTime();
      if (start >= end) break;
      day.push_back(filled[at]);
    }
    // Makes a day that has entries begin at its limit. If a programme runs 1800 s past the limit
    // and the next follows it, the running one stays in the day before and this day opens with an
    // 1800 s placeholder. A day without entries stays empty.
    if (!day.empty() && *day.front()->startTime() > begin) {
      const double first = *day.front()->startTime();
      day.insert(day.begin(), EPGItem::placeholder(begin, clampedInteger(first - begin)));
    }
  }
  return days;
}

EPGItems::EPGItems(uint16_t originalNetworkId, uint16_t serviceId, const EPGItemList& items)
    : EPGItems(originalNetworkId, serviceId, items, modelNow()) {}

EPGItems::EPGItems(uint16_t originalNetworkId, uint16_t serviceId, const EPGItemList& items,
                   double now)
    : originalNetworkId_(originalNetworkId), serviceId_(serviceId) {
  // Without items the table has no days at all, so dayCount is 0 and epgItemsAtIndex answers
  // nullopt. With items there are always kDays lists, some perhaps empty.
  if (items.empty()) return;
  days_ = arrangeDays(items, currentBroadcastDayStart(now));
}

EPGItems::EPGItems(Decoded, uint16_t originalNetworkId, uint16_t serviceId)
    : originalNetworkId_(originalNetworkId), serviceId_(serviceId) {}

std::shared_ptr<EPGItems> EPGItems::epgItemsWithOriginalNetworkId(uint16_t originalNetworkId,
                                                                  uint16_t serviceId,
                                                                  const EPGItemList& items) {
  return std::make_shared<EPGItems>(originalNetworkId, serviceId, items);
}

std::optional<EPGItemList> EPGItems::epgItemsAtIndex(size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= days_.size()) return std::nullopt;
  return days_[index];
}

std::vector<EPGItemList> EPGItems::epgItemsPerIndex() const {
  std::lock_guard lock(mutex_);
  return days_;
}

size_t EPGItems::dayCount() const {
  std::lock_guard lock(mutex_);
  return days_.size();
}

void EPGItems::reloadData() { reloadDataAt(modelNow()); }

// Moves the table on to the broadcast day of the given time. Programmes that were over before it
// began are dropped for good.
void EPGItems::reloadDataAt(double now) {
  std::lock_guard lock(mutex_);
  // The programmes again, without the placeholders made for them: keeping whole day lists
  // would keep a past empty day and show every later day one day late.
  EPGItemList programmes;
  for (const EPGItemList& day : days_) {
    for (const EPGItemPtr& item : day) {
      if (item->exist()) programmes.push_back(item);
    }
  }
  days_ = arrangeDays(std::move(programmes), currentBroadcastDayStart(now));
  // Tells archiveData that its kept text no longer fits the days.
  ++daysGeneration_;
}

Dictionary EPGItems::encodeWithCoder() const {
  Dictionary d;
  d["originalNetworkId"] = originalNetworkId_;
  d["serviceId"] = serviceId_;
  std::lock_guard lock(mutex_);
  if (!days_.empty()) {
    Array days;
    days.reserve(days_.size());
    for (const EPGItemList& day : days_) {
      Array list;
      list.reserve(day.size());
      for (const EPGItemPtr& item : day) list.emplace_back(item->encodeWithCoder());
      days.emplace_back(std::move(list));
    }
    d["epgItemsPerIndex"] = std::move(days);
  }
  return d;
}

std::string EPGItems::archiveText() const { return archiveText(nullptr); }

// Hands back the generation read under the same lock as the days, so the caller knows exactly
// which arrangement the text describes. A null pointer means it is not wanted.
std::string EPGItems::archiveText(uint64_t* daysGeneration) const {
  std::string out;
  foundation::SettingsWriter w(out);
  w.beginDictionary();
  {
    std::lock_guard lock(mutex_);
    if (daysGeneration) *daysGeneration = daysGeneration_;
    if (!days_.empty()) {
      size_t count = 0;
      for (const EPGItemList& day : days_) count += day.size();
      // An estimate of 512 bytes an item, only to avoid growing the string again and again.
      out.reserve(count * 512);
      w.key("epgItemsPerIndex");
      w.beginArray();
      for (const EPGItemList& day : days_) {
        w.beginArray();
        for (const EPGItemPtr& item : day) item->writeArchive(w);
        w.endArray();
      }
      w.endArray();
    }
  }
  w.key("originalNetworkId");
  w.integer(originalNetworkId_);
  w.key("serviceId");
  w.integer(serviceId_);
  w.endDictionary();
  return out;
}

Value EPGItems::archiveData() const {
  // Read before the text is written. If the count goes from 7 to 8 while an item is being written,
  // the text is kept under 7, and the next call sees the difference and writes it anew. Read
  // afterwards, the count could cover a change the text lacks.
  const uint64_t epoch = itemCacheEpoch();
  {
    std::lock_guard lock(mutex_);
    if (archive_.isData() && archiveEpoch_ == epoch && archiveDays_ == daysGeneration_) {
      return archive_;
    }
  }
  uint64_t days = 0;
  const std::string text = archiveText(&days);
  Value data(Data(text.begin(), text.end()));
  std::lock_guard lock(mutex_);
  // Another thread may have rearranged the days since the text was written. The text is then still
  // returned but not kept.
  if (days == daysGeneration_) {
    archive_ = data;
    archiveEpoch_ = epoch;
    archiveDays_ = days;
  }
  return data;
}

std::shared_ptr<EPGItems> EPGItems::epgItemsWithCoder(const Value& archive) {
  return epgItemsWithCoder(archive, modelNow());
}

// Tolerates damaged input: only an archive that is not a dictionary gives null. Missing ids become
// 0, and items that cannot be read are left out.
std::shared_ptr<EPGItems> EPGItems::epgItemsWithCoder(const Value& archive, double now) {
  const Dictionary* d = archive.asDictionary();
  if (!d) return nullptr;
  auto table = std::shared_ptr<EPGItems>(
      new EPGItems(Decoded{}, numberAs<uint16_t>(member(*d, "originalNetworkId")).value_or(0),
                   numberAs<uint16_t>(member(*d, "serviceId")).value_or(0)));
  if (const Array* days = member(*d, "epgItemsPerIndex").asArray()) {
    for (const Value& day : *days) {
      EPGItemList list;
      if (const Array* items = day.asArray()) {
        for (const Value& v : *items) {
          if (EPGItemPtr item = EPGItem::epgItemWithCoder(v)) list.push_back(std::move(item));
        }
      }
      table->days_.push_back(std::move(list));
    }
    // The stored days were cut for the time of storing, so they are arranged again for now. That
    // step also drops the old placeholders.
    table->reloadDataAt(now);
  }
  return table;
}

// ---- Event

namespace {

// The name of the main genre of the first genre byte below 0xC0.
std::optional<std::string> genreNameOfBytes(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    // The high four bits select the name: 0x35 gives the name of genre 3, and in 0xFF, 0x35 the
    // first byte is passed over.
    if (b < 0xC0) return genreName(b >> 4);
  }
  return std::nullopt;
}

}  // namespace

Event::Event(const Dictionary& d) {
  eventId = numberOf(member(d, kProgramEventId));
  eventName = stringOf(member(d, kProgramEventName));
  startDate = dateOf(member(d, kProgramStartDate));
  if (auto seconds = numberOf(member(d, kProgramDuration))) {
    // A negative duration is taken as 0.
    duration = static_cast<double>(std::max<int64_t>(*seconds, 0));
  }
  eventDescription = stringOf(member(d, kProgramEventDescription));
  extendedDescription = stringOf(member(d, kProgramEventExtendedDescription));
  rating = numberOf(member(d, kProgramParentalRating));
  nextEventId = numberOf(member(d, kProgramNextEventId));
  const Value& genre = member(d, kProgramGenre);
  // The genre may be a finished name, raw bytes or an array of numbers, tried in that order. The
  // content list is looked at only when the genre value is none of these, so an array without a
  // usable byte leaves the genre unset.
  if (const std::string* name = genre.asString()) {
    mainGenre = *name;
  } else if (const Data* bytes = genre.asData()) {
    mainGenre = genreNameOfBytes(*bytes);
  } else if (genre.isArray()) {
    mainGenre = genreNameOfBytes(genreBytesOf(genre).value_or(std::vector<uint8_t>()));
  } else if (const Array* content = member(d, "content").asArray()) {
    for (const Value& entry : *content) {
      const auto level1 = numberOf(entry["content_nibble_level_1"]);
      // The same limit as for genre bytes below 0xC0, whose high four bits are at most 11.
      if (level1 && *level1 >= 0 && *level1 < 12) {
        mainGenre = genreName(static_cast<int>(*level1));
        break;
      }
    }
  }
}

Dictionary Event::dictionalize() const {
  Dictionary d;
  if (eventId) d[kProgramEventId] = *eventId;
  if (eventName) d[kProgramEventName] = *eventName;
  if (startDate) d[kProgramStartDate] = Date{*startDate};
  // Whole seconds, never negative.
  const double seconds = std::isfinite(duration) && duration > 0 ? std::min(duration, 9.2e18) : 0;
  d[kProgramDuration] = static_cast<int64_t>(seconds);
  if (eventDescription) d[kProgramEventDescription] = *eventDescription;
  if (extendedDescription) d[kProgramEventExtendedDescription] = *extendedDescription;
  if (rating) d[kProgramParentalRating] = *rating;
  if (nextEventId) d[kProgramNextEventId] = *nextEventId;
  // Stored as a name, which the constructor takes over unchanged when it reads the dictionary
  // back.
  if (mainGenre) d[kProgramGenre] = *mainGenre;
  return d;
}

}  // namespace zeph::app
