// Descriptor objects over the descriptor readers.
#include "CDescriptor.h"

#include <climits>
#include <cstring>
#include <new>

#include "native/control/tessel/SectionParser/DescriptorParser.h"

namespace {

// The readers take int positions while the public getters take uint32_t. A value above INT_MAX is
// refused here instead of turning negative in the cast: 0x7FFFFFFF passes, 0x80000000 gives false.
// *out is written only on success. Whether an entry exists at that position is left to the reader.
bool index(uint32_t i, int* out) {
  if (i > static_cast<uint32_t>(INT_MAX)) return false;
  *out = static_cast<int>(i);
  return true;
}

// A pointer getter's result: the area, or null with length 0 on failure.
const unsigned char* areaResult(int r, const unsigned char* p, uint8_t n, uint8_t* length) {
  // Pointer and count are dropped together, so a failed read never hands out a null area with a
  // length, or a pointer the reader left half way. The comma puts both assignments under the one
  // condition.
  if (r != 0) p = nullptr, n = 0;
  // The length is optional: the name getters without a parameter pass null. When it is given it is
  // written on both paths, so a caller's variable is set to 0 on failure and does not keep an old
  // value.
  if (length) *length = n;
  // Handed on as the reader gave it. No bytes are copied here and no closing zero is added, so the
  // area must be used together with its length.
  return p;
}

}  // namespace

// Getters that turn a failed read into a fixed value.
#define DESC_NUM(Class, method, Reader, OutT, RetT, fail)                                     \
  RetT Class::method() const {                                                                \
    OutT v{};                                                                                 \
    return Reader(bytes_, length_, &v) == 0 ? static_cast<RetT>(v) : static_cast<RetT>(fail); \
  }
// Form for getters with a position. index() comes first and the || stops there, so a position that
// does not fit never reaches the reader; it ends in the same fail value as a failed read.
// getServiceId(0x80000000) on a service list gives 0xFFFF without any read. Where the fail value
// is 0, a caller cannot tell it from a stored 0 and has to compare i with the matching count
// getter first.
#define DESC_NUM_I(Class, method, Reader, OutT, RetT, fail)                                   \
  RetT Class::method(uint32_t i) const {                                                      \
    OutT v{};                                                                                 \
    int k = 0;                                                                                \
    if (!index(i, &k) || Reader(bytes_, length_, k, &v) != 0) return static_cast<RetT>(fail); \
    return static_cast<RetT>(v);                                                              \
  }
// Form for getters that give an area of bytes. The reader's status goes to areaResult(), which
// alone decides between the area and null with 0. The count is a uint8_t, so an area reported this
// way has at most 255 bytes; a reader with another kind of length needs a getter written by hand.
#define DESC_AREA(Class, method, Reader)                      \
  const unsigned char* Class::method(uint8_t* length) const { \
    const unsigned char* p = nullptr;                         \
    uint8_t n = 0;                                            \
    int r = Reader(bytes_, length_, &p, &n);                  \
    return areaResult(r, p, n, length);                       \
  }
// Area getter with a position. A position that does not fit becomes status -1 without calling the
// reader. areaResult() treats every nonzero status alike, so the caller sees null and 0 whether
// the position was too large or the read failed.
#define DESC_AREA_I(Class, method, Reader)                                \
  const unsigned char* Class::method(uint32_t i, uint8_t* length) const { \
    const unsigned char* p = nullptr;                                     \
    uint8_t n = 0;                                                        \
    int k = 0;                                                            \
    int r = index(i, &k) ? Reader(bytes_, length_, k, &p, &n) : -1;       \
    return areaResult(r, p, n, length);                                   \
  }

// ---- CDescriptor ----

CDescriptor::~CDescriptor() {
  // Only memory that copy() allocated is freed. Bytes lent through bind() stay with the caller,
  // who has to keep them alive for as long as this object may read them. delete[] matches the
  // new[] in copy().
  if (owned_) delete[] bytes_;
  owned_ = false;
}

// Lends the caller's bytes to the object without copying them. Unlike copy(), it may be called on
// an object that already holds something and then replaces it, so pointers handed out earlier from
// a private copy end here.
uint32_t CDescriptor::bind(const unsigned char* bytes, unsigned int length) {
  // Checked before anything is released: a bind() refused for null leaves the former bytes, length
  // and ownership as they were.
  if (!bytes) return zeph::tessel::kErrorDescriptorNull;
  // The old copy has to go before bytes_ is overwritten, because its address is kept nowhere else.
  // The new bytes must therefore not lie inside that copy.
  if (owned_) delete[] bytes_;
  // The new bytes belong to the caller. If the flag stayed up from an earlier copy(), the
  // destructor would delete[] memory this object did not allocate.
  owned_ = false;
  bytes_ = bytes;
  // Taken as given, zero included. The readers receive this length along with the pointer, so it
  // must not exceed the memory really there.
  length_ = length;
  return 0;
}

