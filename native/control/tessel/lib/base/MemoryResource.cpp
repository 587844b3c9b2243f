/*
 * Fills, allocates and releases memory records, which pair a buffer with the function that frees
 * it, and rounds addresses to 4 bytes.
 */
#include "MemoryResource.h"

#include <cstdlib>

void MemoryResource_set(MemoryResource* record, void* data, uint32_t size,
                        MemoryResourceFreeFunc free_func, void* free_context) {
  if (!record) return;
  record->data = data;
  record->size = size;
  record->free_func = free_func;
  record->free_context = free_context;
}

void MemoryResource_freeWrapper(void* /*free_context*/, void* data) { std::free(data); }

int MemoryResource_allocMemory(MemoryResource* record, uint32_t size) {
  if (!record) return -1;
  // Forgets earlier contents without freeing them, so release an old buffer first.
  MemoryResource_set(record, nullptr, 0, nullptr, nullptr);
  // malloc(0) may return null, which would look like a failure; the record still says size 0.
  void* data = std::malloc(size == 0 ? 1 : size);
  if (!data) return -1;
  MemoryResource_set(record, data, size, MemoryResource_freeWrapper, nullptr);
  return 0;
}

// Works on a copy: the caller's record keeps its old pointer and must not be released twice.
void MemoryResource_release(MemoryResource record) {
  if (record.free_func) record.free_func(record.free_context, record.data);
}

void* getAlignedAddress(void* pointer) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(pointer);
  // For example, 0x1001 becomes 0x1004, while 0x1004 stays.
  return reinterpret_cast<void*>((v + 3) & ~static_cast<uintptr_t>(3));
}

bool isAligedAddress(uintptr_t value) { return (value & 3) == 0; }
