/*
 * Gives the receiver control one entry point for its preferences, most of which live in two core
 * components. initialize looks both components up once and stores their pointers in atomics;
 * finalize clears them again. The forwarding methods load a pointer into a local, test it and
 * answer kNotExist when there is none, while the region code is held here and needs no component.
 * Writing a channel list also depends on the engine status, and copying one out runs under the
 * storage's own lock.
 */
#include "native/control/tessel/Tessel/Preference/CTesselPreferenceManager.h"

#include <new>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace layer = zeph::layer;

namespace {

// The interface of component `index`, with the factory's answer.
template <class I>
long obtain(ICoreFactory* factory, int32_t index, I** out) {
  // Starts as null so that a factory call that fails without writing it still casts to null.
  ICoreComponentBase* base = nullptr;
  const long r = factory->getCoreComponentInterfaceWithType({0, index, ""}, &base);
  *out = dynamic_cast<I*>(base);
  // The factory's own error goes first; kNotExist is left for a component that was delivered but
  // does not implement I.
  if (layer::failed(r)) return r;
  return *out ? layer::kOk : layer::kNotExist;
}

}  // namespace

// Both lookups finish before the first member is written, so a failure on the second component
// leaves the manager as it was.
long CTesselPreferenceManager::initialize(ICoreFactory* factory, IUNotificationCenter* center) {
  if (!factory || !center) return layer::kMissing;
  ICoreAribServiceDataStorage* storage = nullptr;
  long r = obtain(factory, 4, &storage);
  if (layer::failed(r)) return r;
  ITextSuperPesHandler* textSuper = nullptr;
  r = obtain(factory, 22, &textSuper);
  if (layer::failed(r)) return r;
  factory_ = factory;
  center_ = center;
  storage_ = storage;
  text_super_ = textSuper;
  // A repeated initialize also forgets the region code set earlier.
  region_code_ = eRegionCode_None;
  return layer::kOk;
}

// Drops the pointers without deleting anything, as the components are not owned. The region code
// is kept and can still be read.
long CTesselPreferenceManager::finalize() {
  factory_ = nullptr;
  center_ = nullptr;
  storage_ = nullptr;
  text_super_ = nullptr;
  return layer::kOk;
}

long CTesselPreferenceManager::setPrefectureCode(ePrefectureCode code) {
  // One load serves both the test and the call; reading the atomic twice could give null the
  // second time if finalize runs in between.
  ITextSuperPesHandler* h = text_super_;
  return h ? static_cast<long>(h->setPrefectureCode(code)) : layer::kNotExist;
}

long CTesselPreferenceManager::getPrefectureCode(ePrefectureCode* code) {
  ITextSuperPesHandler* h = text_super_;
  return h ? static_cast<long>(h->getPrefectureCode(code)) : layer::kNotExist;
}

long CTesselPreferenceManager::setAreaCode(eAreaCode code) {
  ICoreAribServiceDataStorage* s = storage_;
  return s ? static_cast<long>(s->setAreaCode(code)) : layer::kNotExist;
}

long CTesselPreferenceManager::getAreaCode(eAreaCode* code) {
  ICoreAribServiceDataStorage* s = storage_;
  return s ? static_cast<long>(s->getAreaCode(code)) : layer::kNotExist;
}

long CTesselPreferenceManager::setRegionCode(eRegionCode code) {
  region_code_ = code;
  return layer::kOk;
}

long CTesselPreferenceManager::getRegionCode(eRegionCode* code) {
  // Of the getters that forward, only getChannelList tests its out pointer here as well; the
  // others pass theirs on to the component.
  if (!code) return layer::kNullArgument;
  *code = static_cast<eRegionCode>(region_code_.load());
  return layer::kOk;
}

bool CTesselPreferenceManager::hasChannelList(TesselBroadcastType type) {
  ICoreAribServiceDataStorage* s = storage_;
  return s && s->hasChannelList(type);
}

long CTesselPreferenceManager::setChannelList(TesselBroadcastType type, const IUList* list) {
  ICoreAribServiceDataStorage* s = storage_;
  if (!s) return layer::kNotExist;
  // The status lock is held across the check and the change, so no activity starts between.
  CTesselStatus* engine = status();
  // Without a status object there is no activity to guard against, so the list goes straight to
  // the storage.
  if (!engine) return s->setChannelList(type, list);
  long r = engine->lock();
  if (layer::failed(r)) return r;
  eTesselStatus now = eTesselStatus_Idle;
  engine->getTesselStatus(&now);
  // Only Started refuses the change. Both outcomes fall through to the unlock below, so a new
  // early return between lock and unlock would leave the status locked.
  r = now == eTesselStatus_Started ? layer::kWrongState
                                   : static_cast<long>(s->setChannelList(type, list));
  engine->unlock();
  return r;
}

// Hands out the storage's own list, not a copy. kOk says only that the storage exists: the list
// may still be null, so the caller has to test it too.
long CTesselPreferenceManager::getChannelList(TesselBroadcastType type, const IUList** list) {
  ICoreAribServiceDataStorage* s = storage_;
  if (!list) return layer::kNullArgument;
  *list = s ? s->getChannelList(type) : nullptr;
  return s ? layer::kOk : layer::kNotExist;
}

long CTesselPreferenceManager::clearChannelList(TesselBroadcastType type) {
  ICoreAribServiceDataStorage* s = storage_;
  return s ? static_cast<long>(s->clear(type)) : layer::kNotExist;
}

long CTesselPreferenceManager::lockChannelList(TesselBroadcastType type) {
  ICoreAribServiceDataStorage* s = storage_;
  return s ? static_cast<long>(s->lock(type)) : layer::kNotExist;
}

long CTesselPreferenceManager::unlockChannelList(TesselBroadcastType type) {
  ICoreAribServiceDataStorage* s = storage_;
  return s ? static_cast<long>(s->unlock(type)) : layer::kNotExist;
}

// Appends a clone of each record to out, which is not emptied first. A failure keeps what was
// already added: if the third of five records cannot be allocated, out has gained two and the
// result is kNoMemory.
long CTesselPreferenceManager::copyChannelList(TesselBroadcastType type, IUList* out) {
  ICoreAribServiceDataStorage* s = storage_;
  if (!s) return layer::kNotExist;
  if (!out) return layer::kNullArgument;
  long r = s->lock(type);
  if (layer::failed(r)) return r;
  const IUList* list = s->getChannelList(type);
  if (!list) {
    s->unlock(type);
    return layer::kNoList;
  }
  // An empty list is a success and has to leave before the iterator is made, because a null handle
  // is reported as kNotExist below.
  if (list->getSize() == 0) {
    s->unlock(type);
    return layer::kOk;
  }
  IUIteratorHandle* h = list->createIterator();
  r = h ? layer::kOk : layer::kNotExist;
  while (h) {
    const auto* record = static_cast<const CTesselChannel*>(list->getIteratorObject(h));
    auto* copy = record ? new (std::nothrow) CTesselChannel(*record) : nullptr;
    // A null record is skipped and the walk goes on; only a failed allocation for a real record
    // ends it.
    if (record && !copy) {
      r = layer::kNoMemory;
      break;
    }
    if (copy) {
      const uint32_t added = out->addObjectAtLast(copy);
      if (layer::failed(added)) {
        // A refused copy has no other owner yet, so it is freed here.
        delete copy;
        r = added;
        break;
      }
    }
    if (list->iteratorNext(&h) != 0) break;
  }
  // The breaks above can leave a live handle, while iteratorNext may have changed it through its
  // pointer, hence the test before disposing.
  if (h) list->disposeIterator(h);
  s->unlock(type);
  return r;
}