// Makes a private copy, so the caller may free its own bytes after the call. Every check and the
// allocation come before the first member is written, so each failure leaves the object as it was.
uint32_t CDescriptor::copy(const unsigned char* bytes, unsigned int length) {
  if (!bytes) return zeph::tessel::kErrorDescriptorNull;
  // Works only on an object that holds nothing, whether it came from copy() or bind(); replacing
  // is left to bind(). Testing both members means that bytes bound with length 0 also count as
  // held.
  if (bytes_ || length_) return zeph::tessel::kErrorDescriptorHeld;
  // The nothrow form turns lack of memory into an error code instead of an exception. Length 0
  // asks for one byte, so an empty descriptor has a buffer as well and a second copy() is refused.
  unsigned char* copy = new (std::nothrow) unsigned char[length ? length : 1];
  if (!copy) return zeph::tessel::kErrorNoMemory;
  // With length 0 the spare byte stays unset. length_ is then 0 too, so the tag and length getters
  // below do not read it.
  if (length) std::memcpy(copy, bytes, length);
  bytes_ = copy;
  length_ = length;
  // From here on the destructor or the next bind() frees the buffer. It is set only after bytes_
  // points to the new memory, never on a failing path.
  owned_ = true;
  return 0;
}

// The tag is the first byte. 0 comes back both for a stored 0 and when there is no byte to read.
uint8_t CDescriptor::getDescriptorTag() const { return bytes_ && length_ >= 1 ? bytes_[0] : 0; }

// The length field is the second byte, so at least two must be held. It is the value written in
// the data and is not compared with length_: a buffer of just {0x10, 3} gives 3 although nothing
// follows.
uint8_t CDescriptor::getDescriptorLength() const { return bytes_ && length_ >= 2 ? bytes_[1] : 0; }

// Gives the whole held buffer, tag and length bytes included. The pointer still belongs to this
// object or to whoever bound it; the caller must not free it, and a private copy ends with the
// next bind() or the destructor. Whether anything is held is not checked, so a result of 0 does
// not promise a pointer that can be read.
uint32_t CDescriptor::getPrivateData(const unsigned char** bytes, unsigned int* length) const {
  // Both outputs are required, and if one is missing the other is not written either.
  if (!bytes || !length) return zeph::tessel::kErrorDescriptorNull;
  *bytes = bytes_;
  *length = length_;
  return 0;
}

// ---- service_list ----

DESC_NUM(CServiceListDescriptor, getNumberOfService, ServiceListDescriptor_getNumberOfService,
         unsigned int, uint32_t, 0xFFFFFFFF)
DESC_NUM_I(CServiceListDescriptor, getServiceId, ServiceListDescriptor_getServiceId, unsigned short,
           uint16_t, 0xFFFF)
DESC_NUM_I(CServiceListDescriptor, getServiceType, ServiceListDescriptor_getServiceType, DrU8,
           uint8_t, 255)

// ---- satellite_delivery_system ----

DESC_NUM(CSatelliteDeliverySystemDescriptor, getFrequency,
         SatelliteDeliverySystemDescriptor_getFrequency, unsigned int, uint32_t, 0)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getOrbitalPosition,
         SatelliteDeliverySystemDescriptor_getOrbitalPosition, unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getWestEastFlag,
         SatelliteDeliverySystemDescriptor_getWestEastFlag, DrU8, uint8_t, 255)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getPolarization,
         SatelliteDeliverySystemDescriptor_getPolarization, DrU8, uint8_t, 255)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getModulation,
         SatelliteDeliverySystemDescriptor_getModulation, DrU8, uint8_t, 0)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getSymbolRate,
         SatelliteDeliverySystemDescriptor_getSymbolRate, unsigned int, uint32_t, 0)
DESC_NUM(CSatelliteDeliverySystemDescriptor, getFecInner,
         SatelliteDeliverySystemDescriptor_getFecInner, DrU8, uint8_t, 0)

uint32_t CSatelliteDeliverySystemDescriptor::toDecimal(uint32_t bcd, int digits) {
  // Reads packed decimal, four bits per digit, starting with the lowest. toDecimal(0x1234, 3) adds
  // 4, then 3 x 10, then 2 x 100 and gives 234; the fourth digit is left out because only three
  // were asked for.
  uint32_t value = 0, weight = 1;
  // A 32-bit value holds eight such digits. The cap at 8 also keeps the shift at 28 or less, since
  // shifting by 32 would be undefined. A digit count of zero or below gives 0.
  for (int k = 0; k < digits && k < 8; ++k) {
    // The four bits are used as they come, without a check for 9 or less: 0x1A gives 10 + 1 x 10 =
    // 20. Even eight digits of 15 add up to 166,666,665, so the sum cannot overflow.
    value += ((bcd >> (4 * k)) & 0xF) * weight;
    weight *= 10;
  }
  return value;
}

