/*
 * Keeps a copy of a service's programme guide in a grid of cells, fed by an engine table that
 * initialize() allocates and observes. When the engine reports a segment, Observer passes it to
 * rebuild(), which empties the matching half of one cell, refills it from the segment's sections
 * through addEvents() and copyEpgEvent(), then tells the update handler. Cells are shared with
 * reader threads, so rebuild() and clearContents() change them under the engine segment's lock.
 * finalize() undoes initialize() and also serves its failure path.
 */
#include "native/control/tessel/lib/program/CProgramTable.h"

#include <new>

#include "native/control/tessel/lib/base/TesselResult.h"

using zeph::tessel::kErrorStoreArgument;
using zeph::tessel::kErrorStoreNoMemory;

// Asks for descriptors by rising index until the source answers non-zero or null, so three
// descriptors take four calls. The fixed fields follow last; after an error the destination may
// hold some descriptors without them, and the caller should discard it, as add() does.
uint32_t copyEpgEvent(const CEPGEvent* source, CEPGEvent* destination) {
  if (!source || !destination) return kErrorStoreArgument;
  for (uint32_t i = 0;; ++i) {
    CDescriptor* descriptor = nullptr;
    if (source->getDescriptorObject(i, &descriptor) != 0 || !descriptor) break;
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    uint32_t r = descriptor->getPrivateData(&bytes, &length);
    if (r == 0) r = destination->setDescriptor(bytes, length);
    if (r != 0) return r;
  }
  destination->setStartTime(source->getStartTime());
  destination->setDuration(source->getDuration());
  destination->setServiceId(source->getServiceId());
  destination->setEventId(source->getEventId());
  destination->setPresence(source->getPresence());
  destination->setFreeCAMode(source->getFreeCAMode());
  return zeph::tessel::kResultOk;
}

// ---- cells ----

CEpgSegment::CEpgSegment() {
  // Contents are allocated in add() and nothing here deletes them once they are appended, so both
  // lists are set up with true; the engine's observer list, whose entries belong to others, gets
  // false.
  basic_.initialize(true);
  extended_.initialize(true);
}

uint32_t CEpgSegment::add(CUList& list, const CEPGEvent* event) {
  if (!event) return kErrorStoreArgument;
  auto* content = new (std::nothrow) CEpgContent;
  if (!content) return kErrorStoreNoMemory;
  uint32_t r = content->getEvent()->initialize();
  if (r == 0) r = copyEpgEvent(event, content->getEvent());
  if (r == 0) r = list.addObjectAtLast(content);
  // Until the append succeeds the content still belongs to this function, so every failure after
  // the allocation must delete it here.
  if (r != 0) {
    delete content;
    // Both list codes for lack of memory become the store's own code; other errors reach the
    // caller unchanged.
    return r == zeph::tessel::kErrorListNotCreated || r == zeph::tessel::kErrorNoMemory
               ? kErrorStoreNoMemory
               : r;
  }
  return zeph::tessel::kResultOk;
}

uint32_t CEpgSegment::addEpgBasicContent(const CEPGEvent* event) { return add(basic_, event); }

uint32_t CEpgSegment::addEpgExtendedContent(const CEPGEvent* event) {
  return add(extended_, event);
}

// A linear search, so with duplicate ids the earliest appended wins. The result stays in the list,
// and the next clear or rebuild of the cell ends its use.
CEpgContent* CEpgSegment::find(CUList& list, uint16_t eventId) {
  IUIteratorHandle* it = list.createIterator();
  if (!it) return nullptr;
  CEpgContent* found = nullptr;
  do {
    auto* content = static_cast<CEpgContent*>(list.getIteratorObject(it));
    if (content && content->getEvent()->getEventId() == eventId) {
      found = content;
      break;
    }
  } while (list.iteratorNext(&it) == 0);
  // Reached both by the break and by running off the end, so the iterator is released whether or
  // not a match was found.
  list.disposeIterator(it);
  return found;
}

CEpgContent* CEpgSegment::getEpgBasicContent(uint16_t eventId) { return find(basic_, eventId); }

CEpgContent* CEpgSegment::getEpgExtendedContent(uint16_t eventId) {
  return find(extended_, eventId);
}

// ---- receiver table ----

// Rebuilds the receiver's cell of every updated segment.
class CProgramTable::Observer : public ITesselProgramTableObserver {
 public:
  explicit Observer(CProgramTable* owner) : owner_(owner) {}
  bool operator==(IUContainerContent const& other) const override { return this == &other; }
  void notify(ITesselProgramSegment* segment, eTesselProgramTableEvent type,
              ITesselProgramTable*) override {
    // The engine passes a null segment when the reported half lies outside the table's duration,
    // and then there is no cell to rebuild.
    if (!segment || type == eTesselProgramTableEvent_OTHER) return;
    owner_->rebuild(segment, type == eTesselProgramTableEvent_EXTENDED);
  }
  void clearTable() override { owner_->clearEpgDayTable(); }

 private:
  CProgramTable* owner_;
};

CProgramTable::CProgramTable() = default;

CProgramTable::~CProgramTable() { finalize(); }

