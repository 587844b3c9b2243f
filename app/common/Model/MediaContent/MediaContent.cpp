/*
 * Carries the data of one recorded item between the receiver's dictionary, a stored property list
 * and the app. The factories fill a Fields value, which the finished object guards with its mutex
 * and hands out as copies. Changes take two paths: plain setters alter the local Fields, while
 * setLabelText and its like pass a one-entry dictionary to the installed edit function and leave
 * Fields alone. channel() and epgItem() resolve the item's ids through installed look-ups or the
 * shared lists and keep what they find. The filters test an item against one value, and the clock
 * turns PCR values into a playback position.
 */
#include "MediaContent.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "app/common/Log/TQLog.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Utilities/StringExtensions/StringExtensions.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/resources.h"
#include "platform/text/date_format.h"

namespace zeph::app {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Guards both hooks below. Users copy the function out under this lock and call it after release,
// so a hook may run long or install another hook without a deadlock. No code here holds this mutex
// and an item's mutex together.
std::mutex gHooksMutex;
MediaContentEditFunction gEdit;
MediaContentLookups gLookups;

// ---- the item dictionary: numbers of any kind, as the receiver's values were read

// The value as a 64-bit integer: integers as they are, reals truncated (not-a-number 0, beyond
// the range its end), booleans 0 or 1; nothing for other kinds.
std::optional<int64_t> integerOf(const Value& v) {
  if (const int64_t* i = v.asInteger()) return *i;
  if (const bool* b = v.asBool()) return *b ? 1 : 0;
  if (const double* d = v.asDouble()) {
    // Not-a-number must be caught first: both range tests below are false for it, and converting
    // it to an integer is undefined.
    if (std::isnan(*d)) return 0;
    // The limits lie a little inside the 64-bit range (about 9.223e18), so the cast below cannot
    // overflow. A real of 9.21e18 therefore already becomes INT64_MAX.
    if (*d >= 9.2e18) return INT64_MAX;
    if (*d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

int64_t integerAt(const Value& dict, std::string_view key) {
  // A value of another kind also reads as 0, so callers cannot tell it from a stored zero.
  return integerOf(dict[key]).value_or(0);
}

// A boolean of a number: not 0 (not-a-number counts as 0).
bool booleanAt(const Value& dict, std::string_view key) {
  const Value& v = dict[key];
  // Reals need their own test, because integerAt truncates: 0.5 would become 0 there, yet it
  // counts as true here.
  if (const double* d = v.asDouble()) return *d != 0 && !std::isnan(*d);
  return integerAt(dict, key) != 0;
}

std::optional<std::string> stringAt(const Value& dict, std::string_view key) {
  // Numbers are not converted to text; a value that is not a string gives no value.
  const std::string* s = dict[key].asString();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// ---- the stored form: each key only with a value of its kind and range

struct Reader {
  // Only a reference, so the dictionary must outlive the reader. The read methods leave their
  // output untouched when the key is missing or its value does not fit, which keeps the default
  // that Fields started with.
  const Dictionary& d;
  const Value* at(std::string_view key) const {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
  }
  template <class T>
  void integer(std::string_view key, T& out) const {
    const Value* v = at(key);
    // Only a true integer entry counts here; booleans and reals are skipped, unlike in integerOf.
    const int64_t* i = v ? v->asInteger() : nullptr;
    if (!i) return;
    if constexpr (std::is_unsigned_v<T>) {
      // Unsigned values above the signed range are stored as they would wrap.
      if (sizeof(T) == 8) {
        // An entry of -1 reads back as the largest 64-bit unsigned value.
        out = static_cast<T>(*i);
      } else if (*i >= 0 && static_cast<uint64_t>(*i) <= std::numeric_limits<T>::max()) {
        // A value too large for the type is dropped, not cut down: 70000 for a 16-bit field leaves
        // the field as it was.
        out = static_cast<T>(*i);
      }
    } else if (*i >= std::numeric_limits<T>::min() && *i <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(*i);
    }
  }
  void boolean(std::string_view key, bool& out) const {
    const Value* v = at(key);
    if (const bool* b = v ? v->asBool() : nullptr) out = *b;
  }
  // Stored as a number 0 or 1.
  void flag(std::string_view key, bool& out) const {
    // Starts at 2, which is neither flag value, so a missing entry changes nothing. A negative
    // entry wraps to a huge number and is ignored as well.
    uint64_t n = 2;
    integer(key, n);
    if (n <= 1) out = n == 1;
  }
  void real(std::string_view key, double& out) const {
    const Value* v = at(key);
    if (!v) return;
    if (const double* d = v->asDouble()) out = *d;
    // An integer entry is accepted too and widened, so 5 reads as 5.0.
    if (const int64_t* i = v->asInteger()) out = static_cast<double>(*i);
  }
  void string(std::string_view key, std::optional<std::string>& out) const {
    const Value* v = at(key);
    if (const std::string* s = v ? v->asString() : nullptr) out = *s;
  }
  void date(std::string_view key, std::optional<double>& out) const {
    const Value* v = at(key);
    if (const foundation::Date* d = v ? v->asDate() : nullptr) out = d->seconds;
  }
  void dictionary(std::string_view key, std::optional<Dictionary>& out) const {
    const Value* v = at(key);
    if (const Dictionary* d = v ? v->asDictionary() : nullptr) out = *d;
  }
  void strings(std::string_view key, std::optional<Array>& out) const {
    const Value* v = at(key);
    const Array* a = v ? v->asArray() : nullptr;
    if (!a) return;
    // One element of another kind rejects the whole array, so a list is taken over complete or not
    // at all.
    for (const Value& e : *a)
      if (!e.isString()) return;
    out = *a;
  }
};

Value integerValue(uint64_t v) {
  // Property lists of this system hold signed 64-bit integers; larger sizes cannot occur.
  return Value(static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)));
}

// An absent value writes no key at all. Reader then finds nothing and leaves the field unset, so
// "no value" survives a round trip.
template <class T>
void put(Dictionary& d, const char* key, const std::optional<T>& v) {
  if (v) d[key] = Value(*v);
}

void putDate(Dictionary& d, const char* key, const std::optional<double>& v) {
  if (v) d[key] = Value(foundation::Date{*v});
}

std::string lowerHalfwidth(std::string_view text) {
  // If lowercasing fails, the text goes on unchanged, so a search still compares something.
  const std::string lower = text::lowercase(text).value_or(std::string(text));
  return halfwidthString(lower);
}

}  // namespace

void setMediaContentEditFunction(MediaContentEditFunction edit) {
  // With an empty function installed, later edits are only logged.
  std::lock_guard lock(gHooksMutex);
  gEdit = std::move(edit);
}

void setMediaContentLookups(MediaContentLookups lookups) {
  // Replaces both look-ups at once; an empty one makes its caller fall back to the shared list.
  // Items that already hold a channel or programme entry keep it.
  std::lock_guard lock(gHooksMutex);
  gLookups = std::move(lookups);
}

MediaContent::MediaContent(Fields fields) : f_(std::move(fields)) {}

std::string MediaContent::recordErrorText(int32_t state) {
  // The order of the table is the priority, not the numeric order of the bits, because the loop
  // below returns at the first match. State 0x3 has bits 0x1 and 0x2 set and gives the text of
  // CB-EM-002, as 0x2 is tested first. A state with none of these bits, 0 included, gives
  // CB-EM-011.
  static constexpr struct {
    int32_t bit;
    const char* key;
  } kBits[] = {{0x2, "CB-EM-002"},   {0x1, "CB-EM-001"},  {0x20, "CB-EM-006"}, {0x200, "CB-EM-010"},
               {0x100, "CB-EM-009"}, {0x40, "CB-EM-007"}, {0x80, "CB-EM-008"}, {0x4, "CB-EM-003"}};
  for (const auto& b : kBits)
    if (state & b.bit) return foundation::localizedString(b.key);
  return foundation::localizedString("CB-EM-011");
}

// Builds an item from the receiver's dictionary; anything but a dictionary gives null. Entries of
// the wrong kind do not fail the call but leave a zero or an unset field.
MediaContentPtr MediaContent::initWithInfo(const Value& info) {
  if (!info.isDictionary()) return nullptr;
  // The details of the broadcast event sit in this nested dictionary, those of the service and the
  // recording at the top level of info.
  const Value& program = info[kProgramKey];
  Fields f;
  f.object_id = stringAt(info, "object_id");
  f.dc_title = stringAt(info, "dc_title");
  f.res = stringAt(info, "res");
  f.res_duration = static_cast<uint64_t>(integerAt(info, "res_duration"));
  f.originalMpeg2 = integerAt(info, "original_mpeg2") != 0;
  // The casts to narrower types in this method keep the low bits: 70000 would become 4464 in a
  // 16-bit field. Reader differs here, as it ignores such values.
  f.eventId = static_cast<uint16_t>(integerAt(program, "eventId"));
  f.eventName = stringAt(program, "eventName");
  f.eventDescription = stringAt(program, "eventDescription");
  if (const Array* a = program["eventExtendedDescriptions"].asArray())
    f.eventExtendedDescriptions = *a;
  f.broadcastType = static_cast<uint64_t>(integerAt(info, "broadcastWave"));
  f.serviceName = stringAt(info, "serviceName");
  f.serviceId = static_cast<uint16_t>(integerAt(info, "serviceId"));
  f.originalNetworkId = static_cast<uint16_t>(integerAt(info, "originalNetworkId"));
  f.channelNumber = static_cast<uint16_t>(integerAt(info, "threeDigitNumber"));
  f.channelBranch = static_cast<uint16_t>(integerAt(info, "branchNumber"));
  // Relies on res_duration having been read above. The duration counts in seconds: with 1800 the
  // end lies half an hour after the start. Without a date both ends stay unset.
  if (const foundation::Date* d = info["dc_date"].asDate()) {
    f.startDate = d->seconds;
    f.endDate = d->seconds + static_cast<double>(f.res_duration);
  }
  // The main genre in the high nibble of the first byte, the sub genre in the low one.
  if (const Data* genre = program["genre"].asData(); genre && !genre->empty()) {
    f.genreMain = (*genre)[0] >> 4;
    f.genreSub = (*genre)[0] & 0x0F;
  }
  if (const Dictionary* v = program["videoInfo"].asDictionary()) f.videoInfo = *v;
  f.parentalControlInfo = static_cast<uint8_t>(integerAt(program, "rating"));
  f.caPayService = booleanAt(program, "ca.pay_service");
  f.labelText = stringAt(info, "label");
  f.isRecording = booleanAt(info, "recordingState");
  f.recordedState = static_cast<int32_t>(integerAt(info, "recordedState"));
  // Derived from the state, not read from info. The text below is filled in even for state 0, so
  // this flag, not the presence of a text, tells whether there is an error.
  f.hasRecordError = f.recordedState != 0;
  f.recordError = recordErrorText(f.recordedState);
  f.resumeOffset = static_cast<uint32_t>(integerAt(info, "resumeOffset"));
  f.startOffset = static_cast<uint32_t>(integerAt(info, "startOffset"));
  f.isProtected = booleanAt(info, "protection");
  f.recordedSize = static_cast<uint64_t>(integerAt(info, "recordedSize"));
  f.recordedTotalSize = static_cast<uint64_t>(integerAt(info, "recordedTotalSize"));
  f.recordedFileSize = static_cast<uint64_t>(integerAt(info, "recordedFileSize"));
  // The receiver's key differs from the field's name; setPlaybackState sends its edit under this
  // same key.
  f.playbackState = integerAt(info, "viewingState");
  f.recordedQuality = static_cast<int32_t>(integerAt(info, "recordedQuality"));
  return std::make_shared<MediaContent>(std::move(f));
}

// Copies the data only. The new item starts without a resolved channel or programme entry and
// looks them up itself when asked. The thumbnail address and the related links are dropped, and
// the copy does not count as cached.
MediaContentPtr MediaContent::mediaContentWithMediaContent(const MediaContent& other) {
  Fields f = other.fields();
  f.thumbnailURL.reset();
  f.relatedTwitterHashTag.reset();
  f.relatedWebURL.reset();
  f.cashed = false;
  return std::make_shared<MediaContent>(std::move(f));
}

MediaContentPtr MediaContent::mediaContentWithMediaContent(const MediaContent& other,
                                                           uint16_t port) {
  MediaContentPtr copy = mediaContentWithMediaContent(other);
  // Port 0 means that the address stays as it is. An item without an address stays without one.
  if (port != 0) {
    std::lock_guard lock(copy->mutex_);
    copy->f_.res = copy->f_.res ? changeUrlPort(*copy->f_.res, port) : std::nullopt;
  }
  return copy;
}

// ---- the stored form

Dictionary MediaContent::encodeWithCoder() const {
  // One snapshot under the lock, so the entries belong together even if another thread calls a
  // setter meanwhile.
  const Fields f = fields();
  Dictionary d;
  put(d, "_object_id", f.object_id);
  put(d, "_dc_title", f.dc_title);
  put(d, "_res", f.res);
  d["_res_duration"] = integerValue(f.res_duration);
  // Written as a number because Reader::flag reads it back as one; the other flags are written as
  // booleans for Reader::boolean. Changing the kind on one side only would make the reader skip
  // the entry.
  d["_originalMpeg2"] = Value(f.originalMpeg2 ? 1 : 0);
  d["_eventId"] = Value(f.eventId);
  put(d, "_eventName", f.eventName);
  put(d, "_eventDescription", f.eventDescription);
  put(d, "_eventExtendedDescriptions", f.eventExtendedDescriptions);
  d["_broadcastType"] = integerValue(f.broadcastType);
  put(d, "_serviceName", f.serviceName);
  d["_serviceId"] = Value(f.serviceId);
  d["_originalNetworkId"] = Value(f.originalNetworkId);
  d["_channelNumber"] = integerValue(f.channelNumber);
  d["_channelBranch"] = integerValue(f.channelBranch);
  putDate(d, "_startDate", f.startDate);
  putDate(d, "_endDate", f.endDate);
  d["_genreMain"] = Value(f.genreMain);
  d["_genreSub"] = Value(f.genreSub);
  put(d, "_videoInfo", f.videoInfo);
  put(d, "_audioInfo", f.audioInfo);
  put(d, "_subtitleInfo", f.subtitleInfo);
  d["_parentalControlInfo"] = Value(f.parentalControlInfo);
  d["_caPayService"] = Value(f.caPayService);
  put(d, "_labelText", f.labelText);
  d["_numberOfThumbnails"] = Value(f.numberOfThumbnails);
  d["_thumbnailInterval"] = Value(f.thumbnailInterval);
  d["_recordedState"] = Value(f.recordedState);
  put(d, "_recordError", f.recordError);
  d["_hasRecordError"] = Value(f.hasRecordError);
  d["_startOffset"] = Value(f.startOffset);
  d["_resumeOffset"] = Value(f.resumeOffset);
  d["_playbackState"] = Value(f.playbackState);
  d["_checked"] = Value(f.checked);
  d["_isRecording"] = Value(f.isRecording);
  d["_isProtected"] = Value(f.isProtected);
  d["_recordedSize"] = integerValue(f.recordedSize);
  d["_recordedTotalSize"] = integerValue(f.recordedTotalSize);
  d["_recordedFileSize"] = integerValue(f.recordedFileSize);
  // The thumbnail address, the related hash tag and web address, the cached mark and the recorded
  // quality have no entry, so they do not survive archiving.
  return d;
}

// Counterpart of encodeWithCoder: a key must keep the same name and kind in both. Only an archive
// that is no dictionary gives null; a missing or unfit entry just leaves its field at the default.
MediaContentPtr MediaContent::initWithCoder(const Value& archive) {
  const Dictionary* d = archive.asDictionary();
  if (!d) return nullptr;
  const Reader r{*d};
  Fields f;
  r.string("_object_id", f.object_id);
  r.string("_dc_title", f.dc_title);
  r.string("_res", f.res);
  r.integer("_res_duration", f.res_duration);
  r.flag("_originalMpeg2", f.originalMpeg2);
  r.integer("_eventId", f.eventId);
  r.string("_eventName", f.eventName);
  r.string("_eventDescription", f.eventDescription);
  r.strings("_eventExtendedDescriptions", f.eventExtendedDescriptions);
  r.integer("_broadcastType", f.broadcastType);
  r.string("_serviceName", f.serviceName);
  r.integer("_serviceId", f.serviceId);
  r.integer("_originalNetworkId", f.originalNetworkId);
  r.integer("_channelNumber", f.channelNumber);
  r.integer("_channelBranch", f.channelBranch);
  r.date("_startDate", f.startDate);
  r.date("_endDate", f.endDate);
  r.integer("_genreMain", f.genreMain);
  r.integer("_genreSub", f.genreSub);
  r.dictionary("_videoInfo", f.videoInfo);
  r.dictionary("_audioInfo", f.audioInfo);
  r.dictionary("_subtitleInfo", f.subtitleInfo);
  r.integer("_parentalControlInfo", f.parentalControlInfo);
  r.boolean("_caPayService", f.caPayService);
  r.string("_labelText", f.labelText);
  r.integer("_numberOfThumbnails", f.numberOfThumbnails);
  r.real("_thumbnailInterval", f.thumbnailInterval);
  r.integer("_recordedState", f.recordedState);
  // Taken as stored and not worked out again from the state, so the text keeps the language it was
  // saved in.
  r.string("_recordError", f.recordError);
  r.boolean("_hasRecordError", f.hasRecordError);
  r.integer("_startOffset", f.startOffset);
  r.integer("_resumeOffset", f.resumeOffset);
  r.integer("_playbackState", f.playbackState);
  r.boolean("_checked", f.checked);
  r.boolean("_isRecording", f.isRecording);
  r.boolean("_isProtected", f.isProtected);
  r.integer("_recordedSize", f.recordedSize);
  r.integer("_recordedTotalSize", f.recordedTotalSize);
  r.integer("_recordedFileSize", f.recordedFileSize);
  // Set here and not read from the archive: it marks items that came from storage. The quality
  // below is not stored either.
  f.cashed = true;
  f.recordedQuality = 0;
  return std::make_shared<MediaContent>(std::move(f));
}

Data MediaContent::archivedData() const {
  const std::string xml = foundation::writePropertyList(Value(encodeWithCoder()));
  return Data(xml.begin(), xml.end());
}

MediaContentPtr MediaContent::unarchive(const Data& data) {
  // The view borrows the bytes of data and is needed only during the parse. A failed parse gives
  // null, just as a property list that is no dictionary does.
  auto value = foundation::parsePropertyList(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return value ? initWithCoder(*value) : nullptr;
}

// ---- values

MediaContent::Fields MediaContent::fields() const {
  // Use this to read several fields that must fit together. Each single getter takes the lock
  // anew, so a setter can run between two of them.
  std::lock_guard lock(mutex_);
  return f_;
}

// Returns by value, since a reference would let the caller read the field after the lock is gone.
#define ZEPH_MEDIA_CONTENT_GETTER(type, name) \
  type MediaContent::name() const {           \
    std::lock_guard lock(mutex_);             \
    return f_.name;                           \
  }
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, object_id)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, dc_title)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, res)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, res_duration)
ZEPH_MEDIA_CONTENT_GETTER(bool, originalMpeg2)
ZEPH_MEDIA_CONTENT_GETTER(uint16_t, eventId)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, eventName)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, eventDescription)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<Array>, eventExtendedDescriptions)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, broadcastType)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, serviceName)
ZEPH_MEDIA_CONTENT_GETTER(uint16_t, serviceId)
ZEPH_MEDIA_CONTENT_GETTER(uint16_t, originalNetworkId)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, channelNumber)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, channelBranch)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<double>, startDate)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<double>, endDate)
ZEPH_MEDIA_CONTENT_GETTER(int64_t, genreMain)
ZEPH_MEDIA_CONTENT_GETTER(int64_t, genreSub)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<Dictionary>, videoInfo)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<Dictionary>, audioInfo)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<Dictionary>, subtitleInfo)
ZEPH_MEDIA_CONTENT_GETTER(uint8_t, parentalControlInfo)
ZEPH_MEDIA_CONTENT_GETTER(bool, caPayService)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, labelText)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, thumbnailURL)
ZEPH_MEDIA_CONTENT_GETTER(int64_t, numberOfThumbnails)
ZEPH_MEDIA_CONTENT_GETTER(double, thumbnailInterval)
ZEPH_MEDIA_CONTENT_GETTER(bool, isRecording)
ZEPH_MEDIA_CONTENT_GETTER(int32_t, recordedState)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, recordError)
ZEPH_MEDIA_CONTENT_GETTER(bool, hasRecordError)
ZEPH_MEDIA_CONTENT_GETTER(uint32_t, startOffset)
ZEPH_MEDIA_CONTENT_GETTER(uint32_t, resumeOffset)
ZEPH_MEDIA_CONTENT_GETTER(int64_t, playbackState)
ZEPH_MEDIA_CONTENT_GETTER(bool, isProtected)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, recordedSize)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, recordedTotalSize)
ZEPH_MEDIA_CONTENT_GETTER(uint64_t, recordedFileSize)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, relatedTwitterHashTag)
ZEPH_MEDIA_CONTENT_GETTER(std::optional<std::string>, relatedWebURL)
ZEPH_MEDIA_CONTENT_GETTER(bool, checked)
ZEPH_MEDIA_CONTENT_GETTER(bool, cashed)
ZEPH_MEDIA_CONTENT_GETTER(int32_t, recordedQuality)
#undef ZEPH_MEDIA_CONTENT_GETTER

