// Readers of MPEG-2, ARIB SI, data-content and download descriptors.
//
// Each reader takes a pointer to the descriptor_tag and the number of bytes it may read
// (normally descriptor_length + 2), then indices, then out-parameters. It returns 0 on
// success and -1 on failure and writes nothing on failure. Language and country codes
// come out as the three characters big-endian in the low 24 bits. Text comes out raw.
#pragma once

#include <cstdint>

// Picks single fields out of broadcast descriptors that a caller already holds in memory. The
// usual path starts with a descriptor loop: getDescriptorFromDescriptors finds one descriptor by
// tag, and the pointer and length it gives are then passed to the readers for that tag. Two groups
// go one level deeper, taking a selector area or a table description that another reader has
// returned. No handle or context passes between calls, so a field that depends on a flag, type or
// count needs that value read first by its own call.
typedef unsigned char DrU8;
// The bytes are unsigned, so a tag such as 0xC9 widens to 201 and not to a negative number. A
// DrPtr* out-parameter lets a reader set the caller's pointer, while the bytes behind it stay
// read-only. No release call is declared for these pointers, so don't free them, and keep the
// input buffer alive while using them.
typedef const unsigned char* DrPtr;

// Generic.
int Descriptor_checkValidity(DrPtr d, unsigned int length, int* result);
// The result is a byte, but getDescriptorFromDescriptors takes its tag as an int, so that -1 for
// any tag stays distinct from the tag value 0xFF.
int Descriptor_getDescriptorTag(DrPtr d, unsigned int length, DrU8* out);
// The value leaves out the two header bytes. A value of 5 means a descriptor of 7 bytes, and 7 is
// what the readers expect as length. The largest descriptor is 255 + 2 = 257 bytes, which no
// longer fits a DrU8; hence the unsigned int length parameters.
int Descriptor_getDescriptorLength(DrPtr d, unsigned int length, DrU8* out);
int Descriptor_getPrivateData(DrPtr d, unsigned int length, DrPtr* data, DrU8* dataLength);
// n-th descriptor (0-based) whose tag equals tag, or of any tag when tag is -1.
int getDescriptorFromDescriptors(DrPtr loop, unsigned int loopLength, int tag, int n, DrPtr* desc,
                                 unsigned int* descLength);

// CA (0x09).
int CaDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data, DrU8* dataLength);

// service_list (0x41).
int ServiceListDescriptor_getNumberOfService(DrPtr d, unsigned int length, unsigned int* out);
// A service entry is three bytes, a 16-bit id and an 8-bit type, with no count stored in front. A
// descriptor_length of 6 therefore holds two services. Use the same i here and in
// ServiceListDescriptor_getServiceType to pair an id with its type.
int ServiceListDescriptor_getServiceId(DrPtr d, unsigned int length, int i, unsigned short* out);
int ServiceListDescriptor_getServiceType(DrPtr d, unsigned int length, int i, DrU8* out);

// satellite_delivery_system (0x43); BCD fields raw.
int SatelliteDeliverySystemDescriptor_getFrequency(DrPtr d, unsigned int length, unsigned int* out);
// Raw BCD keeps one decimal digit in four bits: 110.0 degrees is 0x1100. Printed in hex the digits
// read correctly, but used as a plain number it would be 4352, so convert before doing arithmetic.
int SatelliteDeliverySystemDescriptor_getOrbitalPosition(DrPtr d, unsigned int length,
                                                         unsigned short* out);
// The orbital position carries no sign, so it is ambiguous without this flag: 0 is west and 1 is
// east.
int SatelliteDeliverySystemDescriptor_getWestEastFlag(DrPtr d, unsigned int length, DrU8* out);
int SatelliteDeliverySystemDescriptor_getPolarization(DrPtr d, unsigned int length, DrU8* out);
int SatelliteDeliverySystemDescriptor_getModulation(DrPtr d, unsigned int length, DrU8* out);
// Seven BCD digits take 28 bits, hence the unsigned int. The remaining four bits of the same
// 32-bit word are the inner FEC field.
int SatelliteDeliverySystemDescriptor_getSymbolRate(DrPtr d, unsigned int length,
                                                    unsigned int* out);
