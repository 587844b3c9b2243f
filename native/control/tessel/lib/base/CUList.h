// Doubly linked list of container contents; an owner deletes what it removes.
#pragma once

#include "IUContainer.h"

// Links container contents through separate nodes, so the contents need no link fields of their
// own. CUList keeps the two ends and the count, and an iterator handle points at one of the same
// nodes without owning it. A null previous marks the head and a null next the tail, which is how a
// step in either direction finds the end.
struct CTesselListNode {
  CTesselListNode* previous = nullptr;
  CTesselListNode* next = nullptr;
  IUContainerContent* object = nullptr;
};

// Usable only while its node stays in the list, because removal frees the node. Sorting moves
// objects between nodes, so the handle may show another object afterwards.
class CUListIteratorHandle : public IUIteratorHandle {
 public:
  CUListIteratorHandle(CTesselListNode* node, bool reverse) : node_(node), reverse_(reverse) {}
  CTesselListNode* node_;
  bool reverse_;
};

class CUList : public IUList {
 public:
  CUList() = default;
  ~CUList() override;
  CUList(const CUList&) = delete;
  CUList& operator=(const CUList&) = delete;

  IUIteratorHandle* createIterator() const override;
  IUIteratorHandle* createReverseIterator() const override;
  void disposeIterator(IUIteratorHandle* handle) const override;
  IUContainerContent* getIteratorObject(IUIteratorHandle* handle) const override;
  uint32_t iteratorNext(IUIteratorHandle** handle) const override;

  uint32_t initialize(bool owner) override;
  uint32_t clearAllObjects() override;
  uint32_t addObjectAtLast(IUContainerContent* object) override;
  uint32_t addObjectAtFirst(IUContainerContent* object) override;
  uint32_t addObjectAt(IUContainerContent* anchor, IUContainerContent* object) override;
  uint32_t removeObject(IUContainerContent const* object) override;
  uint32_t removeObjectAt(IUContainerContent* object) override;
  uint32_t removeLastObject() override;
  uint32_t removeFirstObject() override;
  IUContainerContent* getLastObject() override;
  IUContainerContent* getFirstObject() override;
  uint32_t getSize() const override { return count_; }
  bool findObject(IUContainerContent const* object) const override;
  bool isOwner() const override { return owner_; }
  uint32_t sort(IUComparator::Order order, IUComparator* comparator, void* context) override;

  // Lists have no equality or order of their own, so CUDefaultComparator gives 0 for any two of
  // them.
  bool operator==(IUContainerContent const&) const override { return false; }
  bool operator<(IUContainerContent const&) const override { return false; }
  bool operator>(IUContainerContent const&) const override { return false; }
  bool operator==(CUList const&) const { return false; }
  bool operator<(CUList const&) const { return false; }
  bool operator>(CUList const&) const { return false; }

 private:
  CTesselListNode* find(IUContainerContent const* object, bool identity_only) const;
  // Expects a node of this list, not null; the node is freed here.
  void unlink(CTesselListNode* node);

  CTesselListNode* head_ = nullptr;
  CTesselListNode* tail_ = nullptr;
  uint32_t count_ = 0;
  // Holds until initialize sets the caller's choice.
  bool owner_ = true;
};
