/*
 * Keeps one list of channel records per broadcast type, each behind its own lock, and an atomic
 * area code beside them. Records are copied on the way in, so callers keep their own. The lists
 * exist only between init and fin; outside that span the methods find a null list. Reading a list
 * takes three calls, lock, getChannelList and unlock, because the pointer is handed out without
 * any locking. The interface object at the end forwards each call to the component.
 */
#include "CCoreAribServiceDataStorage.h"

#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribServiceDataStorage::s_componentType_{
    0, 4, "CoreArib::ServiceDataStorage"};

// Gives null when memory runs out. The lists are not made here but in init.
CCoreComponentBase* CCoreAribServiceDataStorage::create(CCoreAribFactory* factory,
                                                        CSectionServer*) {
  return new (std::nothrow) CCoreAribServiceDataStorage(factory);
}

CCoreAribServiceDataStorage::CCoreAribServiceDataStorage(CCoreAribFactory* factory)
    : CCoreComponentBase(s_componentType_, &CCoreAribServiceDataStorageInterface::createInterface,
                         &CCoreAribServiceDataStorageInterface::destroyInterface),
      factory_(factory) {}

CCoreAribServiceDataStorage::~CCoreAribServiceDataStorage() { fin(); }

// Makes an empty owning list for each type. A second init replaces the lists and so deletes the
// records held. On failure the lists already made stay until fin, and the base class is not
// initialized.
uint32_t CCoreAribServiceDataStorage::init() {
  for (Stored& s : lists_) {
    CLLocker lock(&s.lock);
    s.list.reset(new (std::nothrow) CUList);
    if (!s.list) return core::kNoMemory;
    const uint32_t r = s.list->initialize(true);
    if (r != 0) return r;
  }
  return CCoreComponentBase::init();
}

// Deletes the lists with their records, which ends the life of any pointer from getChannelList.
// The locks stay, so later calls can still take them and find no list.
uint32_t CCoreAribServiceDataStorage::fin() {
  for (Stored& s : lists_) {
    CLLocker lock(&s.lock);
    s.list.reset();
  }
  return CCoreComponentBase::fin();
}

// Maps a type to its slot, or to null outside 0 to 3. Callers must check for null before they
// touch the lock.
CCoreAribServiceDataStorage::Stored* CCoreAribServiceDataStorage::stored(TesselBroadcastType type) {
  if (type < 0 || type >= kTypes) return nullptr;
  return &lists_[static_cast<size_t>(type)];
}

uint32_t CCoreAribServiceDataStorage::setChannelList(TesselBroadcastType type, const IUList* list) {
  Stored* s = stored(type);
  if (!s) return core::kWrongState;
  CLLocker lock(&s->lock);
  if (!s->list) return core::kWrongState;
  // The old records go before the new list is looked at, so a null or an empty list leaves the
  // type empty and still returns kWrongState.
  s->list->clearAllObjects();
  if (!list) return core::kWrongState;
  bool any = false;
  for (CTesselChannel* c : zeph::section::listElements<CTesselChannel>(list)) {
    any = true;
    std::unique_ptr<CTesselChannel> copy(new (std::nothrow) CTesselChannel(*c));
    if (!copy) return core::kNoInterface;  // 0xC004000A: no memory for a record
    // The copy stays with the unique_ptr until the list has accepted it, so a refused record is
    // freed here. Records added before a failure remain stored.
    const uint32_t r = s->list->addObjectAtLast(copy.get());
    if (r != 0) return r;
    copy.release();  // the list owns it
  }
  return any ? core::kOk : core::kWrongState;
}

bool CCoreAribServiceDataStorage::hasChannelList(TesselBroadcastType type) {
  Stored* s = stored(type);
  if (!s) return false;
  CLLocker lock(&s->lock);
  return s->list && s->list->getSize() != 0;
}

// Empties the list but keeps the list object, so add works afterwards. A type that has no list yet
// also returns kOk.
uint32_t CCoreAribServiceDataStorage::clear(TesselBroadcastType type) {
  Stored* s = stored(type);
  if (!s) return core::kNullArgument;
  CLLocker lock(&s->lock);
  if (s->list) s->list->clearAllObjects();
  return core::kOk;
}

// The lock stays held after the return, until unlock is called for the same type. An unknown type
// takes no lock, so unlock only after kOk.
uint32_t CCoreAribServiceDataStorage::lock(TesselBroadcastType type) {
  Stored* s = stored(type);
  if (!s) return core::kNoComponent;
  return s->lock.lock() ? core::kOk : core::kWrongState;
}

