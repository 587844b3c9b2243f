// Calls every reader on a buffer; see reader_exercise.h.
#include "reader_exercise.h"

#include <cstring>

#include "native/control/tessel/SectionParser/SectionParser.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/epg/CEPGParser.h"

namespace section_test {
namespace {

using Ptr = const unsigned char*;
// Runs the section, descriptor, carousel and programme-guide readers over one buffer and folds
// what they return into a 64-bit checksum. The Call, CallLoop and CallDesc overloads are picked by
// a reader's signature; they try its indices, read the areas it hands out and pass loops and
// descriptors on to be read in turn. Verdicts of the validity checks are folded in but never stop
// the other readers, so those have to check bounds themselves. ExerciseAllReaders applies the
// whole set to any buffer, while ExerciseSection chooses by the first byte. The running sum is the
// only state passed along, and its value depends on the order of the calls.
constexpr int kMaxIndex = 33;  // indices tried: -1 .. kMaxIndex
// Kept smaller because these readers are called for each pair: 11 by 11 values make 121 calls,
// against 35 for a reader with one index.
constexpr int kMaxIndex2 = 9;  // second indices tried: -1 .. kMaxIndex2

// Declared early because CallLoop uses it before its definition.
uint64_t ExerciseLoop(Ptr loop, unsigned length);

// Folds a value into the checksum.
template <typename T>
void Mix(uint64_t& sum, T v) {
  // Multiplying before adding makes the order count: 1 then 2 gives a different sum from 2 then 1.
  // Unsigned arithmetic wraps, so overflow is well defined, and a negative value such as -1
  // converts to a large unsigned one.
  sum = sum * 1099511628211ull + static_cast<uint64_t>(v);
}
// For pointers this overload wins over the template and records just whether the pointer is null.
// Folding in the address would change the checksum from run to run.
void Mix(uint64_t& sum, Ptr p) { sum = sum * 31 + (p != nullptr); }
// Reads every byte of an area a reader handed out, so an area past the buffer is caught.
template <typename L>
void Touch(uint64_t& sum, Ptr p, L n) {
  // A reader may report success with a null pointer; nothing is read then.
  if (!p) return;
  // The cast lets one loop serve the length types in use. A negative signed length would become a
  // huge count and run off the area, so it would not go unnoticed. Folding the bytes into the sum
  // also gives the reads a visible use, so they are not dropped as dead code.
  for (uint64_t i = 0; i < static_cast<uint64_t>(n); ++i) Mix(sum, p[i]);
}

// The overloads are told apart by parameter count and by whether the third or fourth parameter is
// an int or a Ptr*. A reader whose signature fits none of them does not compile here and needs a
// call written out, as with SIParameterDescriptor_EIT_getEitScheduleRange.
template <typename T>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, T*), Ptr d, unsigned n) {
  // Starting from zero means that a reader which reports success without writing adds a fixed
  // value instead of an indeterminate one.
  T v{};
  // A failing call leaves the sum untouched, so the checksum covers the successful answers.
  if (f(d, n, &v) == 0) Mix(sum, v);
}
// For readers that hand out an area as pointer and length. The length type is deduced, since some
// readers use DrU8 and others unsigned.
template <typename L>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, Ptr*, L*), Ptr d, unsigned n) {
  Ptr p = nullptr;
  L len{};
  if (f(d, n, &p, &len) == 0) Touch(sum, p, len);
}
template <typename T>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, int, T*), Ptr d, unsigned n) {
  // The range starts below zero and goes on after a failure, so an index that has to be refused,
  // such as -1, does not hide the valid ones behind it.
  for (int i = -1; i <= kMaxIndex; ++i) {
    T v{};
    if (f(d, n, i, &v) == 0) Mix(sum, v);
  }
}
// Indexed readers that hand out an area: pointer and length are reset for each index, so nothing
// left by an earlier entry can be read again.
template <typename L>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, int, Ptr*, L*), Ptr d, unsigned n) {
  for (int i = -1; i <= kMaxIndex; ++i) {
    Ptr p = nullptr;
    L len{};
    if (f(d, n, i, &p, &len) == 0) Touch(sum, p, len);
  }
}
template <typename T>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, int, int, T*), Ptr d, unsigned n) {
  // The inner range is tried in full even when the outer index is out of range, which covers a
  // valid second index combined with an invalid first one.
  for (int i = -1; i <= kMaxIndex2; ++i)
    for (int j = -1; j <= kMaxIndex2; ++j) {
      T v{};
      if (f(d, n, i, j, &v) == 0) Mix(sum, v);
    }
}
// An area inside a nested loop, for instance a field of the j-th item in the i-th entry. The
// fourth parameter being a Ptr* separates this overload from the one above.
template <typename L>
void Call(uint64_t& sum, int (*f)(Ptr, unsigned, int, int, Ptr*, L*), Ptr d, unsigned n) {
  for (int i = -1; i <= kMaxIndex2; ++i)
    for (int j = -1; j <= kMaxIndex2; ++j) {
      Ptr p = nullptr;
      L len{};
      if (f(d, n, i, j, &p, &len) == 0) Touch(sum, p, len);
    }
}

// Loop readers: the loop's descriptors are exercised too.
void CallLoop(uint64_t& sum, int (*f)(Ptr, unsigned, Ptr*, unsigned*), Ptr d, unsigned n) {
  Ptr p = nullptr;
  unsigned len = 0;
  if (f(d, n, &p, &len) == 0) {
    // The area is read in full first, so a loop length reaching past the buffer shows up even if
    // the descriptors in it end earlier.
    Touch(sum, p, len);
    // The nested walk gets the loop's own length and not the section's, so a descriptor that runs
    // over the end of its loop has to be refused there.
    Mix(sum, ExerciseLoop(p, len));
  }
}
// The same for loops that belong to an entry, such as the descriptors of one elementary stream.
void CallLoop(uint64_t& sum, int (*f)(Ptr, unsigned, int, Ptr*, unsigned*), Ptr d, unsigned n) {
  for (int i = -1; i <= kMaxIndex; ++i) {
    Ptr p = nullptr;
    unsigned len = 0;
    if (f(d, n, i, &p, &len) == 0) {
      Touch(sum, p, len);
      Mix(sum, ExerciseLoop(p, len));
    }
  }
}
// n-th descriptor readers: every descriptor found is exercised.
void CallDesc(uint64_t& sum, int (*f)(Ptr, unsigned, int, Ptr*, unsigned*), Ptr d, unsigned n) {
  // This must not stop at the first failure, because -1 comes first and would end the search
  // before descriptor 0.
  for (int k = -1; k <= kMaxIndex; ++k) {
    Ptr p = nullptr;
    unsigned len = 0;
    if (f(d, n, k, &p, &len) == 0) Mix(sum, ExerciseDescriptor(p, len));
  }
}
// Here i is the entry and k the descriptor within it, as in PMT_getESLoopDescriptor, where 4 and 1
// mean the second descriptor of the fifth stream.
void CallDesc(uint64_t& sum, int (*f)(Ptr, unsigned, int, int, Ptr*, unsigned*), Ptr d,
              unsigned n) {
  for (int i = -1; i <= kMaxIndex2; ++i)
    for (int k = -1; k <= kMaxIndex2; ++k) {
      Ptr p = nullptr;
      unsigned len = 0;
      if (f(d, n, i, k, &p, &len) == 0) Mix(sum, ExerciseDescriptor(p, len));
    }
}

