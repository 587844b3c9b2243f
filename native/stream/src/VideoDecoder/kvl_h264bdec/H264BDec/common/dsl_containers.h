// Two small singly linked containers of untyped pointers: a first-in
// first-out queue and a list walked by node. Neither owns its elements.
#pragma once

#include <cstdint>

namespace zeph::h264b {

struct DslNode {
  void* element;
  DslNode* next;
};

struct DslList {
  DslNode* head;
  DslNode* tail;
  int32_t count;
};

using DslQueueHdl = DslList*;
using DslVectorHdl = DslList*;

// Queue. Results: 0 success, -1 allocation failed, -3 null argument.
int32_t QueueCreateHdl(DslQueueHdl* out);
// 0 when it was empty, -2 when nodes had to be freed (not their elements).
int32_t QueueDestroyHdl(DslQueueHdl q);
int32_t QueuePush(DslQueueHdl q, void* element);
// Removes the head node: 0, 1 when empty.
int32_t QueuePop(DslQueueHdl q);
void* QueueFront(DslQueueHdl q);
int32_t QueueSize(DslQueueHdl q);
// 1 empty, 0 not empty, -1 null handle.
int32_t QueueEmpty(DslQueueHdl q);

// Vector.
int32_t VectorCreateHdl(DslVectorHdl* out);
int32_t VectorDestroyHdl(DslVectorHdl v);
void VectorClear(DslVectorHdl v);
int32_t VectorPush_Back(DslVectorHdl v, void* element);
// Removes a node of the list and returns the node that followed it (null at
// the end, or when the node is not in the list).
DslNode* VectorErase(DslVectorHdl v, DslNode* node);
DslNode* VectorBegin(DslVectorHdl v);
void* VectorBack(DslVectorHdl v);
int32_t VectorSize(DslVectorHdl v);

}  // namespace zeph::h264b
