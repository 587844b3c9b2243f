// Programme-guide event with its copied descriptors.
#include "CEPGEvent.h"

#include <cstring>
#include <new>

#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"

namespace {

// Each instantiation has the same signature, so the table below can hold them as plain function
// pointers. A failed allocation gives null, not an exception.
template <typename T>
CDescriptor* create() {
  return new (std::nothrow) T;
}

// The cast is unchecked: it relies on setDescriptor putting nothing but CDescriptorItem objects
// into the list. A null object gives a null descriptor.
CDescriptor* itemDescriptor(IUContainerContent* object) {
  auto* item = static_cast<CEPGEvent::CDescriptorItem*>(object);
  return item ? item->getDescriptor() : nullptr;
}

}  // namespace

// The table ties a tag to its counter and to the class created for it. The typed getters repeat
// the tag and the counter and cast to the class, so a changed row needs the matching getter
// changed too. An unlisted tag gives null, and setDescriptor refuses it.
const CEPGEvent::Accepted* CEPGEvent::accepted(uint8_t tag) {
  static const Accepted table[] = {
      {0x4D, kShortEvent, create<CShortEventDescriptor>},
      {0x4E, kExtendedEvent, create<CExtendedEventDescriptor>},
      {0x50, kComponent, create<CComponentDescriptor>},
      {0x54, kContent, create<CContentDescriptor>},
      {0x55, kParentalRating, create<CParentalRateDescriptor>},
      {0xC4, kAudioComponent, create<CAudioComponentDescriptor>},
      {0xC7, kDataContent, create<CDataContentDescriptor>},
      {0xD5, kSeries, create<CSeriesDescriptor>},
      {0xD6, kEventGroup, create<CEventGroupDescriptor>},
      {0xD9, kComponentGroup, create<CComponentGroupDescriptor>},
      {0xDC, kLdtLinkage, create<CLdtLinkageDescriptor>},
  };
  for (const Accepted& a : table)
    if (a.tag == tag) return &a;
  return nullptr;
}

CEPGEvent::~CEPGEvent() { finalize(); }

uint32_t CEPGEvent::initialize() {
  // A second call keeps the existing list and its descriptors.
  if (list_) return 0;
  list_ = CUContainerFactory::createVector();
  if (!list_) return zeph::tessel::kErrorListNotCreated;
  return list_->initialize(true, 8);
}

uint32_t CEPGEvent::finalize() {
  // Must come before the list is deleted: the descriptors are reached through it and freed there.
  clearAllEPGEventInfo();
  delete list_;
  // Makes finalize repeatable, by the destructor for one, and lets initialize create a new list
  // later.
  list_ = nullptr;
  return 0;
}

void CEPGEvent::clearAllEPGEventInfo() {
  std::memset(startTime_, 0, sizeof startTime_);
  std::memset(duration_, 0, sizeof duration_);
  serviceId_ = eventId_ = 0;
  presence_ = freeCAMode_ = 0;
  std::memset(counters_, 0, sizeof counters_);
  // The plain fields are reset even if there is no list, so this also works before initialize and
  // after finalize.
  if (!list_) return;
  while (list_->getSize() > 0) {
    // The descriptor is freed through its item, so this has to happen while the item is still in
    // the list.
    delete itemDescriptor(list_->getObject(list_->getSize() - 1));
    if (list_->removeLastObject() != 0) break;
  }
}

void CEPGEvent::setStartTime(const unsigned char* bytes5) {
  // Copies the full size of the field, so the caller must supply that many bytes. Null keeps the
  // old value.
  if (bytes5) std::memcpy(startTime_, bytes5, sizeof startTime_);
}

void CEPGEvent::setDuration(const unsigned char* bytes3) {
  if (bytes3) std::memcpy(duration_, bytes3, sizeof duration_);
}

// Parses the bytes into a new descriptor object that the event owns from then on. Until it is in
// the list, every error path frees what was made so far, so a failed call leaves the list and the
// counters as they were.
uint32_t CEPGEvent::setDescriptor(const unsigned char* bytes, unsigned int length) {
  DrU8 tag = 0;
  // The order of the tests matters: the tag is read only once the pointer and length are known to
  // be usable.
  if (!bytes || length == 0 || Descriptor_getDescriptorTag(bytes, length, &tag) != 0)
    return zeph::tessel::kErrorInvalidArgument;
  const Accepted* kind = accepted(tag);
  if (!kind) return zeph::tessel::kErrorRefused;
  CDescriptor* descriptor = kind->create();
  if (!descriptor) return zeph::tessel::kErrorNoMemory;
  uint32_t r = descriptor->copy(bytes, length);
  if (r != 0) {
    delete descriptor;
    return r;
  }
  // Checked after the copy, so bytes that cannot be parsed report their own error even when there
  // is no list.
  if (!list_) {
    delete descriptor;
    return zeph::tessel::kErrorNoList;
  }
  auto* item = new (std::nothrow) CDescriptorItem(descriptor);
  if (!item) {
    delete descriptor;
    return zeph::tessel::kErrorNoMemory;
  }
  if (list_->addObjectAtLast(item) != 0) {
    // Item and descriptor are freed separately, here as in the other places that drop a
    // descriptor.
    delete item;
    delete descriptor;
    return zeph::tessel::kErrorNoMemory;
  }
  // The counters are 8-bit; they stop at 255 rather than wrap.
  if (counters_[kind->kind] < 255) ++counters_[kind->kind];
  return 0;
}

