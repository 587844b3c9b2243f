/*
 * Takes sections from the platform's filter through update, checks them, skips a version already
 * held, copies the rest into buffer_ and stacks events for the observers. A primary also owns a
 * shadow: flush copies the held section into it, so that what readers get does not change while
 * the platform thread stores the next one. A separate thread in task waits on wake_ and reports
 * silence. The shadow must be adopted before initializeBase runs, and where one manager's
 * observer_lock_ and buffer_lock_ nest, observer_lock_ is taken first.
 */
#include "CSectionManager.h"

#include <cstring>
#include <new>

#include "ListWalk.h"
#include "SectionResult.h"
#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"

namespace sec = zeph::section;

CSectionManager::CSectionManager(CEventDispatcher* dispatcher, uint32_t capacity,
                                 TesselSectionType type, unsigned short key)
    : capacity_(capacity), type_(type), dispatcher_(dispatcher), key_(key) {}

CSectionManager::~CSectionManager() {
  // The time-out thread uses the members below: end it first when finalize did not.
  {
    CLLocker lock(&timeout_lock_);
    timeout_ = 0;
  }
  wake_.set();
  terminate(0xFFFFFFFF);
  // finalize sets these pointers to null; the deletes free what is left when it was not run or
  // stopped early.
  delete shadow_;
  delete[] buffer_;
  delete observers_;
}

uint32_t CSectionManager::addRef() { return ++refs_; }

uint32_t CSectionManager::getRefCount() const { return refs_; }

uint32_t CSectionManager::release() {
  const uint32_t n = --refs_;
  if (n == 0) {
    // Pending events still carry this manager, so they go first; the filter is stopped before
    // finalize frees the buffers.
    if (dispatcher_) dispatcher_->removeEventAtSectionMgr(this);
    unsetPDLayer();
    finalize();
    delete this;
  }
  return n;
}

// Takes the result of a nothrow new as it is. primary_ is set only after the shadow has
// initialised; initializeBase reads it to decide whether to start the thread.
uint32_t CSectionManager::adoptShadow(CSectionManager* s) {
  if (!s) return sec::kNoMemory;
  const uint32_t r = s->initialize(true);
  if (sec::failed(r)) {
    s->finalize();
    delete s;
    return r;
  }
  shadow_ = s;
  primary_ = true;
  return sec::kOk;
}

uint32_t CSectionManager::initializeBase() {
  if (capacity_ != 0) {
    buffer_ = new (std::nothrow) unsigned char[capacity_];
    if (!buffer_) return sec::kNoMemory;
    std::memset(buffer_, 0, capacity_);
  }
  observers_ = CUContainerFactory::createList();
  if (!observers_ || observers_->initialize(false) != 0) return sec::kNoResource;
  if (primary_) {
    // wake_ is created set; without the reset the first wait in task would return at once and the
    // countdown would start before a filter exists.
    wake_.reset();
    if (!run(PRIORITY_4)) return sec::kNoResource;
  }
  return sec::kOk;
}

bool CSectionManager::run(ePriority) { return true; }

uint32_t CSectionManager::finalize() {
  {
    CLLocker lock(&timeout_lock_);
    timeout_ = 0;
  }
  wake_.set();
  const uint32_t r = terminate(0xFFFFFFFF);
  // When the thread could not be ended, the buffers and the list stay, since task may still use
  // them.
  if (r != 0) return r;
  {
    CLLocker lock(&observer_lock_);
    delete observers_;
    observers_ = nullptr;
  }
  {
    CLLocker lock(&buffer_lock_);
    delete[] buffer_;
    buffer_ = nullptr;
    length_ = 0;
  }
  if (shadow_) {
    shadow_->finalize();
    delete shadow_;
    shadow_ = nullptr;
  }
  return sec::kOk;
}

uint32_t CSectionManager::setPDLayer(IPDLayer* layer) {
  if (!layer) return sec::kNullArgument;
  if (demuxer_) return sec::kAlreadySet;
  IPDSectionDemuxer* demuxer = nullptr;
  const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
  if (sec::failed(r)) return r;
  if (!demuxer) return sec::kOk;
  demuxer_ = demuxer;
  if (type_ == TesselSectionType_PAT || type_ == TesselSectionType_PMT) {
    // Set before the filter is made, because createFilter wakes the thread, which then reads it.
    // Other types keep their value, 5000 ms at first.
    unsigned int ms = 5000;
    if (!sec::failed(demuxer_->getSectionTimeout(ms))) setTimeout(ms);
  }
  return sec::kOk;
}

