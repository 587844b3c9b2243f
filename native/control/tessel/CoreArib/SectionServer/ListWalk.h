// Walks a foundation list in order (a copy of the element pointers, so the body may change
// the list).
#pragma once

#include <vector>

#include "native/control/tessel/lib/base/IUContainer.h"

namespace zeph::section {

template <class T>
std::vector<T*> listElements(const IUList* list) {
  std::vector<T*> out;
  if (!list) return out;
  out.reserve(list->getSize());
  IUIteratorHandle* h = list->createIterator();
  if (!h) return out;
  do {
    out.push_back(static_cast<T*>(list->getIteratorObject(h)));
  } while (list->iteratorNext(&h) == 0);
  list->disposeIterator(h);
  return out;
}

}  // namespace zeph::section
