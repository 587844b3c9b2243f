/*
 * Keeps the LDT sections of one transport stream in arrays of slots, one array per table id
 * extension. update finds or makes the array, copies the section into its slot and tells the
 * observers whether the array is now complete. flush replays the held sections through the
 * shadow's own update, and getSection reads from the shadow when there is one. buffer_lock_ is
 * taken before array_lock_, and update releases both before taking observer_lock_, because
 * addObserver takes array_lock_ while it holds observer_lock_.
 */
#include "CLdtManager.h"

#include <cstring>
#include <new>

#include "ListWalk.h"
#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

namespace {
constexpr unsigned char kLdtTableId = 0xC7;
constexpr unsigned short kLdtPid = 0x0025;
}  // namespace

// ---- CLdt

unsigned short CLdt::getTransportStreamId() const {
  // The parser's result is dropped here and in the getters below: the value starts at 0, so a call
  // that writes nothing still yields 0.
  unsigned short v = 0;
  LDT_getTransportStreamId(bytes(), size(), &v);
  return v;
}

unsigned short CLdt::getOriginalNetworkId() const {
  unsigned short v = 0;
  LDT_getOriginalNetworkId(bytes(), size(), &v);
  return v;
}

unsigned int CLdt::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  LDT_getNumberOfDescriptionIdLoopEntities(bytes(), size(), &n);
  return n;
}

uint32_t CLdt::getLoopHandle(unsigned int n, LoopHandle* h) const {
  // The count is read from the section at each call: with 3 entries, n from 0 to 2 passes and 3 is
  // refused.
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned short CLdt::getDescriptionId(LoopHandle const* h) const {
  unsigned short v = 0;
  LDT_getDescriptionId(bytes(), size(), index(h), &v);
  return v;
}

uint32_t CLdt::getDescriptor(LoopHandle* h, CExtendedEventDescriptor* d, int n) const {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  // Each step fills the input of the next, so the order matters and the first failure ends the
  // chain: the entry's descriptor loop, the n-th descriptor with tag 0x4E in it, then the binding
  // of d.
  if (!d ||
      LDT_getDescriptionIdLoopDescriptors(bytes(), size(), index(h), &loop, &loopLength) != 0 ||
      getDescriptorFromDescriptors(loop, loopLength, 0x4E, n, &desc, &descLength) != 0 ||
      d->bind(desc, descLength) != 0)
    return sec::kBadSection;
  return sec::kOk;
}

// ---- CLdtArray

uint32_t CLdtArray::init(unsigned char last, unsigned char version) {
  fin();
  // Counted in unsigned, since a last number of 255 needs 256 slots, which an unsigned char cannot
  // hold.
  const unsigned n = last + 1u;
  storage_ = new (std::nothrow) unsigned char[size_t(n) * kSlotBytes]();
  data_ = new (std::nothrow) unsigned char*[n]();
  lengths_ = new (std::nothrow) unsigned int[n]();
  wrappers_ = new (std::nothrow) CLdt*[n]();
  handed_ = new (std::nothrow) const CLdt*[n]();
  if (!storage_ || !data_ || !lengths_ || !wrappers_ || !handed_) {
    fin();
    return sec::kNoMemory;
  }
  for (unsigned i = 0; i < n; ++i) data_[i] = storage_ + size_t(i) * kSlotBytes;
  last_section_number_ = last;
  version_ = version;
  held_ = 0;
  slots_ = n;
  return sec::kOk;
}

// Also cleans up after a failed init, where slots_ is still 0 and no wrapper exists yet. The
// wrappers hold addresses inside data_ and lengths_, so they go before those arrays. Resetting
// every pointer makes a second call harmless.
void CLdtArray::fin() {
  const unsigned n = slots();
  if (wrappers_)
    for (unsigned i = 0; i < n; ++i) delete wrappers_[i];
  delete[] wrappers_;
  delete[] handed_;
  delete[] lengths_;
  delete[] data_;
  delete[] storage_;
  wrappers_ = nullptr;
  handed_ = nullptr;
  lengths_ = nullptr;
  data_ = nullptr;
  storage_ = nullptr;
  last_section_number_ = 0xFF;
  held_ = 0;
  slots_ = 0;
}

uint32_t CLdtArray::insert(const unsigned char* data, unsigned int length) {
  CLLocker lock(&lock_);
  unsigned char n = 0;
  if (!storage_ || PrivateSection_getSectionNumber(data, length, &n) != 0) return sec::kOk;
  // A length other than 0 marks a slot as filled. The first copy of a section stays until init is
  // called again, so repeats in the broadcast, or from a second flush, change nothing and still
  // count as success.
  if (n >= slots_ || lengths_[n] != 0) return sec::kOk;
  if (length > kSlotBytes) return sec::kBadSection;
  // The wrapper is made before the slot is touched, so running out of memory leaves the slot empty
  // and a repeat of the section can fill it. It gets the addresses of the slot's pointer and
  // length, not their values.
  auto* w =
      new (std::nothrow) CLdt(const_cast<const unsigned char* const*>(&data_[n]), &lengths_[n]);
  if (!w) return sec::kNoMemory;
  std::memcpy(data_[n], data, length);
  lengths_[n] = length;
  wrappers_[n] = w;
  handed_[n] = w;
  ++held_;
  return sec::kOk;
}

const unsigned char* CLdtArray::section(unsigned char n, unsigned int* length) const {
  if (!storage_ || n >= slots_ || lengths_[n] == 0) return nullptr;
  *length = lengths_[n];
  return data_[n];
}

// ---- CLdtManager

CLdtManager::~CLdtManager() { delete arrays_; }

uint32_t CLdtManager::initialize(bool shadow) {
  arrays_ = CUContainerFactory::createList();
  if (!arrays_ || arrays_->initialize(true) != 0) return sec::kNoResource;
  return CSectionManagerT::initialize(shadow);
}

uint32_t CLdtManager::finalize() {
  {
    // update tests arrays_ under this lock, so a section that comes after the list is gone ends
    // with kNoResource.
    CLLocker lock(&array_lock_);
    delete arrays_;
    arrays_ = nullptr;
  }
  return CSectionManager::finalize();
}

uint32_t CLdtManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kLdtTableId, kLdtPid, false);
}

