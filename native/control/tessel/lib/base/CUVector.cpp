/*
 * Keeps element pointers in a calloc'ed array that doubles when full, and deletes the elements
 * itself when it is the owner. Appending and the padding done by replaceObject both go through
 * addObjectAtLast, so growth happens in one place. An iteration is a separate handle holding a
 * position and a direction; the vector turns it into an element on request, and the caller ends it
 * with disposeIterator.
 */
#include "CUVector.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace tessel_base_internal {
// The vector's allocator; tests replace it to make allocations fail.
void* (*vector_calloc)(size_t count, size_t size) = &std::calloc;
}  // namespace tessel_base_internal

using tessel_base_internal::vector_calloc;

CUVector::~CUVector() {
  // Elements go first, because clearAllObjects reads their pointers from the array that is freed
  // next.
  clearAllObjects();
  std::free(array_);
}

uint32_t CUVector::initialize(bool owner, uint32_t capacity) {
  IUContainerContent** array = nullptr;
  if (capacity > 0) {
    // Allocating before the old state is touched means that running out of memory leaves the
    // earlier contents and ownership intact.
    array = static_cast<IUContainerContent**>(vector_calloc(capacity, sizeof(IUContainerContent*)));
    if (!array) return zeph::tessel::kErrorNoMemory;
  }
  // A second initialize clears and frees what the first one made.
  clearAllObjects();
  std::free(array_);
  array_ = array;
  capacity_ = capacity;
  count_ = 0;
  // Set after the clearing above, which must still follow the old ownership.
  owner_ = owner;
  return zeph::tessel::kResultOk;
}

uint32_t CUVector::clearAllObjects() {
  if (owner_) {
    for (uint32_t i = 0; i < count_; ++i) delete array_[i];
  }
  count_ = 0;
  return zeph::tessel::kResultOk;
}

uint32_t CUVector::addObjectAtLast(IUContainerContent* object) {
  if (count_ >= capacity_) {
    // Capacity runs 0, 1, 2, 4, 8. Doubling 0x80000000 wraps to 0, which the next check reports as
    // out of memory. On failure the object is not stored and stays with the caller.
    const uint32_t grown = capacity_ ? capacity_ * 2 : 1;
    if (grown <= capacity_) return zeph::tessel::kErrorNoMemory;
    auto* array =
        static_cast<IUContainerContent**>(vector_calloc(grown, sizeof(IUContainerContent*)));
    if (!array) return zeph::tessel::kErrorNoMemory;
    for (uint32_t i = 0; i < count_; ++i) array[i] = array_[i];
    std::free(array_);
    array_ = array;
    capacity_ = grown;
  }
  array_[count_++] = object;
  return zeph::tessel::kResultOk;
}

uint32_t CUVector::replaceObject(IUContainerContent* object, uint32_t index) {
  // Pads with nulls up to the index: with 2 elements and index 5 it appends four, then slot 5 is
  // filled below. Nulls added before a failed growth remain.
  while (count_ <= index) {
    const uint32_t r = addObjectAtLast(nullptr);
    if (r != zeph::tessel::kResultOk) return r;
  }
  IUContainerContent* old = array_[index];
  // Storing the same pointer again must not delete it.
  if (owner_ && old && old != object) delete old;
  array_[index] = object;
  return zeph::tessel::kResultOk;
}

uint32_t CUVector::removeLastObject() {
  if (count_ == 0) return CUVECTOR_NOTHING_TO_REMOVE;
  if (owner_) {
    IUContainerContent* last = array_[count_ - 1];
    if (!last) return CUVECTOR_NOTHING_TO_REMOVE;
    delete last;
  }
  array_[--count_] = nullptr;
  return zeph::tessel::kResultOk;
}

IUContainerContent* CUVector::getObject(uint32_t index) const {
  return index < count_ ? array_[index] : nullptr;
}

uint32_t CUVector::findObject(IUContainerContent const* object) const {
  for (uint32_t i = 0; i < count_; ++i) {
    IUContainerContent* e = array_[i];
    // Identity comes first, which also lets a null argument find the first null element.
    if (e == object) return i;
    // The vector asks the argument, the list asks its elements.
    if (object && e && *object == *e) return i;
  }
  return 0xFFFFFFFF;
}

IUIteratorHandle* CUVector::createIterator() const {
  if (count_ == 0) return nullptr;
  return new (std::nothrow) CTesselVectorIterator(0, false);
}

IUIteratorHandle* CUVector::createReverseIterator() const {
  if (count_ == 0) return nullptr;
  return new (std::nothrow) CTesselVectorIterator(0, true);
}

void CUVector::disposeIterator(IUIteratorHandle* handle) const { delete handle; }

IUContainerContent* CUVector::getIteratorObject(IUIteratorHandle* handle) const {
  auto* h = static_cast<CTesselVectorIterator*>(handle);
  if (!h || h->position_ >= count_) return nullptr;
  // The position counts steps from the starting end: with 5 elements, reverse position 0 reads
  // index 4 and position 4 reads index 0.
  return array_[h->reverse_ ? count_ - h->position_ - 1 : h->position_];
}

uint32_t CUVector::iteratorNext(IUIteratorHandle** handle) const {
  if (!handle || !*handle) return zeph::tessel::kErrorInvalidArgument;
  auto* h = static_cast<CTesselVectorIterator*>(*handle);
  if (h->position_ + 1 >= count_) return CUVECTOR_END;
  ++h->position_;
  return zeph::tessel::kResultOk;
}

uint32_t CUVector::sort(IUComparator::Order order, IUComparator* comparator, void* context) {
  if (!comparator) return zeph::tessel::kErrorInvalidArgument;
  // Each pass moves the element that belongs last to the end of the range, so the next pass can
  // stop one earlier.
  for (uint32_t size = count_; size >= 2; --size) {
    for (uint32_t i = 1; i < size; ++i) {
      const int r = comparator->compare(array_[i - 1], array_[i], context);
      // The comparator's 1 and 2 match the Order values: for Descending (2), a result of 1 swaps
      // the pair. Equal elements (0) stay put, which keeps the sort stable.
      if (r != 0 && r != static_cast<int>(order)) std::swap(array_[i - 1], array_[i]);
    }
  }
  return zeph::tessel::kResultOk;
}