int32_t MediaContent::recordingState() const {
  // Both fields are read under one lock. A running recording outranks an error: with a
  // recordedState of 4 the result is 1 while isRecording is set and 2 once it is not.
  std::lock_guard lock(mutex_);
  if (f_.isRecording) return 1;
  return f_.recordedState != 0 ? 2 : 0;
}

std::string MediaContent::description() const {
  const Fields f = fields();
  // Holds the numbers only, about 105 characters at their longest. The texts have no length limit
  // and are joined as strings below. Ids appear as four hex digits, so service 101 prints as 0065.
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                "res_duration=%" PRIu64
                ", eventId=%04x, serviceId=%04x, originalNetworkId=%04x, "
                "originalMpeg2=%d",
                f.res_duration, f.eventId, f.serviceId, f.originalNetworkId,
                f.originalMpeg2 ? 1 : 0);
  return "object_id=" + f.object_id.value_or("(null)") +
         ", dc_title=" + f.dc_title.value_or("(null)") + ", res=" + f.res.value_or("(null)") +
         ", " + numbers;
}

// ---- look-ups

ChannelPtr MediaContent::channel() {
  // The ids are copied out so that the look-up runs without the item's lock and may itself use
  // this item.
  uint16_t service = 0, network = 0;
  {
    std::lock_guard lock(mutex_);
    if (channel_) return channel_;
    service = f_.serviceId;
    network = f_.originalNetworkId;
  }
  std::function<ChannelPtr(uint16_t, uint16_t)> lookup;
  {
    std::lock_guard lock(gHooksMutex);
    lookup = gLookups.channel;
  }
  // The channel look-up takes the service first and the network second; the one in epgItem takes
  // them the other way round.
  ChannelPtr found = lookup ? lookup(service, network)
                            : ChannelList::sharedInstance().channelWithServiceId(service, network);
  // A miss is not remembered, so the next call searches again and can succeed once the list has
  // been filled.
  if (!found) return nullptr;
  std::lock_guard lock(mutex_);
  // Another thread may have finished the same search meanwhile. The first result stays, so all
  // callers share one object.
  if (!channel_) channel_ = found;
  return channel_;
}