uint64_t CLdtManager::heldBytes(const CLdtArray* skip, unsigned* arrays) {
  uint64_t bytes = 0;
  *arrays = 0;
  for (CLdtArray* a : sec::listElements<CLdtArray>(arrays_)) {
    ++*arrays;
    // The skipped array still counts in *arrays; only its bytes are left out, because the caller
    // is about to replace them.
    if (a != skip) bytes += uint64_t{a->slots()} * CLdtArray::kSlotBytes;
  }
  return bytes;
}

CLdtArray* CLdtManager::findArray(unsigned short id) {
  for (CLdtArray* a : sec::listElements<CLdtArray>(arrays_))
    if (a->originalServiceId() == id) return a;
  return nullptr;
}

uint32_t CLdtManager::flush(unsigned short id, unsigned char number) {
  if (!shadow_) return sec::kNotHeld;
  auto* shadow = static_cast<CLdtManager*>(shadow_);
  // Same lock order as update. Both locks stay held through the copying, so no section can renew
  // the array halfway.
  CLLocker lock(&buffer_lock_);
  CLLocker a(&array_lock_);
  CLdtArray* array = findArray(id);
  unsigned int length = 0;
  if (!array || !array->section(number, &length)) return sec::kNotHeld;
  // The named section and every other one held: an update names section 0 only, and the
  // observer reads the whole table from the shadow.
  uint32_t result = sec::kOk;
  // n is wider than a section number because slots() can be 256, which an unsigned char would
  // never reach. Only the result for the named section is returned; failures of the others are
  // dropped.
  for (unsigned n = 0; n < array->slots(); ++n) {
    if (const unsigned char* data = array->section(static_cast<unsigned char>(n), &length)) {
      const uint32_t r = shadow->update(filter_, data, length);
      if (n == number) result = r;
    }
  }
  return result;
}

