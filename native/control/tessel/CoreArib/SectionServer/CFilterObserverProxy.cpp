/*
 * Keeps one section manager per key and lets its subscribers share it, with the manager's
 * reference count standing for its subscriptions. Toward the managers it plays both platform layer
 * and section demuxer, so their filter calls end in one shared platform filter, whose sections
 * update() hands round the list. Once a type with its own filters is subscribed, managers are
 * attached to the platform layer directly. setup_lock_ serialises creation and settings and is
 * taken before list_lock_, which guards the list and the stored settings. Settings are applied to
 * a referenced snapshot with list_lock_ free.
 */
#include "CFilterObserverProxy.h"

#include "CSectionManager.h"
#include "ListWalk.h"
#include "SectionResult.h"
#include "SectionTypeTable.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"

namespace sec = zeph::section;

CFilterObserverProxy::CFilterObserverProxy() = default;

CFilterObserverProxy::~CFilterObserverProxy() { delete managers_; }

uint32_t CFilterObserverProxy::addRef() { return ++refs_; }

uint32_t CFilterObserverProxy::release() {
  const uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

uint32_t CFilterObserverProxy::getRefCount() const { return refs_; }

uint32_t CFilterObserverProxy::initialize() {
  std::lock_guard<std::mutex> g(list_lock_);
  IUList* list = CUContainerFactory::createList();
  if (!list || list->initialize(false) != 0) {
    delete list;
    return sec::kNoResource;
  }
  managers_ = list;
  return sec::kOk;
}

uint32_t CFilterObserverProxy::finalize() {
  std::lock_guard<std::mutex> g(list_lock_);
  delete managers_;
  managers_ = nullptr;
  return sec::kOk;
}

// The caller holds list_lock_, and takes a reference before letting it go if it goes on using the
// manager. Null when no manager has the key.
ISectionManager* CFilterObserverProxy::findLocked(unsigned short key) {
  for (ISectionManager* m : sec::listElements<ISectionManager>(managers_))
    if (m->key() == key) return m;
  return nullptr;
}

// Each manager gets a reference, so it outlives the list lock while settings are applied;
// releaseAll() must give these back.
std::vector<ISectionManager*> CFilterObserverProxy::snapshot() {
  std::lock_guard<std::mutex> g(list_lock_);
  auto all = sec::listElements<ISectionManager>(managers_);
  for (ISectionManager* m : all) m->addRef();
  return all;
}

// Gives back `count` references. With one subscriber and the caller's hold the count is 2: the
// first pass lowers it to 1, the second takes the manager off the list and leaves the final
// release for after the lock. The count cannot rise from 1 in between, as references are taken
// here under the same lock.
void CFilterObserverProxy::releaseManager(ISectionManager* manager, int count) {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    for (int i = 0; i < count; ++i) {
      if (manager->getRefCount() == 1) {
        if (managers_) managers_->removeObjectAt(manager);
        last = true;
        break;
      }
      manager->release();
    }
  }
  // Out of the list, so nobody can find it: removes its events, detaches, deletes.
  if (last) manager->release();
}

void CFilterObserverProxy::releaseAll(const std::vector<ISectionManager*>& managers) {
  for (ISectionManager* m : managers) releaseManager(m, 1);
}

uint32_t CFilterObserverProxy::setPDLayer(IPDLayer* layer) {
  if (!layer) return sec::kNullArgument;
  std::vector<ISectionManager*> managers;
  uint32_t result = sec::kOk;
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    IPDSectionDemuxer* demuxer = nullptr;
    {
      std::lock_guard<std::mutex> g(list_lock_);
      if (layer_ || demuxer_) return sec::kAlreadySet;
      layer_ = layer;
    }
    const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
    if (sec::failed(r)) return r;
    bool own = false;
    {
      std::lock_guard<std::mutex> g(list_lock_);
      demuxer_ = demuxer;
      own = own_filters_;
    }
    // list_lock_ has to be free while managers are called: one attached to the proxy comes back
    // through calls such as createFilter(), which take it in demuxer().
    managers = snapshot();
    for (ISectionManager* m : managers) {
      result = m->setPDLayer(own ? layer : static_cast<IPDLayer*>(this));
      if (sec::failed(result)) break;
    }
  }
  releaseAll(managers);
  return sec::failed(result) ? result : sec::kOk;
}