EPGItemPtr MediaContent::epgItem() {
  // Works like channel(): keep a hit, search without the lock, and let the first stored result
  // win. The event id joins the key here.
  uint16_t network = 0, service = 0, event = 0;
  {
    std::lock_guard lock(mutex_);
    if (epgItem_) return epgItem_;
    network = f_.originalNetworkId;
    service = f_.serviceId;
    event = f_.eventId;
  }
  std::function<EPGItemPtr(uint16_t, uint16_t, uint16_t)> lookup;
  {
    std::lock_guard lock(gHooksMutex);
    lookup = gLookups.epgItem;
  }
  EPGItemPtr found = lookup ? lookup(network, service, event)
                            : EPGItemManager::sharedInstance().epgItemWithOriginalNetworkId(
                                  network, service, event);
  if (!found) return nullptr;
  std::lock_guard lock(mutex_);
  if (!epgItem_) epgItem_ = found;
  return epgItem_;
}

bool MediaContent::containsKeyword(std::string_view keyword) const {
  // An empty keyword filters nothing out.
  if (keyword.empty()) return true;
  // Keyword and texts go through the same folding, so NEWS finds News. Folding only one side would
  // lose matches.
  const std::string word = lowerHalfwidth(keyword);
  const Fields f = fields();
  auto has = [&](const std::optional<std::string>& text) {
    return text && lowerHalfwidth(*text).find(word) != std::string::npos;
  };
  // The item's own title, dc_title, is not searched. The extended descriptions come last, and
  // elements that are not strings are passed over.
  if (has(f.eventName) || has(f.eventDescription) || has(f.serviceName)) return true;
  if (f.eventExtendedDescriptions)
    for (const Value& v : *f.eventExtendedDescriptions)
      if (const std::string* s = v.asString(); s && has(*s)) return true;
  return false;
}

