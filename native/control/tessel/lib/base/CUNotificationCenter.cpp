#include "CUNotificationCenter.h"

#include <new>

#include "CUList.h"

bool CUObserver::operator==(IUContainerContent const& other) const {
  const auto* o = dynamic_cast<const CUObserver*>(&other);
  return o && o->callback_ == callback_ && o->context_ == context_;
}

CUNotificationCenter::~CUNotificationCenter() { finalize(); }

uint32_t CUNotificationCenter::initialize(uint32_t count, uint32_t first_key) {
  finalize();
  first_key_ = first_key;
  table_ = new (std::nothrow) CUVector;
  if (!table_ || table_->initialize(true, 8) != CU_RESULT_OK) {
    delete table_;
    table_ = nullptr;
    return CU_ERROR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* list = new (std::nothrow) CUList;
    if (!list || table_->addObjectAtLast(list) != CU_RESULT_OK) {
      delete list;
      finalize();
      return CU_ERROR_NO_MEMORY;
    }
    list->initialize(true);
  }
  return CU_RESULT_OK;
}

uint32_t CUNotificationCenter::finalize() {
  delete table_;
  table_ = nullptr;
  return CU_RESULT_OK;
}

IUList* CUNotificationCenter::listFor(uint32_t key) const {
  if (!table_) return nullptr;
  // Unsigned arithmetic: keys below the first key wrap far out of range.
  return static_cast<IUList*>(table_->getObject(key - first_key_));
}

uint32_t CUNotificationCenter::addObserver(CUNotificationCallback callback, void* context,
                                           unsigned int const& key) {
  IUList* list = listFor(key);
  if (!list || !callback) return CU_ERROR_INVALID_ARGUMENT;
  const CUObserver probe(callback, context);
  if (list->findObject(&probe)) return CU_RESULT_OK;
  auto* observer = new (std::nothrow) CUObserver(callback, context);
  if (!observer) return CU_ERROR_NO_MEMORY;
  const uint32_t r = list->addObjectAtLast(observer);
  if (r != CU_RESULT_OK) delete observer;
  return r;
}

uint32_t CUNotificationCenter::removeObserver(CUNotificationCallback callback, void* context,
                                              unsigned int const& key) {
  IUList* list = listFor(key);
  if (!list) return CU_ERROR_INVALID_ARGUMENT;
  const CUObserver probe(callback, context);
  while (list->findObject(&probe)) list->removeObject(&probe);
  return CU_RESULT_OK;
}

bool CUNotificationCenter::hasObserver(CUNotificationCallback callback, void* context,
                                       unsigned int const& key) const {
  IUList* list = listFor(key);
  if (!list) return false;
  const CUObserver probe(callback, context);
  return list->findObject(&probe);
}

uint32_t CUNotificationCenter::postNotification(CUNotification* notification) {
  if (!notification) return CU_ERROR_INVALID_ARGUMENT;
  IUList* list = listFor(notification->getType());
  if (!list) return CU_ERROR_INVALID_ARGUMENT;
  IUIteratorHandle* it = list->createIterator();
  if (!it) return CU_RESULT_OK;
  do {
    auto* observer = static_cast<CUObserver*>(list->getIteratorObject(it));
    if (observer) observer->call(notification);
  } while (list->iteratorNext(&it) == CU_RESULT_OK);
  list->disposeIterator(it);
  return CU_RESULT_OK;
}