uint32_t CSatelliteDeliverySystemDescriptor::toFrequency(uint32_t bcd, int steps) {
  // f x 10,000 - 10,678,000,000, both taken modulo 2^32.
  uint32_t hz = toDecimal(bcd, 8) * 10000u - static_cast<uint32_t>(10678000000ull);
  // Each step divides by 1000 and drops the rest. For bcd 0x01172748 the product is 11,727,480,000
  // and the difference 1,049,480,000: both operands exceed 32 bits, but the wraps cancel out
  // because the true difference fits. One step then gives 1,049,480 and two give 1,049. A decimal
  // value below 1,067,800 would make the difference negative and wrap to a large number.
  for (int k = 0; k < steps; ++k) hz /= 1000;
  // With steps at 0 or below this is the undivided difference. From four steps on it is 0 for
  // every input, as a 32-bit value is smaller than 1000 to the fourth power.
  return hz;
}

// ---- service ----

DESC_NUM(CServiceDescriptor, getServiceType, ServiceDescriptor_getServiceType, DrU8, uint8_t, 0)
DESC_AREA(CServiceDescriptor, getServiceProviderName, ServiceDescriptor_getServiceProviderName)
DESC_AREA(CServiceDescriptor, getServiceName, ServiceDescriptor_getServiceName)

const unsigned char* CServiceDescriptor::getServiceProviderName() const {
  // The argument selects the overload made by DESC_AREA, which accepts null for the length.
  // Without an argument the call would pick this same method again and never end.
  return getServiceProviderName(nullptr);
}
// Null on failure, like the provider name. The name's extent has to come from
// getServiceNameLength() or from the overload with a parameter, which gives both in one read.
const unsigned char* CServiceDescriptor::getServiceName() const { return getServiceName(nullptr); }
uint8_t CServiceDescriptor::getServiceProviderNameLength() const {
  // Runs the full read again just for its count. areaResult() writes n on both paths, so a failed
  // read gives 0 and looks the same as an empty name.
  uint8_t n = 0;
  getServiceProviderName(&n);
  return n;
}
uint8_t CServiceDescriptor::getServiceNameLength() const {
  // Fits the pointer from getServiceName() as long as the bytes stay the same, since both go
  // through one reader. After another bind() the two must be fetched again.
  uint8_t n = 0;
  getServiceName(&n);
  return n;
}

// ---- linkage ----

DESC_NUM(CLinkageDescriptor, getTransportStreamId, LinkageDescriptor_getTransportStreamId,
         unsigned short, uint16_t, 0)
DESC_NUM(CLinkageDescriptor, getOriginalNetworkId, LinkageDescriptor_getOriginalNetworkId,
         unsigned short, uint16_t, 0)
DESC_NUM(CLinkageDescriptor, getServiceId, LinkageDescriptor_getServiceId, unsigned short, uint16_t,
         0)
DESC_NUM(CLinkageDescriptor, getLinkageType, LinkageDescriptor_getLinkageType, DrU8, uint8_t, 255)
DESC_AREA(CLinkageDescriptor, getPrivateDataByte, LinkageDescriptor_getPrivateDataByte)

// ---- short_event ----

DESC_NUM(CShortEventDescriptor, getISO639LanguageCode, ShortEventDescriptor_getISO639LanguageCode,
         unsigned int, uint32_t, 0)
DESC_AREA(CShortEventDescriptor, getEventName, ShortEventDescriptor_getEventName)
DESC_AREA(CShortEventDescriptor, getText, ShortEventDescriptor_getText)

// ---- extended_event ----

DESC_NUM(CExtendedEventDescriptor, getLengthOfItems, ExtendedEventDescriptor_getLengthOfItems, DrU8,
         uint8_t, 0)
DESC_NUM(CExtendedEventDescriptor, getLoopCount, ExtendedEventDescriptor_getLoopCount, DrU8,
         uint8_t, 0)
DESC_AREA_I(CExtendedEventDescriptor, getItemDescriptionChar,
            ExtendedEventDescriptor_getItemDescriptionChar)
DESC_AREA_I(CExtendedEventDescriptor, getItemChar, ExtendedEventDescriptor_getItemChar)

// ---- component ----

