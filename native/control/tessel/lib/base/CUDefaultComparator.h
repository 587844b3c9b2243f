// The shared comparator: orders container contents by their own operator< and operator>.
#pragma once

#include "IUContainer.h"

class CUDefaultComparator : public IUComparator {
 public:
  // 1 when the first comes before the second, 2 when after, 0 when neither.
  int compare(IUContainerContent const* first, IUContainerContent const* second,
              void*) const override {
    if (!first || !second) return 0;
    if (*first < *second) return 1;
    if (*first > *second) return 2;
    return 0;
  }
};