// ---- setters

void MediaContent::setChecked(bool checked) {
  // Changes the local mark only; no edit is sent. The mark is kept in the archive.
  std::lock_guard lock(mutex_);
  f_.checked = checked;
}

void MediaContent::setCheck() {
  TQLog(">> checked");
  setChecked(true);
}

void MediaContent::setUncheck() {
  TQLog(">> unchecked");
  setChecked(false);
}

void MediaContent::setProtect() {
  // Local change only, as in setUnprotect; setIsProtected is the one that sends an edit.
  std::lock_guard lock(mutex_);
  f_.isProtected = true;
}

void MediaContent::setUnprotect() {
  std::lock_guard lock(mutex_);
  f_.isProtected = false;
}

void MediaContent::setCashed(bool cashed) {
  std::lock_guard lock(mutex_);
  f_.cashed = cashed;
}

void MediaContent::setResumeOffsetWithoutHolisUpdate(uint32_t offset) {
  // Changes the local value without calling the edit function, as the two setters below do for
  // their fields.
  std::lock_guard lock(mutex_);
  f_.resumeOffset = offset;
}

void MediaContent::setPlaybackStateWithoutHolisUpdate(int64_t state) {
  std::lock_guard lock(mutex_);
  f_.playbackState = state;
}

void MediaContent::setLabelTextWithoutHolisUpdate(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  f_.labelText = std::move(text);
}