int SatelliteDeliverySystemDescriptor_getFecInner(DrPtr d, unsigned int length, DrU8* out);

// service (0x48).
int ServiceDescriptor_getServiceType(DrPtr d, unsigned int length, DrU8* out);
int ServiceDescriptor_getServiceProviderName(DrPtr d, unsigned int length, DrPtr* text,
                                             DrU8* textLength);
// The service name has no fixed offset, since the provider name before it varies. With a 4-byte
// provider name at bytes 4 to 7, the name's length byte is byte 8 and the name starts at byte 9.
// An empty provider name moves that length byte to 4.
int ServiceDescriptor_getServiceName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength);

// linkage (0x4A).
int LinkageDescriptor_getTransportStreamId(DrPtr d, unsigned int length, unsigned short* out);
int LinkageDescriptor_getOriginalNetworkId(DrPtr d, unsigned int length, unsigned short* out);
int LinkageDescriptor_getServiceId(DrPtr d, unsigned int length, unsigned short* out);
int LinkageDescriptor_getLinkageType(DrPtr d, unsigned int length, DrU8* out);
// The private bytes have no length field of their own; they are what remains after the seven bytes
// of ids and linkage type. A descriptor_length of 9 leaves 2. Their meaning depends on the linkage
// type, so read that first.
int LinkageDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data,
                                         DrU8* dataLength);

// short_event (0x4D).
int ShortEventDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length, unsigned int* out);
// The language code before the name is packed into one integer: "jpn" is 0x6A706E. Compare it as a
// number, not as a C string.
int ShortEventDescriptor_getEventName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength);
// The text follows the event name, so its place depends on the name's length. The name's length
// byte is byte 5; if it holds 10, the name fills bytes 6 to 15, byte 16 is the text length and the
// text starts at byte 17.
int ShortEventDescriptor_getText(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength);

// extended_event (0x4E).
int ExtendedEventDescriptor_getLengthOfItems(DrPtr d, unsigned int length, DrU8* out);
// The format stores the byte size of the item area but no item count, so the count follows from
// stepping through the items. One item with a 4-byte description and 6 bytes of text takes 1 + 4 +
// 1 + 6 = 12 bytes, so an item area of 12 holds just that one.
int ExtendedEventDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out);
int ExtendedEventDescriptor_getItemDescriptionLengthPos(DrPtr d, unsigned int length, int i,
                                                        unsigned int* pos);
// An item's second length byte lies directly behind its description. If the description length
// byte is at position 7 and holds 4, this one is at 7 + 1 + 4 = 12. Item sizes vary, so the place
// of item i depends on the items before it.
int ExtendedEventDescriptor_getItemLengthPos(DrPtr d, unsigned int length, int i,
                                             unsigned int* pos);
int ExtendedEventDescriptor_getItemDescriptionLength(DrPtr d, unsigned int length, int i,
                                                     DrU8* out);
int ExtendedEventDescriptor_getItemDescriptionChar(DrPtr d, unsigned int length, int i, DrPtr* text,
                                                   DrU8* textLength);
int ExtendedEventDescriptor_getItemLength(DrPtr d, unsigned int length, int i, DrU8* out);
// A long item may be continued in the next extended_event descriptor under an empty description.
// Join the raw bytes before decoding them, because a multi-byte character can be split between two
// descriptors.
int ExtendedEventDescriptor_getItemChar(DrPtr d, unsigned int length, int i, DrPtr* text,
                                        DrU8* textLength);