uint32_t CProgramTable::initialize(int32_t broadcastType, uint16_t transportStreamId,
                                   uint16_t serviceId, eTesselProgramTableDuration duration,
                                   bool withExtension, CProgramTableUpdateHandler* handler) {
  // Checked ahead of finalize(), so a rejected duration leaves an earlier table and its observer
  // in place.
  if (duration < eTesselProgramTableDuration_FIRST || duration > eTesselProgramTableDuration_ALL)
    return kErrorStoreArgument;
  finalize();
  broadcastType_ = broadcastType;
  transportStreamId_ = transportStreamId;
  serviceId_ = serviceId;
  uint32_t r = TesselProgramTableAllocate(broadcastType, transportStreamId, serviceId, duration,
                                          withExtension, &table_);
  if (r == 0) {
    observer_.reset(new (std::nothrow) Observer(this));
    r = observer_ ? table_->addObserver(observer_.get()) : kErrorStoreNoMemory;
  }
  // finalize() copes with each stage reached: no table, a table without an observer, or both.
  if (r != 0) {
    finalize();
    return r;
  }
  handler_ = handler;
  return zeph::tessel::kResultOk;
}

uint32_t CProgramTable::finalize() {
  if (table_) {
    // The engine list holds a bare pointer to the observer, so it is taken out before the table is
    // deleted and before observer_ is reset. A second finalize() finds table_ null and skips this.
    if (observer_) table_->removeObserver(observer_.get());
    TesselProgramTableDeallocate(table_);
    table_ = nullptr;
  }
  observer_.reset();
  handler_ = nullptr;
  return zeph::tessel::kResultOk;
}

CEpgSegment* CProgramTable::getEpgSegment(eTesselProgramTableDate date,
                                          eTesselProgramTableTimeInterval interval) {
  if (date >= kDays || interval >= kIntervals) return nullptr;
  return &cells_[date][interval];
}

void CProgramTable::clearContents(eTesselProgramTableDate date,
                                  eTesselProgramTableTimeInterval interval) {
  CEpgSegment* cell = getEpgSegment(date, interval);
  if (!cell) return;
  // Under the lock of the matching engine segment, which readers of the cell hold.
  ITesselProgramSegment* segment =
      table_ ? table_->getSegmentFor(date * kIntervals + interval) : nullptr;
  // Without a table there is no segment to lock and the cell is cleared directly. Day 2, interval
  // 5 uses segment 2 * 8 + 5 = 21.
  if (segment) segment->lock();
  cell->clearEpgBasicContents();
  cell->clearEpgExtendedContents();
  if (segment) segment->unlock();
}

// Each cell is locked and released by itself, so a reader may see some cells already empty and
// others still filled.
void CProgramTable::clearEpgDayTable() {
  for (uint32_t d = 0; d < kDays; ++d)
    for (uint32_t i = 0; i < kIntervals; ++i)
      clearContents(static_cast<eTesselProgramTableDate>(d),
                    static_cast<eTesselProgramTableTimeInterval>(i));
}

// Takes no lock: rebuild() already holds the segment's lock, and callers of addBasicEvent() and
// addExtendedEvent() must hold it themselves when other threads read the cell.
uint32_t CProgramTable::addEvents(eTesselProgramTableDate date,
                                  eTesselProgramTableTimeInterval interval, IUList* events,
                                  bool extended) {
  CEpgSegment* cell = getEpgSegment(date, interval);
  if (!cell || !events) return kErrorStoreArgument;
  IUIteratorHandle* it = events->createIterator();
  if (!it) return zeph::tessel::kResultOk;
  uint32_t r = zeph::tessel::kResultOk;
  do {
    auto* event = static_cast<CEPGEvent*>(events->getIteratorObject(it));
    // The first failure ends the loop, a null event included; events appended before it stay in
    // the cell.
    r = extended ? cell->addEpgExtendedContent(event) : cell->addEpgBasicContent(event);
  } while (r == 0 && events->iteratorNext(&it) == 0);
  events->disposeIterator(it);
  return r;
}

uint32_t CProgramTable::addBasicEvent(eTesselProgramTableDate date,
                                      eTesselProgramTableTimeInterval interval, IUList* events) {
  return addEvents(date, interval, events, false);
}

uint32_t CProgramTable::addExtendedEvent(eTesselProgramTableDate date,
                                         eTesselProgramTableTimeInterval interval, IUList* events) {
  return addEvents(date, interval, events, true);
}

void CProgramTable::rebuild(ITesselProgramSegment* segment, bool extended) {
  eTesselProgramTableDate date = segment->getDate();
  eTesselProgramTableTimeInterval interval = segment->getTimeInterval();
  CEpgSegment* cell = getEpgSegment(date, interval);
  if (!cell) return;
  // Held from the clear to the last append, so that a reader holding it never meets a half-filled
  // cell. The lists are cleared directly because clearContents() would take this lock again and
  // empty both of them.
  segment->lock();
  if (extended)
    cell->clearEpgExtendedContents();
  else
    cell->clearEpgBasicContents();
  for (uint32_t s = 0; s < segment->getCountOfSections(); ++s) {
    ITesselProgramSection* section = segment->getSectionAt(s);
    IUList* events = extended ? section->extensions() : section->events();
    if (events->getSize() > 0) addEvents(date, interval, events, extended);
  }
  // Released before the handler runs, so that the handler, or a thread it waits for, can lock the
  // segment to read the new cell.
  segment->unlock();
  if (handler_) handler_->update(this, date, interval, extended);
}
