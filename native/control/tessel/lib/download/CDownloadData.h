// Records of common-data downloads: a download trigger (a copy of one SDTT section) and a
// downloaded module (its bytes), with the readers of each module format.
#pragma once

#include <cstdint>
#include <memory>

class CDownloadContentDescriptor;

// What a downloaded module holds; see the constants in zeph::tessel.
typedef int32_t TesselDownloadType;

namespace zeph::tessel {

enum : TesselDownloadType {
  kDownloadCdtLogo = 0,  // 0 to 5: station logos of logo type 0 to 5, from the CDT
  kDownloadFrequencyArea = 6,
  kDownloadFrequencyWideArea = 7,
  kDownloadGenre = 8,
  kDownloadFeature = 9,
  kDownloadKeyword = 10,
  kDownloadLogo = 11,  // 11 to 16: carousel logo modules 0 to 5
  kDownloadCsGenre = 17,
  kDownloadCsKeyword = 18,
  kDownloadCsLogo = 19,  // 19 to 24
  kDownloadTypeCount = 25,
  kDownloadTypeTrigger = 0xFFFF,  // the type of a record handed out as a trigger
};

}  // namespace zeph::tessel

// One download trigger: a copy of one SDTT section. The accessors read its first content.
class CDownloadTriggerInfo {
 public:
  CDownloadTriggerInfo() = default;
  explicit CDownloadTriggerInfo(TesselDownloadType type) : type_(type) {}
  virtual ~CDownloadTriggerInfo() = default;
  CDownloadTriggerInfo(const CDownloadTriggerInfo&) = delete;
  CDownloadTriggerInfo& operator=(const CDownloadTriggerInfo&) = delete;

  // Replaces the data by a new block of size bytes; 0xC003000A without memory.
  uint32_t alloc(uint32_t size);
  // alloc and a copy of length bytes.
  uint32_t assign(const unsigned char* data, uint32_t length);

  TesselDownloadType getDownloadType() const { return type_; }
  void setDownloadType(TesselDownloadType type) { type_ = type; }
  unsigned char* getData() { return data_.get(); }
  const unsigned char* getData() const { return data_.get(); }
  uint32_t getLength() const { return length_; }

  unsigned short getServiceId() const;        // 0 when unreadable
  unsigned short getTargetVersion() const;    // 0
  unsigned short getNewVersion() const;       // 0
  unsigned char getDownloadLevel() const;     // 0
  unsigned char getVersionIndicator() const;  // 0
  // Binds the index-th download content descriptor of the first content; 0xC0020028
  // beyond the last, 0xC0020004 for a null descriptor or an unreadable section.
  uint32_t getDownloadContentDescriptor(unsigned int index, CDownloadContentDescriptor* out) const;

 private:
  TesselDownloadType type_ = 0;
  std::unique_ptr<unsigned char[]> data_;
  uint32_t length_ = 0;
};

// One downloaded module, owned by the caller.
class CDownloadedModule {
 public:
  CDownloadedModule() = default;
  explicit CDownloadedModule(TesselDownloadType type) : type_(type) {}
  virtual ~CDownloadedModule() = default;
  CDownloadedModule(const CDownloadedModule&) = delete;
  CDownloadedModule& operator=(const CDownloadedModule&) = delete;

  // Replaces the data by a zeroed block of size bytes; 0xC006000A without memory.
  uint32_t initialize(uint32_t size);
  // Copies length bytes to offset; 0xC006000A when they would not fit.
  uint32_t copy(const unsigned char* src, uint32_t length, uint32_t offset);

  TesselDownloadType getDownloadType() const { return type_; }
  void setDownloadType(TesselDownloadType type) { type_ = type; }
  const unsigned char* getData() const { return data_.get(); }
  uint32_t getSize() const { return size_; }

 protected:
  // Field readers: 0 when the bytes lie outside the module.
  unsigned u8At(uint64_t offset) const;
  unsigned u16At(uint64_t offset) const;
  unsigned u24At(uint64_t offset) const;
  // True when length bytes from offset lie inside the module.
  bool inside(uint64_t offset, uint64_t length) const;
  // The bytes at offset when length of them lie inside; null otherwise.
  const unsigned char* bytesAt(uint64_t offset, uint64_t length) const;

  TesselDownloadType type_ = 0;
  std::unique_ptr<unsigned char[]> data_;
  uint32_t size_ = 0;
};

// Logo module as the core download component assembles it from the CDT (types 0 to 5).
class CLogoDataModuleT : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  unsigned char getNumberOfServices() const;
  unsigned short getOriginalNetworkId(unsigned int i) const;
  unsigned short getTransportStreamId(unsigned int i) const;
  unsigned short getServiceId(unsigned int i) const;
  unsigned char getLogoType() const;
  unsigned short getLogoId() const;       // low 9 bits
  unsigned short getLogoVersion() const;  // low 12 bits
  // The logo data and its size; null when it does not lie wholly inside the module.
  const unsigned char* getLogoData(uint32_t* size) const;
  // See convertLogoDataToPng below.
  uint32_t convertLogoDataToPng(unsigned char* out, uint32_t* size) const;

 private:
  uint64_t headOffset() const { return 6ull * getNumberOfServices() + 3; }
};

