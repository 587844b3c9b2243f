/*
 * Holds one proxy per section type, at the vector index equal to the type's value, and passes each
 * request to one proxy or to all of them; the proxies do the work with the managers. initialize
 * must come first: until then proxy gives null, valid subscriptions answer kNoResource and calls
 * to all proxies reach none. The server is itself the dispatcher that a proxy receives when an
 * observer subscribes.
 */
#include "CSectionServer.h"

#include <new>

#include "CFilterObserverProxy.h"
#include "SectionResult.h"
#include "SectionTypeTable.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"

namespace sec = zeph::section;

namespace {
// Rejects negative values too, which proxy would otherwise cast to a huge index.
bool validType(TesselSectionType type) { return type >= 0 && type < sec::kSectionTypeCount; }
}  // namespace

CSectionServer::CSectionServer() = default;

CSectionServer::~CSectionServer() {
  if (proxies_) finalize();
  delete proxies_;  // left when the dispatcher would not finalise
}

CFilterObserverProxy* CSectionServer::proxy(TesselSectionType type) const {
  if (!proxies_ || !validType(type)) return nullptr;
  return static_cast<CFilterObserverProxy*>(proxies_->getObject(static_cast<uint32_t>(type)));
}

uint32_t CSectionServer::initialize() {
  uint32_t r = CEventDispatcher::initialize();
  if (r != sec::kOk) return r;
  IUVector* vector = CUContainerFactory::createVector();
  if (!vector) return sec::kNoMemory;
  r = vector->initialize(true, sec::kSectionTypeCount);
  if (r != 0) {
    delete vector;
    return r;
  }
  for (int i = 0; i < sec::kSectionTypeCount; ++i) {
    auto* p = new (std::nothrow) CFilterObserverProxy;
    // The first failure skips the remaining steps. p is not in the vector then, so it is deleted
    // on its own.
    if (!p) r = sec::kNoMemory;
    if (r == 0) r = p->initialize();
    if (r == 0) r = vector->addObjectAtLast(p);
    if (r != 0) {
      delete p;
      delete vector;
      return r;
    }
  }
  // Published only when complete, so proxy never meets a half-filled vector.
  proxies_ = vector;
  return sec::kOk;
}

uint32_t CSectionServer::finalize() {
  // The dispatcher ends first, so that no event is delivered while the proxies go; if it refuses,
  // they stay untouched.
  const uint32_t r = CEventDispatcher::finalize();
  if (r != sec::kOk) return r;
  if (proxies_) {
    for (int i = 0; i < sec::kSectionTypeCount; ++i)
      if (auto* p = proxy(static_cast<TesselSectionType>(i))) p->finalize();
    delete proxies_;
    proxies_ = nullptr;
  }
  return sec::kOk;
}

uint32_t CSectionServer::setPDLayer(IPDLayer* layer) {
  if (!layer) return sec::kNullArgument;
  for (int i = 0; i < sec::kSectionTypeCount; ++i)
    if (auto* p = proxy(static_cast<TesselSectionType>(i))) p->setPDLayer(layer);
  return sec::kOk;
}

uint32_t CSectionServer::unsetPDLayer() {
  for (int i = 0; i < sec::kSectionTypeCount; ++i) {
    if (auto* p = proxy(static_cast<TesselSectionType>(i))) {
      const uint32_t r = p->unsetPDLayer();
      // Stops at the first failure; the proxies after it stay as they are.
      if (sec::failed(r)) return r;
    }
  }
  return sec::kOk;
}

uint32_t CSectionServer::subscribe(TesselSectionType type, IEventObserver* observer,
                                   unsigned short key) {
  if (!validType(type)) return sec::kBadIndex;
  if (!observer) return sec::kNullArgument;
  CFilterObserverProxy* p = proxy(type);
  if (!p) return sec::kNoResource;
  // unsubscribe maps the key with the same sectionKey call, so both must be given the same type
  // and key to meet.
  return p->subscribe(type, observer, sec::sectionKey(type, key), this);
}

uint32_t CSectionServer::unsubscribe(TesselSectionType type, IEventObserver* observer,
                                     unsigned short key) {
  if (!validType(type)) return sec::kBadIndex;
  if (!observer) return sec::kNullArgument;
  CFilterObserverProxy* p = proxy(type);
  if (!p) return sec::kNoResource;
  const uint32_t r = p->unsubscribe(type, observer, sec::sectionKey(type, key));
  if (!sec::failed(r)) {
    bool any = false;
    for (int i = 0; i < sec::kSectionTypeCount && !any; ++i)
      if (auto* q = proxy(static_cast<TesselSectionType>(i))) any = q->getObserverNum() != 0;
    // The service is forgotten once the last observer of any type has gone; with one left in
    // another type it stays.
    if (!any) service_ = 0;
  }
  return r;
}

uint32_t CSectionServer::setService(unsigned short serviceId) {
  service_ = serviceId;
  for (int i = 0; i < sec::kSectionTypeCount; ++i) {
    if (auto* p = proxy(static_cast<TesselSectionType>(i))) {
      const uint32_t r = p->setService(serviceId);
      if (sec::failed(r)) return r;
    }
  }
  return sec::kOk;
}

uint32_t CSectionServer::setPid(unsigned short pid, TesselSectionType type) {
  CFilterObserverProxy* p = proxy(type);
  return p ? p->setPid(pid) : sec::kBadIndex;
}

uint32_t CSectionServer::setPmtPid(unsigned short pid) {
  return setPid(pid, TesselSectionType_PMT);
}

uint32_t CSectionServer::setModuleInfo(unsigned short key, DsmccModule* module, unsigned short a,
                                       unsigned short b) {
  for (int i = 0; i < sec::kSectionTypeCount; ++i) {
    if (auto* p = proxy(static_cast<TesselSectionType>(i))) {
      // key goes on as given here, without sectionKey, to each proxy in turn until one fails.
      const uint32_t r = p->setModuleInfo(key, module, a, b);
      if (sec::failed(r)) return r;
    }
  }
  return sec::kOk;
}
