// Memory records and the block pool built inside one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "MemoryBlockManager.h"
#include "MemoryResource.h"

namespace {

struct FreeLog {
  int calls = 0;
  void* last = nullptr;
};

void log_and_free(void* context, void* data) {
  auto* log = static_cast<FreeLog*>(context);
  ++log->calls;
  log->last = data;
  std::free(data);
}

TEST(MemoryResource, AllocSetRelease) {
  MemoryResource r;
  ASSERT_EQ(MemoryResource_allocMemory(&r, 64), 0);
  EXPECT_NE(r.data, nullptr);
  EXPECT_EQ(r.size, 64u);
  EXPECT_EQ(r.free_func, &MemoryResource_freeWrapper);
  std::memset(r.data, 0xAB, 64);
  MemoryResource_release(r);  // freed by the system allocator (checked by the sanitizers)

  FreeLog log;
  void* data = std::malloc(16);
  MemoryResource_set(&r, data, 16, log_and_free, &log);
  MemoryResource_release(r);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last, data);

  // A record without a free function owns nothing.
  char stack[8];
  MemoryResource_set(&r, stack, sizeof stack, nullptr, nullptr);
  MemoryResource_release(r);
}

TEST(MemoryResource, Alignment) {
  alignas(8) unsigned char bytes[16];
  for (int off = 0; off < 8; ++off) {
    void* a = getAlignedAddress(bytes + off);
    const auto v = reinterpret_cast<uintptr_t>(a);
    EXPECT_TRUE(isAligedAddress(v));
    EXPECT_LT(v - reinterpret_cast<uintptr_t>(bytes + off), 4u);
  }
  EXPECT_FALSE(isAligedAddress(6));
}

TEST(MemoryBlockManager, SizeFormulaAndBlockOrder) {
  const uint32_t link = sizeof(void*);
  const uint32_t size = MemoryBlockManager_getMemorySize(10, 4);
  const uint32_t header = size - 4 * (12 + link) - 3;
  EXPECT_GE(header, sizeof(MemoryResource) + 3 * 4 + 2 * sizeof(void*));
  EXPECT_EQ(MemoryBlockManager_getMemorySize(12, 4), size);  // 10 rounds up to 12

  // Built at an odd address: the pool rounds the start up and still fits.
  for (uintptr_t offset : {0, 1, 2, 3}) {
    FreeLog log;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + 3));
    MemoryResource r;
    MemoryResource_set(&r, raw + offset, size, nullptr, nullptr);
    MemoryBlockManager* pool = MemoryBlockManager_create(10, 4, r);
    ASSERT_NE(pool, nullptr);
    std::vector<unsigned char*> got;
    for (int i = 0; i < 4; ++i) {
      auto* p = static_cast<unsigned char*>(MemoryBlockManager_allocate(pool));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(isAligedAddress(reinterpret_cast<uintptr_t>(p)));
      EXPECT_GE(p, raw + offset);
      EXPECT_LE(p + 10, raw + offset + size);
      std::memset(p, 0x5A, 12);  // whole rounded payload is usable
      got.push_back(p);
    }
    EXPECT_EQ(MemoryBlockManager_allocate(pool), nullptr);
    // Highest block first, walking downwards, 12 + link apart.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i - 1] - got[i], static_cast<ptrdiff_t>(12 + link));
    // The freed block is the next one handed out, whichever it was.
    MemoryBlockManager_free(pool, got[1]);
    EXPECT_EQ(MemoryBlockManager_allocate(pool), got[1]);
    MemoryBlockManager_free(pool, got[3]);
    MemoryBlockManager_free(pool, got[0]);
    EXPECT_EQ(MemoryBlockManager_allocate(pool), got[0]);
    EXPECT_EQ(MemoryBlockManager_allocate(pool), got[3]);
    EXPECT_EQ(MemoryBlockManager_allocate(pool), nullptr);
    // A pointer the pool never handed out changes nothing.
    unsigned char foreign[32];
    MemoryBlockManager_free(pool, foreign + 8);
    EXPECT_EQ(MemoryBlockManager_allocate(pool), nullptr);
    MemoryBlockManager_delete(pool);  // no free function: nothing released
    std::free(raw);
    EXPECT_EQ(log.calls, 0);
  }
}

TEST(MemoryBlockManager, ReferenceCountReleasesTheMemoryOnce) {
  FreeLog log;
  const uint32_t size = MemoryBlockManager_getMemorySize(100, 3);
  MemoryResource r;
  void* data = std::malloc(size);
  MemoryResource_set(&r, data, size, log_and_free, &log);
  MemoryBlockManager* pool = MemoryBlockManager_create(100, 3, r);
  ASSERT_NE(pool, nullptr);
  void* block = MemoryBlockManager_allocate(pool);
  ASSERT_NE(block, nullptr);
  MemoryBlockManager_addReference(pool);
  MemoryBlockManager_releaseReference(pool);
  EXPECT_EQ(log.calls, 0);
  MemoryBlockManager_releaseReference(pool);  // blocks still out go with the memory
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last, data);
}

TEST(MemoryBlockManager, PoolFromAllocMemoryAndTooSmallRecord) {
  MemoryResource r;
  ASSERT_EQ(MemoryResource_allocMemory(&r, MemoryBlockManager_getMemorySize(1, 1) - 1), 0);
  EXPECT_EQ(MemoryBlockManager_create(1, 1, r), nullptr);
  MemoryResource_release(r);

  ASSERT_EQ(MemoryResource_allocMemory(&r, MemoryBlockManager_getMemorySize(1, 200)), 0);
  MemoryBlockManager* pool = MemoryBlockManager_create(1, 200, r);
  ASSERT_NE(pool, nullptr);
  std::set<void*> seen;
  while (void* p = MemoryBlockManager_allocate(pool)) seen.insert(p);
  EXPECT_EQ(seen.size(), 200u);
  MemoryBlockManager_delete(pool);  // frees through MemoryResource_freeWrapper
}

}  // namespace
