// The receiver's copy of one service's programme guide: an engine programme table it owns and
// observes, and an 8 x 8 grid (day, three-hour interval) of event copies rebuilt per segment.
#pragma once

#include <cstdint>
#include <memory>

#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

// Copies every descriptor and the fixed fields of source into destination (an initialised
// event). An event without descriptors is copied whole and answers 0.
uint32_t copyEpgEvent(const CEPGEvent* source, CEPGEvent* destination);

class CEpgContent : public IUContainerContent {
 public:
  CEpgContent() = default;
  bool operator==(IUContainerContent const& other) const override { return this == &other; }
  CEPGEvent* getEvent() { return &event_; }
  const CEPGEvent* getEvent() const { return &event_; }

 private:
  CEPGEvent event_;
};

// One cell: the basic and the extended events of a day's three-hour interval.
class CEpgSegment {
 public:
  CEpgSegment();
  CEpgSegment(const CEpgSegment&) = delete;
  CEpgSegment& operator=(const CEpgSegment&) = delete;

  // 0xC0FF0004 for a null event, 0xC0FF000A without memory; else appends a copy.
  uint32_t addEpgBasicContent(const CEPGEvent* event);
  uint32_t addEpgExtendedContent(const CEPGEvent* event);
  // The first content with that event id, or null.
  CEpgContent* getEpgBasicContent(uint16_t eventId);
  CEpgContent* getEpgExtendedContent(uint16_t eventId);
  void clearEpgBasicContents() { basic_.clearAllObjects(); }
  void clearEpgExtendedContents() { extended_.clearAllObjects(); }
  IUList* basicContents() { return &basic_; }
  IUList* extendedContents() { return &extended_; }

 private:
  static uint32_t add(CUList& list, const CEPGEvent* event);
  static CEpgContent* find(CUList& list, uint16_t eventId);

  CUList basic_;
  CUList extended_;
};

class CProgramTable;

// Told after a cell was rebuilt; called on the thread that notified the engine table.
class CProgramTableUpdateHandler {
 public:
  virtual void update(CProgramTable* table, eTesselProgramTableDate date,
                      eTesselProgramTableTimeInterval interval, bool extended) = 0;

 protected:
  virtual ~CProgramTableUpdateHandler() {}
};

class CProgramTable {
 public:
  static constexpr uint32_t kDays = 8;
  static constexpr uint32_t kIntervals = 8;

  CProgramTable();
  ~CProgramTable();
  CProgramTable(const CProgramTable&) = delete;
  CProgramTable& operator=(const CProgramTable&) = delete;

  // 0xC0FF0004 for a duration other than 1, 2 or 3 (nothing allocated); on a failure the
  // object is left finalised.
  uint32_t initialize(int32_t broadcastType, uint16_t transportStreamId, uint16_t serviceId,
                      eTesselProgramTableDuration duration, bool withExtension,
                      CProgramTableUpdateHandler* handler);
  uint32_t finalize();

  int32_t getBroadcastType() const { return broadcastType_; }
  uint16_t getTransportStreamId() const { return transportStreamId_; }
  uint16_t getServiceId() const { return serviceId_; }
  // The engine table the collectors fill (null before initialize).
  ITesselProgramTable* getTesselProgramTable() const { return table_; }
  // A cell; readers on other threads hold the matching engine segment's lock
  // (getTesselProgramTable()->getSegmentFor(date * 8 + interval)) while they read it.
  CEpgSegment* getEpgSegment(eTesselProgramTableDate date,
                             eTesselProgramTableTimeInterval interval);

  void clearContents(eTesselProgramTableDate date, eTesselProgramTableTimeInterval interval);
  void clearEpgDayTable();
  uint32_t addBasicEvent(eTesselProgramTableDate date, eTesselProgramTableTimeInterval interval,
                         IUList* events);
  uint32_t addExtendedEvent(eTesselProgramTableDate date, eTesselProgramTableTimeInterval interval,
                            IUList* events);

 private:
  class Observer;
  friend class Observer;
  void rebuild(ITesselProgramSegment* segment, bool extended);
  uint32_t addEvents(eTesselProgramTableDate date, eTesselProgramTableTimeInterval interval,
                     IUList* events, bool extended);

  std::unique_ptr<Observer> observer_;
  int32_t broadcastType_ = -1;
  uint16_t transportStreamId_ = 0;
  uint16_t serviceId_ = 0;
  ITesselProgramTable* table_ = nullptr;  // owned: made and deleted through the C interface
  CEpgSegment cells_[kDays][kIntervals];
  CProgramTableUpdateHandler* handler_ = nullptr;
};
