/*
 * Carries section events from the managers to their observers on one thread. Callers stack events
 * in a locked queue; task() takes them in order, has the manager flush the section, then calls the
 * observer with the queue lock free. Events stacked next during a delivery wait in next_, which is
 * emptied before the queue. Numbered markers travel through the same queue, so a remover on
 * another thread can tell when everything ahead of its marker is done. finalize() ends the thread
 * before it frees the queue.
 */
#include "CEventDispatcher.h"

#include <new>
#include <vector>

#include "ListWalk.h"
#include "SectionResult.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"

namespace sec = zeph::section;

// Extension and section number do not count: updates for sections 1 and 2 of one manager and
// observer compare equal.
bool CEventDispatcher::CEvent::operator==(IUContainerContent const& other) const {
  auto* o = dynamic_cast<const CEvent*>(&other);
  return o && o->observer == observer && o->manager == manager && o->kind == kind;
}

CEventDispatcher::CEventDispatcher() { wake_.reset(); }

CEventDispatcher::~CEventDispatcher() {
  if (queue_) finalize();
}

uint32_t CEventDispatcher::initialize() {
  CLLocker lock(&queue_lock_);
  if (queue_) return sec::kAlreadySet;
  IUList* queue = CUContainerFactory::createList();
  if (!queue || queue->initialize(false) != 0) {
    delete queue;
    return sec::kNoResource;
  }
  queue_ = queue;
  running_ = true;
  wake_.reset();
  if (!run(PRIORITY_4)) {
    running_ = false;
    queue_ = nullptr;
    delete queue;
    return sec::kNoResource;
  }
  return sec::kOk;
}

uint32_t CEventDispatcher::finalize() {
  {
    CLLocker lock(&queue_lock_);
    if (!queue_) return sec::kAlreadySet;
  }
  // Queued with queue_lock_ free, because the thread needs that lock to take the stop event and
  // drain what is ahead of it.
  uint32_t r = stackEvent(EVENT_STOP, nullptr, nullptr, 0, 0);
  if (r != sec::kOk) return r;
  r = terminate(0xFFFFFFFF);
  if (r != 0) return r;
  CLLocker lock(&queue_lock_);
  if (queue_->getSize() != 0 || !next_.empty()) return sec::kNoResource;
  delete queue_;
  queue_ = nullptr;
  return sec::kOk;
}

uint32_t CEventDispatcher::stackEvent(eEventType kind, IEventObserver* observer,
                                      ISectionManager* manager, unsigned short tableIdExtension,
                                      unsigned char sectionNumber) {
  CLLocker lock(&queue_lock_);
  if (!queue_) return sec::kOk;
  auto* e = new (std::nothrow) CEvent(kind, observer, manager, tableIdExtension, sectionNumber);
  if (!e) return sec::kNoResource;
  const uint32_t r = queue_->addObjectAtLast(e);
  if (r != 0) {
    delete e;
    return r;
  }
  wake_.set();
  return sec::kOk;
}

uint32_t CEventDispatcher::stackEventNext(eEventType kind, IEventObserver* observer,
                                          ISectionManager* manager, unsigned short tableIdExtension,
                                          unsigned char sectionNumber) {
  if (!isSameContext()) return stackEvent(kind, observer, manager, tableIdExtension, sectionNumber);
  CLLocker lock(&queue_lock_);
  if (!queue_) return sec::kOk;
  auto* e = new (std::nothrow) CEvent(kind, observer, manager, tableIdExtension, sectionNumber);
  if (!e) return sec::kNoResource;
  try {
    // No wake_.set() is needed: the dispatch thread is the caller and looks at next_ again before
    // it sleeps.
    next_.push_back(e);
  } catch (const std::bad_alloc&) {
    delete e;
    return sec::kNoResource;
  }
  return sec::kOk;
}

uint32_t CEventDispatcher::stackDeleteEvent() {
  uint64_t sequence = 0;
  return stackMarker(&sequence) ? sec::kOk : sec::kNoResource;
}

bool CEventDispatcher::stackMarker(uint64_t* sequence) {
  CLLocker lock(&queue_lock_);
  if (!queue_ || !running_) return false;
  auto* e = new (std::nothrow) CEvent(EVENT_MARKER, nullptr, nullptr, 0, 0);
  if (!e) return false;
  // Numbered and queued under one hold of the lock, so numbers rise in queue order; a failed add
  // gives its number back.
  e->marker = ++markers_stacked_;
  if (queue_->addObjectAtLast(e) != 0) {
    --markers_stacked_;
    delete e;
    return false;
  }
  *sequence = e->marker;
  wake_.set();
  return true;
}

