// Flattening of a programme-guide event.
#include "CEPGParser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The cap also fits the uint8_t loop results: 300 entries stored in eight bits would read as 44,
// so totals are cut to 255 before any array is sized.
constexpr uint32_t kMaxCount = 255;       // the record's counts are 8-bit
constexpr uint32_t kMaxDataPerList = 32;  // data content descriptors taken per list
// The three letters are packed with the first in the top byte and compared as a number, so only
// the uppercase spelling matches.
constexpr uint32_t kJapan = 0x4A504E;     // "JPN"

template <typename T>
std::unique_ptr<T[]> zeroed(uint32_t n) {
  // The trailing parentheses zero the array, so a record field that a setter leaves alone reads as
  // 0. With nothrow a failed allocation gives a null pointer, which each caller turns into
  // CEPGPARSER_ERROR_NO_MEMORY.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Copies at most room bytes of text; gives the copied length.
size_t cut(unsigned char* dst, size_t room, const unsigned char* src, size_t n) {
  // A null source counts as empty text, whatever n says.
  if (!src) return 0;
  // The result never exceeds room, so it fits the length field beside the text: 40 bytes offered
  // to a 16-byte field give 16. No terminator is written, so the stored length is the only mark of
  // the end.
  size_t k = std::min(room, n);
  if (k) std::memcpy(dst, src, k);
  return k;
}

// An EIT codes an undefined start time or duration as all one bits; one differing byte makes the
// field defined.
bool allFF(const unsigned char* p, size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 0xFF; });
}

}  // namespace

// The genre and user arrays have no initialiser in the class, so this call gives them their first
// values.
CEPGParser::CEPGParser() { reset(); }

// Counts and arrays are dropped together, so no count outlives the array it describes. The event
// pointer is deliberately not touched here.
void CEPGParser::reset() {
  startDateTime.reset();
  duration.reset();
  serviceId = eventId = 0;
  presence = freeCAMode = 0;
  eventNameLength = textLength = 0;
  std::memset(eventName, 0, sizeof eventName);
  std::memset(text, 0, sizeof text);
  // 0xFF marks an unused genre slot. A stored level is a single nibble, at most 0x0F, so the two
  // cannot be confused.
  std::memset(genreLevel1, 0xFF, sizeof genreLevel1);
  std::memset(genreLevel2, 0xFF, sizeof genreLevel2);
  std::memset(userNibble, 0xFF, sizeof userNibble);
  parentalRating = 0;
  eventShareCount = eventGroupCount = 0;
  eventShares.reset();
  eventGroups.reset();
  componentCount = audioCount = captionCount = dataCount = 0;
  components.reset();
  audios.reset();
  captions.reset();
  datas.reset();
  extendedItemCount = 0;
  extendedItems.reset();
}

void CEPGParser::init() { reset(); }

void CEPGParser::clear() { reset(); }

// The null check comes before clear(), so a null event leaves the previous result in place. After
// the fixed fields, the components, the base information and the extended items are filled in that
// order. Only the result of the last step is returned: an event without a short event descriptor
// still gives 0, with an empty name and text.
uint32_t CEPGParser::setEpgEvent(const CEPGEvent* e) {
  if (!e) return CEPGPARSER_ERROR_ARGUMENT;
  clear();
  // The setters below read the event through this member, so it has to be set before they run.
  event = e;
  // Undefined times keep the null left by clear(). Anything else is decoded, including the
  // all-zero bytes of a newly made event.
  if (!allFF(e->getStartTime(), 5))
    startDateTime.reset(new (std::nothrow) CUDateTime(e->getStartTime(), CUDateType_MJD_BCD));
  if (!allFF(e->getDuration(), 3))
    duration.reset(new (std::nothrow) CUTime(e->getDuration(), CUDateType_BCD));
  serviceId = e->getServiceId();
  eventId = e->getEventId();
  presence = e->getPresence();
  freeCAMode = e->getFreeCAMode();
  setComponentInfo();
  setBaseInfo();
  return setExtendedInfo();
}

// Stops at the first failing step; the arrays of the steps after it then stay null with a count of
// 0.
uint32_t CEPGParser::setComponentInfo() {
  uint32_t r = setComponentDescriptor();
  if (r == 0) r = setAudioComponentDescriptor();
  if (r == 0) r = setDataContentDescriptor();
  return r;
}