uint32_t CCoreAribServiceDataStorage::unlock(TesselBroadcastType type) {
  Stored* s = stored(type);
  if (!s) return core::kNoComponent;
  s->lock.unlock();
  return core::kOk;
}

// Takes no lock itself: hold lock(type) for as long as the list is used. The storage keeps
// ownership, and clear, setChannelList or fin delete the records in it.
IUList* CCoreAribServiceDataStorage::getChannelList(TesselBroadcastType type) {
  Stored* s = stored(type);
  return s ? s->list.get() : nullptr;
}

// Appends a copy without looking for an equal record, so adding the same channel twice stores it
// twice.
uint32_t CCoreAribServiceDataStorage::add(TesselBroadcastType type, const CTesselChannel* channel) {
  Stored* s = stored(type);
  if (!s || !channel) return core::kNoComponent;
  CLLocker lock(&s->lock);
  if (!s->list) return core::kNoComponent;
  std::unique_ptr<CTesselChannel> copy(new (std::nothrow) CTesselChannel(*channel));
  if (!copy) return core::kNoMemory;
  const uint32_t r = s->list->addObjectAtLast(copy.get());
  if (r == 0) copy.release();
  return r;
}

// Removes the first record equal to `channel` and leaves later equal ones. Finding none still
// returns kOk.
uint32_t CCoreAribServiceDataStorage::remove(TesselBroadcastType type,
                                             const CTesselChannel* channel) {
  Stored* s = stored(type);
  if (!s || !channel) return core::kNoComponent;
  CLLocker lock(&s->lock);
  if (!s->list) return core::kNoComponent;
  for (CTesselChannel* c : zeph::section::listElements<CTesselChannel>(s->list.get())) {
    if (c->operator==(*channel)) {
      // An owning list deletes what it removes.
      s->list->removeObjectAt(c);
      // The loop must stop here, since `c` has just been deleted.
      break;
    }
  }
  return core::kOk;
}

// Needs no list lock, as the value is atomic and independent of the lists. The code is stored
// without a check.
uint32_t CCoreAribServiceDataStorage::setAreaCode(eAreaCode code) {
  area_code_ = code;
  return core::kOk;
}

uint32_t CCoreAribServiceDataStorage::getAreaCode(eAreaCode* code) {
  if (!code) return core::kNullArgument;
  *code = static_cast<eAreaCode>(area_code_.load());
  return core::kOk;
}

// ---- interface object

ICoreComponentBase* CCoreAribServiceDataStorageInterface::createInterface(
    CCoreComponentBase* component) {
  return core::createInterfaceOf<CCoreAribServiceDataStorageInterface, CCoreAribServiceDataStorage>(
      component);
}
uint32_t CCoreAribServiceDataStorageInterface::destroyInterface(ICoreComponentBase* object) {
  return core::destroyInterfaceObject(object);
}
uint32_t CCoreAribServiceDataStorageInterface::setChannelList(TesselBroadcastType type,
                                                              const IUList* list) {
  return component_->setChannelList(type, list);
}
bool CCoreAribServiceDataStorageInterface::hasChannelList(TesselBroadcastType type) {
  return component_->hasChannelList(type);
}
uint32_t CCoreAribServiceDataStorageInterface::clear(TesselBroadcastType type) {
  return component_->clear(type);
}
uint32_t CCoreAribServiceDataStorageInterface::lock(TesselBroadcastType type) {
  return component_->lock(type);
}
IUList* CCoreAribServiceDataStorageInterface::getChannelList(TesselBroadcastType type) {
  return component_->getChannelList(type);
}
uint32_t CCoreAribServiceDataStorageInterface::add(TesselBroadcastType type,
                                                   const CTesselChannel* channel) {
  return component_->add(type, channel);
}
uint32_t CCoreAribServiceDataStorageInterface::remove(TesselBroadcastType type,
                                                      const CTesselChannel* channel) {
  return component_->remove(type, channel);
}
uint32_t CCoreAribServiceDataStorageInterface::unlock(TesselBroadcastType type) {
  return component_->unlock(type);
}
uint32_t CCoreAribServiceDataStorageInterface::setAreaCode(eAreaCode code) {
  return component_->setAreaCode(code);
}
uint32_t CCoreAribServiceDataStorageInterface::getAreaCode(eAreaCode* code) {
  return component_->getAreaCode(code);
}