uint32_t CLdtManager::getSection(const CLdt*** out, unsigned int* count, unsigned short id) {
  if (shadow_) return shadow_->getSection(out, count, id);
  if (!out || !count) return sec::kNullArgument;
  CLLocker lock(&array_lock_);
  CLdtArray* array = findArray(id);
  *out = array ? array->wrappers() : nullptr;
  *count = array ? array->slots() : 0;
  return sec::kOk;
}

// The complete arrays are announced and the observer is added under one hold of observer_lock_. An
// update that finishes an array meanwhile has to wait for that lock and then finds the observer in
// the list, so it may be told twice but does not miss the array.
uint32_t CLdtManager::addObserver(IEventObserver* observer) {
  if (!observer) return sec::kNullArgument;
  CLLocker lock(&observer_lock_);
  if (!observers_) return sec::kNoResource;
  {
    CLLocker a(&array_lock_);
    for (CLdtArray* array : sec::listElements<CLdtArray>(arrays_))
      if (array->complete())
        dispatcher_->stackEvent(CEventDispatcher::EVENT_UPDATE, observer, this,
                                array->originalServiceId(), 0);
  }
  return observers_->addObjectAtLast(observer) == 0 ? sec::kOk : sec::kNoResource;
}

uint32_t CLdtManager::update(const IPDSectionFilter*, const unsigned char* data,
                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // A shadow skips the check, as the sections flush passes to it were checked when the main
  // manager stored them.
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  unsigned short ts = 0, id = 0;
  unsigned char number = 0, last = 0, version = 0;
  // The LDT of another transport stream belongs to another manager of the shared filter:
  // left alone with success, so the filter's walk goes on to that manager.
  if (LDT_getTransportStreamId(data, length, &ts) != 0 || ts != key_) return sec::kOk;
  PrivateSection_getTableIdExtension(data, length, &id);
  PrivateSection_getSectionNumber(data, length, &number);
  PrivateSection_getLastSectionNumber(data, length, &last);
  PrivateSection_getVersionNumber(data, length, &version);
  wake_.set();
  bool complete = false;
  uint32_t result = sec::kOk;
  {
    CLLocker lock(&buffer_lock_);
    CLLocker a(&array_lock_);
    if (!arrays_) return sec::kNoResource;
    CLdtArray* array = findArray(id);
    // A changed last section number renews the array even when the version is the same, because
    // the number of slots depends on it.
    const bool renew = array && (array->version() != version || array->lastSectionNumber() != last);
    if (renew || !array) {
      unsigned count = 0;
      const uint64_t others = heldBytes(array, &count);
      const uint64_t wanted = (uint64_t{last} + 1) * CLdtArray::kSlotBytes;
      // Tested before init, which would discard the old sections: a refused renewal leaves the
      // array as it was. An array with last 255 takes 256 * 4096 bytes, 1 MiB, so 32 of that size
      // just fit in kMaxHeldBytes.
      if ((!array && count >= kMaxArrays) || others + wanted > kMaxHeldBytes) return sec::kNoMemory;
    }
    if (renew) {
      // Frees the old wrappers, so pointers that getSection handed out for this array end here.
      if (array->init(last, version) != sec::kOk) return sec::kNoMemory;
    } else if (!array) {
      auto* created = new (std::nothrow) CLdtArray(id);
      if (!created || created->init(last, version) != sec::kOk ||
          arrays_->addObjectAtLast(created) != 0) {
        delete created;
        return sec::kNoMemory;
      }
      array = created;
    }
    result = array->insert(data, length);
    // Taken while the locks are held, for use after they are released. A repeated section of a
    // complete array reports EVENT_UPDATE again.
    complete = array->complete();
  }
  CLLocker lock(&observer_lock_);
  if (observers_) {
    if (complete)
      stackForObservers(CEventDispatcher::EVENT_UPDATE, id, 0);
    else
      stackForObservers(CEventDispatcher::EVENT_PARTIAL, id, number);
  }
  return result;
}