uint64_t ExerciseLoop(Ptr loop, unsigned length) {
  uint64_t sum = 0;
  // Sixteen tags are tried, from -1 to 254 in steps of 17. The value 16 is replaced by 0x4D, the
  // short event descriptor, which the steps would otherwise miss.
  for (int tag = -1; tag < 256; tag += 17) {
    for (int k = -1; k <= kMaxIndex; ++k) {
      Ptr p = nullptr;
      unsigned len = 0;
      if (getDescriptorFromDescriptors(loop, length, tag == 16 ? 0x4D : tag, k, &p, &len) != 0)
        break;
      // Descriptors are exercised in the -1 pass alone; the other tags just run the search. Doing
      // it for each tag would repeat the long list of descriptor readers on the same bytes.
      if (tag == -1) Mix(sum, ExerciseDescriptor(p, len));
    }
  }
  return sum;
}

// Takes the additional info bytes of a data component descriptor, without the descriptor header.
// It also gets raw buffers from the two entry points at the end, so the bytes need not be BXML
// information at all.
uint64_t ExerciseBxml(Ptr b, unsigned n) {
  uint64_t sum = 0;
  Call(sum, AdditionalAribBxmlInfo_getTransmissionFormat, b, n);
  Call(sum, AdditionalAribBxmlInfo_getEntoryPointFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getAutoStartFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getDocumentResolution, b, n);
  Call(sum, AdditionalAribBxmlInfo_getUseXml, b, n);
  Call(sum, AdditionalAribBxmlInfo_getDefaultVersionFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getIndependentFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getStyleForTvFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getBmlMajorVersion, b, n);
  Call(sum, AdditionalAribBxmlInfo_getBmlMinorVersion, b, n);
  Call(sum, AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo, b, n);
  Call(sum, AdditionalAribBxmlInfo_getOndemandRetrievalFlag, b, n);
  Call(sum, AdditionalAribBxmlInfo_getFileStorableFlag, b, n);
  return sum;
}

// Expects the message itself, without the section header in front. The DII and the DDB readers
// both run whatever the message type is, so each group also meets messages of the other kind.
uint64_t ExerciseDsmcc(Ptr m, unsigned n) {
  uint64_t sum = 0;
  Call(sum, DII_checkValidity, m, n);
  Call(sum, DII_getDsmccMessageHeaderLength, m, n);
  Call(sum, DII_getTransactionId, m, n);
  Call(sum, DII_getDownloadId, m, n);
  Call(sum, DII_getBlockSize, m, n);
  Call(sum, DII_getTCDownloadScenario, m, n);
  Call(sum, DII_getCompatibilityDescriptor, m, n);
  Call(sum, DII_getNumberOfModules, m, n);
  Call(sum, DII_getModuleLoopEntity, m, n);
  Call(sum, DII_getModuleId, m, n);
  Call(sum, DII_getModuleSize, m, n);
  Call(sum, DII_getModuleVersion, m, n);
  Call(sum, DII_getModuleInfo, m, n);
  Call(sum, DII_getPrivateData, m, n);
  Call(sum, DDB_checkValidity, m, n);
  Call(sum, DDB_getAdaptationLength, m, n);
  Call(sum, DDB_getMessageLength, m, n);
  Call(sum, DDB_getDownloadId, m, n);
  Call(sum, DDB_getModuleId, m, n);
  Call(sum, DDB_getModuleVersion, m, n);
  Call(sum, DDB_getBlockNumber, m, n);
  Call(sum, DDB_getBlockData, m, n);
  return sum;
}

