// Growable array of container contents (elements may be null); an owner deletes
// what it removes, replaces or clears.
#pragma once

#include "IUContainer.h"

// The vector's own codes are plain numbers; out of memory is zeph::tessel::kErrorNoMemory.
enum : uint32_t {
  // Both codes are non-zero, so a caller can test for kResultOk without knowing them.
  CUVECTOR_NOTHING_TO_REMOVE = 6,
  CUVECTOR_END = 1,
};

// Holds no pointer to the vector or to an element, so the vector that made it must be passed each
// call. Its position stays valid across a reallocation, though it may then name a different
// element.
class CTesselVectorIterator : public IUIteratorHandle {
 public:
  CTesselVectorIterator(uint32_t position, bool reverse) : position_(position), reverse_(reverse) {}
  uint32_t position_;
  bool reverse_;
};

class CUVector : public IUVector {
 public:
  CUVector() = default;
  ~CUVector() override;
  // A copy would share the array and, as an owner, delete the same elements a second time.
  CUVector(const CUVector&) = delete;
  CUVector& operator=(const CUVector&) = delete;

  IUIteratorHandle* createIterator() const override;
  IUIteratorHandle* createReverseIterator() const override;
  void disposeIterator(IUIteratorHandle* handle) const override;
  IUContainerContent* getIteratorObject(IUIteratorHandle* handle) const override;
  uint32_t iteratorNext(IUIteratorHandle** handle) const override;

  uint32_t initialize(bool owner, uint32_t capacity) override;
  uint32_t clearAllObjects() override;
  uint32_t replaceObject(IUContainerContent* object, uint32_t index) override;
  uint32_t addObjectAtLast(IUContainerContent* object) override;
  uint32_t removeLastObject() override;
  uint32_t getSize() const override { return count_; }
  IUContainerContent* getObject(uint32_t index) const override;
  uint32_t findObject(IUContainerContent const* object) const override;
  bool isOwner() const override { return owner_; }
  uint32_t sort(IUComparator::Order order, IUComparator* comparator, void* context) override;

  // A vector stored as an element of another container is therefore found by identity alone.
  bool operator==(IUContainerContent const&) const override { return false; }
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }
  bool operator==(CUVector const&) const { return false; }
  bool operator<(CUVector const&) const { return false; }
  bool operator>(CUVector const&) const { return false; }

  uint32_t getCapacity() const { return capacity_; }

 private:
  // Slots below count_ are the readable ones; after clearAllObjects the slots still hold old
  // pointers that must not be used.
  IUContainerContent** array_ = nullptr;
  uint32_t count_ = 0;
  // Starts at 0, so a vector that was never initialized still works: the first append allocates
  // one slot.
  uint32_t capacity_ = 0;
  // Until initialize says otherwise, the vector deletes what is added to it.
  bool owner_ = true;
};
