/*
 * Keeps one SDT section per table_id_extension and reports new versions to observers. The
 * primary's update stores sections as they arrive; flush copies one entry into the shadow, and
 * getSection on the primary reads from that shadow, so readers see only what was flushed. entries_
 * owns the data and wrappers_ holds pointers into it, and index i must mean the same stream in
 * both. The actual and other managers add only their table id and the kind of shadow they make.
 */
#include "CSdtManager.h"

#include <cstring>
#include <new>

#include "ListWalk.h"
#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

namespace {
// Both SDT kinds arrive on this PID; only the table id in the filter tells them apart.
constexpr unsigned short kSdtPid = 0x0011;
constexpr unsigned char kSdtActualTableId = 0x42;
constexpr unsigned char kSdtOtherTableId = 0x46;
}  // namespace

// ---- CSdt

unsigned short CSdt::getOriginalNetworkId() const {
  unsigned short v = 0;
  SDT_getOriginalNetworkId(bytes(), size(), &v);
  return v;
}

unsigned int CSdt::getNumberOfServiceLoopEntities() const {
  unsigned int n = 0;
  SDT_getNumberOfServiceLoopEntities(bytes(), size(), &n);
  return n;
}

uint32_t CSdt::getServiceLoopHandle(unsigned int n, LoopHandle* h) const {
  if (n >= getNumberOfServiceLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned short CSdt::getServiceId(LoopHandle const* h) const {
  unsigned short v = 0;
  SDT_getServiceId(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CSdt::getEITUserDefinedFlags(LoopHandle const* h) const {
  unsigned char v = 0;
  SDT_getEITUserDefinedFlags(bytes(), size(), index(h), &v);
  return v;
}

// The three flags are bits 2, 1 and 0 of the user defined flags: a value of 6 (binary 110) gives H
// 1, M 1 and L 0.
unsigned char CSdt::getH_EITFlag(LoopHandle const* h) const {
  return (getEITUserDefinedFlags(h) >> 2) & 1;
}
unsigned char CSdt::getM_EITFlag(LoopHandle const* h) const {
  return (getEITUserDefinedFlags(h) >> 1) & 1;
}
unsigned char CSdt::getL_EITFlag(LoopHandle const* h) const {
  return getEITUserDefinedFlags(h) & 1;
}

unsigned char CSdt::getEITScheduleFlag(LoopHandle const* h) const {
  unsigned char v = 0;
  SDT_getEITScheduleFlag(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CSdt::getEITPresentFollowingFlag(LoopHandle* h) const {
  unsigned char v = 0;
  SDT_getEITPresentFollowingFlag(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CSdt::getRunningStatus(LoopHandle const* h) const {
  unsigned char v = 0;
  SDT_getRunningStatus(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CSdt::getFreeCAMode(LoopHandle const* h) const {
  unsigned char v = 0;
  SDT_getFreeCAMode(bytes(), size(), index(h), &v);
  return v;
}

// The length is in bytes; it stays 0 when the loop cannot be read.
unsigned int CSdt::getDescriptorsLoopLength(LoopHandle* h) const {
  const unsigned char* loop = nullptr;
  unsigned int n = 0;
  SDT_getServiceLoopDescriptors(bytes(), size(), index(h), &loop, &n);
  return n;
}

namespace {
bool bindServiceLoop(const unsigned char* bytes, unsigned int size, int i, unsigned char tag,
                     CDescriptor* d) {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  // Each step needs the output of the one before, so the chain stops at the first failure; a null
  // d fails before any parsing.
  return d && SDT_getServiceLoopDescriptors(bytes, size, i, &loop, &loopLength) == 0 &&
         getDescriptorFromDescriptors(loop, loopLength, tag, 0, &desc, &descLength) == 0 &&
         d->bind(desc, descLength) == 0;
}
}  // namespace

uint32_t CSdt::getDescriptor(LoopHandle* h, CServiceDescriptor* d) const {
  return bindServiceLoop(bytes(), size(), index(h), 0x48, d) ? sec::kOk : sec::kBadSection;
}

// A failure here is kNotHeld, while the service descriptor getter gives kBadSection for the same
// causes.
uint32_t CSdt::getDescriptor(LoopHandle* h, CLogoTransmissionDescriptor* d) const {
  return bindServiceLoop(bytes(), size(), index(h), 0xCF, d) ? sec::kOk : sec::kNotHeld;
}

// ---- CSdtManager

CSdtManager::CSdtManager(CEventDispatcher* dispatcher, uint32_t, TesselSectionType type,
                         unsigned short key)
    : CSectionManager(dispatcher, 0, type, key) {}

CSdtManager::~CSdtManager() = default;

uint32_t CSdtManager::initialize(bool shadow) {
  // Only a primary gets a shadow, so the nesting ends after one level.
  if (!shadow) {
    const uint32_t r = adoptShadow(makeShadow());
    if (sec::failed(r)) return r;
  }
  try {
    entries_.reserve(kFirstEntries);
    wrappers_.reserve(kFirstEntries);
  } catch (const std::bad_alloc&) {
    return sec::kNoMemory;
  }
  // Growth is decided by this count, not by the vectors' own capacity(), which may be larger than
  // what was reserved.
  entry_capacity_ = kFirstEntries;
  return initializeBase();
}

// Both lists are emptied under one lock, since the pointers in wrappers_ dangle once their entries
// are gone.
void CSdtManager::clearEntries() {
  CLLocker lock(&buffer_lock_);
  entries_.clear();
  wrappers_.clear();
}

uint32_t CSdtManager::finalize() {
  const uint32_t r = CSectionManager::finalize();
  // The entries are dropped only after the base has finished with kOk; on any other result they
  // stay held.
  if (r != sec::kOk) return r;
  clearEntries();
  return sec::kOk;
}

unsigned CSdtManager::entryCapacity() {
  CLLocker lock(&buffer_lock_);
  return entry_capacity_;
}

unsigned CSdtManager::entryCount() {
  CLLocker lock(&buffer_lock_);
  return static_cast<unsigned>(entries_.size());
}

// The section number is ignored because an entry is always a single section.
uint32_t CSdtManager::flush(unsigned short ext, unsigned char) {
  if (!shadow_) return sec::kNotHeld;
  CLLocker lock(&buffer_lock_);
  for (auto& e : entries_) {
    if (e->wrapper.getTableIdExtension() != ext) continue;
    unsigned short sl = 0;
    PrivateSection_getPrivateSectionLength(e->data, e->length, &sl);
    // section_length does not count the 3 bytes up to and including itself: a value of 100 means
    // 103 bytes to copy. The cast relies on makeShadow returning a CSdtManager.
    return static_cast<CSdtManager*>(shadow_)->update(filter_, e->data, sl + 3u);
  }
  return sec::kNotHeld;
}

uint32_t CSdtManager::getSection(const CSdt*** out, unsigned int* count, unsigned short ts, int n) {
  if (shadow_) return shadow_->getSection(out, count, ts, n);
  if (!out || !count) return sec::kNullArgument;
  // For the whole list n is ignored, and an empty list is a success with count 0. The array
  // belongs to the manager, so the caller must not free it.
  if (ts == 0) {
    *out = wrappers_.data();
    *count = static_cast<unsigned int>(wrappers_.size());
    return sec::kOk;
  }
  // Only section 0 of a stream can be held, so a higher number cannot match.
  if (n > 0) return sec::kOtherTable;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->wrapper.getTableIdExtension() == ts) {
      *out = &wrappers_[i];
      *count = 1;
      return sec::kOk;
    }
  }
  return sec::kBadSection;
}

// Replays the held entries to the new observer alone, then registers it. observer_lock_ is held
// throughout, so an update that stores a section after the replay waits to notify and then reaches
// this observer too.
uint32_t CSdtManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    CLLocker b(&buffer_lock_);
    for (auto& e : entries_)
      dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this,
                              e->wrapper.getTableIdExtension(), e->wrapper.getSectionNumber());
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CSdtManager::update(const IPDSectionFilter*, const unsigned char* data,
                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  unsigned char last = 0xFF, version = 0, number = 0;
  unsigned short ext = 0;
  if (PrivateSection_getLastSectionNumber(data, length, &last) != 0 || last != 0)
    return sec::kOtherTable;  // only single-section SDTs are held
  PrivateSection_getTableIdExtension(data, length, &ext);
  PrivateSection_getVersionNumber(data, length, &version);
  PrivateSection_getSectionNumber(data, length, &number);
  {
    CLLocker lock(&buffer_lock_);
    Entry* held = nullptr;
    for (auto& e : entries_) {
      if (e->wrapper.getTableIdExtension() != ext) continue;
      // Only equality counts: with version 4 held, another 4 ends here without an event, while 5
      // or 3 replaces it.
      if (e->wrapper.getVersionNumber() == version) return sec::kOk;  // unchanged
      held = e.get();
      break;
    }
    // Tested before anything is allocated or copied, so an oversized section leaves the held entry
    // as it was.
    if (length > kEntryBytes) return sec::kBadSection;
    if (!held) {
      if (entries_.size() >= kMaxEntries) return sec::kNoMemory;
      auto entry = std::unique_ptr<Entry>(new (std::nothrow) Entry);
      if (!entry) return sec::kNoMemory;
      try {
        // Room grows from 16 to 24, 32 and so on up to 248. Both reserves come before the count
        // changes and before the pushes, so a failed one is tried again next time and the pushes
        // need no memory.
        if (entries_.size() == entry_capacity_) {
          entries_.reserve(entry_capacity_ + kGrowEntries);
          wrappers_.reserve(entry_capacity_ + kGrowEntries);
          entry_capacity_ += kGrowEntries;
        }
        // The pointer stays valid through the move below and through later growth, because the
        // Entry itself stays in place on the heap and only its unique_ptr moves.
        wrappers_.push_back(&entry->wrapper);
        entries_.push_back(std::move(entry));
      } catch (const std::bad_alloc&) {
        // Takes back an unmatched wrapper, so that both lists keep the same length.
        if (wrappers_.size() > entries_.size()) wrappers_.pop_back();
        return sec::kNoMemory;
      }
      held = entries_.back().get();
    }
    // The wrapper reads through pointers to data and length, so it shows the new section without
    // being rebuilt.
    std::memcpy(held->bytes, data, length);
    held->length = length;
  }
  // buffer_lock_ is already released here. addObserver takes observer_lock_ first and buffer_lock_
  // inside it, so holding both in the opposite order could deadlock.
  CLLocker lock(&observer_lock_);
  if (observers_) stackForObservers(CEventDispatcher::EVENT_UPDATE, ext, number);
  return sec::kOk;
}

// ---- actual and other

uint32_t CSdtActualManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kSdtActualTableId, kSdtPid, false);
}

CSdtManager* CSdtActualManager::makeShadow() {
  return new (std::nothrow) CSdtActualManager(dispatcher_, kCapacity, type_, 0);
}

uint32_t CSdtOtherManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kSdtOtherTableId, kSdtPid, false);
}

CSdtManager* CSdtOtherManager::makeShadow() {
  return new (std::nothrow) CSdtOtherManager(dispatcher_, kCapacity, type_, 0);
}