// Flattens every event of an EIT into a programme-guide record.
uint64_t ExerciseEpg(Ptr s, unsigned n) {
  uint64_t sum = 0;
  unsigned events = 0;
  // A buffer whose event count cannot be read contributes 0, which lets ExerciseAllReaders call
  // this for tables that are not EITs.
  if (EIT_getNumberOfEventLoopEntities(s, n, &events) != 0) return 0;
  // The count comes from the data, so it is capped: at most 34 events, 0 to 33, are flattened.
  for (unsigned i = 0; i < events && i <= kMaxIndex; ++i) {
    // A fresh event for each entry, so a start time, duration or descriptor that cannot be read is
    // not filled in from the event before.
    CEPGEvent event;
    if (event.initialize() != 0) return sum;
    Ptr t = nullptr;
    unsigned len = 0;
    // The setter gets the pointer without the length. Start time is a fixed 5-byte field in an EIT
    // and duration a fixed 3-byte one, so the reader must have checked that the bytes are there.
    if (EIT_getStartTime(s, n, static_cast<int>(i), &t, &len) == 0) event.setStartTime(t);
    if (EIT_getDuration(s, n, static_cast<int>(i), &t, &len) == 0) event.setDuration(t);
    unsigned short id = 0;
    if (EIT_getEventId(s, n, static_cast<int>(i), &id) == 0) event.setEventId(id);
    event.setPresence(CEPGEvent::kPresenceEvent);
    // There is no upper bound here: the loop ends when the reader refuses an index, so it depends
    // on the reader failing past the last descriptor.
    for (int k = 0;; ++k) {
      Ptr d = nullptr;
      unsigned dl = 0;
      if (EIT_getEventLoopDescriptor(s, n, static_cast<int>(i), k, &d, &dl) != 0) break;
      event.setDescriptor(d, dl);
    }
    // Built after the event has its times, id and descriptors, because setEpgEvent takes the event
    // as it stands. The event is declared first and therefore outlives the parser.
    CEPGParser parser;
    // The result is folded in but not tested, and the records are read either way. The parser must
    // therefore leave pointers, lengths and counts consistent even when it reports a failure.
    Mix(sum, parser.setEpgEvent(&event));
    Touch(sum, parser.eventName, parser.eventNameLength);
    Touch(sum, parser.text, parser.textLength);
    // The parser's own counts bound these loops, so a count larger than what was filled in leads
    // to reading stale or missing entries.
    for (unsigned k = 0; k < parser.componentCount; ++k)
      Touch(sum, parser.components[k].text, parser.components[k].textLength);
    for (unsigned k = 0; k < parser.audioCount; ++k)
      Touch(sum, parser.audios[k].text, parser.audios[k].textLength);
    for (unsigned k = 0; k < parser.captionCount; ++k)
      Touch(sum, parser.captions[k].text, parser.captions[k].textLength);
    for (unsigned k = 0; k < parser.dataCount; ++k)
      Touch(sum, parser.datas[k].text, parser.datas[k].textLength);
    for (unsigned k = 0; k < parser.eventShareCount; ++k) Mix(sum, parser.eventShares[k].eventId);
    for (unsigned k = 0; k < parser.eventGroupCount; ++k) Mix(sum, parser.eventGroups[k].eventId);
    // An extended item has two texts, its description and the item itself, each with its own
    // length.
    for (unsigned k = 0; k < parser.extendedItemCount; ++k) {
      Touch(sum, parser.extendedItems[k].description, parser.extendedItems[k].descriptionLength);
      Touch(sum, parser.extendedItems[k].item, parser.extendedItems[k].itemLength);
    }
    bool source = false;
    // Both overloads are run for their return value; the flag they write is not folded in.
    Mix(sum, parser.isSourceOfEventShare(&source));
    Mix(sum, parser.isSourceOfEventShare(0x400, &source));
  }
  return sum;
}

}  // namespace

