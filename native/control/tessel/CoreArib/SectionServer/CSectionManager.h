// Base of every table manager: attaches to a section demultiplexer with a table_id filter,
// receives sections on the platform thread, drops an unchanged version, keeps the last
// section and a shadow copy refreshed just before each delivery, watches for time-outs on
// its own thread and turns all of it into events for its observers.
#pragma once

#include <atomic>
#include <cstdint>

#include "CEventDispatcher.h"
#include "CSection.h"
#include "ISectionManager.h"
#include "native/control/PD/common/IPDSectionDemuxer.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CLThread.h"
#include "platform/sync/signal.h"

class IUList;

class CSectionManager : public ISectionManager, public IPDFilterObserver, public CLThread {
 public:
  CSectionManager(CEventDispatcher* dispatcher, uint32_t capacity, TesselSectionType type,
                  unsigned short key);
  ~CSectionManager() override;

  // ITesselUnknown: the last release removes pending events, detaches, finalises and
  // deletes the manager.
  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getRefCount() const override;

  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t setService(unsigned short serviceId) override;
  uint32_t setPid(unsigned short pid) override;
  uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) override;
  uint32_t getSectionType(TesselSectionType* out) override;
  uint32_t getSection(const CPat** out) override;
  uint32_t getSection(const CPmt** out) override;
  uint32_t getSection(const CNit** out) override;
  uint32_t getSection(const CSdt*** out, unsigned int* count, unsigned short id,
                      int index) override;
  uint32_t getSection(const CTot** out) override;
  uint32_t getSection(const CBit** out) override;
  uint32_t getSection(const CSdtt** out) override;
  uint32_t getSection(const CCdt*** out, unsigned int* count) override;
  uint32_t getSection(const CEit*** out, unsigned int* count) override;
  uint32_t getSection(const CDsmccDii** out) override;
  uint32_t getSection(const CDsmccDdb*** out, unsigned int* count, unsigned short id,
                      int index) override;
  uint32_t getSection(const CDsmccDescriptorList** out) override;
  uint32_t getSection(const CNbit** out) override;
  uint32_t getSection(const CLdt*** out, unsigned int* count, unsigned short id) override;
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t removeObserver(IEventObserver* observer) override;
  uint32_t setModuleInfo(DsmccModule* module, unsigned short a, unsigned short b) override;
  unsigned short key() override { return key_; }

  // IPDFilterObserver: one whole section (platform thread; in the shadow, dispatch thread).
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  // The time-out thread.
  unsigned int task() override;
  // The base starts no thread; managers with a time-out start it here.
  bool run(ePriority priority) override;

  // The section check every manager applies before it takes a section: the validity form
  // of the private section (CRC of the long form) and current_next_indicator 1.
  virtual bool isAcceptable(const unsigned char* data, unsigned int length) const;

  // The time-out in milliseconds (tests shorten the fixed ones).
  void setTimeout(uint32_t ms);
  uint32_t timeoutMs();
  // How many waits the time-out thread has begun (tests step a test clock by it).
  uint64_t timeoutWaitsBegun();

 protected:
  // Initialises a newly made shadow (null when it could not be made) and keeps it: the
  // manager is then a primary. A shadow that fails is finalised and deleted.
  uint32_t adoptShadow(CSectionManager* shadow);
  // Allocates the buffer and the observer list; resets the wake signal and starts the
  // time-out thread of a primary manager.
  uint32_t initializeBase();
  // Builds the table_id filter on pid through the attached demultiplexer and starts it.
  uint32_t createFilter(IPDFilterObserver* observer, unsigned char tableId, unsigned short pid,
                        bool continuous);
  // The base setPDLayer, then a filter of tableId on pid with the manager as observer; a
  // filter that cannot be made or started detaches again.
  uint32_t attachWithFilter(IPDLayer* layer, unsigned char tableId, unsigned short pid,
                            bool continuous);
  // Copies an accepted section and stacks recovery (when timed out) and update events.
  uint32_t store(const unsigned char* data, unsigned int length, bool timedOut);
  // Stacks one event of `kind` per observer (observer lock held by the caller).
  void stackForObservers(CEventDispatcher::eEventType kind, unsigned short ext,
                         unsigned char number);
  bool takeTimedOut();
  // Forgets the held section (length 0).
  void forgetSection();
  // Stops and destroys the filter held, if any; once it returns, that filter delivers nothing
  // more.
  void dropFilter();
  // Replaces the filter pointer under the buffer lock.
  void setFilter(IPDSectionFilter* filter);

  bool isShadow() const { return !primary_; }

  unsigned char* buffer_ = nullptr;
  unsigned int length_ = 0;
  ISectionManager* shadow_ = nullptr;
  CLMutex buffer_lock_;
  uint32_t capacity_;
  TesselSectionType type_;
  std::atomic<uint32_t> refs_{1};
  IPDSectionDemuxer* demuxer_ = nullptr;
  IPDSectionFilter* filter_ = nullptr;  // written under buffer_lock_, on the caller thread
  IUList* observers_ = nullptr;
  CEventDispatcher* dispatcher_;
  CLMutex observer_lock_;
  uint32_t timeout_ = 5000;
  CLMutex timeout_lock_;
  // Set for every section and at filter creation; restarts the time-out wait. Starts set
  // and is reset before the time-out thread's first wait.
  zeph::sync::Signal wake_{zeph::sync::Signal::Mode::AutoResetWakeAll, true};
  bool timed_out_ = false;
  uint64_t waits_begun_ = 0;  // under timeout_lock_
  unsigned short key_;
  bool primary_ = false;  // set by a primary's initialize before the base initialisation
  bool thread_started_ = false;
};

// Wires a table manager class: initialize creates the shadow (an instance of the same
// class) for a primary and runs the base initialisation.
template <class Derived>
class CSectionManagerT : public CSectionManager {
 public:
  using CSectionManager::CSectionManager;
  uint32_t initialize(bool shadow) override;
};

// The wrapper of a single-section manager: the shadow hands out its own, a primary asks its
// shadow.
template <class Table>
uint32_t giveSection(ISectionManager* shadow, const Table* own, const Table** out) {
  if (shadow) return shadow->getSection(out);
  if (!out) return 0xC0020005u;
  *out = own;
  return 0;
}

#include "CSectionManager.inl"