// Managers are detached while demuxer_ is still set, because destroyFilter() needs it to give the
// platform filter back. If one fails, layer and demuxer stay in place.
uint32_t CFilterObserverProxy::unsetPDLayer() {
  std::vector<ISectionManager*> managers;
  uint32_t result = sec::kOk;
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    managers = snapshot();
    for (ISectionManager* m : managers) {
      result = m->unsetPDLayer();
      if (sec::failed(result)) break;
    }
    if (!sec::failed(result)) {
      IPDSectionDemuxer* demuxer = nullptr;
      {
        std::lock_guard<std::mutex> g(list_lock_);
        demuxer = demuxer_;
        demuxer_ = nullptr;
        layer_ = nullptr;
      }
      if (demuxer) demuxer->release();
    }
  }
  releaseAll(managers);
  return result;
}

// Type and dispatcher matter only when the key has no manager yet; an existing one is reused on
// its key alone, and the reference taken here stands for the new subscription.
uint32_t CFilterObserverProxy::subscribe(TesselSectionType type, IEventObserver* observer,
                                         unsigned short key, CEventDispatcher* dispatcher) {
  ISectionManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    if ((manager = findLocked(key))) manager->addRef();
  }
  if (manager) return manager->addObserver(observer);
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    {
      // Another subscriber may have made the manager meanwhile.
      std::lock_guard<std::mutex> g(list_lock_);
      if (ISectionManager* m = findLocked(key)) {
        m->addRef();
        manager = m;
      } else if (sec::hasOwnFilters(type)) {
        // Decides the layer for managers attached from now on; those already attached through the
        // proxy keep it.
        own_filters_ = true;
      }
    }
    if (!manager) {
      uint32_t r = sec::kOk;
      ISectionManager* m = sec::createSectionManager(type, key, dispatcher, &r);
      if (!m) return r;
      r = m->initialize(false);
      if (sec::failed(r)) {
        m->finalize();
        delete m;
        return r;
      }
      IPDLayer* layer = nullptr;
      bool own = false;
      unsigned short service = 0;
      {
        // setup_lock_ keeps these three from changing until the manager is listed, so a concurrent
        // setPDLayer() or setService() is either seen here or finds the manager in its snapshot.
        std::lock_guard<std::mutex> g(list_lock_);
        layer = layer_;
        own = own_filters_;
        service = service_;
      }
      if (layer) {
        r = m->setPDLayer(own ? layer : static_cast<IPDLayer*>(this));
        if (sec::failed(r)) {
          m->finalize();
          delete m;
          return r;
        }
      }
      if (service != 0) {
        r = m->setService(service);
        if (sec::failed(r)) {
          m->unsetPDLayer();
          m->finalize();
          delete m;
          return r;
        }
      }
      {
        // Listed last, so that update() meets only managers that are fully set up.
        std::lock_guard<std::mutex> g(list_lock_);
        if (!managers_ || managers_->addObjectAtLast(m) != 0) r = sec::kNoResource;
      }
      if (sec::failed(r)) {
        m->unsetPDLayer();
        m->finalize();
        delete m;
        return r;
      }
      manager = m;
    }
  }
  // A new manager starts with one reference: the count equals its subscriptions.
  return manager->addObserver(observer);
}

uint32_t CFilterObserverProxy::unsubscribe(TesselSectionType, IEventObserver* observer,
                                           unsigned short key) {
  ISectionManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    manager = findLocked(key);
    if (!manager) return sec::kBadIndex;
    manager->addRef();  // kept alive while the observer is removed
  }
  const uint32_t r = manager->removeObserver(observer);
  if (sec::failed(r) || r != sec::kOk) {
    releaseManager(manager, 1);
    return sec::isError(r) ? r : sec::kOk;  // not registered: nothing else happens
  }
  releaseManager(manager, 2);  // the hold above and the subscription
  return sec::kOk;
}