// The event's counter sizes the array and the getter is then asked for positions 0 to n - 1, so
// counter and list have to agree. A null in between ends the step with CEPGPARSER_ERROR_MISSING.
uint32_t CEPGParser::setComponentDescriptor() {
  uint32_t n = event->getComponentCount();
  if (n == 0) return 0;
  auto out = zeroed<epgComponentInfo_t>(n);
  if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
  components = std::move(out);
  // Set before the loop, so after an early return the records not yet reached exist but are zero.
  // The cast loses nothing because n came from an 8-bit counter.
  componentCount = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    const CComponentDescriptor* d = event->getComponentDescriptor(i);
    if (!d) return CEPGPARSER_ERROR_MISSING;
    epgComponentInfo_t& c = components[i];
    c.componentType = d->getComponentType();
    c.componentTag = d->getComponentTag();
    uint8_t len = 0;
    const unsigned char* t = d->getText(&len);
    c.textLength = static_cast<uint8_t>(cut(c.text, sizeof c.text, t, len));
  }
  return 0;
}

// Follows the scheme of setComponentDescriptor: allocate by counter, publish array and count, then
// fill.
uint32_t CEPGParser::setAudioComponentDescriptor() {
  uint32_t n = event->getAudioComponentCount();
  if (n == 0) return 0;
  auto out = zeroed<epgAudioInfo_t>(n);
  if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
  audios = std::move(out);
  audioCount = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    const CAudioComponentDescriptor* d = event->getAudioComponentDescriptor(i);
    if (!d) return CEPGPARSER_ERROR_MISSING;
    epgAudioInfo_t& a = audios[i];
    a.languageCode = d->getISO639LanguageCode();
    a.languageCode2 = d->getISO639LanguageCode2();
    a.componentType = d->getComponentType();
    a.componentTag = d->getComponentTag();
    a.esMultiLingualFlag = d->getEsMultiLingualFlag() ? 1 : 0;
    a.mainComponentFlag = d->getMainComponentFlag() ? 1 : 0;
    a.qualityIndicator = d->getQualityIndicator();
    a.samplingRate = d->getSamplingERate();
    uint8_t len = 0;
    const unsigned char* t = d->getText(&len);
    a.textLength = static_cast<uint8_t>(cut(a.text, sizeof a.text, t, len));
  }
  return 0;
}

// Works in two passes. The first sorts the descriptors by data component id and rejects a null, so
// the second can size each array exactly and use the pointers unchecked. Descriptors with other
// ids are skipped without an error.
uint32_t CEPGParser::setDataContentDescriptor() {
  std::vector<const CDataContentDescriptor*> captionList, dataList;
  uint32_t n = event->getDataContentCount();
  for (uint32_t i = 0; i < n; ++i) {
    const CDataContentDescriptor* d = event->getDataContentDescriptor(i);
    if (!d) return CEPGPARSER_ERROR_MISSING;
    uint16_t id = d->getDataComponentID();
    if (id == 0x0008) {
      // Captions beyond the 32nd are dropped quietly, and the loop goes on because later
      // descriptors may belong to the data list.
      if (captionList.size() < kMaxDataPerList) captionList.push_back(d);
    } else if (id == 0x0007 || id == 0x000B || id == 0x000C) {
      if (dataList.size() < kMaxDataPerList) dataList.push_back(d);
    }
  }
  if (!captionList.empty()) {
    auto out = zeroed<epgCaptionInfo_t>(static_cast<uint32_t>(captionList.size()));
    if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
    captions = std::move(out);
    captionCount = static_cast<uint8_t>(captionList.size());
    for (size_t i = 0; i < captionList.size(); ++i) {
      const CDataContentDescriptor* d = captionList[i];
      epgCaptionInfo_t& c = captions[i];
      uint8_t len = 0;
      const unsigned char* t = d->getText(&len);
      c.textLength = static_cast<uint8_t>(cut(c.text, sizeof c.text, t, len));
      // Without selector bytes there is nothing to read languages from, so the language count,
      // tags and codes stay 0.
      if (d->getSelectorLength() > 0) {
        // Only the first two languages have room in the record.
        uint8_t languages = std::min<uint8_t>(d->getNumOfLanguages(), 2);
        c.numberOfLanguages = languages;
        for (uint8_t k = 0; k < languages; ++k) {
          c.languageTag[k] = d->getLanguageTag(k);
          c.languageCode[k] = d->getISO639LanguageCodeOfCaption(k);
        }
      }
    }
  }
  if (!dataList.empty()) {
    auto out = zeroed<epgDataInfo_t>(static_cast<uint32_t>(dataList.size()));
    if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
    datas = std::move(out);
    dataCount = static_cast<uint8_t>(dataList.size());
    for (size_t i = 0; i < dataList.size(); ++i) {
      const CDataContentDescriptor* d = dataList[i];
      epgDataInfo_t& x = datas[i];
      uint8_t len = 0;
      const unsigned char* t = d->getText(&len);
      if (t && len > 0) x.textLength = static_cast<uint8_t>(cut(x.text, sizeof x.text, t, len));
      x.entryComponent = d->getEntryComponent();
      if (d->getSelectorLength() > 0) {
        x.documentResolution = d->getDocumentResolution();
        x.associatedContentsFlag = d->getAssociatedContentsFlag();
        x.contentIdFlag = d->getContentIdFlag();
        // The id and version are read only when the flag says they are present; otherwise both
        // stay 0.
        if (x.contentIdFlag) {
          x.contentId = d->getContentId();
          x.contentVersion = d->getContentVersion();
        }
      }
    }
  }
  return 0;
}