// Runs the readers of many descriptor kinds on the same bytes whatever the tag is, so a reader
// also has to cope with a descriptor that belongs to another. It sits outside the unnamed
// namespace, which is closed before it and reopened after it, so that other files can call it.
uint64_t ExerciseDescriptor(const uint8_t* d, unsigned n) {
  uint64_t sum = 0;
  Call(sum, Descriptor_checkValidity, d, n);
  Call(sum, Descriptor_getDescriptorTag, d, n);
  Call(sum, Descriptor_getDescriptorLength, d, n);
  Call(sum, Descriptor_getPrivateData, d, n);
  Call(sum, CaDescriptor_getPrivateDataByte, d, n);
  Call(sum, ServiceListDescriptor_getNumberOfService, d, n);
  Call(sum, ServiceListDescriptor_getServiceId, d, n);
  Call(sum, ServiceListDescriptor_getServiceType, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getFrequency, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getOrbitalPosition, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getWestEastFlag, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getPolarization, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getModulation, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getSymbolRate, d, n);
  Call(sum, SatelliteDeliverySystemDescriptor_getFecInner, d, n);
  Call(sum, ServiceDescriptor_getServiceType, d, n);
  Call(sum, ServiceDescriptor_getServiceProviderName, d, n);
  Call(sum, ServiceDescriptor_getServiceName, d, n);
  Call(sum, LinkageDescriptor_getTransportStreamId, d, n);
  Call(sum, LinkageDescriptor_getOriginalNetworkId, d, n);
  Call(sum, LinkageDescriptor_getServiceId, d, n);
  Call(sum, LinkageDescriptor_getLinkageType, d, n);
  Call(sum, LinkageDescriptor_getPrivateDataByte, d, n);
  Call(sum, ShortEventDescriptor_getISO639LanguageCode, d, n);
  Call(sum, ShortEventDescriptor_getEventName, d, n);
  Call(sum, ShortEventDescriptor_getText, d, n);
  Call(sum, ExtendedEventDescriptor_getLengthOfItems, d, n);
  Call(sum, ExtendedEventDescriptor_getLoopCount, d, n);
  Call(sum, ExtendedEventDescriptor_getItemDescriptionLengthPos, d, n);
  Call(sum, ExtendedEventDescriptor_getItemLengthPos, d, n);
  Call(sum, ExtendedEventDescriptor_getItemDescriptionLength, d, n);
  Call(sum, ExtendedEventDescriptor_getItemDescriptionChar, d, n);
  Call(sum, ExtendedEventDescriptor_getItemLength, d, n);
  Call(sum, ExtendedEventDescriptor_getItemChar, d, n);
  Call(sum, ComponentDescriptor_getStreamContent, d, n);
  Call(sum, ComponentDescriptor_getComponentType, d, n);
  Call(sum, ComponentDescriptor_getComponentTag, d, n);
  Call(sum, ComponentDescriptor_getISO639LanguageCode, d, n);
  Call(sum, ComponentDescriptor_getTextCharacter, d, n);
  Call(sum, StreamIdentifierDescriptor_getComponentTag, d, n);
  Call(sum, ContentDescriptor_getLoopCount, d, n);
  Call(sum, ContentDescriptor_getNibble, d, n);
  Call(sum, ContentDescriptor_getNibbleLevel1, d, n);
  Call(sum, ContentDescriptor_getNibbleLevel2, d, n);
  Call(sum, ContentDescriptor_getUserNibble, d, n);
  Call(sum, ParentalRateDescriptor_getLoopCount, d, n);
  Call(sum, ParentalRateDescriptor_getCountryCode, d, n);
  Call(sum, ParentalRateDescriptor_getRating, d, n);
  Call(sum, HierarchicalTransmissionDescriptor_getQualityLevel, d, n);
  Call(sum, HierarchicalTransmissionDescriptor_getReferencePID, d, n);
  Call(sum, AudioComponentDescriptor_getStreamContent, d, n);
  Call(sum, AudioComponentDescriptor_getComponentType, d, n);
  Call(sum, AudioComponentDescriptor_getComponentTag, d, n);
  Call(sum, AudioComponentDescriptor_getStreamType, d, n);
  Call(sum, AudioComponentDescriptor_getSimulcastGroupTag, d, n);
  Call(sum, AudioComponentDescriptor_getEsMultiLingualFlag, d, n);
  Call(sum, AudioComponentDescriptor_getMainComponentFlag, d, n);
  Call(sum, AudioComponentDescriptor_getQualityIndicator, d, n);
  Call(sum, AudioComponentDescriptor_getSamplingRate, d, n);
  Call(sum, AudioComponentDescriptor_getISO639LanguageCode, d, n);
  Call(sum, AudioComponentDescriptor_getISO639LanguageCode2, d, n);
  Call(sum, AudioComponentDescriptor_getTextCharacter, d, n);
  Call(sum, TargetRegionDescriptor_getSpecType, d, n);
  Call(sum, TargetRegionDescriptor_getBsPrefectureSpec, d, n);
  Call(sum, DataContentDescriptor_getDataComponentID, d, n);
  Call(sum, DataContentDescriptor_getEntryComponent, d, n);
  Call(sum, DataContentDescriptor_getSelectorLength, d, n);
  Call(sum, DataContentDescriptor_getSelectorByte, d, n);
  Call(sum, DataContentDescriptor_getNumOfComponentRef, d, n);
  Call(sum, DataContentDescriptor_getComponentRef, d, n);
  Call(sum, DataContentDescriptor_getISO639LanguageCode, d, n);
  Call(sum, DataContentDescriptor_getTextCharacter, d, n);
  Call(sum, DownloadContentDescriptor_getReboot, d, n);
  Call(sum, DownloadContentDescriptor_getAddOn, d, n);
  Call(sum, DownloadContentDescriptor_getCompatibilityFlag, d, n);
  Call(sum, DownloadContentDescriptor_getModuleInfoFlag, d, n);
  Call(sum, DownloadContentDescriptor_getTextInfoFlag, d, n);
  Call(sum, DownloadContentDescriptor_getComponentSize, d, n);
  Call(sum, DownloadContentDescriptor_getDownloadId, d, n);
  Call(sum, DownloadContentDescriptor_getTimeOutValueDii, d, n);
  Call(sum, DownloadContentDescriptor_getLeakRate, d, n);
  Call(sum, DownloadContentDescriptor_getComponentTag, d, n);
  Call(sum, DownloadContentDescriptor_getCompatibilityDescriptor, d, n);
  Call(sum, DownloadContentDescriptor_getNumOfModules, d, n);
  Call(sum, DownloadContentDescriptor_getModuleId, d, n);
  Call(sum, DownloadContentDescriptor_getModuleSize, d, n);
  Call(sum, DownloadContentDescriptor_getModuleInfo, d, n);
  Call(sum, DownloadContentDescriptor_getPrivateData, d, n);
  Call(sum, DownloadContentDescriptor_getISO639LanguageCode, d, n);
  Call(sum, DownloadContentDescriptor_getTextInfo, d, n);
  Call(sum, TsInformationDescriptor_getRemoteControlKeyId, d, n);
  Call(sum, TsInformationDescriptor_getTransmissionTypeCount, d, n);
  Call(sum, TsInformationDescriptor_getTsName, d, n);
  Call(sum, TsInformationDescriptor_getTransmissionTypeInfo, d, n);
  Call(sum, TsInformationDescriptor_getNumOfService, d, n);
  Call(sum, TsInformationDescriptor_getServiceId, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getBroadcasterType, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getAffiliationId, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getOriginalNetworkId, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getBroadcasterId, d, n);
  Call(sum, ExtendedBroadcasterDescriptor_getPrivateDataByte, d, n);
  Call(sum, LogoTransmissionDescriptor_getLogoTransmissionType, d, n);
  Call(sum, LogoTransmissionDescriptor_getLogoId, d, n);
  Call(sum, LogoTransmissionDescriptor_getLogoVersion, d, n);
  Call(sum, LogoTransmissionDescriptor_getDownloadDataId, d, n);
  Call(sum, LogoTransmissionDescriptor_getLogoChar, d, n);
  Call(sum, EventGroupDescriptor_getGroupType, d, n);
  Call(sum, EventGroupDescriptor_getEventCount, d, n);
  Call(sum, EventGroupDescriptor_getServiceId, d, n);
  Call(sum, EventGroupDescriptor_getEventId, d, n);
  Call(sum, EventGroupDescriptor_getOtherNetworkEventCount, d, n);
  Call(sum, EventGroupDescriptor_getOtherNetworkEvent_OriginalNetworkId, d, n);
  Call(sum, EventGroupDescriptor_getOtherNetworkEvent_TransportStreamId, d, n);
  Call(sum, EventGroupDescriptor_getOtherNetworkEvent_ServiceId, d, n);
  Call(sum, EventGroupDescriptor_getOtherNetworkEvent_EventId, d, n);
  Call(sum, SIParameterDescriptor_getParameterVersion, d, n);
  Call(sum, SIParameterDescriptor_getUpdateTime, d, n);
  Call(sum, SIParameterDescriptor_getNumberOfTableIdLoops, d, n);
  Call(sum, SIParameterDescriptor_getTableId, d, n);
  Call(sum, SIParameterDescriptor_getTableDescription, d, n);
  Call(sum, SIPrimeDescriptor_getNetworkID, d, n);
  Call(sum, SIPrimeDescriptor_getTSID, d, n);
  Call(sum, BoardInformationDescriptor_getTitleInfo, d, n);
  Call(sum, BoardInformationDescriptor_getTextInfo, d, n);
  Call(sum, LDTLinkageDescriptor_getOriginalServiceId, d, n);
  Call(sum, LDTLinkageDescriptor_getTransportStreamId, d, n);
  Call(sum, LDTLinkageDescriptor_getOriginalNetworkId, d, n);
  Call(sum, LDTLinkageDescriptor_getNumberOfDescriptionIdLoop, d, n);
  Call(sum, LDTLinkageDescriptor_getDescriptionId, d, n);
  Call(sum, LDTLinkageDescriptor_getDescriptionType, d, n);
  Call(sum, TerrestrialDeliverySystemDescriptor_getAreaCode, d, n);
  Call(sum, TerrestrialDeliverySystemDescriptor_getGuardInterval, d, n);
  Call(sum, TerrestrialDeliverySystemDescriptor_getTransmissionMode, d, n);
  Call(sum, TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies, d, n);
  Call(sum, TerrestrialDeliverySystemDescriptor_getFrequency, d, n);
  Call(sum, DataComponentDescriptor_getDataComponentId, d, n);
  Call(sum, DataComponentDescriptor_getAdditionalDataComponentInfo, d, n);
  Call(sum, SystemManagementDescriptor_getBroadcastingFlag, d, n);
  Call(sum, SystemManagementDescriptor_getBroadcastingIdentifier, d, n);
  Call(sum, SystemManagementDescriptor_getAdditionalBroadcastingIdentification, d, n);
  Call(sum, SystemManagementDescriptor_getAdditionalIdentificationInfo, d, n);
  DrU8 days = 0;
  // Called by hand because the extra argument is an unsigned char and no Call overload takes one.
  // Here the reader gets the whole descriptor; further down it gets a single table description.
  for (unsigned char media = 0; media < 4; ++media)
    if (SIParameterDescriptor_EIT_getEitScheduleRange(d, n, media, &days) == 0) Mix(sum, days);
  Ptr sel = nullptr;
  DrU8 selLength = 0;
  // Call has already read this area but does not give it back, so it is fetched again. The readers
  // below work on the selector bytes, not on the descriptor around them.
  if (DataContentDescriptor_getSelectorByte(d, n, &sel, &selLength) == 0) {
    Call(sum, DataContentDescriptor_getNumOfLanguages, sel, selLength);
    Call(sum, DataContentDescriptor_getLanguageTag, sel, selLength);
    Call(sum, DataContentDescriptor_getISO639LanguageCodeOfCaption, sel, selLength);
    Call(sum, DataContentDescriptor_getDocumentResolution, sel, selLength);
    Call(sum, DataContentDescriptor_getContentIdFlag, sel, selLength);
    Call(sum, DataContentDescriptor_getAssociatedContentsFlag, sel, selLength);
    Call(sum, DataContentDescriptor_getContentId, sel, selLength);
    Call(sum, DataContentDescriptor_getContentVersion, sel, selLength);
  }
  // Unlike in Call, the first failure ends this loop, which can start at 0 because the indexed
  // Call above has already tried -1.
  for (int i = 0; i <= kMaxIndex; ++i) {
    Ptr t = nullptr;
    DrU8 tl = 0;
    if (SIParameterDescriptor_getTableDescription(d, n, i, &t, &tl) != 0) break;
    // The description's table id is not consulted: the NIT, BIT, SDT, EIT, SDTT and CDT readers
    // each get every description found. A short description for one table thus also tests the
    // length checks of the others.
    Call(sum, SIParameterDescriptor_NIT_getTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_BIT_getTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_SDT_getTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_EIT_getMEitTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_EIT_getLEitTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_EIT_getNumOfMEitEvent, t, tl);
    Call(sum, SIParameterDescriptor_EIT_getNumOfLEitEvent, t, tl);
    Call(sum, SIParameterDescriptor_SDTT_getTableCycle, t, tl);
    Call(sum, SIParameterDescriptor_CDT_getTableCycle, t, tl);
    for (unsigned char media = 0; media < 4; ++media)
      if (SIParameterDescriptor_EIT_getEitScheduleRange(t, tl, media, &days) == 0) Mix(sum, days);
  }
  Ptr info = nullptr;
  DrU8 infoLength = 0;
  // The data component id is not looked at either, so info of any component is read as BXML
  // information.
  if (DataComponentDescriptor_getAdditionalDataComponentInfo(d, n, &info, &infoLength) == 0)
    Mix(sum, ExerciseBxml(info, infoLength));
  return sum;
}

