/*
 * Keeps one list of observers per key in a table and calls them in turn when a notification is
 * posted. Every access goes through listFor, which turns a key into a table index; before
 * initialize or after finalize there is no table, so adding, removing and posting give an invalid
 * argument error. Deleting the table frees the lists and, through them, the observers.
 */
#include "CUNotificationCenter.h"

#include <new>

#include "CUList.h"

bool CUObserver::operator==(IUContainerContent const& other) const {
  // The pointer form of the cast gives null for another content type, which then counts as
  // unequal. The same callback with another context is a different observer.
  const auto* o = dynamic_cast<const CUObserver*>(&other);
  return o && o->callback_ == callback_ && o->context_ == context_;
}

CUNotificationCenter::~CUNotificationCenter() { finalize(); }

uint32_t CUNotificationCenter::initialize(uint32_t count, uint32_t first_key) {
  // A second initialize starts afresh: earlier registrations are dropped.
  finalize();
  first_key_ = first_key;
  table_ = new (std::nothrow) CUVector;
  if (!table_ || table_->initialize(true, 8) != zeph::tessel::kResultOk) {
    delete table_;
    table_ = nullptr;
    return zeph::tessel::kErrorNoMemory;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* list = new (std::nothrow) CUList;
    if (!list || table_->addObjectAtLast(list) != zeph::tessel::kResultOk) {
      // This list is not in the table yet, so it is deleted here; finalize frees those already
      // added.
      delete list;
      finalize();
      return zeph::tessel::kErrorNoMemory;
    }
    list->initialize(true);
  }
  return zeph::tessel::kResultOk;
}

uint32_t CUNotificationCenter::finalize() {
  delete table_;
  table_ = nullptr;
  return zeph::tessel::kResultOk;
}

IUList* CUNotificationCenter::listFor(uint32_t key) const {
  if (!table_) return nullptr;
  // Unsigned arithmetic: keys below the first key wrap far out of range.
  return static_cast<IUList*>(table_->getObject(key - first_key_));
}

uint32_t CUNotificationCenter::addObserver(CUNotificationCallback callback, void* context,
                                           unsigned int const& key) {
  IUList* list = listFor(key);
  if (!list || !callback) return zeph::tessel::kErrorInvalidArgument;
  // The probe lives on the stack and is only compared, never stored. A pair that is already
  // registered counts as success and is not added twice.
  const CUObserver probe(callback, context);
  if (list->findObject(&probe)) return zeph::tessel::kResultOk;
  auto* observer = new (std::nothrow) CUObserver(callback, context);
  if (!observer) return zeph::tessel::kErrorNoMemory;
  const uint32_t r = list->addObjectAtLast(observer);
  if (r != zeph::tessel::kResultOk) delete observer;
  return r;
}

// The probe finds the stored observer by equality, and the owning list deletes it. Removing a pair
// that was never registered succeeds too.
uint32_t CUNotificationCenter::removeObserver(CUNotificationCallback callback, void* context,
                                              unsigned int const& key) {
  IUList* list = listFor(key);
  if (!list) return zeph::tessel::kErrorInvalidArgument;
  const CUObserver probe(callback, context);
  while (list->findObject(&probe)) list->removeObject(&probe);
  return zeph::tessel::kResultOk;
}

bool CUNotificationCenter::hasObserver(CUNotificationCallback callback, void* context,
                                       unsigned int const& key) const {
  IUList* list = listFor(key);
  if (!list) return false;
  const CUObserver probe(callback, context);
  return list->findObject(&probe);
}

uint32_t CUNotificationCenter::postNotification(CUNotification* notification) {
  if (!notification) return zeph::tessel::kErrorInvalidArgument;
  IUList* list = listFor(notification->getType());
  if (!list) return zeph::tessel::kErrorInvalidArgument;
  IUIteratorHandle* it = list->createIterator();
  // No observers means no iterator, and that is a successful post.
  if (!it) return zeph::tessel::kResultOk;
  // The iterator already stands on the first observer, so the call comes before the step. An
  // observer added to this key by a callback goes to the end and is reached in the same post.
  do {
    auto* observer = static_cast<CUObserver*>(list->getIteratorObject(it));
    if (observer) observer->call(notification);
  } while (list->iteratorNext(&it) == zeph::tessel::kResultOk);
  list->disposeIterator(it);
  return zeph::tessel::kResultOk;
}
