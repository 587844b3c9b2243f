// Makes the foundation containers; the caller initialises and deletes them.
#pragma once

#include "CUList.h"
#include "CUVector.h"

class CUContainerFactory {
 public:
  // A new empty owning container, or null when memory runs out.
  static IUList* createList();
  static IUVector* createVector();
};
