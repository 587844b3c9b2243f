// One queue and one thread for every section event: each delivery first has the manager
// take a snapshot of the section (flush), then calls the observer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CLThread.h"
#include "platform/sync/signal.h"

class IUList;

class CEventDispatcher : public CLThread {
 public:
  enum eEventType : int32_t {
    EVENT_UPDATE = 0,
    EVENT_TIMEOUT = 1,
    EVENT_RECOVERY = 2,
    EVENT_PARTIAL = 3,
    EVENT_STOP = 4,
    EVENT_MARKER = 5,
  };

  class CEvent : public IUContainerContent {
   public:
    CEvent(eEventType k, IEventObserver* o, ISectionManager* m, unsigned short ext,
           unsigned char number)
        : kind(k), observer(o), manager(m), tableIdExtension(ext), sectionNumber(number) {}
    bool operator==(IUContainerContent const& other) const override;

    eEventType kind;
    IEventObserver* observer;
    ISectionManager* manager;
    unsigned short tableIdExtension;
    unsigned char sectionNumber;
    uint64_t marker = 0;  // sequence number of a marker event
  };

  CEventDispatcher();
  ~CEventDispatcher() override;

  uint32_t initialize();
  uint32_t finalize();
  uint32_t stackEvent(eEventType kind, IEventObserver* observer, ISectionManager* manager,
                      unsigned short tableIdExtension, unsigned char sectionNumber);
  // On the dispatch thread (inside a delivery): the event goes out right after the delivery in
  // progress, before everything queued meanwhile, in the order of such calls; elsewhere it is
  // queued like any other. An event that a delivery brings about thus keeps its place in the
  // order of the sections.
  uint32_t stackEventNext(eEventType kind, IEventObserver* observer, ISectionManager* manager,
                          unsigned short tableIdExtension, unsigned char sectionNumber);
  uint32_t stackDeleteEvent();
  // Drops or drains the pending events of a manager (observer): on the dispatch thread the
  // queued ones are removed at once; elsewhere the call returns once every event queued
  // before it has been delivered or dropped and no delivery to it runs.
  uint32_t removeEventAtSectionMgr(ISectionManager* manager);
  uint32_t removeEventAtEventObserver(IEventObserver* observer);

  unsigned int task() override;

 private:
  uint32_t removeEvents(ISectionManager* manager, IEventObserver* observer);
  // Queues a marker; false when the thread will not reach it.
  bool stackMarker(uint64_t* sequence);
  void deliver(CEvent* event);

  IUList* queue_ = nullptr;
  std::deque<CEvent*> next_;  // stackEventNext's events, taken before the queue's
  CLMutex queue_lock_;
  zeph::sync::Signal wake_{zeph::sync::Signal::Mode::AutoResetWakeAll, true};
  bool running_ = false;  // the thread takes events (under the queue lock)

  // Completion per marker: a remover waits until the dispatch thread has passed its own.
  std::mutex done_mutex_;
  std::condition_variable done_;
  uint64_t markers_stacked_ = 0;  // under the queue lock
  uint64_t markers_reached_ = 0;  // under done_mutex_
};