uint32_t CSectionManager::unsetPDLayer() {
  IPDSectionFilter* filter = filter_;
  // Cleared first, so flush cannot pass on a destroyed filter. buffer_lock_ is free again during
  // stopFilter, so an update in progress can still take it.
  setFilter(nullptr);
  if (filter && demuxer_) {
    demuxer_->stopFilter(filter);
    demuxer_->destroyFilter(filter);
  }
  if (!demuxer_) return sec::kNotAttached;
  demuxer_->release();
  demuxer_ = nullptr;
  return sec::kOk;
}

uint32_t CSectionManager::createFilter(IPDFilterObserver* observer, unsigned char tableId,
                                       unsigned short pid, bool continuous) {
  if (!demuxer_) return sec::kNotAttached;
  unsigned char match[16] = {}, mask[16] = {}, mode[16] = {};
  match[0] = tableId;
  mask[0] = 0xFF;
  mode[0] = 0xFF;
  dropFilter();
  IPDSectionFilter* filter = nullptr;
  uint32_t r = demuxer_->createFilter(observer, match, mask, mode, type_, &filter);
  if (sec::failed(r)) return r;
  // The pointer is stored and the wait restarted before startFilter, since sections may arrive as
  // soon as it runs. A failed start leaves no filter, as the old one is already gone.
  setFilter(filter);
  wake_.set();
  r = demuxer_->startFilter(filter, pid, continuous);
  if (sec::failed(r)) {
    setFilter(nullptr);
    demuxer_->destroyFilter(filter);
  }
  return r;
}

void CSectionManager::dropFilter() {
  IPDSectionFilter* old = filter_;
  if (!old || !demuxer_) return;
  setFilter(nullptr);
  demuxer_->stopFilter(old);
  demuxer_->destroyFilter(old);
}

void CSectionManager::setFilter(IPDSectionFilter* filter) {
  // The dispatch thread reads the filter in flush, under the buffer lock.
  CLLocker lock(&buffer_lock_);
  filter_ = filter;
}

uint32_t CSectionManager::attachWithFilter(IPDLayer* layer, unsigned char tableId,
                                           unsigned short pid, bool continuous) {
  // Named with its class because table managers override setPDLayer to call this method; a virtual
  // call would recurse without end.
  uint32_t r = CSectionManager::setPDLayer(layer);
  if (sec::failed(r)) return r;
  r = createFilter(this, tableId, pid, continuous);
  if (sec::failed(r)) {
    unsetPDLayer();
    return r;
  }
  return sec::kOk;
}

uint32_t CSectionManager::setService(unsigned short) { return sec::kOk; }
uint32_t CSectionManager::setPid(unsigned short) { return 1; }
uint32_t CSectionManager::setModuleInfo(DsmccModule*, unsigned short, unsigned short) { return 1; }

uint32_t CSectionManager::flush(unsigned short, unsigned char) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CSectionManager*>(shadow_);
  CLLocker lock(&buffer_lock_);
  if (length_ == 0) {
    // Nothing held (never, or forgotten on a new PID): the shadow forgets as well.
    shadow->forgetSection();
    return sec::kNotHeld;
  }
  return shadow->update(filter_, buffer_, length_);
}

uint32_t CSectionManager::getSectionType(TesselSectionType* out) {
  if (!out) return sec::kNullArgument;
  *out = type_;
  return sec::kOk;
}

uint32_t CSectionManager::getSection(const CPat**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CPmt**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CNit**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CSdt***, unsigned int*, unsigned short, int) {
  return sec::kOtherTable;
}
uint32_t CSectionManager::getSection(const CTot**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CBit**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CSdtt**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CCdt***, unsigned int*) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CEit***, unsigned int*) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CDsmccDii**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CDsmccDdb***, unsigned int*, unsigned short, int) {
  return sec::kOtherTable;
}
uint32_t CSectionManager::getSection(const CDsmccDescriptorList**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CNbit**) { return sec::kOtherTable; }
uint32_t CSectionManager::getSection(const CLdt***, unsigned int*, unsigned short) {
  return sec::kOtherTable;
}

uint32_t CSectionManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    // A late observer is told at once of the section already held. observer_lock_ stays held until
    // the observer is in the list: a store at the same time has either filled the buffer already
    // or will find the observer afterwards, so an update may come twice but is not missed.
    CLLocker b(&buffer_lock_);
    if (length_ != 0) {
      unsigned short ext = 0;
      unsigned char number = 0;
      PrivateSection_getTableIdExtension(buffer_, length_, &ext);
      PrivateSection_getSectionNumber(buffer_, length_, &number);
      dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this, ext, number);
    }
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CSectionManager::removeObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  {
    CLLocker lock(&observer_lock_);
    if (!observers_ || !observers_->findObject(observer)) return sec::kNotRegistered;
    // Identity only: observers compare equal by their own rules.
    observers_->removeObjectAt(observer);
  }
  // Purged after the observer has left the list; the other way round, a section arriving in
  // between could stack a new event for it.
  dispatcher_->removeEventAtEventObserver(observer);
  return sec::kOk;
}

