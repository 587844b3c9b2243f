// The EIT managers: one service's segment of eight (present/following: two, L-, N-, M- and
// W-EIT: four) sections per manager, kept in a delegate and read through CEit. A schedule
// manager heads a chain of 32, one per segment of its table.
#pragma once

#include <cstdint>
#include <memory>

#include "CSection.h"
#include "CSectionManager.h"

class CShortEventDescriptor;
class CComponentDescriptor;
class CAudioComponentDescriptor;

class CEit : public CSection {
 public:
  using CSection::CSection;
  unsigned short getServiceId() const;                          // 0
  unsigned short getTransportStreamId() const;                  // 0
  unsigned short getOriginalNetworkId() const;                  // 0
  unsigned char getSegmentLastSectionNumber() const;            // 0
  unsigned char getLastTableId() const;                         // 0
  unsigned int getNumberOfLoopEntities() const;                 // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;  // 0xC0020004 beyond
  unsigned short getEventId(LoopHandle const* h) const;         // 0
  // The 5-byte start_time (MJD and BCD time) and the 3-byte BCD duration; null on failure.
  const unsigned char* getStartTime(LoopHandle const* h, unsigned char* length) const;
  const unsigned char* getDuration(LoopHandle const* h, unsigned char* length) const;
  unsigned char getRunningStatus(LoopHandle const* h) const;  // 0
  unsigned char getFreeCAMode(LoopHandle const* h) const;     // 0
  // The number of descriptors in the event's loop; 0, or -1 when unreadable.
  int getLengthOfDescriptorsLoopInEvent(LoopHandle* h, unsigned int* count) const;
  // The i-th descriptor of the event, tag and length bytes included.
  bool getDescriptorSet(LoopHandle* h, unsigned int i, unsigned char const** data,
                        unsigned int* length) const;
  // The i-th descriptor with `tag` inside the given descriptor bytes.
  bool findDescriptorInDescriptorSet(LoopHandle* h, unsigned int i, unsigned char const* data,
                                     unsigned int length, short tag, unsigned char const** out,
                                     unsigned int* outLength) const;
  // The event's i-th descriptor of the object's tag, bound to it.
  bool bindDescriptor(LoopHandle* h, unsigned int i, CShortEventDescriptor* d) const;
  bool bindDescriptor(LoopHandle* h, unsigned int i, CComponentDescriptor* d) const;
  bool bindDescriptor(LoopHandle* h, unsigned int i, CAudioComponentDescriptor* d) const;
};

// One segment of one service's EIT, embedded in its manager and guarded by the manager's
// locks. A segment raises update while sections are missing and partial once complete.
class CEitManagerDelegate {
 public:
  static constexpr unsigned kSlotBytes = 4096;
  static constexpr unsigned kMaxSlots = 8;

  CEitManagerDelegate(ISectionManager* owner, CLMutex* lock, unsigned char segment,
                      CEventDispatcher* dispatcher, TesselSectionType type);
  CEitManagerDelegate(const CEitManagerDelegate&) = delete;
  CEitManagerDelegate& operator=(const CEitManagerDelegate&) = delete;

  // Storage and wrappers; the owner's observer list and its lock are used for events.
  uint32_t initialize(IUList* const* observers, CLMutex* observerLock);
  void finalize();
  void clear();
  unsigned char getSegmentIndex() const { return segment_; }
  unsigned char getMaximumCountOfSections() const { return maximum_; }
  unsigned char getTableId() const { return table_id_; }
  // Entry i of (*slots) gets slot i's wrapper for every slot; *held the sections held.
  uint32_t getSection(const CEit*** slots, unsigned int* held);
  // Keeps a section of the owner's service and this segment (caller's thread).
  uint32_t update(const unsigned char* data, unsigned int length, unsigned short serviceId);
  // The held section of slot `number` modulo 8 (owner's buffer lock held by the caller).
  const unsigned char* slot(unsigned char number, unsigned int* length) const;
  // Stacks for one new observer the event that tells what the segment holds (owner's
  // buffer and observer locks held by the caller).
  void stackHeld(IEventObserver* observer);

