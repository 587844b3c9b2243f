/*
 * Pins down how CBufferManager stores, drops and grows its bytes. SetData appends or replaces
 * depending on its last argument, and SetUsedDataSize removes bytes from the front. Capacity
 * outlives the content until ClearMem.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/BufferManager.h"
#include "Common/TSVResult.h"

using TSV_LIB::CBufferManager;

TEST(BufferManager, AppendReplaceDropAndRefreshKeepCapacity) {
  CBufferManager b;
  const uint8_t abc[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(b.SetData(nullptr, 3, true), 0);
  EXPECT_EQ(b.SetData(abc, 0, true), 0);
  EXPECT_EQ(b.GetUsedSize(), 0u);
  ASSERT_EQ(b.SetData(abc, 3, true), 0);
  ASSERT_EQ(b.SetData(abc + 3, 2, true), 0);
  EXPECT_EQ(b.GetCapacity(), 5u);  // grows to exactly the size needed
  EXPECT_EQ(0, std::memcmp(b.GetData(), abc, 5));
  ASSERT_EQ(b.SetData(abc + 4, 1, false), 0);
  EXPECT_EQ(b.GetUsedSize(), 1u);
  EXPECT_EQ(b.GetData()[0], 5);
  EXPECT_EQ(b.GetCapacity(), 5u);
  ASSERT_EQ(b.SetData(abc, 5, false), 0);
  // The argument is the number of bytes to drop, not the size to keep: 5 used minus 2 leaves 3,
  // starting at value 3.
  b.SetUsedDataSize(2);
  ASSERT_EQ(b.GetUsedSize(), 3u);
  EXPECT_EQ(b.GetData()[0], 3);
  b.SetUsedDataSize(3);  // exactly the used length: empty, capacity kept, zero-filled
  EXPECT_EQ(b.GetUsedSize(), 0u);
  EXPECT_EQ(b.GetCapacity(), 5u);
  EXPECT_EQ(b.GetData()[0], 0);
  EXPECT_TRUE(b.ExistValidDataSize(0));
  EXPECT_FALSE(b.ExistValidDataSize(1));
  ASSERT_EQ(b.SetMemorySize(64), 0);
  EXPECT_EQ(b.GetCapacity(), 64u);
  EXPECT_EQ(b.GetData()[63], 0);
  b.ClearMem();
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetCapacity(), 0u);
}

TEST(BufferManager, AppendingItsOwnBytesSurvivesGrowth) {
  CBufferManager b;
  const uint8_t x[] = {9, 8, 7};
  ASSERT_EQ(b.SetData(x, 3, true), 0);
  // The source lies inside the buffer that has to grow from 3 to 6 bytes, so the old block must
  // stay readable until its bytes are copied.
  ASSERT_EQ(b.SetData(b.GetData(), 3, true), 0);
  const uint8_t want[] = {9, 8, 7, 9, 8, 7};
  EXPECT_EQ(0, std::memcmp(b.GetData(), want, 6));
}

TEST(BufferManager, ImpossibleSizeFailsAndStoresNothing) {
  CBufferManager b;
  const uint8_t x[] = {1};
  ASSERT_EQ(b.SetData(x, 1, true), 0);
  // The failed request must leave the byte stored earlier in place.
  EXPECT_EQ(b.SetMemorySize(UINT64_MAX), TSV_LIB::TSV_ERR_NO_MEMORY);
  EXPECT_EQ(b.GetUsedSize(), 1u);
  EXPECT_EQ(b.GetData()[0], 1);
}