// Finds the i-th descriptor of a kind, counted from 0. The counter answers for missing ones
// without a search; as it stops at 255, indices from 255 on give null here.
CDescriptor* CEPGEvent::nthOfKind(uint8_t tag, int kind, uint32_t i) const {
  if (i >= counters_[kind]) return nullptr;
  CDescriptor* d = nullptr;
  if (getDescriptorFromTag(tag, i, &d) != 0) return nullptr;
  return d;
}

// The cast holds because accepted() creates a CShortEventDescriptor for tag 0x4D. Index 0 is the
// first one added; later ones of the kind are not reachable through this getter.
CShortEventDescriptor* CEPGEvent::getShortEventDescriptor() const {
  return static_cast<CShortEventDescriptor*>(nthOfKind(0x4D, kShortEvent, 0));
}
CContentDescriptor* CEPGEvent::getContentDescriptor() const {
  return static_cast<CContentDescriptor*>(nthOfKind(0x54, kContent, 0));
}
CParentalRateDescriptor* CEPGEvent::getParentalRateDescriptor() const {
  return static_cast<CParentalRateDescriptor*>(nthOfKind(0x55, kParentalRating, 0));
}
CLdtLinkageDescriptor* CEPGEvent::getLdtLinkageDescriptor() const {
  return static_cast<CLdtLinkageDescriptor*>(nthOfKind(0xDC, kLdtLinkage, 0));
}
// The index counts components only, in the order they were added, whatever other descriptors lie
// between them.
CComponentDescriptor* CEPGEvent::getComponentDescriptor(uint32_t i) const {
  return static_cast<CComponentDescriptor*>(nthOfKind(0x50, kComponent, i));
}
CAudioComponentDescriptor* CEPGEvent::getAudioComponentDescriptor(uint32_t i) const {
  return static_cast<CAudioComponentDescriptor*>(nthOfKind(0xC4, kAudioComponent, i));
}
CDataContentDescriptor* CEPGEvent::getDataContentDescriptor(uint32_t i) const {
  return static_cast<CDataContentDescriptor*>(nthOfKind(0xC7, kDataContent, i));
}
CEventGroupDescriptor* CEPGEvent::getEventGroupDescriptor(uint32_t i) const {
  return static_cast<CEventGroupDescriptor*>(nthOfKind(0xD6, kEventGroup, i));
}
CExtendedEventDescriptor* CEPGEvent::getExtendedEventDescriptor(uint32_t i) const {
  return static_cast<CExtendedEventDescriptor*>(nthOfKind(0x4E, kExtendedEvent, i));
}

// Counts matches only: in a list with tags 0x4D, 0x50, 0x50, asking for 0x50 with n = 1 gives the
// third entry.
uint32_t CEPGEvent::getDescriptorFromTag(uint8_t tag, uint32_t n, CDescriptor** out) const {
  // With no list or an empty one the output is not written, so a caller has to check the result
  // before using it.
  if (!out || !list_ || list_->getSize() == 0) return zeph::tessel::kErrorInvalidArgument;
  *out = nullptr;
  uint32_t seen = 0;
  for (uint32_t k = 0; k < list_->getSize(); ++k) {
    CDescriptor* d = itemDescriptor(list_->getObject(k));
    if (!d || d->getDescriptorTag() != tag) continue;
    if (seen == n) {
      *out = d;
      return 0;
    }
    ++seen;
  }
  // Running out of matches is no error: the result is 0 and the output null, so callers must test
  // the pointer as well.
  return 0;
}

// Here the index is the position in the whole list, across all kinds, unlike in the typed getters.
uint32_t CEPGEvent::getDescriptorObject(uint32_t index, CDescriptor** out) const {
  if (!list_) return zeph::tessel::kErrorNoList;
  if (!out) return zeph::tessel::kErrorInvalidArgument;
  *out = itemDescriptor(list_->getObject(index));
  return 0;
}

uint32_t CEPGEvent::removeLastObject() {
  if (!list_) return zeph::tessel::kErrorNoList;
  uint32_t size = list_->getSize();
  // On an empty list the list's own answer is passed on, and size - 1 below cannot wrap.
  if (size == 0) return list_->removeLastObject();
  // Fetched before the removal, because the descriptor can be reached only through its item.
  CDescriptor* d = itemDescriptor(list_->getObject(size - 1));
  uint32_t r = list_->removeLastObject();
  if (r != 0) return r;
  if (d) {
    // The tag leads back to the counter, so it must be read before the descriptor is deleted.
    const Accepted* kind = accepted(d->getDescriptorTag());
    if (kind && counters_[kind->kind] > 0) --counters_[kind->kind];
    delete d;
  }
  return 0;
}