DESC_NUM(CComponentDescriptor, getStreamContent, ComponentDescriptor_getStreamContent, DrU8,
         uint8_t, 0)
DESC_NUM(CComponentDescriptor, getComponentType, ComponentDescriptor_getComponentType, DrU8,
         uint8_t, 0)
DESC_NUM(CComponentDescriptor, getComponentTag, ComponentDescriptor_getComponentTag, DrU8, uint8_t,
         0)
DESC_NUM(CComponentDescriptor, getISO639LanguageCode, ComponentDescriptor_getISO639LanguageCode,
         unsigned int, uint32_t, 0)
DESC_AREA(CComponentDescriptor, getText, ComponentDescriptor_getTextCharacter)

// ---- content ----

DESC_NUM(CContentDescriptor, getLoopCount, ContentDescriptor_getLoopCount, DrU8, uint8_t, 0)
DESC_NUM_I(CContentDescriptor, getNibble, ContentDescriptor_getNibble, DrU8, uint8_t, 0)
DESC_NUM_I(CContentDescriptor, getNibbleLevel1, ContentDescriptor_getNibbleLevel1, DrU8, uint8_t, 0)
DESC_NUM_I(CContentDescriptor, getNibbleLevel2, ContentDescriptor_getNibbleLevel2, DrU8, uint8_t, 0)
DESC_NUM_I(CContentDescriptor, getUserNibble, ContentDescriptor_getUserNibble, DrU8, uint8_t, 0)

// ---- parental_rating ----

DESC_NUM(CParentalRateDescriptor, getLoopCount, ParentalRateDescriptor_getLoopCount, DrU8, uint8_t,
         0)
DESC_NUM_I(CParentalRateDescriptor, getCountryCode, ParentalRateDescriptor_getCountryCode,
           unsigned int, uint32_t, 0)
DESC_NUM_I(CParentalRateDescriptor, getRating, ParentalRateDescriptor_getRating, DrU8, uint8_t, 0)

// ---- hierarchical_transmission ----

DESC_NUM(CHierarchicalTransmissionDescriptor, getQualityLevel,
         HierarchicalTransmissionDescriptor_getQualityLevel, DrU8, uint8_t, 0)
DESC_NUM(CHierarchicalTransmissionDescriptor, getReferencePID,
         HierarchicalTransmissionDescriptor_getReferencePID, unsigned short, uint16_t, 0)

// ---- audio_component ----

DESC_NUM(CAudioComponentDescriptor, getStreamContent, AudioComponentDescriptor_getStreamContent,
         DrU8, uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getComponentType, AudioComponentDescriptor_getComponentType,
         DrU8, uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getComponentTag, AudioComponentDescriptor_getComponentTag, DrU8,
         uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getStreamType, AudioComponentDescriptor_getStreamType, DrU8,
         uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getSimulcastGroupTag,
         AudioComponentDescriptor_getSimulcastGroupTag, DrU8, uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getQualityIndicator,
         AudioComponentDescriptor_getQualityIndicator, DrU8, uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getSamplingERate, AudioComponentDescriptor_getSamplingRate,
         DrU8, uint8_t, 0)
DESC_NUM(CAudioComponentDescriptor, getISO639LanguageCode,
         AudioComponentDescriptor_getISO639LanguageCode, unsigned int, uint32_t, 0)
DESC_NUM(CAudioComponentDescriptor, getISO639LanguageCode2,
         AudioComponentDescriptor_getISO639LanguageCode2, unsigned int, uint32_t, 0)
DESC_NUM(CAudioComponentDescriptor, getEsMultiLingualFlag,
         AudioComponentDescriptor_getEsMultiLingualFlag, DrU8, bool, false)
DESC_NUM(CAudioComponentDescriptor, getMainComponentFlag,
         AudioComponentDescriptor_getMainComponentFlag, DrU8, bool, false)
DESC_AREA(CAudioComponentDescriptor, getText, AudioComponentDescriptor_getTextCharacter)

// ---- target_region ----

DESC_NUM(CTargetRegionDescriptor, getRegionSpecType, TargetRegionDescriptor_getSpecType, DrU8,
         uint8_t, 0)

const unsigned char* CTargetRegionDescriptor::getBsPrefectureSpec(uint8_t* length) const {
  // Written by hand because this reader reports a pointer but no count, so DESC_AREA does not fit.
  const unsigned char* p = nullptr;
  int r = TargetRegionDescriptor_getBsPrefectureSpec(bytes_, length_, &p);
  // The area has a fixed size of 7 bytes. Passing 7 regardless of r is fine because areaResult()
  // turns it into 0 when the read failed.
  return areaResult(r, p, 7, length);
}

// ---- data_content ----