uint32_t CFilterObserverProxy::setService(unsigned short serviceId) {
  std::vector<ISectionManager*> managers;
  uint32_t result = sec::kOk;
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    {
      std::lock_guard<std::mutex> g(list_lock_);
      service_ = serviceId;
    }
    managers = snapshot();
    for (ISectionManager* m : managers) {
      result = m->setService(serviceId);
      if (sec::failed(result)) break;
    }
  }
  releaseAll(managers);
  return result;
}

// Unlike the service, the PID is not stored: only managers present now receive it.
uint32_t CFilterObserverProxy::setPid(unsigned short pid) {
  std::vector<ISectionManager*> managers;
  uint32_t result = sec::kOk;
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    managers = snapshot();
    for (ISectionManager* m : managers) {
      result = m->setPid(pid);
      if (sec::failed(result)) break;
    }
  }
  releaseAll(managers);
  return result;
}

// Only a manager with this key is told; when there is none, the call changes nothing and returns
// kOk.
uint32_t CFilterObserverProxy::setModuleInfo(unsigned short key, DsmccModule* module,
                                             unsigned short a, unsigned short b) {
  std::vector<ISectionManager*> managers;
  uint32_t result = sec::kOk;
  {
    std::lock_guard<std::mutex> s(setup_lock_);
    managers = snapshot();
    for (ISectionManager* m : managers) {
      if (m->key() != key) continue;
      result = m->setModuleInfo(module, a, b);
      if (sec::failed(result)) break;
    }
  }
  releaseAll(managers);
  return result;
}

// Takes no reference: the pointer is good only while a subscription to the key keeps the manager.
ISectionManager* CFilterObserverProxy::findManager(unsigned short key) {
  std::lock_guard<std::mutex> g(list_lock_);
  return findLocked(key);
}

// Counts managers, not observers: three subscribers on one key give 1.
uint32_t CFilterObserverProxy::getObserverNum() {
  std::lock_guard<std::mutex> g(list_lock_);
  return managers_ ? managers_->getSize() : 0;
}

// ---- IPDLayer

uint32_t CFilterObserverProxy::queryIPDStreamer(IPDStreamer**) { return sec::kOtherTable; }
uint32_t CFilterObserverProxy::queryIPDRecorder(IPDRecorder**) { return sec::kOtherTable; }
uint32_t CFilterObserverProxy::queryIPDVideoDecoder(TesselMediaType, IPDVideoDecoder**) {
  return sec::kOtherTable;
}
uint32_t CFilterObserverProxy::queryIPDAudioDecoder(TesselMediaType, IPDAudioDecoder**) {
  return sec::kOtherTable;
}
uint32_t CFilterObserverProxy::queryIPDSubtitleDecoder(IPDSubtitleDecoder**) {
  return sec::kOtherTable;
}
uint32_t CFilterObserverProxy::queryIPDTextSuperDecoder(IPDTextSuperDecoder**) {
  return sec::kOtherTable;
}
// The proxy is its own demuxer, and this is the one query it answers. The caller receives a
// reference and has to release it.
uint32_t CFilterObserverProxy::queryIPDSectionDemuxer(IPDSectionDemuxer** out) {
  if (!out) return sec::kNullArgument;
  addRef();
  *out = this;
  return sec::kOk;
}
uint32_t CFilterObserverProxy::queryIPDTuner(IPDTuner**) { return sec::kOtherTable; }
uint32_t CFilterObserverProxy::queryIPDVideoOutControl(IPDVideoOutControl**) {
  return sec::kOtherTable;
}
uint32_t CFilterObserverProxy::queryIPDAudioOutControl(IPDAudioOutControl**) {
  return sec::kOtherTable;
}
uint32_t CFilterObserverProxy::queryIPDMpegOutControl(IPDMpegOutControl**) {
  return sec::kOtherTable;
}

// ---- IPDSectionDemuxer

IPDSectionDemuxer* CFilterObserverProxy::demuxer() {
  // Null until setPDLayer() has stored a demuxer and again after unsetPDLayer(); the forwarding
  // calls then answer kAlreadySet, except destroyFilter(), which still counts its users down.
  std::lock_guard<std::mutex> g(list_lock_);
  return demuxer_;
}

