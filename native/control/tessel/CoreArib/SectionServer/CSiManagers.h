// Managers of the BIT and the SDTT (one section each, read through CBit and CSdtt; the SDTT
// managers keep only the SDTTs of their key, the table_id_extension) and of the CDT (the six
// sections of one download_data_id, read through six CCdt).
#pragma once

#include "CSectionManager.h"
#include "CSiTables.h"

class CBitManager : public CSectionManagerT<CBitManager> {
 public:
  static constexpr uint32_t kCapacity = 4096;
  CBitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_BIT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, capacity, type, 0) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CBit** out) override;
  using CSectionManager::getSection;

 private:
  CBit bit_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

class CSdttManager : public CSectionManagerT<CSdttManager> {
 public:
  static constexpr uint32_t kCapacity = 4096;
  static constexpr unsigned short kPid = 0x0023;
  // Both SDTT managers report type 18, whichever PID they filter.
  CSdttManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_SDTT, unsigned short key = 0,
               unsigned short pid = kPid)
      : CSectionManagerT(dispatcher, capacity, TesselSectionType_SDTT, key), pid_(pid) {}
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t getSection(const CSdtt** out) override;
  using CSectionManager::getSection;
  // Only the SDTTs of the kept table_id_extension go on to the base reception.
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

 private:
  unsigned short pid_;
  CSdtt sdtt_{const_cast<const unsigned char* const*>(&buffer_), &length_};
};

// The SDTT on the second PID.
class CSdttStrongManager : public CSdttManager {
 public:
  static constexpr unsigned short kPid = 0x0028;
  CSdttStrongManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
                     TesselSectionType type = TesselSectionType_SDTT_STRONG, unsigned short key = 0)
      : CSdttManager(dispatcher, capacity, type, key, kPid) {}
};

class CCdtManager : public CSectionManagerT<CCdtManager> {
 public:
  static constexpr uint32_t kCapacity = 0;  // six slots of its own
  static constexpr unsigned kSlots = 6;
  static constexpr unsigned kSlotBytes = 4096;
  CCdtManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_CDT, unsigned short key = 0);
  ~CCdtManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Copies slot sectionNumber into the shadow; 0xC0020028 for a number above 5.
  uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) override;
  // The six wrappers; 0xC0020005 for a null out or a count other than 6.
  uint32_t getSection(const CCdt*** out, unsigned int* count) override;
  using CSectionManager::getSection;
  // A subscriber arriving after the table became complete is told at once.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

 private:
  unsigned char* slots_[kSlots] = {};
  unsigned int lengths_[kSlots] = {};
  CCdt* wrappers_[kSlots] = {};
  const CCdt* handed_[kSlots] = {};
};