DESC_NUM(CDataContentDescriptor, getDataComponentID, DataContentDescriptor_getDataComponentID,
         unsigned short, uint16_t, 0)
DESC_NUM(CDataContentDescriptor, getEntryComponent, DataContentDescriptor_getEntryComponent, DrU8,
         uint8_t, 0)
DESC_NUM(CDataContentDescriptor, getSelectorLength, DataContentDescriptor_getSelectorLength, DrU8,
         uint8_t, 0)
DESC_NUM(CDataContentDescriptor, getNumOfComponentRef, DataContentDescriptor_getNumOfComponentRef,
         DrU8, uint8_t, 0)
DESC_NUM(CDataContentDescriptor, getISO639LanguageCode, DataContentDescriptor_getISO639LanguageCode,
         unsigned int, uint32_t, 0)
DESC_AREA(CDataContentDescriptor, getSelectorByte, DataContentDescriptor_getSelectorByte)
DESC_AREA(CDataContentDescriptor, getComponentRef, DataContentDescriptor_getComponentRef)
DESC_AREA(CDataContentDescriptor, getText, DataContentDescriptor_getTextCharacter)

// Selector getters: the selector area first, then the selector reader.
#define DESC_SELECTOR(method, Reader, OutT, RetT)                                \
  RetT CDataContentDescriptor::method() const {                                  \
    const unsigned char* sel = nullptr;                                          \
    uint8_t n = 0;                                                               \
    OutT v{};                                                                    \
    if (DataContentDescriptor_getSelectorByte(bytes_, length_, &sel, &n) != 0 || \
        Reader(sel, n, &v) != 0)                                                 \
      return 0;                                                                  \
    return static_cast<RetT>(v);                                                 \
  }
#define DESC_SELECTOR_I(method, Reader, OutT, RetT)                                               \
  RetT CDataContentDescriptor::method(uint32_t i) const {                                         \
    const unsigned char* sel = nullptr;                                                           \
    uint8_t n = 0;                                                                                \
    OutT v{};                                                                                     \
    int k = 0;                                                                                    \
    if (!index(i, &k) || DataContentDescriptor_getSelectorByte(bytes_, length_, &sel, &n) != 0 || \
        Reader(sel, n, k, &v) != 0)                                                               \
      return 0;                                                                                   \
    return static_cast<RetT>(v);                                                                  \
  }
DESC_SELECTOR(getDocumentResolution, DataContentDescriptor_getDocumentResolution, DrU8, uint8_t)
DESC_SELECTOR(getContentIdFlag, DataContentDescriptor_getContentIdFlag, DrU8, uint8_t)
DESC_SELECTOR(getAssociatedContentsFlag, DataContentDescriptor_getAssociatedContentsFlag, DrU8,
              uint8_t)
DESC_SELECTOR(getContentId, DataContentDescriptor_getContentId, unsigned int, uint32_t)
DESC_SELECTOR(getContentVersion, DataContentDescriptor_getContentVersion, unsigned short, uint16_t)
DESC_SELECTOR(getNumOfLanguages, DataContentDescriptor_getNumOfLanguages, DrU8, uint8_t)
DESC_SELECTOR_I(getLanguageTag, DataContentDescriptor_getLanguageTag, DrU8, uint8_t)
DESC_SELECTOR_I(getISO639LanguageCodeOfCaption,
                DataContentDescriptor_getISO639LanguageCodeOfCaption, unsigned int, uint32_t)

// ---- download_content ----

DESC_NUM(CDownloadContentDescriptor, getReboot, DownloadContentDescriptor_getReboot, DrU8, uint8_t,
         0)
DESC_NUM(CDownloadContentDescriptor, getAddOn, DownloadContentDescriptor_getAddOn, DrU8, uint8_t, 0)
DESC_NUM(CDownloadContentDescriptor, getCompatibilityFlag,
         DownloadContentDescriptor_getCompatibilityFlag, DrU8, uint8_t, 0)
DESC_NUM(CDownloadContentDescriptor, getModuleInfoFlag, DownloadContentDescriptor_getModuleInfoFlag,
         DrU8, uint8_t, 0)
DESC_NUM(CDownloadContentDescriptor, getTextInfoFlag, DownloadContentDescriptor_getTextInfoFlag,
         DrU8, uint8_t, 0)
DESC_NUM(CDownloadContentDescriptor, getComponentSize, DownloadContentDescriptor_getComponentSize,
         unsigned int, uint32_t, 0)
DESC_NUM(CDownloadContentDescriptor, getDownloadId, DownloadContentDescriptor_getDownloadId,
         unsigned int, uint32_t, 0)
