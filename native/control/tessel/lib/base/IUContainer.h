// Interfaces of the foundation containers: stored objects, handle iterators, sorting,
// the doubly linked list and the growable array.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/TesselResult.h"

// Base of every object kept in a container. Each element class decides its own
// comparisons; by default all three answer false.
class IUContainerContent {
 public:
  virtual ~IUContainerContent() {}
  virtual bool operator==(IUContainerContent const& other) const { return false; }
  virtual bool operator<(IUContainerContent const& other) const { return false; }
  virtual bool operator>(IUContainerContent const& other) const { return false; }
};

// Opaque position of an iteration; made by createIterator, ended by disposeIterator.
class IUIteratorHandle {
 public:
  virtual ~IUIteratorHandle() {}
};

class IUIterator {
 public:
  virtual ~IUIterator() {}
  // Null for an empty container or when memory runs out.
  virtual IUIteratorHandle* createIterator() const = 0;
  virtual IUIteratorHandle* createReverseIterator() const = 0;
  virtual void disposeIterator(IUIteratorHandle* handle) const = 0;
  virtual IUContainerContent* getIteratorObject(IUIteratorHandle* handle) const = 0;
  // 0 while there is a next element; non-zero at the end (the handle stays put).
  virtual uint32_t iteratorNext(IUIteratorHandle** handle) const = 0;
};

class IUComparator {
 public:
  enum Order { Ascending = 1, Descending = 2 };
  virtual ~IUComparator() {}
  // 0 equal in this ordering; 1 first before second ascending; 2 first after second.
  virtual int compare(IUContainerContent const* first, IUContainerContent const* second,
                      void* context) const = 0;
};

class IUSorter {
 public:
  virtual ~IUSorter() {}
  // Stable bubble sort in place; 0.
  virtual uint32_t sort(IUComparator::Order order, IUComparator* comparator, void* context) = 0;
};

class IUList : public IUIterator, public IUSorter, public IUContainerContent {
 public:
  ~IUList() override {}
  virtual uint32_t initialize(bool owner) = 0;
  virtual uint32_t clearAllObjects() = 0;
  virtual uint32_t addObjectAtLast(IUContainerContent* object) = 0;
  virtual uint32_t addObjectAtFirst(IUContainerContent* object) = 0;
  // Inserts behind the first element that is the anchor or equals it; null anchor: at first.
  virtual uint32_t addObjectAt(IUContainerContent* anchor, IUContainerContent* object) = 0;
  virtual uint32_t removeObject(IUContainerContent const* object) = 0;  // identity or ==
  virtual uint32_t removeObjectAt(IUContainerContent* object) = 0;      // identity only
  virtual uint32_t removeLastObject() = 0;
  virtual uint32_t removeFirstObject() = 0;
  virtual IUContainerContent* getLastObject() = 0;
  virtual IUContainerContent* getFirstObject() = 0;
  virtual uint32_t getSize() const = 0;
  virtual bool findObject(IUContainerContent const* object) const = 0;
  virtual bool isOwner() const = 0;
};

class IUVector : public IUIterator, public IUSorter, public IUContainerContent {
 public:
  ~IUVector() override {}
  virtual uint32_t initialize(bool owner, uint32_t capacity) = 0;
  virtual uint32_t clearAllObjects() = 0;
  virtual uint32_t replaceObject(IUContainerContent* object, uint32_t index) = 0;
  virtual uint32_t addObjectAtLast(IUContainerContent* object) = 0;
  virtual uint32_t removeLastObject() = 0;
  virtual uint32_t getSize() const = 0;
  virtual IUContainerContent* getObject(uint32_t index) const = 0;
  // Index of the first match, or 0xFFFFFFFF.
  virtual uint32_t findObject(IUContainerContent const* object) const = 0;
  virtual bool isOwner() const = 0;
};
