// The SDT managers (actual and other): one single-section SDT per transport stream, kept by
// table_id_extension and read through CSdt.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CSection.h"
#include "CSectionManager.h"

class CServiceDescriptor;
class CLogoTransmissionDescriptor;

class CSdt : public CSection {
 public:
  using CSection::CSection;
  unsigned short getOriginalNetworkId() const;                                  // 0
  unsigned int getNumberOfServiceLoopEntities() const;                          // 0
  uint32_t getServiceLoopHandle(unsigned int n, LoopHandle* h) const;           // 0xC0020004
  unsigned short getServiceId(LoopHandle const* h) const;                       // 0
  unsigned char getEITUserDefinedFlags(LoopHandle const* h) const;              // 0
  unsigned char getH_EITFlag(LoopHandle const* h) const;                        // 0
  unsigned char getM_EITFlag(LoopHandle const* h) const;                        // 0
  unsigned char getL_EITFlag(LoopHandle const* h) const;                        // 0
  unsigned char getEITScheduleFlag(LoopHandle const* h) const;                  // 0
  unsigned char getEITPresentFollowingFlag(LoopHandle* h) const;                // 0
  unsigned char getRunningStatus(LoopHandle const* h) const;                    // 0
  unsigned char getFreeCAMode(LoopHandle const* h) const;                       // 0
  unsigned int getDescriptorsLoopLength(LoopHandle* h) const;                   // 0
  uint32_t getDescriptor(LoopHandle* h, CServiceDescriptor* d) const;           // 0xC0020007
  uint32_t getDescriptor(LoopHandle* h, CLogoTransmissionDescriptor* d) const;  // 0xC0020028
};

class CSdtManager : public CSectionManager {
 public:
  static constexpr uint32_t kCapacity = 0;  // entries of its own
  static constexpr unsigned kEntryBytes = 1024;
  static constexpr unsigned kFirstEntries = 16;
  static constexpr unsigned kGrowEntries = 8;
  static constexpr unsigned kMaxEntries = 248;  // the 8-bit entry count grown by 8

  CSdtManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
              unsigned short key);
  ~CSdtManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  // Copies the entry of transport stream tableIdExtension into the shadow; 0xC0020028 when
  // it is not held.
  uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) override;
  // Every entry for transport_stream_id 0, otherwise that stream's entry alone.
  uint32_t getSection(const CSdt*** out, unsigned int* count, unsigned short transportStreamId,
                      int n) override;
  using CSectionManager::getSection;
  // A subscriber arriving later hears of every held entry at once.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

  // Room for entries before the next growth, and the entries held.
  unsigned entryCapacity();
  unsigned entryCount();

 protected:
  // The manager a primary makes for its shadow.
  virtual CSdtManager* makeShadow() = 0;

 private:
  struct Entry {
    unsigned char bytes[kEntryBytes];
    unsigned char* data = bytes;
    unsigned int length = 0;
    CSdt wrapper{const_cast<const unsigned char* const*>(&data), &length};
  };
  void clearEntries();

  unsigned entry_capacity_ = 0;
  std::vector<std::unique_ptr<Entry>> entries_;  // under buffer_lock_
  std::vector<const CSdt*> wrappers_;            // what getSection hands out
};

class CSdtActualManager : public CSdtManager {
 public:
  CSdtActualManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                    TesselSectionType type = TesselSectionType_SDT_ACTUAL, unsigned short key = 0)
      : CSdtManager(dispatcher, capacity, TesselSectionType_SDT_ACTUAL, key) {}
  uint32_t setPDLayer(IPDLayer* layer) override;

 protected:
  CSdtManager* makeShadow() override;
};

class CSdtOtherManager : public CSdtManager {
 public:
  CSdtOtherManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                   TesselSectionType type = TesselSectionType_SDT_OTHER, unsigned short key = 0)
      : CSdtManager(dispatcher, capacity, TesselSectionType_SDT_OTHER, key) {}
  uint32_t setPDLayer(IPDLayer* layer) override;

 protected:
  CSdtManager* makeShadow() override;
};