DESC_NUM(CDownloadContentDescriptor, getTimeOutValueDii,
         DownloadContentDescriptor_getTimeOutValueDii, unsigned int, uint32_t, 0)
DESC_NUM(CDownloadContentDescriptor, getLeakRate, DownloadContentDescriptor_getLeakRate,
         unsigned int, uint32_t, 0)
DESC_NUM(CDownloadContentDescriptor, getComponentTag, DownloadContentDescriptor_getComponentTag,
         DrU8, uint8_t, 0)
DESC_NUM(CDownloadContentDescriptor, getNumOfModules, DownloadContentDescriptor_getNumOfModules,
         unsigned short, uint16_t, 0)
DESC_NUM_I(CDownloadContentDescriptor, getModuleId, DownloadContentDescriptor_getModuleId,
           unsigned short, uint16_t, 0)
DESC_NUM_I(CDownloadContentDescriptor, getModuleSize, DownloadContentDescriptor_getModuleSize,
           unsigned int, uint32_t, 0)
DESC_NUM(CDownloadContentDescriptor, getISO639LanguageCode,
         DownloadContentDescriptor_getISO639LanguageCode, unsigned int, uint32_t, 0)
DESC_AREA_I(CDownloadContentDescriptor, getModuleInfo, DownloadContentDescriptor_getModuleInfo)
DESC_AREA(CDownloadContentDescriptor, getPrivateData, DownloadContentDescriptor_getPrivateData)
DESC_AREA(CDownloadContentDescriptor, getTextInfo, DownloadContentDescriptor_getTextInfo)

const unsigned char* CDownloadContentDescriptor::getCompatibilityDescriptor() const {
  // The reader's count is an unsigned short, which the uint8_t of DESC_AREA could not hold, hence
  // a getter of its own. The count is dropped, so the caller learns only where the area starts and
  // must find its extent in another way.
  const unsigned char* p = nullptr;
  unsigned short n = 0;
  // The status decides, not the pointer: whatever a failing reader left in p, the caller gets
  // null.
  return DownloadContentDescriptor_getCompatibilityDescriptor(bytes_, length_, &p, &n) == 0
             ? p
             : nullptr;
}

// ---- TS_information ----

DESC_NUM(CTsInformationDescriptor, getRemoteControlKeyId,
         TsInformationDescriptor_getRemoteControlKeyId, DrU8, uint8_t, 255)
DESC_NUM(CTsInformationDescriptor, getTransmissionTypeCount,
         TsInformationDescriptor_getTransmissionTypeCount, DrU8, uint8_t, 255)
DESC_NUM_I(CTsInformationDescriptor, getTransmissionTypeInfo,
           TsInformationDescriptor_getTransmissionTypeInfo, DrU8, uint8_t, 255)
DESC_NUM_I(CTsInformationDescriptor, getNumOfService, TsInformationDescriptor_getNumOfService, DrU8,
           uint8_t, 255)
DESC_AREA(CTsInformationDescriptor, getTsName, TsInformationDescriptor_getTsName)

uint16_t CTsInformationDescriptor::getServiceId(uint32_t i, uint32_t j) const {
  // Needs two positions, which DESC_NUM_I cannot pass on. Each goes through index() by itself, and
  // i stays the first and j the second argument of the reader.
  int a = 0, b = 0;
  unsigned short v = 0;
  // The conditions run from left to right, so the reader is called only when both positions fit an
  // int. A position that is too large and a failed read both end in 0xFFFF.
  if (!index(i, &a) || !index(j, &b) ||
      TsInformationDescriptor_getServiceId(bytes_, length_, a, b, &v) != 0)
    return 0xFFFF;
  return v;
}

// ---- extended_broadcaster ----

DESC_NUM(CExtendedBroadcasterDescriptor, getBroadcasterType,
         ExtendedBroadcasterDescriptor_getBroadcasterType, DrU8, uint8_t, 0)
DESC_NUM(CExtendedBroadcasterDescriptor, getTerrestrialBroadcasterId,
         ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId, unsigned short, uint16_t, 0)
DESC_NUM(CExtendedBroadcasterDescriptor, getNumberOfAffiliationIdLoop,
         ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop, DrU8, uint8_t, 0)
DESC_NUM_I(CExtendedBroadcasterDescriptor, getAffiliationId,
           ExtendedBroadcasterDescriptor_getAffiliationId, DrU8, uint8_t, 255)

// ---- logo_transmission ----

DESC_NUM(CLogoTransmissionDescriptor, getLogoTransmissionType,
         LogoTransmissionDescriptor_getLogoTransmissionType, DrU8, uint8_t, 255)