uint32_t CFilterObserverProxy::getCrcCheckCapability(bool* capable) {
  IPDSectionDemuxer* d = demuxer();
  return d ? d->getCrcCheckCapability(capable) : sec::kAlreadySet;
}

uint32_t CFilterObserverProxy::setPcrPid(unsigned short pid) {
  IPDSectionDemuxer* d = demuxer();
  return d ? d->setPcrPid(pid) : sec::kAlreadySet;
}

uint32_t CFilterObserverProxy::getSectionTimeout(unsigned int& ms) {
  IPDSectionDemuxer* d = demuxer();
  return d ? d->getSectionTimeout(ms) : sec::kAlreadySet;
}

// The first caller's match, mask, mode and type shape the filter; later callers get the same one
// and theirs are ignored. The passed observer is unused, since the proxy registers itself and
// spreads the sections in update().
uint32_t CFilterObserverProxy::createFilter(IPDFilterObserver*, const unsigned char* match,
                                            const unsigned char* mask, const unsigned char* mode,
                                            TesselSectionType type, IPDSectionFilter** out) {
  if (!out) return sec::kNullArgument;
  IPDSectionDemuxer* d = demuxer();
  if (!d) return sec::kAlreadySet;
  std::lock_guard<std::mutex> f(filter_lock_);
  if (!shared_filter_) {
    IPDSectionFilter* filter = nullptr;
    const uint32_t r = d->createFilter(this, match, mask, mode, type, &filter);
    if (sec::failed(r)) return r;
    shared_filter_ = filter;
  }
  *out = shared_filter_;
  ++filter_users_;
  return sec::kOk;
}

// Three creates need three destroys: filter_users_ goes from 3 to 2 to 1, and the platform filter
// goes at 0. Clearing started_users_ lets the next filter's first start reach the platform even if
// a user never stopped.
uint32_t CFilterObserverProxy::destroyFilter(IPDSectionFilter*) {
  IPDSectionDemuxer* d = demuxer();
  std::lock_guard<std::mutex> f(filter_lock_);
  if (filter_users_ == 0) return sec::kOk;
  if (--filter_users_ != 0) return sec::kOk;
  IPDSectionFilter* filter = shared_filter_;
  shared_filter_ = nullptr;
  started_users_ = 0;
  return d && filter ? d->destroyFilter(filter) : sec::kOk;
}

uint32_t CFilterObserverProxy::startFilter(IPDSectionFilter*, unsigned short pid, bool continuous) {
  IPDSectionDemuxer* d = demuxer();
  if (!d) return sec::kAlreadySet;
  std::lock_guard<std::mutex> f(filter_lock_);
  if (!shared_filter_) return sec::kNullArgument;
  // The platform filter runs once for all users: only the first start reaches it.
  if (started_users_++ != 0) return sec::kOk;
  const uint32_t r = d->startFilter(shared_filter_, pid, continuous);
  // Back to 0, so that the next start tries the platform again instead of counting as a second
  // user.
  if (sec::failed(r)) started_users_ = 0;
  return r;
}

uint32_t CFilterObserverProxy::stopFilter(IPDSectionFilter*) {
  IPDSectionDemuxer* d = demuxer();
  if (!d) return sec::kAlreadySet;
  std::lock_guard<std::mutex> f(filter_lock_);
  // A stop without a start is ignored, which keeps the count from going below 0.
  if (!shared_filter_ || started_users_ == 0) return sec::kOk;
  // Stopped only when the last user stops; the others keep receiving.
  if (--started_users_ != 0) return sec::kOk;
  return d->stopFilter(shared_filter_);
}

// ---- IPDFilterObserver

uint32_t CFilterObserverProxy::update(const IPDSectionFilter* filter, const unsigned char* data,
                                      unsigned int length) {
  // Held through the whole walk so that no manager can leave and be deleted under it; a manager's
  // update() must therefore not call anything here that takes list_lock_.
  std::lock_guard<std::mutex> g(list_lock_);
  uint32_t result = sec::kOk;
  for (ISectionManager* m : sec::listElements<ISectionManager>(managers_)) {
    result = static_cast<CSectionManager*>(m)->update(filter, data, length);
    // A failing manager ends the walk; those after it do not get this section.
    if (sec::failed(result)) break;
  }
  return result;
}