namespace {

// Reads the generic section header and body. Both entry points run it first, before anything
// specific to a table, so even a buffer of unknown type passes through the header readers.
uint64_t ExercisePrivate(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, PrivateSection_checkValidity, s, n);
  Call(sum, PrivateSection_getTableId, s, n);
  Call(sum, PrivateSection_getSectionSyntaxIndicator, s, n);
  Call(sum, PrivateSection_getPrivateIndicator, s, n);
  Call(sum, PrivateSection_getPrivateSectionLength, s, n);
  Call(sum, PrivateSection_getTableIdExtension, s, n);
  Call(sum, PrivateSection_getVersionNumber, s, n);
  Call(sum, PrivateSection_getCurrentNextIndicator, s, n);
  Call(sum, PrivateSection_getSectionNumber, s, n);
  Call(sum, PrivateSection_getLastSectionNumber, s, n);
  Call(sum, PrivateSection_getPrivateData, s, n);
  Call(sum, PrivateSection_getCRC32, s, n);
  return sum;
}

// The entry readers are tried up to index 33 whatever PAT_getNumberOfLoopEntities says, so an
// index past the real end must be refused by the reader.
uint64_t ExercisePat(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, PAT_checkValidity, s, n);
  Call(sum, PAT_getTransportStreamId, s, n);
  Call(sum, PAT_getVersionNumber, s, n);
  Call(sum, PAT_getNumberOfLoopEntities, s, n);
  Call(sum, PAT_getLoopEntity, s, n);
  Call(sum, PAT_getProgramNumber, s, n);
  Call(sum, PAT_getPID, s, n);
  return sum;
}

