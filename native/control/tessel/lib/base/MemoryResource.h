// A caller-supplied memory record and the helpers around it.
#pragma once

#include <cstdint>

typedef void (*MemoryResourceFreeFunc)(void* free_context, void* data);

struct MemoryResource {
  void* data;
  uint32_t size;                     // bytes
  MemoryResourceFreeFunc free_func;  // null: the record owns nothing
  void* free_context;
};

void MemoryResource_set(MemoryResource* record, void* data, uint32_t size,
                        MemoryResourceFreeFunc free_func, void* free_context);
// Allocates size bytes with the system allocator; 0, or -1 (record cleared) when memory runs out.
int MemoryResource_allocMemory(MemoryResource* record, uint32_t size);
// Calls the record's free function, if any, with its context and data.
void MemoryResource_release(MemoryResource record);
// The free function that MemoryResource_allocMemory installs.
void MemoryResource_freeWrapper(void* free_context, void* data);

// Rounds a pointer up to a multiple of 4.
void* getAlignedAddress(void* pointer);
bool isAligedAddress(uintptr_t value);