// An absent descriptor leaves its fields as reset() set them, and no result is passed on to
// setEpgEvent.
void CEPGParser::setBaseInfo() {
  setShortEventDescriptor();
  setContentDescriptor();
  setEventGroupDescriptor();
  setParentalRateDescriptor();
}

uint32_t CEPGParser::setShortEventDescriptor() {
  const CShortEventDescriptor* d = event->getShortEventDescriptor();
  if (!d) return CEPGPARSER_ERROR_MISSING;
  uint8_t len = 0;
  const unsigned char* name = d->getEventName(&len);
  eventNameLength = static_cast<uint8_t>(cut(eventName, sizeof eventName, name, len));
  const unsigned char* t = d->getText(&len);
  textLength = static_cast<uint8_t>(cut(text, sizeof text, t, len));
  return 0;
}

void CEPGParser::setContentDescriptor() {
  const CContentDescriptor* d = event->getContentDescriptor();
  if (!d) return;
  size_t genres = 0, users = 0;
  uint8_t n = d->getLoopCount();
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t nibble = d->getNibble(i);
    // An entry of 0xE0 carries a user byte instead of a genre and takes no genre slot. Entries
    // 0x31, 0xE0 and 0x70 give the genres 3/1 and 7/0 plus one user byte. When one list is full
    // the loop continues, since a later entry may still fit the other.
    if (nibble == 0xE0) {
      if (users < sizeof userNibble) userNibble[users++] = d->getUserNibble(i);
    } else if (genres < sizeof genreLevel1) {
      genreLevel1[genres] = nibble >> 4;
      genreLevel2[genres] = nibble & 0x0F;
      ++genres;
    }
  }
}

void CEPGParser::setParentalRateDescriptor() {
  const CParentalRateDescriptor* d = event->getParentalRateDescriptor();
  if (!d) return;
  uint8_t n = d->getLoopCount();
  for (uint8_t i = 0; i < n; ++i) {
    // The first Japanese entry wins and other countries are passed over; with no such entry the
    // rating stays 0.
    if (d->getCountryCode(i) == kJapan) {
      parentalRating = d->getRating(i);
      return;
    }
  }
}

// Sorts the descriptors by group type into sharing (1), same network (2, 3) and other network (4,
// 5), adds up their entries, then writes one flat array for sharing and one for the other two.
uint32_t CEPGParser::setEventGroupDescriptor() {
  std::vector<const CEventGroupDescriptor*> share, same, other;
  uint32_t n = event->getEventGroupCount();
  for (uint32_t i = 0; i < n; ++i) {
    const CEventGroupDescriptor* d = event->getEventGroupDescriptor(i);
    // Unlike the component steps, a null here is skipped rather than reported.
    if (!d) continue;
    switch (d->getGroupType()) {
      case 1:
        share.push_back(d);
        break;
      case 2:
      case 3:
        same.push_back(d);
        break;
      case 4:
      case 5:
        other.push_back(d);
        break;
      default:
        break;
    }
  }
  // Entry counts are summed in 32 bits and capped at what the 8-bit counts can hold.
  uint32_t shareTotal = 0, sameTotal = 0, otherTotal = 0;
  for (auto* d : share) shareTotal += d->getEventCount();
  for (auto* d : same) sameTotal += d->getEventCount();
  // Types 4 and 5 contribute their other-network entries, not the ones getEventCount() counts.
  for (auto* d : other) otherTotal += d->getOtherNetworkEventCount();
  shareTotal = std::min(shareTotal, kMaxCount);
  // For example, 150 same-network and 248 other-network entries make 398, which becomes 255.
  uint32_t groupTotal = std::min(sameTotal + otherTotal, kMaxCount);

  if (shareTotal > 0) {
    auto out = zeroed<epgEventShareInfo_t>(shareTotal);
    if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
    eventShares = std::move(out);
    uint32_t k = 0;
    for (auto* d : share) {
      // k runs on across descriptors, so each continues where the one before stopped. The test
      // against shareTotal keeps writes inside the array when the sum was capped.
      for (uint32_t e = 0; e < d->getEventCount() && k < shareTotal; ++e, ++k)
        eventShares[k] = {d->getServiceId(e), d->getEventId(e)};
    }
    eventShareCount = static_cast<uint8_t>(k);
  }
  if (groupTotal > 0) {
    auto out = zeroed<epgEventGroupInfo_t>(groupTotal);
    if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
    eventGroups = std::move(out);
    uint32_t k = 0;
    // Same-network entries go in first, so when the total is capped it is the other-network ones
    // that are lost first.
    for (auto* d : same) {
      for (uint32_t e = 0; e < d->getEventCount() && k < groupTotal; ++e, ++k)
        eventGroups[k] = {d->getGroupType(), 0, 0, d->getServiceId(e), d->getEventId(e)};
    }
    for (auto* d : other) {
      for (uint32_t e = 0; e < d->getOtherNetworkEventCount() && k < groupTotal; ++e, ++k)
        eventGroups[k] = {d->getGroupType(), d->getOtherNetworkEvent_OriginalNetworkId(e),
                          d->getOtherNetworkEvent_TransportStreamId(e),
                          d->getOtherNetworkEvent_ServiceId(e), d->getOtherNetworkEvent_EventId(e)};
    }
    eventGroupCount = static_cast<uint8_t>(k);
  }
  return 0;
}