void CSectionManager::setTimeout(uint32_t ms) {
  CLLocker lock(&timeout_lock_);
  // Takes effect at the next wake, when task reads it; a wait in progress keeps its old length. 0
  // makes task return at that wake.
  timeout_ = ms;
}

uint32_t CSectionManager::timeoutMs() {
  CLLocker lock(&timeout_lock_);
  return timeout_;
}

uint64_t CSectionManager::timeoutWaitsBegun() {
  CLLocker lock(&timeout_lock_);
  return waits_begun_;
}

bool CSectionManager::takeTimedOut() {
  CLLocker lock(&timeout_lock_);
  // Reading clears the flag, so one silence yields one recovery.
  const bool was = timed_out_;
  timed_out_ = false;
  return was;
}

bool CSectionManager::isAcceptable(const unsigned char* data, unsigned int length) const {
  int valid = -1;
  if (PrivateSection_checkValidity(data, length, &valid) != 0 || valid != 0) return false;
  unsigned char syntax = 0;
  PrivateSection_getSectionSyntaxIndicator(data, length, &syntax);
  // The short form has no current_next_indicator, so it is accepted here. In the long form 0 marks
  // a table that is sent ahead and does not apply yet.
  if (!syntax) return true;
  unsigned char current = 0;
  return PrivateSection_getCurrentNextIndicator(data, length, &current) == 0 && current == 1;
}

void CSectionManager::stackForObservers(CEventDispatcher::eEventType kind, unsigned short ext,
                                        unsigned char number) {
  for (IEventObserver* o : sec::listElements<IEventObserver>(observers_))
    dispatcher_->stackEvent(kind, o, this, ext, number);
}

uint32_t CSectionManager::store(const unsigned char* data, unsigned int length, bool timedOut) {
  {
    CLLocker lock(&buffer_lock_);
    if (length > capacity_ || !buffer_) return sec::kBadSection;
    std::memcpy(buffer_, data, length);
    length_ = length;
  }
  unsigned short ext = 0;
  unsigned char number = 0;
  PrivateSection_getTableIdExtension(data, length, &ext);
  PrivateSection_getSectionNumber(data, length, &number);
  // buffer_lock_ is released by now: addObserver takes observer_lock_ and then buffer_lock_, so
  // holding both here in the opposite order could deadlock.
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kOk;
  if (timedOut) stackForObservers(CEventDispatcher::EVENT_RECOVERY, ext, number);
  stackForObservers(CEventDispatcher::EVENT_UPDATE, ext, number);
  return sec::kOk;
}

void CSectionManager::forgetSection() {
  CLLocker lock(&buffer_lock_);
  length_ = 0;
}

uint32_t CSectionManager::update(const IPDSectionFilter*, const unsigned char* data,
                                 unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // The shadow only copies what its primary accepted.
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  // Set even for a version already held, because a repeat also shows that the stream is alive.
  wake_.set();
  const bool timedOut = takeTimedOut();
  // Held version 3 and incoming 3 return here; incoming 4 goes on to store. After a time-out the
  // same version is stored again, so that observers get recovery and update. A shadow has no
  // shadow_ itself and skips the comparison.
  if (shadow_ && !timedOut) {
    CLLocker lock(&buffer_lock_);
    if (length_ != 0) {
      unsigned char held = 0, incoming = 0xFF;
      PrivateSection_getVersionNumber(buffer_, length_, &held);
      PrivateSection_getVersionNumber(data, length, &incoming);
      if (held == incoming) return sec::kOk;
    }
  }
  return store(data, length, timedOut);
}

unsigned int CSectionManager::task() {
  // The first wait is practically endless, until createFilter or a section sets wake_. From then
  // on, with timeout_ 5000, every 5 seconds without a wake stack another time-out event for each
  // observer.
  uint32_t wait = 0xFFFFFFFF;
  for (;;) {
    {
      CLLocker lock(&timeout_lock_);
      ++waits_begun_;
    }
    if (wake_.waitFor(wait)) {
      CLLocker lock(&timeout_lock_);
      wait = timeout_;
      if (wait == 0) return 0;
      continue;
    }
    {
      CLLocker lock(&timeout_lock_);
      timed_out_ = true;
    }
    CLLocker lock(&observer_lock_);
    if (observers_) stackForObservers(CEventDispatcher::EVENT_TIMEOUT, 0, 0);
  }
}