namespace {

// A one-entry edit dictionary, built in place (an initialiser list of values trips GCC's
// flow analysis).
void edit(const MediaContentPtr& item, const char* key, Value value) {
  Dictionary edits;
  edits.emplace(key, std::move(value));
  MediaContentEditFunction function;
  {
    std::lock_guard lock(gHooksMutex);
    function = gEdit;
  }
  // Without an edit function the change is dropped with a log entry, and the caller gets no sign
  // of it.
  if (!function) {
    TQLog("MediaContent: no edit of legacy items here: %s", item->description().c_str());
    return;
  }
  function(item, edits);
}

}  // namespace

void MediaContent::setLabelText(const std::string& text) {
  // The item must already be owned by a shared pointer, as those from the factories are; otherwise
  // shared_from_this throws. The same holds for the three setters below. The keys are the ones
  // initWithInfo reads.
  edit(shared_from_this(), "label", Value(text));
}

void MediaContent::setResumeOffset(uint32_t offset) {
  TQLog("Enter setResumeOffset");
  edit(shared_from_this(), "resumeOffset", Value(offset));
  TQLog("Exit setResumeOffset");
}

void MediaContent::setPlaybackState(int64_t state) {
  edit(shared_from_this(), "viewingState", Value(state));
}

void MediaContent::setIsProtected(bool isProtected) {
  edit(shared_from_this(), "protection", Value(isProtected));
}