// Covers both levels of the PMT: descriptors of the program and of each elementary stream. The
// descriptor loops are read as a whole through CallLoop and one descriptor at a time through
// CallDesc, so the two ways of walking the same bytes are both tried.
uint64_t ExercisePmt(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, PMT_checkValidity, s, n);
  Call(sum, PMT_getProgramNumber, s, n);
  Call(sum, PMT_getPCRPID, s, n);
  Call(sum, PMT_getProgramInfoLength, s, n);
  CallLoop(sum, PMT_getProgramLoopDescriptors, s, n);
  Call(sum, PMT_getNumberOfProgramLoopDescriptors, s, n);
  CallDesc(sum, PMT_getProgramLoopDescriptor, s, n);
  Call(sum, PMT_getESLoopEntities, s, n);
  Call(sum, PMT_getNumberOfESLoopEntities, s, n);
  Call(sum, PMT_getESLoopEntity, s, n);
  Call(sum, PMT_getStreamType, s, n);
  Call(sum, PMT_getElementaryPID, s, n);
  CallLoop(sum, PMT_getESLoopDescriptors, s, n);
  Call(sum, PMT_getNumberOfESLoopDescriptors, s, n);
  CallDesc(sum, PMT_getESLoopDescriptor, s, n);
  Call(sum, PMTUtil_getComponentTag, s, n);
  // PMT utilities.
  for (int tag = 0; tag < 256; tag += 0x10) {
    unsigned short pid = 0;
    int index = 0;
    short version = 0;
    if (PMTUtil_getEsPid(s, n, 0x0F, static_cast<unsigned char>(tag), &pid) == 0) Mix(sum, pid);
    if (PMTUtil_getESIndex(s, n, static_cast<unsigned char>(tag), &index) == 0) Mix(sum, index);
    // The data component id reuses pid as its output, which is fine since the earlier PID has
    // already been folded in.
    if (PMTUtil_getDataComponentId(s, n, static_cast<unsigned char>(tag), &pid) == 0) Mix(sum, pid);
    if (PMTUtil_getBmlMajorVersion(s, n, static_cast<unsigned char>(tag), &version) == 0)
      Mix(sum, version);
    for (int i = -1; i < 4; ++i) {
      Ptr d = nullptr;
      int dl = 0;
      // In this call the value stands for a descriptor tag, while the lookups above take it as a
      // component tag. The length is a signed int, unlike in most readers.
      if (GetDescriptorAtIndexFromPmt(s, n, i, static_cast<unsigned char>(tag), &d, &dl) == 0)
        Touch(sum, d, dl);
    }
  }
  // The answer is the return value itself, 0 or 1 in the unit tests, so it is folded in directly
  // and not tested for success.
  Mix(sum, PMTUtil_existDataEntryComponent(s, n));
  for (unsigned short id : {0x0000, 0x0005, 0x000F}) {
    Ptr d = nullptr;
    int dl = 0;
    if (PMTUtil_getCaDescriptor(s, n, id, &d, &dl) == 0) Touch(sum, d, dl);
  }
  // The callback adds tags to the sum without multiplying, so their order does not count: 131 then
  // 132 gives the same as 132 then 131. The user pointer refers to a local variable, so the
  // callback must not be kept after the call returns.
  getAudioListFromPmt(
      s, n, [](void* user, unsigned char tag) { *static_cast<uint64_t*>(user) += tag; }, &sum);
  return sum;
}

// Two loops are covered, the network's descriptors and those of each transport stream. The same
// helper names serve both, since the extra index of the transport stream readers selects the other
// overload.
uint64_t ExerciseNit(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, NIT_getTableId, s, n);
  Call(sum, NIT_getSectionSyntaxIndicator, s, n);
  Call(sum, NIT_getSectionLength, s, n);
  Call(sum, NIT_getVersionNumber, s, n);
  Call(sum, NIT_getCurrentNextIndicator, s, n);
  Call(sum, NIT_getSectionNumber, s, n);
  Call(sum, NIT_getLastSectionNumber, s, n);
  Call(sum, NIT_checkValidity, s, n);
  Call(sum, NIT_getNetworkId, s, n);
  CallLoop(sum, NIT_getNetworkLoopDescriptors, s, n);
  Call(sum, NIT_getNumberOfNetworkLoopDescriptors, s, n);
  CallDesc(sum, NIT_getNetworkLoopDescriptor, s, n);
  Call(sum, NIT_getNumberOfTSLoopEntities, s, n);
  Call(sum, NIT_getTransportStreamId, s, n);
  Call(sum, NIT_getOriginalNetworkId, s, n);
  CallLoop(sum, NIT_getTSLoopDescriptors, s, n);
  Call(sum, NIT_getNumberOfTSLoopDescriptors, s, n);
  CallDesc(sum, NIT_getTSLoopDescriptor, s, n);
  return sum;
}

// Apart from the per-service fields, this also covers three helpers that work on a flags value
// instead of a section.
uint64_t ExerciseSdt(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, SDT_getTableId, s, n);
  Call(sum, SDT_getSectionSyntaxIndicator, s, n);
  Call(sum, SDT_getSectionLength, s, n);
  Call(sum, SDT_getVersionNumber, s, n);
  Call(sum, SDT_getCurrentNextIndicator, s, n);
  Call(sum, SDT_getSectionNumber, s, n);
  Call(sum, SDT_getLastSectionNumber, s, n);
  Call(sum, SDT_checkValidity, s, n);
  Call(sum, SDT_getTransportStreamId, s, n);
  Call(sum, SDT_getOriginalNetworkId, s, n);
  Call(sum, SDT_getNumberOfServiceLoopEntities, s, n);
  Call(sum, SDT_getServiceId, s, n);
  Call(sum, SDT_getEITUserDefinedFlags, s, n);
  Call(sum, SDT_getEITScheduleFlag, s, n);
  Call(sum, SDT_getEITPresentFollowingFlag, s, n);
  Call(sum, SDT_getRunningStatus, s, n);
  Call(sum, SDT_getFreeCAMode, s, n);
  CallLoop(sum, SDT_getServiceLoopDescriptors, s, n);
  Call(sum, SDT_getNumberOfServiceLoopDescriptors, s, n);
  CallDesc(sum, SDT_getServiceLoopDescriptor, s, n);
  // Flag values 0 to 7 are all the combinations of three bits, so these results do not depend on
  // the buffer.
  for (unsigned char flags = 0; flags < 8; ++flags) {
    unsigned char v = 0;
    SDT_getHEITFlag(flags, &v);
    SDT_getMEITFlag(flags, &v);
    SDT_getLEITFlag(flags, &v);
    // The three calls share v, so the sum gets what it holds after the last of them.
    Mix(sum, v);
  }
  return sum;
}

// Reads the EIT field by field. Start time and duration are handed out as areas, so their bytes
// are read here; turning the events into guide records is left to ExerciseEpg.
uint64_t ExerciseEit(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, EIT_getTableId, s, n);
  Call(sum, EIT_getSectionSyntaxIndicator, s, n);
  Call(sum, EIT_getSectionLength, s, n);
  Call(sum, EIT_getVersionNumber, s, n);
  Call(sum, EIT_getCurrentNextIndicator, s, n);
  Call(sum, EIT_getSectionNumber, s, n);
  Call(sum, EIT_getLastSectionNumber, s, n);
  Call(sum, EIT_checkValidity, s, n);
  Call(sum, EIT_getServiceId, s, n);
  Call(sum, EIT_getTransportStreamId, s, n);
  Call(sum, EIT_getOriginalNetworkId, s, n);
  Call(sum, EIT_getSegmentLastSectionNumber, s, n);
  Call(sum, EIT_getLastTableId, s, n);
  Call(sum, EIT_getNumberOfEventLoopEntities, s, n);
  Call(sum, EIT_getEventId, s, n);
  Call(sum, EIT_getStartTime, s, n);
  Call(sum, EIT_getDuration, s, n);
  Call(sum, EIT_getRunningStatus, s, n);
  Call(sum, EIT_getFreeCAMode, s, n);
  CallLoop(sum, EIT_getEventLoopDescriptors, s, n);
  Call(sum, EIT_getNumberOfEventLoopDescriptors, s, n);
  CallDesc(sum, EIT_getEventLoopDescriptor, s, n);
  return sum;
}

