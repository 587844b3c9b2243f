// The engine's programme table: 64 segments of 8 sections, the observers that hear of updated
// segments and the judge that tells when a service's guide is complete.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

class CTesselProgramSection : public ITesselProgramSection {
 public:
  CTesselProgramSection();
  IUList* events() override { return &events_; }
  IUList* extensions() override { return &extensions_; }
  void clear();

 private:
  CUList events_;
  CUList extensions_;
};

class CTesselProgramSegment : public ITesselProgramSegment {
 public:
  CTesselProgramSegment() = default;
  void setPlace(uint32_t number, eTesselProgramTableDuration half);
  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  bool lock() override { return mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  uint32_t getCountOfSections() const override { return kSections; }
  ITesselProgramSection* getSectionAt(uint32_t index) override;
  eTesselProgramTableTimeInterval getTimeInterval() const override;
  eTesselProgramTableDate getDate() const override;
  uint32_t getSegmentNumber() const override { return number_; }
  eTesselProgramTableDuration getSegmentDuration() const override { return half_; }

  static constexpr uint32_t kSections = 8;

 private:
  uint32_t number_ = 0;
  eTesselProgramTableDuration half_ = eTesselProgramTableDuration_FIRST;
  std::array<CTesselProgramSection, kSections> sections_;
  CLMutex mutex_;
};

class CTesselProgramTable;

// Which segments of a service have been collected, and whether that is all the service's
// type needs. Guarded by its own lock: the scanners and the collectors use it from their
// threads.
class CTableJudge {
 public:
  static constexpr int32_t kServiceTypeNone = 14;

  void setServiceType(int32_t serviceType);  // a TesselServiceType; also sets the days
  int32_t getServiceType() const;
  uint32_t getDays() const;
  // The days the broadcast announces for the service's kind, in place of the default.
  void setDays(uint32_t days);
  void setScheduleFlag(bool announced);
  void setLinkedDescriptionFlag(bool received);
  void setCollectStatus(eTesselProgramTableDuration half, uint32_t number, bool extended);
  uint32_t getCollectStatus(eTesselProgramTableDuration half, bool extended) const;
  bool isEmpty(bool extended) const;
  // Notes which kinds were never seen; gives the extended segments seen in both halves.
  uint32_t checkTimeout();
  // Complete for the given broadcast time (5 bytes: MJD and BCD hour, minute, second).
  bool IsComplete(const CTesselProgramTable* table, const unsigned char* dateTime) const;
  // Forgets what was collected; the service type and its days stay.
  void clearJudgeState();
  // Also forgets the service type.
  void clearAll();

  static uint32_t daysFor(int32_t serviceType);

 private:
  mutable std::mutex mutex_;
  int32_t serviceType_ = kServiceTypeNone;
  bool schedule_ = true;
  uint32_t days_ = 0;
  uint32_t basic_[2] = {0, 0};
  uint32_t extended_[2] = {0, 0};
  bool linkedDescription_ = false;
  bool noBasic_ = false;
  bool noExtended_ = false;
};

class CTesselProgramTable : public ITesselProgramTable {
 public:
  CTesselProgramTable(int32_t broadcastType, uint16_t transportStreamId, uint16_t serviceId,
                      eTesselProgramTableDuration duration, bool withExtension);
  ~CTesselProgramTable() override;
  CTesselProgramTable(const CTesselProgramTable&) = delete;
  CTesselProgramTable& operator=(const CTesselProgramTable&) = delete;

  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  int32_t getBroadcastType() const override { return broadcastType_; }
  uint16_t getTransportStreamId() const override { return transportStreamId_; }
  uint16_t getServiceId() const override { return serviceId_; }
  eTesselProgramTableDuration getDuration() const override { return duration_; }
  bool isWithExtension() const override { return withExtension_; }
  uint32_t getCountOfSegmentsFor(eTesselProgramTableDuration) const override { return 32; }
  ITesselProgramSegment* getSegmentFor(eTesselProgramTableDuration duration,
                                       uint32_t index) override;
  ITesselProgramSegment* getSegmentFor(uint32_t index) override;
  void notify(eTesselProgramTableDuration duration, uint32_t number,
              eTesselProgramTableEvent type) override;
  uint32_t addObserver(ITesselProgramTableObserver* observer) override;
  uint32_t removeObserver(ITesselProgramTableObserver* observer) override;

  // Empties every section and the judge's record (the days of the service type stay), then
  // tells the observers.
  void clearTable();
  CTableJudge& judge() { return judge_; }
  const CTableJudge& judge() const { return judge_; }

  static constexpr uint32_t kSegments = 64;

 private:
  CTableJudge judge_;
  int32_t broadcastType_;
  uint16_t transportStreamId_;
  uint16_t serviceId_;
  eTesselProgramTableDuration duration_;
  bool withExtension_;
  // Held while observers are called, so that one removed is never called afterwards.
  CLMutex observerLock_;
  CUList observers_;
  std::array<CTesselProgramSegment, kSegments> segments_;
};
