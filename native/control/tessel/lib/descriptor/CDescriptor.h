// Descriptor objects: one descriptor's bytes, referenced in a section buffer (bind) or owned
// as a copy (copy), with one subclass per descriptor type offering typed getters. Getters
// never report errors: a failed read gives the fixed value documented beside it.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/TesselResult.h"

class CDescriptor {
 public:
  CDescriptor() = default;
  virtual ~CDescriptor();
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;

  // References the caller's bytes (valid as long as they are); releases an owned copy first.
  uint32_t bind(const unsigned char* bytes, unsigned int length);
  // Copies the bytes into memory of its own; refuses an object that already holds bytes.
  uint32_t copy(const unsigned char* bytes, unsigned int length);
  uint8_t getDescriptorTag() const;     // 0 when nothing is held
  uint8_t getDescriptorLength() const;  // 0 when nothing is held
  // The held bytes as they are, tag and length bytes included.
  uint32_t getPrivateData(const unsigned char** bytes, unsigned int* length) const;

 protected:
  const unsigned char* bytes_ = nullptr;
  unsigned int length_ = 0;
  bool owned_ = false;
};

class CNetworkNameDescriptor : public CDescriptor {};  // 0x40, bytes only

class CServiceListDescriptor : public CDescriptor {  // 0x41
 public:
  uint32_t getNumberOfService() const;       // 0xFFFFFFFF
  uint16_t getServiceId(uint32_t i) const;   // 0xFFFF
  uint8_t getServiceType(uint32_t i) const;  // 255
};

class CSatelliteDeliverySystemDescriptor : public CDescriptor {  // 0x43
 public:
  uint32_t getFrequency() const;        // raw BCD; 0
  uint16_t getOrbitalPosition() const;  // raw BCD; 0xFFFF
  uint8_t getWestEastFlag() const;      // 255
  uint8_t getPolarization() const;      // 255
  uint8_t getModulation() const;        // 0
  uint32_t getSymbolRate() const;       // raw BCD; 0
  uint8_t getFecInner() const;          // 0
  // BCD frequency (10 kHz units) to the intermediate frequency behind a 10.678 GHz local
  // oscillator, divided by 1000 `steps` times (1: kHz, 2: MHz).
  static uint32_t toFrequency(uint32_t bcd, int steps);
  // The given number of BCD digits, least significant first.
  static uint32_t toDecimal(uint32_t bcd, int digits);
};

class CServiceDescriptor : public CDescriptor {  // 0x48
 public:
  uint8_t getServiceType() const;                       // 0
  uint8_t getServiceProviderNameLength() const;         // 0
  uint8_t getServiceNameLength() const;                 // 0
  const unsigned char* getServiceProviderName() const;  // null
  const unsigned char* getServiceProviderName(uint8_t* length) const;
  const unsigned char* getServiceName() const;
  const unsigned char* getServiceName(uint8_t* length) const;
};

class CLinkageDescriptor : public CDescriptor {  // 0x4A
 public:
  uint16_t getTransportStreamId() const;                           // 0
  uint16_t getOriginalNetworkId() const;                           // 0
  uint16_t getServiceId() const;                                   // 0
  uint8_t getLinkageType() const;                                  // 255
  const unsigned char* getPrivateDataByte(uint8_t* length) const;  // null
};

class CShortEventDescriptor : public CDescriptor {  // 0x4D
 public:
  uint32_t getISO639LanguageCode() const;                    // 0
  const unsigned char* getEventName(uint8_t* length) const;  // null
  const unsigned char* getText(uint8_t* length) const;       // null
};

class CExtendedEventDescriptor : public CDescriptor {  // 0x4E
 public:
  uint8_t getLengthOfItems() const;                                                // 0
  uint8_t getLoopCount() const;                                                    // 0
  const unsigned char* getItemDescriptionChar(uint32_t i, uint8_t* length) const;  // null
  const unsigned char* getItemChar(uint32_t i, uint8_t* length) const;             // null
};

class CComponentDescriptor : public CDescriptor {  // 0x50
 public:
  uint8_t getStreamContent() const;                     // 0
  uint8_t getComponentType() const;                     // 0
  uint8_t getComponentTag() const;                      // 0
  uint32_t getISO639LanguageCode() const;               // 0
  const unsigned char* getText(uint8_t* length) const;  // null
};

