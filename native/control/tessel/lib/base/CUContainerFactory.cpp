/*
 * Creates the containers with non-throwing new, so callers check the pointer.
 */
#include "CUContainerFactory.h"

#include <new>

IUList* CUContainerFactory::createList() { return new (std::nothrow) CUList; }

IUVector* CUContainerFactory::createVector() { return new (std::nothrow) CUVector; }