// ---- filters

std::shared_ptr<MediaContentLabel> MediaContentLabel::mediaContentLabelWithString(
    std::string text) {
  return std::make_shared<MediaContentLabel>(std::move(text));
}

// Compares an optional with a text, so an item without a label does not pass, whatever the text.
bool MediaContentLabel::pass(const MediaContent& item) const { return item.labelText() == text_; }

size_t MediaContentLabel::hash() const { return std::hash<std::string>()(text_); }

// The range is checked before the cast, because a negative number would turn into a huge unsigned
// one. Outside 0 to 255 the genre has no text but still filters by its number.
MediaContentGenre::MediaContentGenre(int64_t main, int64_t sub)
    : main_(main),
      sub_(sub),
      text_(main >= 0 && main <= 255 ? mainGenreString(static_cast<unsigned>(main))
                                     : std::nullopt) {}

std::shared_ptr<MediaContentGenre> MediaContentGenre::mediaContentGenreWithMain(int64_t main,
                                                                                int64_t sub) {
  return std::make_shared<MediaContentGenre>(main, sub);
}

// Only the main genre decides; items of every sub genre pass.
bool MediaContentGenre::pass(const MediaContent& item) const { return item.genreMain() == main_; }

// Hashes the text and not the numbers, so genres without a text share the hash 0.
size_t MediaContentGenre::hash() const { return text_ ? std::hash<std::string>()(*text_) : 0; }