 private:
  ISectionManager* owner_;
  CEventDispatcher* dispatcher_;
  CLMutex* lock_;
  CLMutex* observer_lock_ = nullptr;
  IUList* const* observers_ = nullptr;
  unsigned char table_id_;
  unsigned char maximum_;
  unsigned char segment_;
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* slots_[kMaxSlots] = {};
  unsigned int lengths_[kMaxSlots] = {};
  std::unique_ptr<CEit> wrappers_[kMaxSlots];
  unsigned char version_ = 0xFF;
  uint16_t held_ = 0;
  unsigned char segment_last_ = 0xFF;
  uint8_t missing_ = 0;
  unsigned char last_number_ = 0;  // section_number of the last section taken
};

// Present/following (types 6 and 7) and the base of the L-, N-, M- and W-EIT managers.
class CEitManager : public CSectionManager {
 public:
  static constexpr uint32_t kCapacity = 0;  // the delegate's slots
  CEitManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
              unsigned short key, unsigned char segment = 0);
  ~CEitManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Copies slot sectionNumber modulo 8 into the shadow; 0xC0020028 when it is empty.
  uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) override;
  uint32_t getSection(const CEit*** out, unsigned int* count) override;
  using CSectionManager::getSection;
  // A subscriber arriving later hears at once what the segment holds.
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  unsigned char getSegmentIndex() const { return delegate_.getSegmentIndex(); }
  unsigned char getMaximumCountOfSections() const { return delegate_.getMaximumCountOfSections(); }

 protected:
  // The PID the type's filter runs on.
  virtual unsigned short pid() const;
  // The shadow a primary makes.
  virtual CEitManager* makeShadow();
  // Runs the base initialisation and the delegate's.
  uint32_t initializeOwn(bool shadow);
  // Takes a section for this manager's delegate (service and CRC checks included).
  uint32_t take(const unsigned char* data, unsigned int length);

  CEitManagerDelegate delegate_;
};

class CLEitManager : public CEitManager {
 public:
  CLEitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_L_EIT, unsigned short key = 0)
      : CEitManager(dispatcher, capacity, type, key) {}

 protected:
  unsigned short pid() const override { return 0x0027; }
};

class CNEitManager : public CLEitManager {
 public:
  CNEitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_N_EIT, unsigned short key = 0)
      : CLEitManager(dispatcher, capacity, type, key) {}

 protected:
  unsigned short pid() const override { return 0x0012; }
};

class CMEitManager : public CLEitManager {
 public:
  CMEitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_M_EIT, unsigned short key = 0)
      : CLEitManager(dispatcher, capacity, type, key) {}

 protected:
  unsigned short pid() const override { return 0x0026; }
};

class CWEitManager : public CLEitManager {
 public:
  CWEitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_W_EIT, unsigned short key = 0)
      : CLEitManager(dispatcher, capacity, type, key) {}

 protected:
  unsigned short pid() const override { return 0x0027; }
};

// One segment of a schedule table; the manager of segment 0 is the one the section server
// knows, and owns the managers of segments 1 to 31 one after another.
class CEitScheduleManager : public CEitManager {
 public:
  static constexpr unsigned char kSegments = 32;
  CEitScheduleManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
                      unsigned short key, unsigned char segment = 0);
  ~CEitScheduleManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t removeObserver(IEventObserver* observer) override;
  uint32_t setService(unsigned short serviceId) override;
  // The manager of a segment of this chain (this one for its own); null beyond the chain.
  CEitScheduleManager* segmentManager(unsigned char segment);

 protected:
  CEitManager* makeShadow() override;

 private:
  std::unique_ptr<CEitScheduleManager> next_;  // null for segment 31 and in shadows
};