// component (0x50).
int ComponentDescriptor_getStreamContent(DrPtr d, unsigned int length, DrU8* out);
// The meaning of this byte depends on the stream content, so the two values have to be interpreted
// together.
int ComponentDescriptor_getComponentType(DrPtr d, unsigned int length, DrU8* out);
// This is the value that ties the description to an elementary stream, whose stream_identifier
// descriptor carries the same tag.
int ComponentDescriptor_getComponentTag(DrPtr d, unsigned int length, DrU8* out);
int ComponentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length, unsigned int* out);
// No length byte precedes this text; it runs to the end of the descriptor. Six bytes come before
// it, so a descriptor_length of 16 leaves 10 bytes of text.
int ComponentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                         DrU8* textLength);

// stream_identifier (0x52).
int StreamIdentifierDescriptor_getComponentTag(DrPtr d, unsigned int length, DrU8* out);

// content (0x54).
int ContentDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out);
int ContentDescriptor_getNibble(DrPtr d, unsigned int length, int i, DrU8* out);
// Both levels share one byte: in 0x71 level 1 is 7 and level 2 is 1. The user nibbles are in the
// second byte of the two-byte entry, so a descriptor_length of 4 means two entries.
int ContentDescriptor_getNibbleLevel1(DrPtr d, unsigned int length, int i, DrU8* out);
int ContentDescriptor_getNibbleLevel2(DrPtr d, unsigned int length, int i, DrU8* out);
int ContentDescriptor_getUserNibble(DrPtr d, unsigned int length, int i, DrU8* out);

// parental_rating (0x55).
int ParentalRateDescriptor_getLoopCount(DrPtr d, unsigned int length, DrU8* out);
// Entries are four bytes, three for the country and one for the rating. "JPN" comes out as
// 0x4A504E; upper-case letters give a different number from the lower-case "jpn" of a language
// code.
int ParentalRateDescriptor_getCountryCode(DrPtr d, unsigned int length, int i, unsigned int* out);
int ParentalRateDescriptor_getRating(DrPtr d, unsigned int length, int i, DrU8* out);

// hierarchical_transmission (0xC0).
int HierarchicalTransmissionDescriptor_getQualityLevel(DrPtr d, unsigned int length, DrU8* out);
// A PID has 13 bits, so a valid value is at most 0x1FFF; the upper three bits of the 16-bit field
// are not part of it.
int HierarchicalTransmissionDescriptor_getReferencePID(DrPtr d, unsigned int length,
                                                       unsigned short* out);