std::shared_ptr<MediaContentPlaybackState> MediaContentPlaybackState::mediaContentWithPlaybackState(
    int64_t state) {
  return std::make_shared<MediaContentPlaybackState>(state);
}

bool MediaContentPlaybackState::pass(const MediaContent& item) const {
  // Reads both states through their locking getters, one after the other, since this filter's
  // state can be changed while it is in use.
  return item.playbackState() == playbackState();
}

int64_t MediaContentPlaybackState::playbackState() const {
  std::lock_guard lock(mutex_);
  return playbackState_;
}

void MediaContentPlaybackState::setPlaybackState(int64_t state) {
  std::lock_guard lock(mutex_);
  playbackState_ = state;
}

std::shared_ptr<MediaContentAll> MediaContentAll::mediaContentAll() {
  return std::make_shared<MediaContentAll>();
}

// ---- clock

MediaContentClock::MediaContentClock(uint32_t contentStartPosition, uint32_t playStartOffset)
    : contentStartPosition_(contentStartPosition), playStartOffset_(playStartOffset) {
  TQLog("MediaContentClock initWithContentStartPosition:%u  playStartOffset:%u",
        contentStartPosition, playStartOffset);
}

void MediaContentClock::setCurrentPCR(uint64_t pcr) {
  // Only the first value becomes the reference. Later ones just move the current value, so the
  // position begins at playStartOffset_.
  if (playStartPCR_ == kUnseen) playStartPCR_ = pcr;
  currentPCR_ = pcr;
}

// The PCR base has 33 bits and starts again at 0, and the mask keeps the difference right across
// that wrap. With a start of 8589844592 (90000 ticks before the wrap), a current value of 90000
// and an offset of 45000, the result is 225000 ticks, or 2.5 seconds. Positions repeat after 2^33
// ticks, roughly 26.5 hours.
uint64_t MediaContentClock::currentPosition() const {
  if (playStartPCR_ == kUnseen) return kUnseen;
  constexpr uint64_t kMask = (uint64_t{1} << 33) - 1;
  return (currentPCR_ + playStartOffset_ - playStartPCR_) & kMask;
}

double MediaContentClock::seconds() const {
  // Tested before the division, as the marker for "nothing seen yet" would otherwise come out as a
  // time. The PCR base runs at 90000 ticks a second.
  if (playStartPCR_ == kUnseen) return -1.0;
  return static_cast<double>(currentPosition()) / 90000.0;
}

void MediaContentClock::incrementPlayStartOffset(uint32_t increment) {
  // Moves the reported position without touching the reference PCR: adding 90000 puts it one
  // second ahead.
  playStartOffset_ += increment;  // modulo 2^32
}

}  // namespace zeph::app