DESC_NUM(CLogoTransmissionDescriptor, getLogoId, LogoTransmissionDescriptor_getLogoId,
         unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CLogoTransmissionDescriptor, getLogoVersion, LogoTransmissionDescriptor_getLogoVersion,
         unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CLogoTransmissionDescriptor, getDownloadDataId,
         LogoTransmissionDescriptor_getDownloadDataId, unsigned short, uint16_t, 0xFFFF)
DESC_AREA(CLogoTransmissionDescriptor, getLogoChar, LogoTransmissionDescriptor_getLogoChar)

// ---- event_group ----

DESC_NUM(CEventGroupDescriptor, getGroupType, EventGroupDescriptor_getGroupType, DrU8, uint8_t, 0)
DESC_NUM(CEventGroupDescriptor, getEventCount, EventGroupDescriptor_getEventCount, DrU8, uint8_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getServiceId, EventGroupDescriptor_getServiceId, unsigned short,
           uint16_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getEventId, EventGroupDescriptor_getEventId, unsigned short,
           uint16_t, 0)
DESC_NUM(CEventGroupDescriptor, getOtherNetworkEventCount,
         EventGroupDescriptor_getOtherNetworkEventCount, unsigned int, uint32_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getOtherNetworkEvent_OriginalNetworkId,
           EventGroupDescriptor_getOtherNetworkEvent_OriginalNetworkId, unsigned short, uint16_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getOtherNetworkEvent_TransportStreamId,
           EventGroupDescriptor_getOtherNetworkEvent_TransportStreamId, unsigned short, uint16_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getOtherNetworkEvent_ServiceId,
           EventGroupDescriptor_getOtherNetworkEvent_ServiceId, unsigned short, uint16_t, 0)
DESC_NUM_I(CEventGroupDescriptor, getOtherNetworkEvent_EventId,
           EventGroupDescriptor_getOtherNetworkEvent_EventId, unsigned short, uint16_t, 0)

// ---- SI_parameter ----

bool CSiParameterDescriptor::getLoopDescription(uint8_t tableId, const unsigned char** description,
                                                uint8_t* length) const {
  // Goes through the loops in order and gives the description of the first one whose id equals
  // tableId; a later loop with the same id is not looked at. The outputs are written only just
  // before true is returned, so after false they still hold what the caller put in.
  unsigned count = 0;
  // The null checks come first because a match writes through both pointers. A failed count read
  // and a count of zero both mean that there is nothing to search.
  if (!description || !length ||
      SIParameterDescriptor_getNumberOfTableIdLoops(bytes_, length_, &count) != 0 || count == 0)
    return false;
  for (unsigned i = 0; i < count; ++i) {
    DrU8 id = 0;
    // An id that cannot be read ends the whole search with false; the loop is not skipped in
    // favour of later ones.
    if (SIParameterDescriptor_getTableId(bytes_, length_, static_cast<int>(i), &id) != 0)
      return false;
    if (id != tableId) continue;
    // The description is read into locals first. If that read fails, the caller's pointer and
    // length are not left half changed.
    const unsigned char* p = nullptr;
    DrU8 n = 0;
    if (SIParameterDescriptor_getTableDescription(bytes_, length_, static_cast<int>(i), &p, &n) !=
        0)
      return false;
    *description = p;
    *length = n;
    return true;
  }
  // The loops were all readable but none has this id. Callers get the same false as for a failed
  // read and cannot tell the two apart.
  return false;
}

// Looks for the range in the descriptor's loop for table id 0x50 and falls back on a fixed value
// per media type. Type 1 gives 8 when the loop is missing, but a loop that states 5 for type 1
// gives 5.
uint8_t CSiParameterDescriptor::get_EIT_ScheduleBasicRange(uint8_t mediaType) const {
  const unsigned char* d = nullptr;
  uint8_t n = 0;
  DrU8 days = 0;
  // The && keeps the range reader away from d and n unless a loop was found. A range that was read
  // is returned as it is, even 0; the fallback serves only for a failed step.
  if (getLoopDescription(0x50, &d, &n) &&
      SIParameterDescriptor_EIT_getEitScheduleRange(d, n, mediaType, &days) == 0)
    return days;
  // Reached when there is no loop for 0x50, when it cannot be read, or when the range reader
  // refuses this media type.
  switch (mediaType) {
    case 1:
      return 8;
    case 2:
      return 3;
    case 3:
      return 2;
    // A media type without a fixed value gives 0, the same result as a stated range of 0.
    default:
      return 0;
  }
}