class CContentDescriptor : public CDescriptor {  // 0x54
 public:
  uint8_t getLoopCount() const;  // 0 for all
  uint8_t getNibble(uint32_t i) const;
  uint8_t getNibbleLevel1(uint32_t i) const;
  uint8_t getNibbleLevel2(uint32_t i) const;
  uint8_t getUserNibble(uint32_t i) const;
};

class CParentalRateDescriptor : public CDescriptor {  // 0x55
 public:
  uint8_t getLoopCount() const;  // 0 for all
  uint32_t getCountryCode(uint32_t i) const;
  uint8_t getRating(uint32_t i) const;
};

class CHierarchicalTransmissionDescriptor : public CDescriptor {  // 0xC0
 public:
  uint8_t getQualityLevel() const;   // 0
  uint16_t getReferencePID() const;  // 0
};

class CAudioComponentDescriptor : public CDescriptor {  // 0xC4
 public:
  uint8_t getStreamContent() const;  // 0 for all numbers
  uint8_t getComponentType() const;
  uint8_t getComponentTag() const;
  uint8_t getStreamType() const;
  uint8_t getSimulcastGroupTag() const;
  uint8_t getQualityIndicator() const;
  uint8_t getSamplingERate() const;
  uint32_t getISO639LanguageCode() const;
  uint32_t getISO639LanguageCode2() const;              // 0xFFFFFFFF without a second language
  bool getEsMultiLingualFlag() const;                   // false
  bool getMainComponentFlag() const;                    // false
  const unsigned char* getText(uint8_t* length) const;  // null
};

class CTargetRegionDescriptor : public CDescriptor {  // 0xC6
 public:
  uint8_t getRegionSpecType() const;  // 0
  // The 7-byte prefecture bit map; null with length 0 when it is not there.
  const unsigned char* getBsPrefectureSpec(uint8_t* length) const;
};

class CDataContentDescriptor : public CDescriptor {  // 0xC7
 public:
  uint16_t getDataComponentID() const;  // 0 for all numbers
  uint8_t getEntryComponent() const;
  uint8_t getSelectorLength() const;
  uint8_t getNumOfComponentRef() const;
  uint32_t getISO639LanguageCode() const;
  const unsigned char* getSelectorByte(uint8_t* length) const;  // null
  const unsigned char* getComponentRef(uint8_t* length) const;  // null
  const unsigned char* getText(uint8_t* length) const;          // null
  // Selector fields; 0 when there is no selector.
  uint8_t getDocumentResolution() const;
  uint8_t getContentIdFlag() const;
  uint8_t getAssociatedContentsFlag() const;
  uint32_t getContentId() const;
  uint16_t getContentVersion() const;
  uint8_t getNumOfLanguages() const;
  uint8_t getLanguageTag(uint32_t i) const;
  uint32_t getISO639LanguageCodeOfCaption(uint32_t i) const;
};

class CDownloadContentDescriptor : public CDescriptor {  // 0xC9
 public:
  using CDescriptor::getPrivateData;
  uint8_t getReboot() const;  // 0 for all numbers
  uint8_t getAddOn() const;
  uint8_t getCompatibilityFlag() const;
  uint8_t getModuleInfoFlag() const;
  uint8_t getTextInfoFlag() const;
  uint32_t getComponentSize() const;
  uint32_t getDownloadId() const;
  uint32_t getTimeOutValueDii() const;
  uint32_t getLeakRate() const;
  uint8_t getComponentTag() const;
  uint16_t getNumOfModules() const;
  uint16_t getModuleId(uint32_t i) const;
  uint32_t getModuleSize(uint32_t i) const;
  uint32_t getISO639LanguageCode() const;
  const unsigned char* getCompatibilityDescriptor() const;                // null
  const unsigned char* getModuleInfo(uint32_t i, uint8_t* length) const;  // null
  const unsigned char* getPrivateData(uint8_t* length) const;             // null
  const unsigned char* getTextInfo(uint8_t* length) const;                // null
};

class CTsInformationDescriptor : public CDescriptor {  // 0xCD
 public:
  uint8_t getRemoteControlKeyId() const;                  // 255
  uint8_t getTransmissionTypeCount() const;               // 255
  uint8_t getTransmissionTypeInfo(uint32_t i) const;      // 255
  uint8_t getNumOfService(uint32_t i) const;              // 255
  uint16_t getServiceId(uint32_t i, uint32_t j) const;    // 0xFFFF
  const unsigned char* getTsName(uint8_t* length) const;  // null
};

