// The queue and list containers.
#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/common/dsl_containers.h"

namespace zeph::h264b {
namespace {

TEST(H264BContainers, QueueOrderAndResults) {
  EXPECT_EQ(QueueCreateHdl(nullptr), -3);
  DslQueueHdl q = nullptr;
  ASSERT_EQ(QueueCreateHdl(&q), 0);
  EXPECT_EQ(QueueEmpty(q), 1);
  EXPECT_EQ(QueuePop(q), 1);  // empty: nothing changes
  EXPECT_EQ(QueueSize(q), 0);
  int a = 1, b = 2;
  EXPECT_EQ(QueuePush(q, nullptr), -3);
  EXPECT_EQ(QueuePush(q, &a), 0);
  EXPECT_EQ(QueuePush(q, &b), 0);
  EXPECT_EQ(QueueEmpty(q), 0);
  EXPECT_EQ(QueueFront(q), &a);
  EXPECT_EQ(QueuePop(q), 0);
  EXPECT_EQ(QueueFront(q), &b);
  EXPECT_EQ(QueueSize(q), 1);
  EXPECT_EQ(QueueDestroyHdl(q), -2);  // a node was left: freed, its element not
  EXPECT_EQ(b, 2);
  EXPECT_EQ(QueueDestroyHdl(nullptr), -3);
  EXPECT_EQ(QueueEmpty(nullptr), -1);
  EXPECT_EQ(QueueFront(nullptr), nullptr);
}

TEST(H264BContainers, VectorEraseWhileWalking) {
  DslVectorHdl v = nullptr;
  ASSERT_EQ(VectorCreateHdl(&v), 0);
  int e[4] = {0, 1, 2, 3};
  for (int& x : e) ASSERT_EQ(VectorPush_Back(v, &x), 0);
  // Erase the odd elements while walking.
  for (DslNode* n = VectorBegin(v); n;)
    n = (*static_cast<int*>(n->element) % 2) ? VectorErase(v, n) : n->next;
  EXPECT_EQ(VectorSize(v), 2);
  EXPECT_EQ(VectorBack(v), &e[2]);
  // Erasing the tail makes the previous node the tail; a push appends after it.
  DslNode* last = VectorBegin(v)->next;
  EXPECT_EQ(VectorErase(v, last), nullptr);
  EXPECT_EQ(VectorBack(v), &e[0]);
  ASSERT_EQ(VectorPush_Back(v, &e[3]), 0);
  EXPECT_EQ(VectorBegin(v)->next->element, &e[3]);
  DslNode stranger{&e[1], nullptr};
  EXPECT_EQ(VectorErase(v, &stranger), nullptr);  // not in the list
  EXPECT_EQ(VectorSize(v), 2);
  VectorClear(v);
  EXPECT_EQ(VectorSize(v), 0);
  EXPECT_EQ(VectorBegin(v), nullptr);
  EXPECT_EQ(VectorDestroyHdl(v), 0);
}

}  // namespace
}  // namespace zeph::h264b
