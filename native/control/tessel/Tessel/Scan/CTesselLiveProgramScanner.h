// Programme tables of the tuned transport stream: while a live stream runs, the EIT schedule
// collector fills the tables the receiver control registered, and on CS the stream's linked
// descriptions are kept beside them.
#pragma once

#include <cstdint>
#include <memory>

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/Tessel/Scan/CTesselLdtScan.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUList.h"

class ICoreFactory;
class ICoreAribEitScheduleCollector;
class ICoreAribLdtCollector;
class ITesselProgramTable;

class CTesselLiveProgramScanner {
 public:
  CTesselLiveProgramScanner() = default;
  ~CTesselLiveProgramScanner() { finalize(); }
  CTesselLiveProgramScanner(const CTesselLiveProgramScanner&) = delete;
  CTesselLiveProgramScanner& operator=(const CTesselLiveProgramScanner&) = delete;

  // 0xC004000A when a collector or memory is missing.
  long initialize(ICoreFactory* factory);
  long finalize();
  long registerTable(ITesselProgramTable* table, bool other);
  // 0xC0040004 for a table that is not registered.
  long unregisterTable(ITesselProgramTable* table);
  long setBroadcastType(TesselBroadcastType type);
  // Starts the collector for the registered tables; `transportStreamId` names the stream
  // whose linked descriptions are followed on CS.
  long start(unsigned short transportStreamId);
  long stop();

  unsigned short startedIdentifier() const { return identifier_; }
  CTesselLdtScan* ldtScan() { return ldt_scan_.get(); }

 private:
  // Its updates have no further effect here.
  class NullHandler : public CTesselLdtUpdateHandler {
   public:
    void update(unsigned short) override {}
  };

  ICoreAribEitScheduleCollector* schedule_ = nullptr;
  ICoreAribLdtCollector* ldt_ = nullptr;
  CLMutex lock_;  // the lists: registrations come from the caller, starts from the stream
  std::unique_ptr<CUList> actual_, other_;  // not owning
  TesselBroadcastType type_ = static_cast<TesselBroadcastType>(-1);
  unsigned short identifier_ = 0;
  NullHandler handler_;
  std::unique_ptr<CTesselLdtScan> ldt_scan_;
};
