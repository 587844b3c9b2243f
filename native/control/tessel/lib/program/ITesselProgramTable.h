// Programme tables of one service: the EIT schedule's segments (8 days of eight 3-hour
// intervals, in two halves of 32 segments), each with 8 sections of guide events.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/IUContainer.h"

// Halves of the schedule a table covers: 1 days 0-3, 2 days 4-7, 3 both.
enum eTesselProgramTableDuration : uint32_t {
  eTesselProgramTableDuration_FIRST = 1,
  eTesselProgramTableDuration_SECOND = 2,
  eTesselProgramTableDuration_ALL = 3,
};

// Day 0 to 7 of the schedule.
enum eTesselProgramTableDate : uint32_t {
  eTesselProgramTableDate_0 = 0,
  eTesselProgramTableDate_7 = 7,
};

// Three-hour interval 0 (00:00-03:00) to 7 of a day.
enum eTesselProgramTableTimeInterval : uint32_t {
  eTesselProgramTableTimeInterval_0 = 0,
  eTesselProgramTableTimeInterval_7 = 7,
};

// What an observer hears: a basic or an extended segment was updated, or another change.
enum eTesselProgramTableEvent : uint32_t {
  eTesselProgramTableEvent_BASIC = 0,
  eTesselProgramTableEvent_EXTENDED = 1,
  eTesselProgramTableEvent_OTHER = 2,
};

// The events of one basic EIT section and of its extended counterpart (owning lists of
// CEPGEvent).
class ITesselProgramSection {
 public:
  virtual IUList* events() = 0;
  virtual IUList* extensions() = 0;
  virtual ~ITesselProgramSection() {}
};

class ITesselProgramSegment : public IUContainerContent {
 public:
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  virtual uint32_t getCountOfSections() const = 0;                  // always 8
  virtual ITesselProgramSection* getSectionAt(uint32_t index) = 0;  // null from 8 on
  virtual eTesselProgramTableTimeInterval getTimeInterval() const = 0;
  virtual eTesselProgramTableDate getDate() const = 0;
  virtual uint32_t getSegmentNumber() const = 0;                       // 0-31 within its half
  virtual eTesselProgramTableDuration getSegmentDuration() const = 0;  // its half, 1 or 2
};

class ITesselProgramTable;

class ITesselProgramTableObserver : public IUContainerContent {
 public:
  virtual void notify(ITesselProgramSegment* segment, eTesselProgramTableEvent type,
                      ITesselProgramTable* table) = 0;
  virtual void clearTable() = 0;
};

class ITesselProgramTable : public IUContainerContent {
 public:
  bool operator>(IUContainerContent const&) const override { return false; }
  virtual int32_t getBroadcastType() const = 0;  // TesselBroadcastType
  virtual uint16_t getTransportStreamId() const = 0;
  virtual uint16_t getServiceId() const = 0;
  virtual eTesselProgramTableDuration getDuration() const = 0;
  virtual bool isWithExtension() const = 0;
  virtual uint32_t getCountOfSegmentsFor(eTesselProgramTableDuration duration) const = 0;
  // The segment of that number in half 1 or 2 when the table covers that half; else null.
  virtual ITesselProgramSegment* getSegmentFor(eTesselProgramTableDuration duration,
                                               uint32_t index) = 0;
  // Entry 0-63 over both halves; null above.
  virtual ITesselProgramSegment* getSegmentFor(uint32_t index) = 0;
  // Tells every observer of the segment and marks it collected (basic or extended).
  virtual void notify(eTesselProgramTableDuration duration, uint32_t number,
                      eTesselProgramTableEvent type) = 0;
  virtual uint32_t addObserver(ITesselProgramTableObserver* observer) = 0;
  virtual uint32_t removeObserver(ITesselProgramTableObserver* observer) = 0;
};

// Makes a table with all 64 segments; 0xC004000A without memory (*out null). The broadcast
// type is a TesselBroadcastType.
uint32_t TesselProgramTableAllocate(int32_t broadcastType, uint16_t transportStreamId,
                                    uint16_t serviceId, eTesselProgramTableDuration duration,
                                    bool withExtension, ITesselProgramTable** out);
// Deletes the table with every event it holds; null is ignored.
void TesselProgramTableDeallocate(ITesselProgramTable* table);