uint32_t CEventDispatcher::removeEventAtSectionMgr(ISectionManager* manager) {
  return removeEvents(manager, nullptr);
}

uint32_t CEventDispatcher::removeEventAtEventObserver(IEventObserver* observer) {
  return removeEvents(nullptr, observer);
}

uint32_t CEventDispatcher::removeEvents(ISectionManager* manager, IEventObserver* observer) {
  // The dispatch thread must not wait for a marker that only it can reach, so it takes the
  // matching events out itself.
  if (isSameContext()) {
    std::vector<CEvent*> dropped;
    {
      CLLocker lock(&queue_lock_);
      if (!queue_) return sec::kOk;
      auto matches = [&](const CEvent* e) {
        // Markers stay queued, since a remover on another thread may be waiting for one.
        return e->kind != EVENT_MARKER &&
               ((manager && e->manager == manager) || (observer && e->observer == observer));
      };
      for (CEvent* e : zeph::section::listElements<CEvent>(queue_)) {
        if (matches(e)) {
          queue_->removeObjectAt(e);
          dropped.push_back(e);
        }
      }
      for (auto it = next_.begin(); it != next_.end();) {
        if (matches(*it)) {
          dropped.push_back(*it);
          it = next_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (CEvent* e : dropped) delete e;
    return sec::kOk;
  }
  uint64_t sequence = 0;
  if (!stackMarker(&sequence)) return sec::kOk;
  std::unique_lock<std::mutex> g(done_mutex_);
  // At least, not equal: with sequence 3 the thread may have passed marker 5 before this waiter
  // wakes. The caller must hold no lock that a pending delivery needs, or the wait never ends.
  done_.wait(g, [&] { return markers_reached_ >= sequence; });
  return sec::kOk;
}

void CEventDispatcher::deliver(CEvent* e) {
  if (!e->manager || !e->observer) return;
  // The mask drops bits 16 to 29, so an empty slot's 0xC0020028 becomes 0xC0000028 and matches.
  // Other flush failures still reach the observer.
  const uint32_t r = e->manager->flush(e->tableIdExtension, e->sectionNumber);
  // The section named by the event is no longer held; a time-out needs none.
  if ((r & 0xC000FFFFu) == 0xC0000028u && e->kind != EVENT_TIMEOUT) return;
  switch (e->kind) {
    case EVENT_UPDATE:
      e->observer->update(e->manager, e->tableIdExtension, e->sectionNumber);
      break;
    case EVENT_TIMEOUT:
      e->observer->timeout(e->manager, e->tableIdExtension, e->sectionNumber);
      break;
    case EVENT_RECOVERY:
      e->observer->recovery(e->manager, e->tableIdExtension, e->sectionNumber);
      break;
    case EVENT_PARTIAL:
      e->observer->partial(e->manager, e->tableIdExtension, e->sectionNumber);
      break;
    default:
      break;
  }
}

unsigned int CEventDispatcher::task() {
  bool stopping = false;
  for (;;) {
    wake_.wait();
    // Several wake_.set() calls may collapse into one wake-up, so each one empties both queues
    // before waiting again.
    for (;;) {
      CEvent* e = nullptr;
      {
        CLLocker lock(&queue_lock_);
        if (!next_.empty()) {
          e = next_.front();
          next_.pop_front();
        } else {
          e = static_cast<CEvent*>(queue_->getFirstObject());
          if (!e) {
            if (stopping) {
              // Cleared in the same lock hold that found the queue empty, so no marker can slip in
              // behind the last look and leave its waiter stuck.
              running_ = false;
              return 0;
            }
            break;
          }
          queue_->removeFirstObject();
        }
      }
      if (e->kind == EVENT_MARKER) {
        std::lock_guard<std::mutex> g(done_mutex_);
        markers_reached_ = e->marker;
        done_.notify_all();
      } else if (e->kind == EVENT_STOP) {
        // From here on events are discarded undelivered, but markers still count, so waiting
        // removers are released.
        stopping = true;
      } else if (!stopping) {
        deliver(e);
      }
      delete e;
    }
  }
}
