/*
 * Runs programme collection for the tuned stream by handing registered tables to the schedule
 * collector and, on CS, attaching a CTesselLdtScan to the LDT collector. initialize must come
 * first, as it finds the collectors and makes the lists; tables and the broadcast type are then
 * set before start reads them. One lock covers the table lists, start and stop. The tables stay
 * the caller's property and have to live as long as they are registered.
 */
#include "native/control/tessel/Tessel/Scan/CTesselLiveProgramScanner.h"

#include <new>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/program/ITesselProgramTable.h"

namespace layer = zeph::layer;
using zeph::section::listElements;

namespace {

// Gives null both when the factory fails and when the component is of another type, so callers
// need just one test.
template <class I>
I* component(ICoreFactory* factory, int index) {
  ICoreComponentBase* base = nullptr;
  if (factory->getCoreComponentInterfaceWithType({0, index, ""}, &base) != 0) return nullptr;
  return dynamic_cast<I*>(base);
}

std::unique_ptr<CUList> makeList() {
  std::unique_ptr<CUList> list(new (std::nothrow) CUList);
  // false makes the list non-owning: clearing or destroying it leaves the tables alone.
  if (list && list->initialize(false) != 0) list.reset();
  return list;
}

bool satellite(TesselBroadcastType type) {
  return type == TesselBroadcastType_BS || type == TesselBroadcastType_CS;
}

}  // namespace

long CTesselLiveProgramScanner::initialize(ICoreFactory* factory) {
  if (!factory) return layer::kNoMemory;
  schedule_ = component<ICoreAribEitScheduleCollector>(factory, 14);
  ldt_ = component<ICoreAribLdtCollector>(factory, 18);
  if (!schedule_ || !ldt_) return layer::kNoMemory;
  CLLocker g(&lock_);
  actual_ = makeList();
  other_ = makeList();
  ldt_scan_.reset(new (std::nothrow) CTesselLdtScan(&handler_));
  if (!actual_ || !other_ || !ldt_scan_) return layer::kNoMemory;
  return ldt_scan_->initialize();
}

// Does not stop the collectors. A running scan needs stop first, because afterwards stop finds
// schedule_ null and returns kNotExist.
long CTesselLiveProgramScanner::finalize() {
  if (ldt_scan_) ldt_scan_->finalize();
  CLLocker g(&lock_);
  ldt_scan_.reset();
  actual_.reset();
  other_.reset();
  schedule_ = nullptr;
  ldt_ = nullptr;
  return layer::kOk;
}

long CTesselLiveProgramScanner::registerTable(ITesselProgramTable* table, bool other) {
  CLLocker g(&lock_);
  IUList* list = other ? other_.get() : actual_.get();
  // The list is null until initialize has made it, so registering too early gives the same code as
  // a null table.
  if (!table || !list) return layer::kNullArgument;
  return list->addObjectAtLast(table) == 0 ? layer::kOk : layer::kNoMemory;
}

long CTesselLiveProgramScanner::unregisterTable(ITesselProgramTable* table) {
  CLLocker g(&lock_);
  for (IUList* list : {other_.get(), actual_.get()}) {
    if (!list || !table) continue;
    for (ITesselProgramTable* t : listElements<ITesselProgramTable>(list))
      if (t == table) return list->removeObjectAt(table) == 0 ? layer::kOk : layer::kNullArgument;
  }
  return layer::kNullArgument;
}

long CTesselLiveProgramScanner::setBroadcastType(TesselBroadcastType type) {
  // Takes effect at the next start. stop reads it too, to decide whether the LDT collector was
  // started, so it has to stay unchanged between start and stop.
  type_ = type;
  return layer::kOk;
}

long CTesselLiveProgramScanner::start(unsigned short transportStreamId) {
  CLLocker g(&lock_);
  if (!schedule_ || !ldt_scan_) return layer::kNotExist;
  schedule_->setBroadcastType(type_);
  // Switched on before the LDT collector starts, since the scan ignores updates that arrive while
  // the flag is off.
  ldt_scan_->setScanning(true);
  long r = layer::kOk;
  for (ITesselProgramTable* t : listElements<ITesselProgramTable>(actual_.get())) {
    r = static_cast<long>(schedule_->start(t, false));
    if (layer::failed(r)) break;
  }
  // BS and CS add the tables registered as other. So BS starts both lists, CS both lists and the
  // LDT collector, and any other type the actual list alone.
  if (!layer::failed(r) && satellite(type_)) {
    for (ITesselProgramTable* t : listElements<ITesselProgramTable>(other_.get())) {
      r = static_cast<long>(schedule_->start(t, true));
      if (layer::failed(r)) break;
    }
  }
  if (!layer::failed(r) && type_ == TesselBroadcastType_CS)
    r = static_cast<long>(ldt_->start(transportStreamId, ldt_scan_.get()));
  if (layer::failed(r)) {
    ldt_scan_->setScanning(false);
    return r;
  }
  // Written only after everything has started; a failed start keeps the former value.
  identifier_ = transportStreamId;
  return layer::kOk;
}

long CTesselLiveProgramScanner::stop() {
  CLLocker g(&lock_);
  if (!schedule_ || !ldt_scan_) return layer::kNotExist;
  // Goes first so that updates still arriving during the shutdown are ignored.
  ldt_scan_->setScanning(false);
  if (type_ == TesselBroadcastType_CS) ldt_->stop();
  long r = layer::kOk;
  // Walks both lists whatever the type is, unlike start.
  for (IUList* list : {actual_.get(), other_.get()})
    for (ITesselProgramTable* t : listElements<ITesselProgramTable>(list))
      r = static_cast<long>(schedule_->stop(t));
  identifier_ = 0;
  // Deletes the arrays of the stream just left; pointers obtained from getLdtArray end here.
  ldt_scan_->clear();
  return r;
}