// Joins items that were split over several entries or descriptors. An item with a description
// opens a new record, and one without is appended to the record before it, even across a
// descriptor boundary.
uint32_t CEPGParser::setExtendedInfo() {
  uint32_t descriptors = event->getExtendedEventCount();
  // Item counts are summed in 32 bits and capped at what the 8-bit count can hold.
  uint32_t total = 0;
  for (uint32_t i = 0; i < descriptors; ++i) {
    const CExtendedEventDescriptor* d = event->getExtendedEventDescriptor(i);
    // This check covers the second pass too, which uses the same descriptors without testing them.
    if (!d) return CEPGPARSER_ERROR_MISSING;
    total += d->getLoopCount();
  }
  // The total is an upper bound on records, since continuing items open none; the array may
  // therefore end in unused zero records.
  total = std::min(total, kMaxCount);
  if (total == 0) return 0;
  auto out = zeroed<epgItemInfo_t>(total);
  if (!out) return CEPGPARSER_ERROR_NO_MEMORY;
  extendedItems = std::move(out);
  uint32_t records = 0;
  bool first = true, full = false;
  for (uint32_t i = 0; i < descriptors && !full; ++i) {
    const CExtendedEventDescriptor* d = event->getExtendedEventDescriptor(i);
    uint8_t items = d->getLoopCount();
    for (uint8_t k = 0; k < items; ++k) {
      uint8_t descLen = 0, itemLen = 0;
      const unsigned char* desc = d->getItemDescriptionChar(k, &descLen);
      const unsigned char* item = d->getItemChar(k, &itemLen);
      // The very first item opens a record even without a description, so the branch below always
      // has a record to append to.
      if (first || (desc && descLen > 0)) {
        if (records == total) {  // no room for another record: the rest is ignored
          full = true;
          break;
        }
        epgItemInfo_t& r = extendedItems[records++];
        r.descriptionLength =
            static_cast<uint16_t>(cut(r.description, sizeof r.description, desc, descLen));
        r.itemLength = static_cast<uint16_t>(cut(r.item, sizeof r.item, item, itemLen));
        first = false;
      } else {
        epgItemInfo_t& r = extendedItems[records - 1];
        // Appends behind the bytes already stored. Once 440 bytes are in, the remaining room is 0
        // and further parts add nothing.
        r.itemLength = static_cast<uint16_t>(
            r.itemLength + cut(r.item + r.itemLength, sizeof r.item - r.itemLength, item, itemLen));
      }
    }
  }
  extendedItemCount = static_cast<uint8_t>(records);
  return 0;
}

// Compares service ids only; event ids play no part. On an error the output is left unwritten.
uint32_t CEPGParser::isSourceOfEventShare(bool* isSource) const {
  if (!isSource) return CEPGPARSER_ERROR_ARGUMENT;
  if (presence != CEPGEvent::kPresenceEvent) return CEPGPARSER_ERROR_MISSING;
  bool source = eventShareCount == 0;
  for (uint32_t i = 0; i < eventShareCount && !source; ++i)
    source = eventShares[i].serviceId == serviceId;
  *isSource = source;
  return 0;
}

// Settles first whether the flattened event is itself the source; if it is not, every sid gives
// false. Otherwise sid has to be the event's own service or one listed in the group.
uint32_t CEPGParser::isSourceOfEventShare(uint16_t sid, bool* isSource) const {
  bool source = false;
  uint32_t r = isSourceOfEventShare(&source);
  if (r != 0) return r;
  if (source) {
    // With no sharing group the list is empty, so only the event's own service id passes.
    bool listed = sid == serviceId;
    for (uint32_t i = 0; i < eventShareCount && !listed; ++i)
      listed = eventShares[i].serviceId == sid;
    source = listed;
  }
  *isSource = source;
  return 0;
}
