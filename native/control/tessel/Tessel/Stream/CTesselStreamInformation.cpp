/*
 * Turns events of the core's service, EIT collector and TOT receiver into notifications on the
 * layer's center, and keeps copies of the event data for later queries. initialize finds the
 * components and registers the static callbacks with this object as their context. An EIT event
 * fills the node of its service, but only if a stream has added that service to the group; queries
 * then copy out of the node. group_lock_ covers the group, its nodes and the date, while the
 * component pointers are atomics that finalize sets to null so that late callbacks return early.
 */
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"

#include <cstring>
#include <memory>
#include <new>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {

// Each center numbers its own events, so 0 means a complete EIT on one and a received TOT on
// another. A key is meaningful only in the callback registered on that center.
enum : uint32_t { kServicePmtTaken = 2, kServiceParentalRate = 3 };
enum : uint32_t { kEitComplete = 0, kEitForgotten = 1 };
enum : uint32_t { kTotReceived = 0 };

template <class I>
I* findComponent(ICoreFactory* factory, int32_t index) {
  // Stays null if the factory supplies nothing, and the cast of a null or of another component
  // type gives null as well, so callers need one check.
  ICoreComponentBase* base = nullptr;
  factory->getCoreComponentInterfaceWithType({0, index, ""}, &base);
  return dynamic_cast<I*>(base);
}

// Copies an event field by field and descriptor by descriptor into an initialised event.
long copyEPGEvent(const CEPGEvent& from, CEPGEvent* to) {
  // Clearing first keeps descriptors of an earlier event from mixing with the new ones.
  to->clearAllEPGEventInfo();
  to->setStartTime(from.getStartTime());
  to->setDuration(from.getDuration());
  to->setServiceId(from.getServiceId());
  to->setEventId(from.getEventId());
  to->setPresence(from.getPresence());
  to->setFreeCAMode(from.getFreeCAMode());
  CDescriptor* d = nullptr;
  for (uint32_t i = 0; from.getDescriptorObject(i, &d) == 0 && d; ++i) {
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    // A descriptor whose data can't be read is skipped and the copy goes on. One that the target
    // refuses ends the copy with its error, leaving the target partly filled.
    if (d->getPrivateData(&bytes, &length) != 0) continue;
    const uint32_t r = to->setDescriptor(bytes, length);
    if (layer::failed(r)) return r;
  }
  return layer::kOk;
}

}  // namespace

// ---- CCurrentNextEventGroupNode

uint32_t CCurrentNextEventGroupNode::initialize() {
  for (CEPGEvent& e : events_) {
    const uint32_t r = e.initialize();
    if (layer::failed(r)) return r;
  }
  return 0;
}

// The node stays in the group. After this, queries still succeed but return cleared events and a
// following count of 0.
void CCurrentNextEventGroupNode::clearEvents() {
  for (CEPGEvent& e : events_) e.clearAllEPGEventInfo();
  following_count_ = 0;
}

// ---- CTesselStreamInformation

CTesselStreamInformation::~CTesselStreamInformation() { finalize(); }

long CTesselStreamInformation::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  if (!factory || !center) return layer::kNoMemory;
  center_ = center;
  // With several base classes the address of the object and of its interface can differ; the cast
  // fixes which one ends up in the untyped sender.
  const void* sender = static_cast<ITesselStreamInformation*>(this);
  for (CUNotification* n : {&events_note_, &parental_note_, &date_note_, &pmt_note_})
    n->setSender(sender);

  auto* service = findComponent<ICoreAribService>(factory, 2);
  IUNotificationCenter* serviceCenter = service ? service->getNotificationCenter() : nullptr;
  if (!serviceCenter) return layer::kNoMemory;
  // service_ is still null here, so an event that arrives before it is set below is dropped by
  // onService.
  for (unsigned int key : {kServicePmtTaken, kServiceParentalRate})
    serviceCenter->addObserver(&onService, this, key);

  auto* eit = findComponent<ICoreAribEitCollector>(factory, 8);
  IUNotificationCenter* bus = eit ? eit->getNotificationCenter() : nullptr;
  if (!bus) return layer::kNoMemory;

  {
    // The group and eit_ are set under one lock, so onEit sees both or neither.
    CLLocker g(&group_lock_);
    group_ = CUContainerFactory::createList();
    if (!group_) return layer::kNoMemory;
    const uint32_t r = group_->initialize(true);
    if (layer::failed(r)) {
      delete group_;
      group_ = nullptr;
      return r;
    }
    eit_ = eit;
  }
  factory_ = factory;
  service_ = service;
  // Registered last, once the group and eit_ are ready for the first event.
  for (unsigned int key : {kEitComplete, kEitForgotten}) bus->addObserver(&onEit, this, key);

  // The TOT receiver is optional: without it initialize still succeeds, and getDate keeps
  // returning the initial 0xFF bytes.
  if (auto* tot = findComponent<ICoreAribTotReceiver>(factory, 10)) {
    tot_ = tot;
    if (IUNotificationCenter* totCenter = tot->getNotificationCenter()) {
      const unsigned int key = kTotReceived;
      totCenter->addObserver(&onTot, this, key);
    }
  }
  return layer::kOk;
}