class CExtendedBroadcasterDescriptor : public CDescriptor {  // 0xCE
 public:
  uint8_t getBroadcasterType() const;            // 0
  uint16_t getTerrestrialBroadcasterId() const;  // 0
  uint8_t getNumberOfAffiliationIdLoop() const;  // 0
  uint8_t getAffiliationId(uint32_t i) const;    // 255
};

class CLogoTransmissionDescriptor : public CDescriptor {  // 0xCF
 public:
  uint8_t getLogoTransmissionType() const;  // 255
  // 0xFFFF on failure and when the transmission type does not carry the field.
  uint16_t getLogoId() const;
  uint16_t getLogoVersion() const;
  uint16_t getDownloadDataId() const;
  const unsigned char* getLogoChar(uint8_t* length) const;  // null
};

class CSeriesDescriptor : public CDescriptor {};  // 0xD5, bytes only

class CEventGroupDescriptor : public CDescriptor {  // 0xD6
 public:
  uint8_t getGroupType() const;  // 0 for all
  uint8_t getEventCount() const;
  uint16_t getServiceId(uint32_t i) const;
  uint16_t getEventId(uint32_t i) const;
  uint32_t getOtherNetworkEventCount() const;
  uint16_t getOtherNetworkEvent_OriginalNetworkId(uint32_t i) const;
  uint16_t getOtherNetworkEvent_TransportStreamId(uint32_t i) const;
  uint16_t getOtherNetworkEvent_ServiceId(uint32_t i) const;
  uint16_t getOtherNetworkEvent_EventId(uint32_t i) const;
};

class CSiParameterDescriptor : public CDescriptor {  // 0xD7
 public:
  // Days of EIT schedule (table 0x50 description) for a media type; defaults 8, 3, 2 for
  // media types 1, 2, 3 and 0 otherwise when the descriptor does not say.
  uint8_t get_EIT_ScheduleBasicRange(uint8_t mediaType) const;
  // The same from the table 0x58 description; 0 when the descriptor does not say.
  uint8_t get_EIT_ScheduleExtensionRange(uint8_t mediaType) const;
  // The description of the first table-id entry with this table id.
  bool getLoopDescription(uint8_t tableId, const unsigned char** description,
                          uint8_t* length) const;
};

class CComponentGroupDescriptor : public CDescriptor {};  // 0xD9, bytes only

class CSiPrimeTsDescriptor : public CDescriptor {  // 0xDA
 public:
  uint16_t getNetworkID() const;  // 0
  uint16_t getTSID() const;       // 0
};

class CBoardInformationDescriptor : public CDescriptor {  // 0xDB
 public:
  const unsigned char* getTitle(uint8_t* length) const;  // null when failed or empty
  const unsigned char* getText(uint8_t* length) const;
};

class CLdtLinkageDescriptor : public CDescriptor {  // 0xDC
 public:
  uint16_t getOriginalServiceId() const;          // 0xFFFF
  uint16_t getTransportStreamId() const;          // 0xFFFF
  uint16_t getOriginalNetworkId() const;          // 0xFFFF
  uint16_t getDescriptionId(uint32_t i) const;    // 0xFFFF
  uint8_t getDescriptionType(uint32_t i) const;   // 255
  uint32_t getLengthOfDescriptionIdLoop() const;  // number of entries; 0
};

class CTerrestrialDeliverySystemDescriptor : public CDescriptor {  // 0xFA
 public:
  uint16_t getAreaCode() const;             // 0xFFFF
  uint8_t getGuardInterval() const;         // 255
  uint8_t getTransmissionMode() const;      // 255
  uint16_t getFrequency(uint32_t i) const;  // 0
  uint32_t getNumberOfFrequencies() const;  // 0
};

class CDataComponentDescriptor : public CDescriptor {  // 0xFD
 public:
  uint16_t getDataComponentID() const;                                         // 0
  uint8_t getAdditionalDataComponentInfoLength() const;                        // 0
  const unsigned char* getAdditionalDataComponentInfo(uint8_t* length) const;  // null
};

class CSystemManagementDescriptor : public CDescriptor {  // 0xFE
 public:
  uint8_t getBroadcastingFlag() const;                                          // 255
  uint8_t getBroadcastingIdentifier() const;                                    // 255
  uint8_t getAdditionalBroadcastingIdentification() const;                      // 255
  const unsigned char* getAdditionalIdentificationInfo(uint8_t* length) const;  // null
  uint16_t getSystemManagementId() const { return 0xFFFF; }
};
