/*
 * Turns the sections of a linked description table into descriptions that can be looked up by
 * service and id. Ownership runs downwards: the scan owns arrays, an array owns its descriptions,
 * and a description owns its descriptor copies. An update passes the scanning flag, finds or
 * creates the service's array, refills it under the list lock and then the array's lock, and tells
 * the handler once both are released. The flag has a lock of its own, so testing it does not wait
 * for a rebuild.
 */
#include "native/control/tessel/Tessel/Scan/CTesselLdtScan.h"

#include <new>

#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace layer = zeph::layer;
using zeph::section::listElements;

// ---- CTesselLdtDescription

bool CTesselLdtDescription::add(const CExtendedEventDescriptor& descriptor) {
  if (descriptors_.size() >= kMaxDescriptors) return false;
  const unsigned char* bytes = nullptr;
  unsigned int length = 0;
  if (descriptor.getPrivateData(&bytes, &length) != 0 || !bytes) return false;
  // The bytes are copied because the descriptor that set passes in is a loop local, gone after
  // each pass.
  std::unique_ptr<CExtendedEventDescriptor> copy(new (std::nothrow) CExtendedEventDescriptor);
  if (!copy || copy->copy(bytes, length) != 0) return false;
  try {
    // If the vector cannot grow, copy still owns the descriptor and frees it on return.
    descriptors_.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---- CTesselLdtArray

long CTesselLdtArray::init() {
  if (list_) {
    list_->clearAllObjects();
    return layer::kOk;
  }
  list_.reset(new (std::nothrow) CUList);
  if (!list_ || list_->initialize(true) != 0) {
    // A list that failed to initialize is dropped, so a non-null list_ means a usable one and a
    // later init can try again.
    list_.reset();
    return layer::kNoMemory;
  }
  return layer::kOk;
}

void CTesselLdtArray::fin() { list_.reset(); }

// An entry that fails empties the whole array. With sections of 3 and 2 entries, success gives 5
// descriptions; if the fifth has no usable descriptor, all are dropped and the result is
// kWrongState.
long CTesselLdtArray::set(const CLdt** sections, uint32_t count) {
  if (!list_) return layer::kNoMemory;
  list_->clearAllObjects();
  for (uint32_t s = 0; sections && s < count; ++s) {
    const CLdt* ldt = sections[s];
    if (!ldt) continue;
    const unsigned int entries = ldt->getNumberOfLoopEntities();
    for (unsigned int e = 0; e < entries; ++e) {
      LoopHandle h = kFreshLoopHandle;
      // Ends this section only; descriptions built so far stay and the next section is still read.
      if (ldt->getLoopHandle(e, &h) != 0) break;
      auto* description = new (std::nothrow) CTesselLdtDescription(ldt->getDescriptionId(&h));
      if (!description) {
        list_->clearAllObjects();
        return layer::kNoMemory;
      }
      for (uint32_t n = 0; n < CTesselLdtDescription::kMaxDescriptors; ++n) {
        CExtendedEventDescriptor d;
        // The first index without a descriptor ends the entry: if 0 and 1 succeed and 2 does not,
        // the description holds two.
        if (ldt->getDescriptor(&h, &d, static_cast<int>(n)) != 0) break;
        if (!description->add(d)) break;
      }
      if (description->getCountOfDescriptor() == 0 || list_->addObjectAtLast(description) != 0) {
        // Read before the delete, since the return value needs it after the description is gone.
        const bool empty = description->getCountOfDescriptor() == 0;
        delete description;
        list_->clearAllObjects();
        return empty ? layer::kWrongState : layer::kNoMemory;
      }
    }
  }
  return layer::kOk;
}

uint32_t CTesselLdtArray::getCountOfLdtDescription() const { return list_ ? list_->getSize() : 0; }

// The result belongs to the array and lasts until the next init, set or fin.
const CTesselLdtDescription* CTesselLdtArray::getLdtDescriptionAt(uint32_t index) const {
  const auto all = listElements<CTesselLdtDescription>(list_.get());
  return index < all.size() ? all[index] : nullptr;
}

const CTesselLdtDescription* CTesselLdtArray::getDescriptionWith(
    unsigned short descriptionId) const {
  for (const CTesselLdtDescription* d : listElements<CTesselLdtDescription>(list_.get()))
    if (d->getDescriptionId() == descriptionId) return d;
  return nullptr;
}

// ---- CTesselLdtScan

long CTesselLdtScan::initialize() {
  CLLocker g(&list_lock_);
  if (list_) return layer::kOk;
  list_.reset(new (std::nothrow) CUList);
  if (!list_ || list_->initialize(true) != 0) {
    list_.reset();
    return layer::kNoMemory;
  }
  return layer::kOk;
}

long CTesselLdtScan::finalize() {
  // The flag goes down first to turn new updates away. An update already past that test either
  // finishes before the list lock is granted here or finds list_ null.
  setScanning(false);
  CLLocker g(&list_lock_);
  list_.reset();
  return layer::kOk;
}

void CTesselLdtScan::setScanning(bool scanning) {
  CLLocker g(&flag_lock_);
  scanning_ = scanning;
}

bool CTesselLdtScan::isScanning() {
  CLLocker g(&flag_lock_);
  return scanning_;
}

uint32_t CTesselLdtScan::update(unsigned short originalServiceId, const CLdt** sections,
                                uint32_t count) {
  if (!isScanning()) return 0;
  {
    CLLocker g(&list_lock_);
    if (!list_) return 0;
    CTesselLdtArray* array = nullptr;
    for (CTesselLdtArray* a : listElements<CTesselLdtArray>(list_.get()))
      if (a->getOriginalServiceId() == originalServiceId) array = a;
    if (!array) {
      array = new (std::nothrow) CTesselLdtArray(originalServiceId);
      if (!array) return 0;
      // The array joins the list before it is filled, so a service whose sections are rejected
      // still has an array, an empty one.
      if (list_->addObjectAtLast(array) != 0) {
        delete array;
        return 0;
      }
    }
    // Keeps a reader that holds getLock() from seeing a half-built array. Code needing both locks
    // must take list_lock_ first, as here.
    CLLocker a(array->getLock());
    if (array->init() == layer::kOk) array->set(sections, count);
  }
  // Called outside the block so that the handler can call getLdtArray without list_lock_ being
  // held. The flag is tested again because scanning may have been switched off during the rebuild.
  if (isScanning() && handler_) handler_->update(originalServiceId);
  return 0;
}

// The lock covers only the search; the returned array is deleted by clear and finalize, so it must
// not be used beyond them.
CTesselLdtArray* CTesselLdtScan::getLdtArray(unsigned short originalServiceId) {
  CLLocker g(&list_lock_);
  for (CTesselLdtArray* a : listElements<CTesselLdtArray>(list_.get()))
    if (a->getOriginalServiceId() == originalServiceId) return a;
  return nullptr;
}

void CTesselLdtScan::clear() {
  CLLocker g(&list_lock_);
  // Deletes the arrays but keeps the list, which update needs to add new ones.
  if (list_) list_->clearAllObjects();
}