long CTesselStreamInformation::finalize() {
  {
    // Waits until a callback or query that is using a node has finished before the group is
    // deleted.
    CLLocker g(&group_lock_);
    delete group_;
    group_ = nullptr;
    eit_ = nullptr;
  }
  service_ = nullptr;
  tot_ = nullptr;
  factory_ = nullptr;
  return layer::kOk;
}

// ---- callbacks

void CTesselStreamInformation::onService(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselStreamInformation*>(context);
  // Read once into a local, so that the null check and the later calls use the same pointer even
  // if finalize runs in between.
  ICoreAribService* service = self->service_;
  if (!service) return;
  if (n->getType() == kServicePmtTaken) {
    // The posted value is the PCR PID read from the service, not the value of the incoming event.
    self->pmt_note_.setValue(service->getPcrPid());
    self->center_->postNotification(&self->pmt_note_);
  } else if (n->getType() == kServiceParentalRate) {
    self->parental_note_.setValue(n->getValue());
    self->center_->postNotification(&self->parental_note_);
  }
}

void CTesselStreamInformation::onEit(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselStreamInformation*>(context);
  // The event's value carries the service id in its low 16 bits.
  const auto serviceId = static_cast<unsigned short>(n->getValue());
  CLLocker g(&self->group_lock_);
  ICoreAribEitCollector* eit = self->eit_;
  CCurrentNextEventGroupNode* node = eit ? self->find(serviceId) : nullptr;
  if (!node) return;
  if (n->getType() == kEitForgotten) {
    // Nothing is posted for forgotten events; readers see the cleared node at their next query.
    node->clearEvents();
    return;
  }
  if (n->getType() != kEitComplete) return;
  eit->createCurrentEventInformation(serviceId, node->current());
  eit->createNextEventInformation(serviceId, node->next());
  uint32_t count = 0;
  eit->getFollowingNextEventInformation(serviceId, count);
  if (count <= CCurrentNextEventGroupNode::kFollowing) {
    if (count != 0) eit->createFollowingNextEventInformation(serviceId, node->following(), count);
  } else {
    // More than the node holds: all are converted aside and the first eight kept.
    std::unique_ptr<CEPGEvent[]> all(new (std::nothrow) CEPGEvent[count]);
    // With 12 following events, 12 temporary events are initialised and filled, the first 8 are
    // copied to the node and 8 is stored as the count. If memory or an initialisation fails, the
    // count becomes 0, but the present and next events are still announced.
    bool ok = all != nullptr;
    for (uint32_t i = 0; ok && i < count; ++i) ok = !layer::failed(all[i].initialize());
    if (ok) eit->createFollowingNextEventInformation(serviceId, all.get(), count);
    count = ok ? CCurrentNextEventGroupNode::kFollowing : 0;
    for (uint32_t i = 0; i < count; ++i) copyEPGEvent(all[i], node->following() + i);
  }
  node->setFollowingCount(count);
  // events_note_ is shared by all services. Setting and posting it under the lock keeps another
  // EIT event from changing the id in between.
  self->events_note_.setValue(serviceId);
  self->center_->postNotification(&self->events_note_);
}

void CTesselStreamInformation::onTot(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselStreamInformation*>(context);
  ICoreAribTotReceiver* tot = self->tot_;
  if (!tot || n->getType() != kTotReceived) return;
  CCoreAribDateTimeInformation latest;
  // On failure the previous date is kept and nothing is posted.
  if (tot->getLatestDateTimeInformation(&latest) != 0) return;
  {
    CLLocker g(&self->group_lock_);
    std::memcpy(self->date_, latest.bytes, sizeof self->date_);
  }
  // Posted after the lock is released. The note's value stays fixed, so receivers fetch the date
  // with getDate.
  self->center_->postNotification(&self->date_note_);
}

// ---- queries

TesselStandard CTesselStreamInformation::getTesselStandard() const {
  ICoreFactory* f = factory_;
  return f ? f->getTesselStandard() : 0;
}

unsigned short CTesselStreamInformation::getCurrentServiceId() const {
  ICoreAribService* s = service_;
  const CTesselChannel* channel = s ? s->getCurrentService() : nullptr;
  // 0 stands for no service component or no current channel.
  return channel ? channel->getServiceID() : 0;
}

long CTesselStreamInformation::getDate(unsigned char* out) const {
  if (!out) return layer::kNullArgument;
  // The caller's buffer must hold 5 bytes, the size of date_.
  CLLocker g(&group_lock_);
  std::memcpy(out, date_, sizeof date_);
  return layer::kOk;
}

