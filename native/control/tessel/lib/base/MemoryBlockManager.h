// A pool of fixed-size blocks laid out inside one memory record. Never allocates.
#pragma once

#include <cstdint>

#include "MemoryResource.h"

struct MemoryBlockManager;

// Bytes a pool of count blocks of payload_size bytes needs, alignment slack included.
uint32_t MemoryBlockManager_getMemorySize(uint32_t payload_size, uint32_t count);
// Builds the pool in the record's memory (which must hold the size above); null when
// the record is too small. Reference count 1, all blocks free.
MemoryBlockManager* MemoryBlockManager_create(uint32_t payload_size, uint32_t count,
                                              MemoryResource memory);
// A payload pointer, or null when no block is free.
void* MemoryBlockManager_allocate(MemoryBlockManager* pool);
// Gives a block back; pointers this pool did not hand out are ignored.
void MemoryBlockManager_free(MemoryBlockManager* pool, void* payload);
void MemoryBlockManager_addReference(MemoryBlockManager* pool);
// At 0 the pool is deleted.
void MemoryBlockManager_releaseReference(MemoryBlockManager* pool);
// Releases the pool's memory record, which ends the pool.
void MemoryBlockManager_delete(MemoryBlockManager* pool);
