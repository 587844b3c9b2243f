// The LDT manager: the linked descriptions of one transport stream (its key), one array of
// sections per original_service_id, read through CLdt.
#pragma once

#include <cstdint>

#include "CSection.h"
#include "CSectionManager.h"

class CExtendedEventDescriptor;

class CLdt : public CSection {
 public:
  using CSection::CSection;
  unsigned short getTransportStreamId() const;                  // 0
  unsigned short getOriginalNetworkId() const;                  // 0
  unsigned int getNumberOfLoopEntities() const;                 // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;  // 0xC0020004 beyond
  unsigned short getDescriptionId(LoopHandle const* h) const;   // 0
  // The n-th extended event descriptor of the entry; 0xC0020007 on failure.
  uint32_t getDescriptor(LoopHandle* h, CExtendedEventDescriptor* d, int n) const;
};

// The sections of one original_service_id for one version.
class CLdtArray : public IUContainerContent {
 public:
  static constexpr unsigned kSlotBytes = 4096;
  explicit CLdtArray(unsigned short originalServiceId) : original_service_id_(originalServiceId) {}
  ~CLdtArray() override { fin(); }
  CLdtArray(const CLdtArray&) = delete;
  CLdtArray& operator=(const CLdtArray&) = delete;

  // Slots for sections 0 to last; 0xC002000A when memory ran out (nothing left allocated).
  uint32_t init(unsigned char lastSectionNumber, unsigned char version);
  void fin();
  // Copies a section into its empty slot; a filled slot, a number beyond the last or a
  // section longer than a slot is left out.
  uint32_t insert(const unsigned char* data, unsigned int length);

  unsigned short originalServiceId() const { return original_service_id_; }
  unsigned char version() const { return version_; }
  unsigned char lastSectionNumber() const { return last_section_number_; }
  bool complete() const { return held_ != 0 && held_ == slots(); }
  // Slots made by init: last_section_number + 1 (256 for 255), 0 before init and after fin.
  unsigned int slots() const { return slots_; }
  // Section n as stored, or null.
  const unsigned char* section(unsigned char n, unsigned int* length) const;
  // One wrapper per slot, null for sections not held.
  const CLdt** wrappers() { return handed_; }

 private:
  unsigned short original_service_id_;
  unsigned char last_section_number_ = 0xFF;
  unsigned char version_ = 0;
  uint32_t held_ = 0;
  unsigned int slots_ = 0;
  CLMutex lock_;
  unsigned char** data_ = nullptr;
  unsigned int* lengths_ = nullptr;
  CLdt** wrappers_ = nullptr;
  const CLdt** handed_ = nullptr;
  unsigned char* storage_ = nullptr;
};

class CLdtManager : public CSectionManagerT<CLdtManager> {
 public:
  static constexpr uint32_t kCapacity = 0;  // arrays of its own
  // Arrays are never removed, so what a broadcast can make them hold is bounded: a transport
  // stream carries far fewer services than this, and sections beyond are refused.
  static constexpr unsigned kMaxArrays = 256;
  static constexpr uint64_t kMaxHeldBytes = uint64_t{32} << 20;
  CLdtManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
              TesselSectionType type = TesselSectionType_LDT, unsigned short key = 0)
      : CSectionManagerT(dispatcher, 0, TesselSectionType_LDT, key) {}
  ~CLdtManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Copies section sectionNumber of the array originalServiceId, and the other sections held
  // with it, into the shadow; 0xC0020028 when it is not held.
  uint32_t flush(unsigned short originalServiceId, unsigned char sectionNumber) override;
  // The array's wrappers and last_section_number + 1; null and 0 for an unknown id.
  uint32_t getSection(const CLdt*** out, unsigned int* count,
                      unsigned short originalServiceId) override;
  using CSectionManager::getSection;
  // A subscriber arriving later is told of every complete array at once.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;

 private:
  CLdtArray* findArray(unsigned short originalServiceId);
  // Slot bytes of every array but skip (null: all), and the number of arrays.
  uint64_t heldBytes(const CLdtArray* skip, unsigned* arrays);

  CLMutex array_lock_;
  IUList* arrays_ = nullptr;  // owning
};