CCurrentNextEventGroupNode* CTesselStreamInformation::find(unsigned short serviceId) const {
  // The caller must hold group_lock_ and keep it while using the returned node, since a removal or
  // finalize can end the node's life.
  if (!group_) return nullptr;
  IUIteratorHandle* it = group_->createIterator();
  if (!it) return nullptr;
  CCurrentNextEventGroupNode* found = nullptr;
  // The object is read before the iterator advances, so the first one is not missed; the null
  // check covers a position without an object.
  do {
    auto* node = static_cast<CCurrentNextEventGroupNode*>(group_->getIteratorObject(it));
    if (node && node->serviceId() == serviceId) found = node;
  } while (!found && group_->iteratorNext(&it) == 0);
  group_->disposeIterator(it);
  return found;
}

long CTesselStreamInformation::copyEvent(unsigned short serviceId, int which,
                                         CEPGEvent* out) const {
  if (!out) return layer::kNullArgument;
  CLLocker g(&group_lock_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (!node) return layer::kNotExist;
  // Copied while the lock is held, so the caller's event does not depend on the node afterwards. A
  // service that is in the group but has no events yet still goes through this copy and is not
  // reported as kNotExist.
  return copyEPGEvent(which == 0 ? *node->current() : *node->next(), out);
}

long CTesselStreamInformation::getCurrentEventInformation(unsigned short serviceId,
                                                          CEPGEvent* out) const {
  return copyEvent(serviceId, 0, out);
}

long CTesselStreamInformation::getNextEventInformation(unsigned short serviceId,
                                                       CEPGEvent* out) const {
  return copyEvent(serviceId, 1, out);
}

long CTesselStreamInformation::getFollowingNextEventInformation(unsigned short serviceId,
                                                                CEPGEvent* out,
                                                                unsigned int capacity,
                                                                unsigned int* count) const {
  if (count) *count = 0;
  if (!count || (!out && capacity != 0)) return layer::kNullArgument;
  CLLocker g(&group_lock_);
  CCurrentNextEventGroupNode* node = find(serviceId);
  if (!node) return layer::kNotExist;
  const uint32_t held = node->followingCount();
  // The count reports what the node holds, not what was copied: with 5 held and a capacity of 3,
  // three events are written and the count is 5. A null buffer with capacity 0 therefore asks for
  // the count alone. If a copy fails, the count stays 0.
  for (uint32_t i = 0; i < held && i < capacity; ++i) {
    const long r = copyEPGEvent(node->following()[i], &out[i]);
    if (layer::failed(r)) return r;
  }
  *count = held;
  return layer::kOk;
}

// ---- parental control, passed to the service

long CTesselStreamInformation::setRestrictionRate(unsigned char rate) {
  // These four calls keep no state here; they return the service's own result, or kMissing when
  // there is no service.
  ICoreAribService* s = service_;
  return s ? static_cast<long>(s->setRestrictionRate(rate)) : layer::kMissing;
}

long CTesselStreamInformation::getParentalRate(unsigned char* rate) const {
  ICoreAribService* s = service_;
  return s ? static_cast<long>(s->getParentalRate(rate)) : layer::kMissing;
}

long CTesselStreamInformation::suspendParentalControl(bool suspend) {
  ICoreAribService* s = service_;
  return s ? static_cast<long>(s->suspendParentalControl(suspend)) : layer::kMissing;
}

long CTesselStreamInformation::isSuspendedParentalControl(bool* suspended) const {
  ICoreAribService* s = service_;
  return s ? static_cast<long>(s->isSuspendedParentalControl(suspended)) : layer::kMissing;
}

// ---- the service group

bool CTesselStreamInformation::containsServiceInServiceGroup(unsigned short serviceId) const {
  CLLocker g(&group_lock_);
  return find(serviceId) != nullptr;
}

long CTesselStreamInformation::addServiceToServiceGroup(unsigned short serviceId) {
  CLLocker g(&group_lock_);
  if (!group_) return layer::kNotExist;
  // Adding a service twice succeeds and keeps the existing node with its events.
  if (find(serviceId)) return layer::kOk;
  auto* node = new (std::nothrow) CCurrentNextEventGroupNode(serviceId);
  if (!node) return layer::kNoMemory;
  uint32_t r = node->initialize();
  if (!layer::failed(r)) r = group_->addObjectAtLast(node);
  if (layer::failed(r)) {
    // Only a node that did not get into the list is deleted here; once added, it is left to the
    // list.
    delete node;
    return r;
  }
  return layer::kOk;
}

long CTesselStreamInformation::removeServiceFromServiceGroup(unsigned short serviceId) {
  CLLocker g(&group_lock_);
  // A service that is not in the group is no error. find returns null without a group, so group_
  // is valid whenever a node was found.
  if (CCurrentNextEventGroupNode* node = find(serviceId)) group_->removeObjectAt(node);
  return layer::kOk;
}
