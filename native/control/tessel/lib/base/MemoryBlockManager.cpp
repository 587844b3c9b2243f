/*
 * Carves one caller-supplied memory record into a header and equal blocks, each made of a link
 * followed by its payload. A block is on exactly one of two singly linked lists, free or used, and
 * allocate and free move it between them. The functions work on a copy of the header and must
 * store it back for a change to last. They take no lock, so threads sharing a pool need their own.
 */
#include "MemoryBlockManager.h"

#include <cstring>

// The pool lives inside caller memory aligned only to 4 bytes, so its header and the
// block links (pointers) are read and written with memcpy, never through typed pointers.
namespace {

// The record is kept here so that deleting the pool can release the memory it lives in.
struct PoolHeader {
  MemoryResource memory;
  uint32_t references;
  uint32_t payload_size;
  uint32_t count;
  unsigned char* free_head;
  unsigned char* used_head;
};

constexpr uint32_t kLinkSize = sizeof(unsigned char*);

uint32_t round4(uint32_t v) { return (v + 3u) & ~3u; }

unsigned char* as_bytes(MemoryBlockManager* pool) { return reinterpret_cast<unsigned char*>(pool); }

PoolHeader load_header(MemoryBlockManager* pool) {
  PoolHeader h;
  std::memcpy(&h, as_bytes(pool), sizeof h);
  return h;
}

void store_header(MemoryBlockManager* pool, const PoolHeader& h) {
  std::memcpy(as_bytes(pool), &h, sizeof h);
}

unsigned char* load_link(const unsigned char* block) {
  unsigned char* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

void store_link(unsigned char* block, unsigned char* next) {
  std::memcpy(block, &next, sizeof next);
}

}  // namespace

uint32_t MemoryBlockManager_getMemorySize(uint32_t payload_size, uint32_t count) {
  // With 8-byte pointers, 4 blocks of 10 bytes take 4 * (12 + 8) = 80 bytes plus the header. The
  // final 3 cover what aligning the start may skip.
  return count * (round4(payload_size) + kLinkSize) + static_cast<uint32_t>(sizeof(PoolHeader)) +
         3u;
}

MemoryBlockManager* MemoryBlockManager_create(uint32_t payload_size, uint32_t count,
                                              MemoryResource memory) {
  // On this failure the record is not released and stays with the caller; on success the pool
  // takes it over.
  if (!memory.data || memory.size < MemoryBlockManager_getMemorySize(payload_size, count)) {
    return nullptr;
  }
  auto* start = static_cast<unsigned char*>(getAlignedAddress(memory.data));
  auto* pool = reinterpret_cast<MemoryBlockManager*>(start);
  PoolHeader h{};
  h.memory = memory;
  h.references = 1;
  h.payload_size = payload_size;
  h.count = count;
  const uint32_t stride = round4(payload_size) + kLinkSize;
  unsigned char* blocks = start + sizeof(PoolHeader);
  // Each block links to the one before it, so the highest block is handed out first.
  unsigned char* previous = nullptr;
  // With count 3 the free list runs block 2, 1, 0, null. With count 0 it stays empty and
  // allocation returns null.
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char* block = blocks + static_cast<size_t>(i) * stride;
    store_link(block, previous);
    previous = block;
  }
  h.free_head = previous;
  h.used_head = nullptr;
  store_header(pool, h);
  return pool;
}

void* MemoryBlockManager_allocate(MemoryBlockManager* pool) {
  if (!pool) return nullptr;
  PoolHeader h = load_header(pool);
  unsigned char* block = h.free_head;
  if (!block) return nullptr;
  // The free link must be read before the next line overwrites it with the used link.
  h.free_head = load_link(block);
  store_link(block, h.used_head);
  h.used_head = block;
  store_header(pool, h);
  // The payload starts behind the link and is aligned to 4 bytes, not more. Its contents are not
  // cleared.
  return block + kLinkSize;
}

void MemoryBlockManager_free(MemoryBlockManager* pool, void* payload) {
  if (!pool || !payload) return;
  PoolHeader h = load_header(pool);
  unsigned char* block = static_cast<unsigned char*>(payload) - kLinkSize;
  unsigned char* previous = nullptr;
  // Walks the used list, so the cost grows with the number of blocks in use. A block already given
  // back is no longer on this list, so freeing it again changes nothing.
  for (unsigned char* b = h.used_head; b; previous = b, b = load_link(b)) {
    if (b != block) continue;
    unsigned char* next = load_link(b);
    // Without a previous block the match is the head, so the head itself has to move.
    if (previous) {
      store_link(previous, next);
    } else {
      h.used_head = next;
    }
    store_link(block, h.free_head);
    h.free_head = block;
    store_header(pool, h);
    return;
  }
}

void MemoryBlockManager_addReference(MemoryBlockManager* pool) {
  if (!pool) return;
  PoolHeader h = load_header(pool);
  ++h.references;
  store_header(pool, h);
}

void MemoryBlockManager_releaseReference(MemoryBlockManager* pool) {
  if (!pool) return;
  PoolHeader h = load_header(pool);
  if (h.references > 0) --h.references;
  // Must come before the deletion, after which the pool's memory may be gone.
  store_header(pool, h);
  if (h.references == 0) MemoryBlockManager_delete(pool);
}

// Does not look at the reference count, so remaining holders lose the pool too.
void MemoryBlockManager_delete(MemoryBlockManager* pool) {
  if (!pool) return;
  // The record is copied out first: releasing it frees the memory the header lives in.
  const PoolHeader h = load_header(pool);
  MemoryResource_release(h.memory);
}