// No version or section number is read, because this table uses the short header without them.
// ExerciseSection sends table ids 0x70 and 0x73 here; the first is the TDT, which has a time but
// no descriptors, so the descriptor readers also have to handle a section ending after the time.
uint64_t ExerciseTot(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, TOT_getTableId, s, n);
  Call(sum, TOT_getSectionSyntaxIndicator, s, n);
  Call(sum, TOT_getSectionLength, s, n);
  Call(sum, TOT_checkValidity, s, n);
  Call(sum, TOT_getJST_Time, s, n);
  CallLoop(sum, TOT_getDescriptors, s, n);
  Call(sum, TOT_getNumberOfDescriptors, s, n);
  CallDesc(sum, TOT_getDescriptor, s, n);
  return sum;
}

// The first loop belongs to the whole table and the second to each broadcaster, so the readers of
// the first take one index less.
uint64_t ExerciseBit(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, BIT_getTableId, s, n);
  Call(sum, BIT_getSectionSyntaxIndicator, s, n);
  Call(sum, BIT_getSectionLength, s, n);
  Call(sum, BIT_getVersionNumber, s, n);
  Call(sum, BIT_getCurrentNextIndicator, s, n);
  Call(sum, BIT_getSectionNumber, s, n);
  Call(sum, BIT_getLastSectionNumber, s, n);
  Call(sum, BIT_checkValidity, s, n);
  Call(sum, BIT_getOriginalNetworkId, s, n);
  Call(sum, BIT_getBroadcastViewPropriety, s, n);
  CallLoop(sum, BIT_getFirstLoopDescriptors, s, n);
  Call(sum, BIT_getNumberOfFirstLoopDescriptors, s, n);
  CallDesc(sum, BIT_getFirstLoopDescriptor, s, n);
  Call(sum, BIT_getNumberOfBroadcasterLoopEntities, s, n);
  Call(sum, BIT_getBroadcasterId, s, n);
  CallLoop(sum, BIT_getBroadcasterLoopDescriptors, s, n);
  Call(sum, BIT_getNumberOfBroadcasterLoopDescriptors, s, n);
  CallDesc(sum, BIT_getBroadcasterLoopDescriptor, s, n);
  return sum;
}

// There is no reader here for a single descriptor, so descriptors are reached through CallLoop,
// which passes each contents loop to ExerciseLoop.
uint64_t ExerciseNbit(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, NBIT_getTableId, s, n);
  Call(sum, NBIT_getSectionSyntaxIndicator, s, n);
  Call(sum, NBIT_getSectionLength, s, n);
  Call(sum, NBIT_getVersionNumber, s, n);
  Call(sum, NBIT_getCurrentNextIndicator, s, n);
  Call(sum, NBIT_getSectionNumber, s, n);
  Call(sum, NBIT_getLastSectionNumber, s, n);
  Call(sum, NBIT_checkValidity, s, n);
  Call(sum, NBIT_getOriginalNetworkId, s, n);
  Call(sum, NBIT_getNumberOfInformationLoopEntities, s, n);
  Call(sum, NBIT_getInformationID, s, n);
  Call(sum, NBIT_getInformationType, s, n);
  Call(sum, NBIT_getDescriptionBodyLocation, s, n);
  Call(sum, NBIT_getNumberOfKeys, s, n);
  Call(sum, NBIT_getKeyID, s, n);
  CallLoop(sum, NBIT_getContentsLoopDescriptors, s, n);
  Call(sum, NBIT_getNumberOfDescriptor, s, n);
  return sum;
}

// As in the NBIT, the descriptors of a description are reached just through their loop.
uint64_t ExerciseLdt(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, LDT_getTableId, s, n);
  Call(sum, LDT_getSectionSyntaxIndicator, s, n);
  Call(sum, LDT_getSectionLength, s, n);
  Call(sum, LDT_getVersionNumber, s, n);
  Call(sum, LDT_getCurrentNextIndicator, s, n);
  Call(sum, LDT_getSectionNumber, s, n);
  Call(sum, LDT_getLastSectionNumber, s, n);
  Call(sum, LDT_checkValidity, s, n);
  Call(sum, LDT_getOriginalServiceId, s, n);
  Call(sum, LDT_getTransportStreamId, s, n);
  Call(sum, LDT_getOriginalNetworkId, s, n);
  Call(sum, LDT_getNumberOfDescriptionIdLoopEntities, s, n);
  Call(sum, LDT_getDescriptionId, s, n);
  CallLoop(sum, LDT_getDescriptionIdLoopDescriptors, s, n);
  return sum;
}

// The logo readers run whatever CDT_getDataType reports, so they must cope with a module that
// holds no logo.
uint64_t ExerciseCdt(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, CDT_getTableId, s, n);
  Call(sum, CDT_getSectionSyntaxIndicator, s, n);
  Call(sum, CDT_getSectionLength, s, n);
  Call(sum, CDT_getVersionNumber, s, n);
  Call(sum, CDT_getCurrentNextIndicator, s, n);
  Call(sum, CDT_getSectionNumber, s, n);
  Call(sum, CDT_getLastSectionNumber, s, n);
  Call(sum, CDT_checkValidity, s, n);
  Call(sum, CDT_getDownloadDataId, s, n);
  Call(sum, CDT_getOriginalNetworkId, s, n);
  Call(sum, CDT_getDataType, s, n);
  Call(sum, CDT_getDescriptorsLoopLength, s, n);
  // Despite its singular name this reader goes through CallLoop: the area it hands out is treated
  // as a descriptor loop.
  CallLoop(sum, CDT_getDescriptor, s, n);
  Call(sum, CDT_getLogoType, s, n);
  Call(sum, CDT_getLogoId, s, n);
  Call(sum, CDT_getLogoVersion, s, n);
  Call(sum, CDT_getLogoData, s, n);
  Call(sum, CDT_getDataModuleByte, s, n);
  return sum;
}

