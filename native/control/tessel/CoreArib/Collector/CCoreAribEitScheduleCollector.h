// EIT schedules into programme tables: one handler per started table subscribes the table's
// schedule section types and refills a segment of the table each time that segment is
// complete. The BIT's schedule ranges and the SDT's schedule flags go to the programme
// scanner through ITableJudgeConditionObserver.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribEitScheduleCollector;

// The programme scanner's view of the BIT and the SDT.
class ITableJudgeConditionObserver {
 public:
  // Days of basic schedule for media types 1 (TV), 2 (audio) and 3 (data).
  virtual void updateCollectDay(uint8_t tv, uint8_t audio, uint8_t data) = 0;
  virtual void updateEitScheduleFlag(uint16_t serviceId, bool flag) = 0;
  virtual ~ITableJudgeConditionObserver() {}
};

class ICoreAribEitScheduleCollector : public ICoreComponentBase {
 public:
  virtual uint32_t setBroadcastType(TesselBroadcastType type) = 0;
  virtual uint32_t start(ITesselProgramTable* table, bool other) = 0;
  virtual uint32_t stop(ITesselProgramTable* table) = 0;
  virtual uint32_t startOtherSection(ITableJudgeConditionObserver* observer) = 0;
  virtual uint32_t stopOtherSection() = 0;
};

// Fills one programme table from the schedule section types it was made with.
class CCoreAribEPGEventTableHandler : public IEventObserver {
 public:
  static constexpr TesselSectionType kUnused = static_cast<TesselSectionType>(35);
  enum Kind : unsigned {
    kBasicFirst = 0,
    kBasicSecond = 1,
    kExtendedFirst = 2,
    kExtendedSecond = 3
  };

  CCoreAribEPGEventTableHandler(CSectionServer* server, ITesselProgramTable* table,
                                const TesselSectionType (&types)[4]);
  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  // Subscribes the used types with the table's service id; a failure undoes the others.
  uint32_t start();
  // Unsubscribes them; the last result. It does not touch the table, which may be gone.
  uint32_t stop();
  ITesselProgramTable* table() const { return table_; }

  // A segment of one schedule table is complete (dispatch thread).
  uint32_t partial(ISectionManager* manager, unsigned short key, unsigned char number) override;

 private:
  CSectionServer* server_;
  ITesselProgramTable* table_;
  unsigned short key_;  // the table's service id
  TesselSectionType types_[4];
};

class CCoreAribEitScheduleSectionEventListener : public IEventObserver {
 public:
  explicit CCoreAribEitScheduleSectionEventListener(CCoreAribEitScheduleCollector* owner)
      : owner_(owner) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char) override;

 private:
  CCoreAribEitScheduleCollector* owner_;
};

class CCoreAribEitScheduleCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 14, "CoreArib::EitScheduleCollector"}

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  // ICoreAribEitScheduleCollector, forwarded by the interface object.
  uint32_t setBroadcastType(TesselBroadcastType type);
  uint32_t start(ITesselProgramTable* table, bool other);
  uint32_t stop(ITesselProgramTable* table);
  uint32_t startOtherSection(ITableJudgeConditionObserver* observer);
  uint32_t stopOtherSection();

  // BIT and SDT events (dispatch thread).
  uint32_t onSection(ISectionManager* manager, unsigned short key);

 private:
  CCoreAribEitScheduleCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribEitScheduleCollector() override;

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  // Guards the handler list and the broadcast type; never held while unsubscribing.
  std::mutex handlers_lock_;
  int32_t broadcast_type_ = -1;
  std::vector<std::unique_ptr<CCoreAribEPGEventTableHandler>> handlers_;
  std::unique_ptr<CCoreAribEitScheduleSectionEventListener> listener_;
  // Serialises startOtherSection and stopOtherSection, subscriptions included.
  std::mutex other_lock_;
  // Under the component lock.
  ITableJudgeConditionObserver* observer_ = nullptr;
};

class CCoreAribEitScheduleCollectorInterface
    : public CCoreComponentInterfaceT<ICoreAribEitScheduleCollector,
                                      CCoreAribEitScheduleCollector> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  uint32_t setBroadcastType(TesselBroadcastType type) override {
    return component_->setBroadcastType(type);
  }
  uint32_t start(ITesselProgramTable* table, bool other) override {
    return component_->start(table, other);
  }
  uint32_t stop(ITesselProgramTable* table) override { return component_->stop(table); }
  uint32_t startOtherSection(ITableJudgeConditionObserver* observer) override {
    return component_->startOtherSection(observer);
  }
  uint32_t stopOtherSection() override { return component_->stopOtherSection(); }
};