// audio_component (0xC4).
int AudioComponentDescriptor_getStreamContent(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getComponentType(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getComponentTag(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getStreamType(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getSimulcastGroupTag(DrPtr d, unsigned int length, DrU8* out);
// This flag decides whether a second language code is present, and so also where the text begins.
int AudioComponentDescriptor_getEsMultiLingualFlag(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getMainComponentFlag(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getQualityIndicator(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getSamplingRate(DrPtr d, unsigned int length, DrU8* out);
int AudioComponentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length, unsigned int* out);
// Read the multilingual flag first. When it is clear there is no second code, and the bytes in
// that place are already the start of the text.
int AudioComponentDescriptor_getISO639LanguageCode2(DrPtr d, unsigned int length,
                                                    unsigned int* out);
// The text runs to the end of the descriptor after 9 bytes, or after 12 when a second language
// code is present. A descriptor_length of 20 thus leaves 11 or 8 bytes.
int AudioComponentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                              DrU8* textLength);

// target_region (0xC6).
int TargetRegionDescriptor_getSpecType(DrPtr d, unsigned int length, DrU8* out);
// No length is returned with the pointer. The BS prefecture bitmap is a fixed 56 bits, or 7 bytes,
// and is not a terminated string. Check the spec type first, as it decides whether the bitmap is
// there.
int TargetRegionDescriptor_getBsPrefectureSpec(DrPtr d, unsigned int length, DrPtr* spec);

// data_content (0xC7).
int DataContentDescriptor_getDataComponentID(DrPtr d, unsigned int length, unsigned short* out);
int DataContentDescriptor_getEntryComponent(DrPtr d, unsigned int length, DrU8* out);
int DataContentDescriptor_getSelectorLength(DrPtr d, unsigned int length, DrU8* out);
// Pass this pointer and length, not the descriptor itself, to the selector readers below.
int DataContentDescriptor_getSelectorByte(DrPtr d, unsigned int length, DrPtr* selector,
                                          DrU8* selectorLength);
int DataContentDescriptor_getNumOfComponentRef(DrPtr d, unsigned int length, DrU8* out);
int DataContentDescriptor_getComponentRef(DrPtr d, unsigned int length, DrPtr* refs, DrU8* count);
int DataContentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length, unsigned int* out);
// Three variable parts decide where the text lies. With a 5-byte selector at bytes 6 to 10, the
// reference count is byte 11; two references take 12 and 13, the language code 14 to 16, the text
// length 17, and the text starts at 18.
int DataContentDescriptor_getTextCharacter(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength);
// Selector readers: they take the selector area and its length.
int DataContentDescriptor_getNumOfLanguages(DrPtr sel, unsigned int length, DrU8* out);
// The selector and the descriptor have the same pointer type, so the compiler won't object if the
// wrong one is passed. The selector's layout depends on the data component id; check that id
// before choosing between the caption readers and the document and content readers.
int DataContentDescriptor_getLanguageTag(DrPtr sel, unsigned int length, int i, DrU8* out);
int DataContentDescriptor_getISO639LanguageCodeOfCaption(DrPtr sel, unsigned int length, int i,
                                                         unsigned int* out);
int DataContentDescriptor_getDocumentResolution(DrPtr sel, unsigned int length, DrU8* out);
int DataContentDescriptor_getContentIdFlag(DrPtr sel, unsigned int length, DrU8* out);
int DataContentDescriptor_getAssociatedContentsFlag(DrPtr sel, unsigned int length, DrU8* out);
// The content id and content version are present only when the content id flag is set, so read
// DataContentDescriptor_getContentIdFlag first.
int DataContentDescriptor_getContentId(DrPtr sel, unsigned int length, unsigned int* out);
int DataContentDescriptor_getContentVersion(DrPtr sel, unsigned int length, unsigned short* out);

// download_content (0xC9).
int DownloadContentDescriptor_getReboot(DrPtr d, unsigned int length, DrU8* out);
int DownloadContentDescriptor_getAddOn(DrPtr d, unsigned int length, DrU8* out);
// This flag, the module info flag and the text info flag say which optional blocks follow the
// fixed part. The fixed part ends with the component tag at byte 18, so the first optional block
// starts at byte 19.
int DownloadContentDescriptor_getCompatibilityFlag(DrPtr d, unsigned int length, DrU8* out);
int DownloadContentDescriptor_getModuleInfoFlag(DrPtr d, unsigned int length, DrU8* out);
int DownloadContentDescriptor_getTextInfoFlag(DrPtr d, unsigned int length, DrU8* out);
int DownloadContentDescriptor_getComponentSize(DrPtr d, unsigned int length, unsigned int* out);
int DownloadContentDescriptor_getDownloadId(DrPtr d, unsigned int length, unsigned int* out);
int DownloadContentDescriptor_getTimeOutValueDii(DrPtr d, unsigned int length, unsigned int* out);
// The rate is a 22-bit field spread over three bytes, which is why it needs an unsigned int.
int DownloadContentDescriptor_getLeakRate(DrPtr d, unsigned int length, unsigned int* out);
int DownloadContentDescriptor_getComponentTag(DrPtr d, unsigned int length, DrU8* out);
// The compatibility descriptor and its whole size (its 16-bit length + 2).
int DownloadContentDescriptor_getCompatibilityDescriptor(DrPtr d, unsigned int length, DrPtr* desc,
                                                         unsigned short* size);
// The module list comes after the compatibility descriptor when there is one. If that starts at
// byte 19 with a length field of 20, its whole size is 22 and the module count is at byte 41;
// without it the count is at byte 19.
int DownloadContentDescriptor_getNumOfModules(DrPtr d, unsigned int length, unsigned short* out);
int DownloadContentDescriptor_getModuleId(DrPtr d, unsigned int length, int i, unsigned short* out);
int DownloadContentDescriptor_getModuleSize(DrPtr d, unsigned int length, int i, unsigned int* out);
// A module entry takes 7 bytes plus its info, so 3 info bytes make it 10 long. Finding module i
// therefore means stepping over the info lengths of those before it.
int DownloadContentDescriptor_getModuleInfo(DrPtr d, unsigned int length, int i, DrPtr* info,
                                            DrU8* infoLength);
int DownloadContentDescriptor_getPrivateData(DrPtr d, unsigned int length, DrPtr* data,
                                             DrU8* dataLength);
int DownloadContentDescriptor_getISO639LanguageCode(DrPtr d, unsigned int length,
                                                    unsigned int* out);
// The language code and this text form the last block and exist only when the text info flag is
// set.
int DownloadContentDescriptor_getTextInfo(DrPtr d, unsigned int length, DrPtr* text,
                                          DrU8* textLength);

// TS_information (0xCD).
int TsInformationDescriptor_getRemoteControlKeyId(DrPtr d, unsigned int length, DrU8* out);
// The count shares a byte with the name length, which has the upper six bits: 0x29 means a 10-byte
// name and one transmission type. Two bits limit the count to 3.
int TsInformationDescriptor_getTransmissionTypeCount(DrPtr d, unsigned int length, DrU8* out);
int TsInformationDescriptor_getTsName(DrPtr d, unsigned int length, DrPtr* text, DrU8* textLength);
int TsInformationDescriptor_getTransmissionTypeInfo(DrPtr d, unsigned int length, int i, DrU8* out);
int TsInformationDescriptor_getNumOfService(DrPtr d, unsigned int length, int i, DrU8* out);
// i selects the transmission type and j a service within it, so j is bounded by
// TsInformationDescriptor_getNumOfService for the same i. After a 10-byte name, the first type's
// info is at byte 14, its service count at 15 and its ids from 16; with three services the next
// type begins at byte 22.
int TsInformationDescriptor_getServiceId(DrPtr d, unsigned int length, int i, int j,
                                         unsigned short* out);

// extended_broadcaster (0xCE).
int ExtendedBroadcasterDescriptor_getBroadcasterType(DrPtr d, unsigned int length, DrU8* out);
// This id and the lists below belong to the terrestrial layout, so check the broadcaster type
// before relying on them.
int ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId(DrPtr d, unsigned int length,
                                                              unsigned short* out);
int ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop(DrPtr d, unsigned int length,
                                                               DrU8* out);
int ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop(DrPtr d, unsigned int length,
                                                               DrU8* out);
int ExtendedBroadcasterDescriptor_getAffiliationId(DrPtr d, unsigned int length, int i, DrU8* out);
int ExtendedBroadcasterDescriptor_getOriginalNetworkId(DrPtr d, unsigned int length, int i,
                                                       unsigned short* out);
int ExtendedBroadcasterDescriptor_getBroadcasterId(DrPtr d, unsigned int length, int i, DrU8* out);
// The private bytes follow both lists. A count byte of 0x21 at byte 5 means two affiliation ids at
// 6 and 7 and one broadcaster entry of three bytes at 8 to 10, so private data starts at byte 11.
int ExtendedBroadcasterDescriptor_getPrivateDataByte(DrPtr d, unsigned int length, DrPtr* data,
                                                     DrU8* dataLength);

// logo_transmission (0xCF). The last four return 1, writing nothing, when the
// transmission type does not carry the field.
int LogoTransmissionDescriptor_getLogoTransmissionType(DrPtr d, unsigned int length, DrU8* out);
// The return value has three cases here. A test for below zero lets 1 through with the output
// unset, while a test for non-zero treats an absent field as an error. For example, transmission
// type 2 carries the logo id but no version, download id or text. The id has 9 bits, too many for
// a DrU8.
int LogoTransmissionDescriptor_getLogoId(DrPtr d, unsigned int length, unsigned short* out);
int LogoTransmissionDescriptor_getLogoVersion(DrPtr d, unsigned int length, unsigned short* out);
int LogoTransmissionDescriptor_getDownloadDataId(DrPtr d, unsigned int length, unsigned short* out);
int LogoTransmissionDescriptor_getLogoChar(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength);

// event_group (0xD6).
int EventGroupDescriptor_getGroupType(DrPtr d, unsigned int length, DrU8* out);
int EventGroupDescriptor_getEventCount(DrPtr d, unsigned int length, DrU8* out);
int EventGroupDescriptor_getServiceId(DrPtr d, unsigned int length, int i, unsigned short* out);
int EventGroupDescriptor_getEventId(DrPtr d, unsigned int length, int i, unsigned short* out);
// No count is stored for these events; it follows from the bytes left over. With a
// descriptor_length of 13 and one local event, 13 - 1 - 4 leaves 8 bytes, the size of one entry.
// Only group types 4 and 5 use this area for events.
int EventGroupDescriptor_getOtherNetworkEventCount(DrPtr d, unsigned int length, unsigned int* out);
int EventGroupDescriptor_getOtherNetworkEvent_OriginalNetworkId(DrPtr d, unsigned int length, int i,
                                                                unsigned short* out);
int EventGroupDescriptor_getOtherNetworkEvent_TransportStreamId(DrPtr d, unsigned int length, int i,
                                                                unsigned short* out);
int EventGroupDescriptor_getOtherNetworkEvent_ServiceId(DrPtr d, unsigned int length, int i,
                                                        unsigned short* out);
int EventGroupDescriptor_getOtherNetworkEvent_EventId(DrPtr d, unsigned int length, int i,
                                                      unsigned short* out);

// SI_parameter (0xD7).
int SIParameterDescriptor_getParameterVersion(DrPtr d, unsigned int length, DrU8* out);
int SIParameterDescriptor_getUpdateTime(DrPtr d, unsigned int length, unsigned short* out);
// The number of tables is not stored, so it follows from stepping through the entries.
// Descriptions of 1 and 3 bytes with their two-byte headers take 3 + 5 bytes, which after the 3
// fixed bytes gives a descriptor_length of 11.
int SIParameterDescriptor_getNumberOfTableIdLoops(DrPtr d, unsigned int length, unsigned int* out);
int SIParameterDescriptor_getTableId(DrPtr d, unsigned int length, int i, DrU8* out);
// Read the table id with the same i to choose the matching reader below, and pass it this pointer
// and length. A table description does not say which table it is for.
int SIParameterDescriptor_getTableDescription(DrPtr d, unsigned int length, int i, DrPtr* desc,
                                              DrU8* descLength);
// Table-description readers: they take one table description and its length.
int SIParameterDescriptor_NIT_getTableCycle(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_BIT_getTableCycle(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_SDT_getTableCycle(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_EIT_getMEitTableCycle(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_EIT_getLEitTableCycle(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_EIT_getNumOfMEitEvent(DrPtr t, unsigned int length, DrU8* out);
int SIParameterDescriptor_EIT_getNumOfLEitEvent(DrPtr t, unsigned int length, DrU8* out);
// The SDTT and CDT cycles are 16-bit values, unlike the one-byte cycles above, so the output
// variable must be an unsigned short.
int SIParameterDescriptor_SDTT_getTableCycle(DrPtr t, unsigned int length, unsigned short* out);
int SIParameterDescriptor_CDT_getTableCycle(DrPtr t, unsigned int length, unsigned short* out);
// The schedule range is given per media type within one description, so the caller has to name the
// type. mediaType is an input, although it stands among the last arguments.
int SIParameterDescriptor_EIT_getEitScheduleRange(DrPtr t, unsigned int length,
                                                  unsigned char mediaType, DrU8* out);

// SI_prime_TS (0xDA).
int SIPrimeDescriptor_getNetworkID(DrPtr d, unsigned int length, unsigned short* out);
int SIPrimeDescriptor_getTSID(DrPtr d, unsigned int length, unsigned short* out);

// board_information (0xDB); a null pointer with length 0 for an empty text.
int BoardInformationDescriptor_getTitleInfo(DrPtr d, unsigned int length, DrPtr* text,
                                            DrU8* textLength);
// Test the length before using the pointer, since an empty text is still a success. The text
// follows the title: a 6-byte title fills bytes 3 to 8, the text length is byte 9 and the text
// starts at byte 10.
int BoardInformationDescriptor_getTextInfo(DrPtr d, unsigned int length, DrPtr* text,
                                           DrU8* textLength);

// LDT_linkage (0xDC).
int LDTLinkageDescriptor_getOriginalServiceId(DrPtr d, unsigned int length, unsigned short* out);
int LDTLinkageDescriptor_getTransportStreamId(DrPtr d, unsigned int length, unsigned short* out);
int LDTLinkageDescriptor_getOriginalNetworkId(DrPtr d, unsigned int length, unsigned short* out);
// The count comes from the length: six bytes of ids, then four bytes for an entry. A
// descriptor_length of 14 gives (14 - 6) / 4 = 2.
int LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(DrPtr d, unsigned int length,
                                                      unsigned int* out);
int LDTLinkageDescriptor_getDescriptionId(DrPtr d, unsigned int length, int i, unsigned short* out);
int LDTLinkageDescriptor_getDescriptionType(DrPtr d, unsigned int length, int i, DrU8* out);

// terrestrial_delivery_system (0xFA).
int TerrestrialDeliverySystemDescriptor_getAreaCode(DrPtr d, unsigned int length,
                                                    unsigned short* out);
// The guard interval and the transmission mode are two-bit codes sharing a 16-bit word with the
// 12-bit area code.
int TerrestrialDeliverySystemDescriptor_getGuardInterval(DrPtr d, unsigned int length, DrU8* out);
int TerrestrialDeliverySystemDescriptor_getTransmissionMode(DrPtr d, unsigned int length,
                                                            DrU8* out);
int TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies(DrPtr d, unsigned int length,
                                                               unsigned int* out);
// The field counts sevenths of a megahertz, which lets it fit 16 bits: 3312 stands for 3312 / 7,
// or about 473.143 MHz. After the first two bytes come two bytes for a frequency, so a
// descriptor_length of 6 holds two.
int TerrestrialDeliverySystemDescriptor_getFrequency(DrPtr d, unsigned int length, int i,
                                                     unsigned short* out);

// data_component (0xFD).
int DataComponentDescriptor_getDataComponentId(DrPtr d, unsigned int length, unsigned short* out);
// The info is what follows the 16-bit id, so a descriptor_length of 5 leaves 3 bytes. Its layout
// depends on that id.
int DataComponentDescriptor_getAdditionalDataComponentInfo(DrPtr d, unsigned int length,
                                                           DrPtr* info, DrU8* infoLength);

// system_management (0xFE).
int SystemManagementDescriptor_getBroadcastingFlag(DrPtr d, unsigned int length, DrU8* out);
// The identifier is the lower six bits of a byte whose upper two bits are the broadcasting flag.
int SystemManagementDescriptor_getBroadcastingIdentifier(DrPtr d, unsigned int length, DrU8* out);
int SystemManagementDescriptor_getAdditionalBroadcastingIdentification(DrPtr d, unsigned int length,
                                                                       DrU8* out);
// Two bytes come before this info, so a descriptor_length of 2 means there is none.
int SystemManagementDescriptor_getAdditionalIdentificationInfo(DrPtr d, unsigned int length,
                                                               DrPtr* info, DrU8* infoLength);