// Contents form the outer loop and schedules lie inside a content, each with a length field of its
// own. Both lengths come from the data, so start times and durations are tried at indices beyond
// the declared schedules too.
uint64_t ExerciseSdtt(Ptr s, unsigned n) {
  uint64_t sum = 0;
  Call(sum, SDTT_getTableId, s, n);
  Call(sum, SDTT_getSectionSyntaxIndicator, s, n);
  Call(sum, SDTT_getSectionLength, s, n);
  Call(sum, SDTT_getVersionNumber, s, n);
  Call(sum, SDTT_getCurrentNextIndicator, s, n);
  Call(sum, SDTT_getSectionNumber, s, n);
  Call(sum, SDTT_getLastSectionNumber, s, n);
  Call(sum, SDTT_checkValidity, s, n);
  Call(sum, SDTT_getTableIdExt, s, n);
  Call(sum, SDTT_getTransportStreamId, s, n);
  Call(sum, SDTT_getOriginalNetworkId, s, n);
  Call(sum, SDTT_getServiceId, s, n);
  Call(sum, SDTT_getNumberOfContents, s, n);
  Call(sum, SDTT_getGroup, s, n);
  Call(sum, SDTT_getTargetVersion, s, n);
  Call(sum, SDTT_getNewVersion, s, n);
  Call(sum, SDTT_getDownloadLevel, s, n);
  Call(sum, SDTT_getVersionIndicator, s, n);
  Call(sum, SDTT_getContentDescriptionLength, s, n);
  Call(sum, SDTT_getScheduleDescriptionLength, s, n);
  Call(sum, SDTT_getScheduleTimeShiftInformation, s, n);
  Call(sum, SDTT_getNumberOfSchedules, s, n);
  Call(sum, SDTT_getStartTime, s, n);
  Call(sum, SDTT_getDuration, s, n);
  CallLoop(sum, SDTT_getContentsLoopDescriptors, s, n);
  return sum;
}

}  // namespace

// Ignores the table id, so each parser also sees buffers meant for another one. This is the
// broadest entry point and the slowest.
uint64_t ExerciseAllReaders(const uint8_t* s, size_t size) {
  const unsigned n = static_cast<unsigned>(size);
  uint64_t sum = 0;
  // The list works because the twelve functions have the same signature. Its order is part of the
  // checksum, so inserting or moving an entry changes the result for the same buffer.
  for (auto* table :
       {ExercisePrivate, ExercisePat, ExercisePmt, ExerciseNit, ExerciseSdt, ExerciseEit,
        ExerciseTot, ExerciseBit, ExerciseNbit, ExerciseLdt, ExerciseCdt, ExerciseSdtt})
    Mix(sum, table(s, n));
  // As a descriptor loop, a descriptor, BXML bytes and a DSM-CC message (bare or in a section).
  Mix(sum, ExerciseLoop(s, n));
  Mix(sum, ExerciseDescriptor(s, n));
  Mix(sum, ExerciseBxml(s, n));
  Mix(sum, ExerciseDsmcc(s, n));
  // Skips the 8 header bytes of a long-form section to get at the message inside. The test keeps n
  // - 8 from wrapping around to a huge unsigned length and leaves at least one byte.
  if (n > 8) Mix(sum, ExerciseDsmcc(s + 8, n - 8));
  Mix(sum, ExerciseEpg(s, n));
  return sum;
}

// The cheaper entry point: the generic readers always run, then the first byte selects the readers
// of one table. A byte that names none of them sends the buffer on as a descriptor loop and BXML
// information.
uint64_t ExerciseSection(const uint8_t* s, size_t size) {
  const unsigned n = static_cast<unsigned>(size);
  uint64_t sum = ExercisePrivate(s, n);
  // The raw bytes as one descriptor, so that every descriptor tag is read on its own too.
  Mix(sum, ExerciseDescriptor(s, n));
  // An empty or null buffer gets -1, which matches no case and no range, so it ends up in the
  // fallback below and the readers there still see the empty input.
  const int table_id = n > 0 && s ? s[0] : -1;
  switch (table_id) {
    case 0x00:
      return sum * 31 + ExercisePat(s, n);
    case 0x02:
      return sum * 31 + ExercisePmt(s, n);
    case 0x40:
    case 0x41:
      return sum * 31 + ExerciseNit(s, n);
    case 0x42:
    case 0x46:
      return sum * 31 + ExerciseSdt(s, n);
    case 0x70:
    case 0x73:
      return sum * 31 + ExerciseTot(s, n);
    case 0xC3:
      return sum * 31 + ExerciseSdtt(s, n);
    case 0xC4:
      return sum * 31 + ExerciseBit(s, n);
    case 0xC5:
    case 0xC6:
      return sum * 31 + ExerciseNbit(s, n);
    case 0xC7:
      return sum * 31 + ExerciseLdt(s, n);
    case 0xC8:
      return sum * 31 + ExerciseCdt(s, n);
    case 0x3B:
    case 0x3C:
      // With 8 bytes or fewer there is no message and the generic sum is returned. Otherwise a
      // 20-byte section leaves 12 bytes for the message readers, including the CRC when the
      // section has one.
      return n > 8 ? sum * 31 + ExerciseDsmcc(s + 8, n - 8) : sum;
    case 0x11:  // a bare DSM-CC message (its protocol discriminator)
      return sum * 31 + ExerciseDsmcc(s, n);
    default:
      break;
  }
  // The 34 EIT table ids, 0x4E to 0x6F, are tested as a range after the switch instead of being
  // listed as cases.
  if (table_id >= 0x4E && table_id <= 0x6F) {
    Mix(sum, ExerciseEit(s, n));
    // The same section is read a second time as guide records, which takes the descriptors through
    // CEPGEvent and CEPGParser as well as through the plain readers.
    Mix(sum, ExerciseEpg(s, n));
    return sum;
  }
  // No table: a descriptor loop and BXML bytes.
  Mix(sum, ExerciseLoop(s, n));
  Mix(sum, ExerciseBxml(s, n));
  return sum;
}

}  // namespace section_test
