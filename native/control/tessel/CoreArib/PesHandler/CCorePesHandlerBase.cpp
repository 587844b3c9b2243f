/*
 * Keeps the list of elementary streams that a PMT offers a handler and steers the decoder and
 * recorder to their PIDs. A PMT section goes from the section server's dispatch thread to the
 * listener and on to updateComponents, which rebuilds list_, sets default_ and brings the current
 * component into line through setCurrentComponent. Callers choose a component through
 * setCurrentComponent too, so list_, current_, default_ and stopping_ are shared under getLock().
 * init has to succeed before start; stop silences the decoder, ends the subscription and empties
 * the list.
 */
#include "CCorePesHandlerBase.h"

#include <new>

#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"
#include "native/control/tessel/lib/base/CUDefaultComparator.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace core = zeph::core;

namespace {

// An error from below, in the handlers' module; the vector's out of memory stays out of
// memory.
uint32_t moduleError(uint32_t r) {
  // Only this code is swapped whole; the others keep their bits and gain those of kPesModule.
  if (r == zeph::tessel::kErrorNoMemory) return core::kPesNoMemory;
  return r | core::kPesModule;
}

// Bits 31 and 30 must both be set: 0xC0000005 passes, 0x80000005 does not. setCurrentComponent
// uses this to pick the decoder results that stop a change.
bool bothTopBits(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

}  // namespace

// ---------------------------------------------------------------- CPESComponent

bool CPESComponent::operator==(IUContainerContent const& other) const {
  // Equality goes by tag alone, whatever the PIDs. Content that is not an ITesselComponent makes
  // the cast null, and then ==, < and > all give false.
  const auto* o = dynamic_cast<const ITesselComponent*>(&other);
  return o && o->getComponentTag() == tag_;
}
bool CPESComponent::operator<(IUContainerContent const& other) const {
  const auto* o = dynamic_cast<const ITesselComponent*>(&other);
  return o && tag_ < o->getComponentTag();
}
bool CPESComponent::operator>(IUContainerContent const& other) const {
  const auto* o = dynamic_cast<const ITesselComponent*>(&other);
  return o && tag_ > o->getComponentTag();
}

// ---------------------------------------------------------------- listener

uint32_t CCorePesHandlerBaseEventListener::update(ISectionManager* manager, unsigned short,
                                                  unsigned char) {
  if (!manager) return core::kPesHeld;
  const CPmt* pmt = nullptr;
  const uint32_t r = manager->getSection(&pmt);
  // A call that succeeds but delivers no PMT ends here too, so the result is kPesModule by itself.
  if (r != 0 || !pmt) return moduleError(r);
  return handler_->updateComponents(pmt);
}

// ---------------------------------------------------------------- base

CCorePesHandlerBase::CCorePesHandlerBase(const CCoreComponentType& type, CreateInterfaceFunc create,
                                         DestroyInterfaceFunc destroy, CSectionServer* server,
                                         TesselMediaType mediaType)
    : CCoreComponentBase(type, create, destroy), server_(server), media_type_(mediaType) {}

// The subclass parts are already gone here, so only this class's fin can run. If fin ran earlier,
// the pointers it cleared are null and deleting them again does nothing.
CCorePesHandlerBase::~CCorePesHandlerBase() { CCorePesHandlerBase::fin(); }

uint32_t CCorePesHandlerBase::init() {
  uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  list_ = CUContainerFactory::createVector();
  if (!list_) {
    // fin is virtual, so a subclass override can run here on a half-built object and has to accept
    // members that are still null.
    fin();
    return core::kPesHeld;
  }
  r = list_->initialize(true, kMaxRecorderPids);
  if (r != 0) {
    fin();
    return moduleError(r);
  }
  current_ = new (std::nothrow) CPESComponent;
  default_ = new (std::nothrow) CPESComponent;
  listener_ = new (std::nothrow) CCorePesHandlerBaseEventListener(this);
  center_ = new (std::nothrow) CUNotificationCenter;
  bool ok = current_ && default_ && listener_ && center_ && center_->initialize(2, 0) == 0;
  // The index is both the notification's type and its place in the array, matching eNotification.
  // The first failure ends the loop.
  for (uint32_t type = 0; type < 2 && ok; ++type) {
    notifications_[type] = new (std::nothrow) CUNotification(getInterface(), type, 0);
    ok = notifications_[type] != nullptr;
  }
  if (!ok) {
    fin();
    return core::kNoMemory;
  }
  return core::kOk;
}

uint32_t CCorePesHandlerBase::fin() {
  // This comes before the listener is deleted: a PMT delivered afterwards would otherwise call a
  // destroyed object.
  if (started_ && listener_) server_->unsubscribe(TesselSectionType_PMT, listener_, 0);
  started_ = 0;
  CCoreComponentBase::fin();
  delete list_;
  list_ = nullptr;
  delete current_;
  delete default_;
  current_ = default_ = nullptr;
  delete listener_;
  listener_ = nullptr;
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  for (auto*& n : notifications_) {
    delete n;
    n = nullptr;
  }
  dropRecorder();
  return core::kOk;
}

bool CCorePesHandlerBase::isRunning() {
  CLLocker lock(getLock());
  return started_ != 0;
}

IUNotificationCenter* CCorePesHandlerBase::getNotificationCenter() { return center_; }

void CCorePesHandlerBase::post(uint32_t type) {
  // Does nothing before init, after fin or for a type beyond the two array places.
  if (center_ && type < 2 && notifications_[type]) center_->postNotification(notifications_[type]);
}

uint32_t CCorePesHandlerBase::takeRecorder(IPDLayer* layer) {
  if (recorder_) return core::kPesHeld;
  IPDRecorder* recorder = nullptr;
  // A null layer or a failed query still gives kOk and leaves recorder_ null; stop and
  // updateComponents then skip the recorder.
  if (layer && layer->queryIPDRecorder(&recorder) == 0) recorder_ = recorder;
  return core::kOk;
}

void CCorePesHandlerBase::dropRecorder() { core::releaseHeld(recorder_); }

uint32_t CCorePesHandlerBase::start() {
  ILockObject* lock = getLock();
  {
    CLLocker g(lock);
    if (started_) return core::kWrongState;
  }
  // Subscribed with the lock released: the dispatch thread takes it for each PMT.
  const uint32_t r = server_->subscribe(TesselSectionType_PMT, listener_, 0);
  CLLocker g(lock);
  if (core::failed(r)) return moduleError(r);
  // A PMT may be handled before this is set. That works because updateComponents looks at
  // stopping_, not at started_.
  started_ = 1;
  return core::kOk;
}

uint32_t CCorePesHandlerBase::stop() {
  ILockObject* lock = getLock();
  {
    CLLocker g(lock);
    if (!started_ || stopping_) return core::kWrongState;
    // From here on no PMT update and no component choice reaches the decoder.
    stopping_ = true;
    // A transport stream PID has 13 bits, at most 0x1FFF, so 0xFFFF matches no stream.
    if (IPDDecoder* decoder = getDecoder()) decoder->setPid(0xFFFF);
  }
  // An unsubscriber waits for the dispatch thread, which may be waiting for the lock in
  // updateComponents: the lock is released first.
  const uint32_t r = server_->unsubscribe(TesselSectionType_PMT, listener_, 0);
  CLLocker g(lock);
  stopping_ = false;
  default_->invalidate();
  current_->invalidate();
  list_->clearAllObjects();
  // After a failed unsubscribe the components are already cleared, but started_ stays 1, so stop
  // can be called again.
  if (core::failed(r)) return moduleError(r);
  if (recorder_) setPidListToRecorder(0, nullptr);
  started_ = 0;
  stopped();
  return core::kOk;
}

CPESComponent* CCorePesHandlerBase::listed(ITesselComponent const* component) const {
  // An invalidated component matches nothing, not even another invalid one. Callers hold the lock,
  // and the result points into the list.
  if (!component || component->getComponentTag() == CPESComponent::kInvalidTag) return nullptr;
  for (uint32_t i = 0; i < list_->getSize(); ++i) {
    auto* c = static_cast<CPESComponent*>(list_->getObject(i));
    if (c && c->getComponentTag() == component->getComponentTag()) return c;
  }
  return nullptr;
}

uint32_t CCorePesHandlerBase::setCurrentComponent(ITesselComponent const* component) {
  // updateComponents calls this with the lock already held, so the lock has to let its own thread
  // in again.
  CLLocker g(getLock());
  // A stop under way wins: the decoder keeps the PID 0xFFFF it was given.
  if (stopping_) return core::kWrongState;
  CPESComponent wanted;
  if (component) wanted.setFrom(*component);
  if (component && component->isEqualTo(current_)) return core::kOk;
  // Listed values win over the caller's for the same tag: asked for tag 0x10 at PID 0x100 while
  // the list has 0x10 at 0x111, the decoder gets 0x111. A tag that is not listed keeps the
  // caller's values.
  if (CPESComponent* element = listed(&wanted)) wanted.setFrom(*element);
  uint32_t r = core::kOk;
  const TesselMediaType type = wanted.getMediaType();
  if (type != CPESComponent::kInvalidMediaType && type != media_type_) {
    media_type_ = type;
    r = queryDecoder(type);
    // Leaves current_ as it was and sends no PID. Any other result goes on, and is returned only
    // if there is no decoder.
    if (bothTopBits(r)) return r;
  }
  current_->setFrom(wanted);
  if (IPDDecoder* decoder = getDecoder()) {
    const uint32_t s = decoder->setPid(wanted.isValid() ? wanted.getPID() : 0xFFFF);
    return core::failed(s) ? moduleError(s) : s;
  }
  return r;
}

eComponentQualityLevel CCorePesHandlerBase::getQualityLevel(CPmt const* pmt, LoopHandle* handle) {
  CHierarchicalTransmissionDescriptor d;
  if (pmt->getDescriptor(handle, &d) != 0) return eComponentQualityLevel_None;
  return static_cast<eComponentQualityLevel>(d.getQualityLevel());
}

uint32_t CCorePesHandlerBase::updateComponents(CPmt const* pmt) {
  if (!pmt) return core::kPesHeld;
  unsigned short pids[kMaxRecorderPids];
  unsigned int count = 0;
  uint32_t result = core::kOk;
  {
    CLLocker g(getLock());
    // A PMT that comes while a stop is under way changes nothing.
    if (stopping_) return core::kOk;
    uint32_t r = list_->clearAllObjects();
    if (r != 0) return moduleError(r);
    default_->invalidate();
    const unsigned int entries = pmt->getNumberOfLoopEntities();
    for (unsigned int n = 0; n < entries; ++n) {
      LoopHandle h = kFreshLoopHandle;
      r = pmt->getEsLoopHandle(n, &h);
      if (r != 0) {
        result = moduleError(r);
        continue;
      }
      const unsigned char streamType = pmt->getStreamType(&h);
      if (!isSupportedMediaType(streamType) || !isTargetPrefecture(pmt, &h)) continue;
      const unsigned short pid = pmt->getElementaryPID(&h);
      const unsigned char tag = pmt->getComponentTag(&h);
      const eComponentQualityLevel quality = getQualityLevel(pmt, &h);
      auto* c = new (std::nothrow) CPESComponent(pid, tag, quality, streamType);
      if (!c) {
        result = core::kPesNoMemory;
        continue;
      }
      r = list_->addObjectAtLast(c);
      if (r != 0) {
        delete c;
        result = moduleError(r);
        continue;
      }
      // A later success replaces an earlier error: if entry 0 fails and entry 1 is added, the
      // caller gets kOk. Skipped entries leave the result alone.
      result = core::kOk;
      // If several listed streams pass the test, the last one in PMT order stays the default.
      if (isDefaultComponent(tag)) default_->set(pid, tag, quality, streamType);
      if (count < kMaxRecorderPids) pids[count++] = pid;
    }
    CUDefaultComparator comparator;
    list_->sort(IUComparator::Ascending, &comparator, nullptr);
    // A current component no longer listed becomes invalid; one still listed takes the
    // listed values, so a PID moved by the new PMT reaches the decoder.
    CPESComponent* element = listed(current_);
    if (!element) {
      const CPESComponent invalid;
      setCurrentComponent(&invalid);
    } else if (!element->isEqualTo(current_) ||
               element->getMediaType() != current_->getMediaType()) {
      CPESComponent moved(*element);
      setCurrentComponent(&moved);
    }
  }
  // The post and the recorder call come after the locked block, so neither runs under the lock
  // taken there; pids and count are locals and need no guard.
  post(NOTIFY_COMPONENTS);
  IPDRecorder* recorder = nullptr;
  {
    CLLocker g(getLock());
    recorder = recorder_;
  }
  if (recorder) setPidListToRecorder(count, pids);
  return result;
}

ITesselComponent const* CCorePesHandlerBase::findComponent(ITesselComponent const* component) {
  CLLocker g(getLock());
  // The lock ends with the return, so the pointer must not be relied on once a PMT,
  // clearComponents or stop clears the list.
  return listed(component);
}

ITesselComponent const* CCorePesHandlerBase::getComponentAt(unsigned int index) {
  CLLocker g(getLock());
  // After an update the index follows the sorted order, not the PMT's. An index at or past the end
  // gives null.
  return index < list_->getSize() ? static_cast<CPESComponent*>(list_->getObject(index)) : nullptr;
}

uint32_t CCorePesHandlerBase::clearComponents() {
  CLLocker g(getLock());
  // default_ and the decoder's PID stay as they are.
  current_->invalidate();
  return list_->clearAllObjects();
}

uint32_t CCorePesHandlerBase::startPMTWaiting() {
  // Leaves started_ alone, so isRunning does not change and fin will not unsubscribe on its
  // account; the caller must pair this with stopPMTWaiting. The server's result comes back without
  // moduleError.
  return server_->subscribe(TesselSectionType_PMT, listener_, 0);
}

uint32_t CCorePesHandlerBase::stopPMTWaiting() {
  return server_->unsubscribe(TesselSectionType_PMT, listener_, 0);
}
