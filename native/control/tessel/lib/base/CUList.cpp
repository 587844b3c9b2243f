/*
 * Implements the linked list, with both ends and the count kept in step by the add methods and
 * unlink. Every removal ends in unlink, which also deletes the object when the list is an owner,
 * so a pointer to a removed object must not be used afterwards. Lookups go through find, by
 * address alone or also by operator==. Iterators are handles on a live node that iteratorNext
 * moves and disposeIterator frees.
 */
#include "CUList.h"

#include <new>
#include <utility>

namespace {

bool matches(const IUContainerContent* stored, const IUContainerContent* wanted,
             bool identity_only) {
  // The address is tested first because some contents, CUList among them, answer false to every
  // comparison; they are still found by their own pointer. Two null pointers match as well.
  if (stored == wanted) return true;
  if (identity_only || !stored || !wanted) return false;
  return *stored == *wanted;
}

}  // namespace

CUList::~CUList() { clearAllObjects(); }

uint32_t CUList::initialize(bool owner) {
  // Forgets any nodes without deleting them: called once on a new list.
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
  owner_ = owner;
  return zeph::tessel::kResultOk;
}

// Works from the tail, so an owner deletes its objects from last to first.
uint32_t CUList::clearAllObjects() {
  uint32_t result = zeph::tessel::kResultOk;
  while (count_ > 0) {
    result = removeLastObject();
    if (result != zeph::tessel::kResultOk) break;
  }
  return result;
}

uint32_t CUList::addObjectAtFirst(IUContainerContent* object) {
  auto* node = new (std::nothrow) CTesselListNode;
  if (!node) return zeph::tessel::kErrorNoMemory;
  node->object = object;
  node->next = head_;
  if (head_) head_->previous = node;
  head_ = node;
  if (!tail_) tail_ = node;
  ++count_;
  return zeph::tessel::kResultOk;
}

uint32_t CUList::addObjectAtLast(IUContainerContent* object) {
  // An empty list goes to addObjectAtFirst, which sets both ends; below this line tail_ is not
  // null.
  if (!tail_) return addObjectAtFirst(object);
  auto* node = new (std::nothrow) CTesselListNode;
  if (!node) return zeph::tessel::kErrorNoMemory;
  node->object = object;
  node->previous = tail_;
  tail_->next = node;
  tail_ = node;
  ++count_;
  return zeph::tessel::kResultOk;
}

// Inserts behind the first element that matches the anchor: in A, C the anchor A and the object B
// give A, B, C. A null anchor means the front. On an error the object was not added and stays with
// the caller.
uint32_t CUList::addObjectAt(IUContainerContent* anchor, IUContainerContent* object) {
  if (!anchor) return addObjectAtFirst(object);
  CTesselListNode* at = find(anchor, false);
  if (!at) return zeph::tessel::kErrorNotFound;
  auto* node = new (std::nothrow) CTesselListNode;
  if (!node) return zeph::tessel::kErrorNoMemory;
  node->object = object;
  node->previous = at;
  node->next = at->next;
  if (at->next) {
    at->next->previous = node;
  } else {
    tail_ = node;
  }
  // Done last, because the lines above still need the old successor.
  at->next = node;
  ++count_;
  return zeph::tessel::kResultOk;
}

CTesselListNode* CUList::find(IUContainerContent const* object, bool identity_only) const {
  for (CTesselListNode* n = head_; n; n = n->next) {
    if (matches(n->object, object, identity_only)) return n;
  }
  return nullptr;
}

void CUList::unlink(CTesselListNode* node) {
  if (node->previous) {
    node->previous->next = node->next;
  } else {
    head_ = node->next;
  }
  if (node->next) {
    node->next->previous = node->previous;
  } else {
    tail_ = node->previous;
  }
  --count_;
  // The pointer is saved before the node is freed. The object is deleted last, when links and
  // count no longer include it.
  IUContainerContent* object = node->object;
  delete node;
  if (owner_) delete object;
}

// Removes only the first match, which may be a different but equal object. Finding none is not an
// error.
uint32_t CUList::removeObject(IUContainerContent const* object) {
  if (CTesselListNode* n = find(object, false)) unlink(n);
  return zeph::tessel::kResultOk;
}

// Matches by address only, so an equal but different object stays in the list.
uint32_t CUList::removeObjectAt(IUContainerContent* object) {
  if (CTesselListNode* n = find(object, true)) unlink(n);
  return zeph::tessel::kResultOk;
}

uint32_t CUList::removeLastObject() {
  if (!tail_) return zeph::tessel::kErrorNoMore;
  unlink(tail_);
  return zeph::tessel::kResultOk;
}

uint32_t CUList::removeFirstObject() {
  if (!head_) return zeph::tessel::kErrorNoMore;
  unlink(head_);
  return zeph::tessel::kResultOk;
}

IUContainerContent* CUList::getLastObject() { return tail_ ? tail_->object : nullptr; }

IUContainerContent* CUList::getFirstObject() { return head_ ? head_->object : nullptr; }

bool CUList::findObject(IUContainerContent const* object) const {
  return find(object, false) != nullptr;
}

// The handle starts on the first element, so callers read before they step; an empty list gives
// null.
IUIteratorHandle* CUList::createIterator() const {
  if (!head_) return nullptr;
  return new (std::nothrow) CUListIteratorHandle(head_, false);
}

IUIteratorHandle* CUList::createReverseIterator() const {
  if (!tail_) return nullptr;
  return new (std::nothrow) CUListIteratorHandle(tail_, true);
}

void CUList::disposeIterator(IUIteratorHandle* handle) const { delete handle; }

IUContainerContent* CUList::getIteratorObject(IUIteratorHandle* handle) const {
  auto* h = static_cast<CUListIteratorHandle*>(handle);
  return (h && h->node_) ? h->node_->object : nullptr;
}

uint32_t CUList::iteratorNext(IUIteratorHandle** handle) const {
  if (!handle || !*handle) return zeph::tessel::kErrorInvalidArgument;
  auto* h = static_cast<CUListIteratorHandle*>(*handle);
  if (!h->node_) return zeph::tessel::kErrorNoMore;
  CTesselListNode* next = h->reverse_ ? h->node_->previous : h->node_->next;
  // At the end the handle stays on its last element instead of becoming empty.
  if (!next) return zeph::tessel::kErrorNoMore;
  h->node_ = next;
  return zeph::tessel::kResultOk;
}

uint32_t CUList::sort(IUComparator::Order order, IUComparator* comparator, void* context) {
  if (!comparator) return zeph::tessel::kErrorInvalidArgument;
  // Bubble sort that swaps elements between nodes; equal pairs never move.
  for (CTesselListNode* last = tail_; last && last != head_; last = last->previous) {
    for (CTesselListNode* n = head_; n && n != last; n = n->next) {
      // The pair is swapped when the result is neither 0 nor the wanted order. With the default
      // comparator and an order of value 1, the pair 3, 1 gives 2 and becomes 1, 3.
      const int r = comparator->compare(n->object, n->next->object, context);
      if (r != 0 && r != static_cast<int>(order)) std::swap(n->object, n->next->object);
    }
  }
  return zeph::tessel::kResultOk;
}