// Carousel logo module (types 11 to 16 and 19 to 24): a loop of logos with their services.
class CLogoDataModuleS : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  unsigned char getLogoType() const;
  unsigned short getNumberOfLoop() const;
  // Offset of entry k; 0 when an entry before it, or its head, leaves the module.
  uint32_t getLoopHeadOffset(unsigned int k) const;
  unsigned short getLogoId(unsigned int k) const;  // low 9 bits
  unsigned char getNumberOfServices(unsigned int k) const;
  unsigned short getOriginalNetworkId(unsigned int k, unsigned int j) const;
  unsigned short getTransportStreamId(unsigned int k, unsigned int j) const;
  unsigned short getServiceId(unsigned int k, unsigned int j) const;
  const unsigned char* getLogoData(unsigned int k, uint32_t* size) const;
  uint32_t convertLogoDataToPng(unsigned int k, unsigned char* out, uint32_t* size) const;

 private:
  unsigned short serviceField(unsigned int k, unsigned int j, unsigned field) const;
};

// Genre and feature tables: entries of a table code and two names.
class CCommonTableDataModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  unsigned char getNumberOfLoop() const;
  uint32_t getLoopHeadOffset(unsigned int k) const;
  unsigned char getTableCode(unsigned int k) const;
  // Names are ARIB 8-unit coded text; null when outside the module.
  const unsigned char* getLevel1Name(unsigned int k, uint32_t* length) const;
  const unsigned char* getLevel2Name(unsigned int k, uint32_t* length) const;
};

// Keyword tables: entries of a length byte and that many name bytes.
class CKeywordTableDataModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  unsigned char getNumberOfLoop() const;
  uint32_t getLoopHeadOffset(unsigned int k) const;
  const unsigned char* getNameChar(unsigned int k, uint32_t* length) const;
};

// Terrestrial frequency-change information of one area (types 6 and 7).
class CTerrestrialFrequencyInformationModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  unsigned char getAreaCode() const;
  unsigned short getModuleLength() const;
  unsigned char getModuleDataVersion() const;
  unsigned short getNumOfNetworkLoop() const;  // low 12 bits

  uint32_t getNetworkLoopHeadOffset(unsigned int n) const;
  unsigned short getNetworkId(unsigned int n) const;
  unsigned short getTransportStreamId(unsigned int n) const;
  unsigned char getVersionNumber(unsigned int n) const;
  unsigned short getTerrestrialBroadcasterId(unsigned int n) const;
  unsigned char getNumberOfAffiliationId(unsigned int n) const;  // low 4 bits
  unsigned char getAffiliationId(unsigned int n, unsigned int a) const;
  unsigned char getNumOfSchedule(unsigned int n) const;

  uint32_t getScheduleLoopHeadOffset(unsigned int n, unsigned int k) const;
  unsigned short getStartDate(unsigned int n, unsigned int k) const;
  unsigned char getDuration(unsigned int n, unsigned int k) const;
  unsigned short getNumOfDetailInformation(unsigned int n, unsigned int k) const;
  uint32_t getTransmitterId(unsigned int n, unsigned int k, unsigned int m) const;
  uint32_t getZipCode(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getChangeDate(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getChangeTime(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getSimulDuration(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getOldPhysicalCh(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getOldTransmissionPower(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getNewPhysicalCh(unsigned int n, unsigned int k, unsigned int m) const;
  unsigned char getNewTransmissionPower(unsigned int n, unsigned int k, unsigned int m) const;

  unsigned short getNumOfUnchangeTransmitter(unsigned int n) const;
  uint32_t getTransmitterId(unsigned int n, unsigned int j) const;
  uint32_t getZipCode(unsigned int n, unsigned int j) const;
  unsigned char getPhysicalCh(unsigned int n, unsigned int j) const;
  unsigned char getTransmissionPower(unsigned int n, unsigned int j) const;
  const unsigned char* getTextChar(unsigned int n, uint32_t* length) const;

 private:
  // Offset of the unchanged-transmitter count of entry n; 0 when it leaves the module.
  uint64_t unchangedOffset(unsigned int n) const;
  // Offset of detail entry m of schedule k of entry n; 0 when outside.
  uint64_t detailOffset(unsigned int n, unsigned int k, unsigned int m) const;
  uint64_t unchangedEntry(unsigned int n, unsigned int j) const;
};

namespace zeph::tessel {

// Logo data as broadcast (a PNG stream without palette) turned into a PNG with the common
// fixed colours as its palette: the first 33 bytes (signature and IHDR), a PLTE and a tRNS
// chunk of 256 entries (1,048 bytes), then the rest. With a null out only *size is set to the
// size needed; a smaller *size gives 0xC0040004; data under 33 bytes 0xC0060007.
uint32_t convertLogoDataToPng(const unsigned char* logo, uint32_t logoSize, unsigned char* out,
                              uint32_t* size);

inline constexpr uint32_t kLogoPaletteBlockSize = 1048;

}  // namespace zeph::tessel