// Same search as for the basic range, but with table id 0x58 and no fixed values behind it. On a
// descriptor with neither loop, media type 1 gives 8 from the basic getter and 0 here.
uint8_t CSiParameterDescriptor::get_EIT_ScheduleExtensionRange(uint8_t mediaType) const {
  const unsigned char* d = nullptr;
  uint8_t n = 0;
  DrU8 days = 0;
  if (getLoopDescription(0x58, &d, &n) &&
      SIParameterDescriptor_EIT_getEitScheduleRange(d, n, mediaType, &days) == 0)
    return days;
  // Stands for a missing loop, a failed read and a refused media type alike, and equals a stated
  // range of 0.
  return 0;
}

// ---- SI_prime_TS ----

DESC_NUM(CSiPrimeTsDescriptor, getNetworkID, SIPrimeDescriptor_getNetworkID, unsigned short,
         uint16_t, 0)
DESC_NUM(CSiPrimeTsDescriptor, getTSID, SIPrimeDescriptor_getTSID, unsigned short, uint16_t, 0)

// ---- board_information ----

DESC_AREA(CBoardInformationDescriptor, getTitle, BoardInformationDescriptor_getTitleInfo)
DESC_AREA(CBoardInformationDescriptor, getText, BoardInformationDescriptor_getTextInfo)

// ---- LDT_linkage ----

DESC_NUM(CLdtLinkageDescriptor, getOriginalServiceId, LDTLinkageDescriptor_getOriginalServiceId,
         unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CLdtLinkageDescriptor, getTransportStreamId, LDTLinkageDescriptor_getTransportStreamId,
         unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CLdtLinkageDescriptor, getOriginalNetworkId, LDTLinkageDescriptor_getOriginalNetworkId,
         unsigned short, uint16_t, 0xFFFF)
DESC_NUM_I(CLdtLinkageDescriptor, getDescriptionId, LDTLinkageDescriptor_getDescriptionId,
           unsigned short, uint16_t, 0xFFFF)
DESC_NUM_I(CLdtLinkageDescriptor, getDescriptionType, LDTLinkageDescriptor_getDescriptionType, DrU8,
           uint8_t, 255)
DESC_NUM(CLdtLinkageDescriptor, getLengthOfDescriptionIdLoop,
         LDTLinkageDescriptor_getNumberOfDescriptionIdLoop, unsigned int, uint32_t, 0)

// ---- terrestrial_delivery_system ----

DESC_NUM(CTerrestrialDeliverySystemDescriptor, getAreaCode,
         TerrestrialDeliverySystemDescriptor_getAreaCode, unsigned short, uint16_t, 0xFFFF)
DESC_NUM(CTerrestrialDeliverySystemDescriptor, getGuardInterval,
         TerrestrialDeliverySystemDescriptor_getGuardInterval, DrU8, uint8_t, 255)
DESC_NUM(CTerrestrialDeliverySystemDescriptor, getTransmissionMode,
         TerrestrialDeliverySystemDescriptor_getTransmissionMode, DrU8, uint8_t, 255)
DESC_NUM_I(CTerrestrialDeliverySystemDescriptor, getFrequency,
           TerrestrialDeliverySystemDescriptor_getFrequency, unsigned short, uint16_t, 0)
DESC_NUM(CTerrestrialDeliverySystemDescriptor, getNumberOfFrequencies,
         TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies, unsigned int, uint32_t, 0)

// ---- data_component ----

DESC_NUM(CDataComponentDescriptor, getDataComponentID, DataComponentDescriptor_getDataComponentId,
         unsigned short, uint16_t, 0)
DESC_AREA(CDataComponentDescriptor, getAdditionalDataComponentInfo,
          DataComponentDescriptor_getAdditionalDataComponentInfo)

uint8_t CDataComponentDescriptor::getAdditionalDataComponentInfoLength() const {
  // The count has to start at 0 and go through the area getter, which sets it back to 0 when the
  // read fails. A result of 0 therefore covers both an empty area and a failed read, and the
  // pointer getter's null tells the failure.
  uint8_t n = 0;
  getAdditionalDataComponentInfo(&n);
  return n;
}

// ---- system_management ----

DESC_NUM(CSystemManagementDescriptor, getBroadcastingFlag,
         SystemManagementDescriptor_getBroadcastingFlag, DrU8, uint8_t, 255)
DESC_NUM(CSystemManagementDescriptor, getBroadcastingIdentifier,
         SystemManagementDescriptor_getBroadcastingIdentifier, DrU8, uint8_t, 255)
DESC_NUM(CSystemManagementDescriptor, getAdditionalBroadcastingIdentification,
         SystemManagementDescriptor_getAdditionalBroadcastingIdentification, DrU8, uint8_t, 255)
DESC_AREA(CSystemManagementDescriptor, getAdditionalIdentificationInfo,
          SystemManagementDescriptor_getAdditionalIdentificationInfo)
