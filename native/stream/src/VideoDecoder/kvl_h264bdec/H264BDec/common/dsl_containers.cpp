/*
 * Implements the queue and the vector over one singly linked list, so creation, appending and
 * freeing are shared and the two differ mainly in how elements are removed. Each node is a
 * separate heap block that holds only the caller's pointer; removing a node or destroying a list
 * leaves the element itself alone. There is no locking, so callers that share a list between
 * threads must serialise access.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/common/dsl_containers.h"

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/common/kvl_memcheck.h"

namespace zeph::h264b {
namespace {

int32_t Create(DslList** out) {
  if (!out) return -3;
  // Zeroed memory is already a valid empty list: null head and tail, count 0.
  auto* l = static_cast<DslList*>(kvl_memcheck_calloc(1, sizeof(DslList), __FILE__, __LINE__));
  if (!l) return -1;
  *out = l;
  return 0;
}

// Frees every node; returns whether there were any.
bool FreeNodes(DslList* l) {
  const bool any = l->head != nullptr;
  for (DslNode* n = l->head; n;) {
    DslNode* next = n->next;
    kvl_memcheck_free(n, __FILE__, __LINE__);
    n = next;
  }
  l->head = l->tail = nullptr;
  l->count = 0;
  return any;
}

int32_t Append(DslList* l, void* element) {
  // With null elements refused, a null from QueueFront or VectorBack never stands for a pushed
  // element.
  if (!l || !element) return -3;
  auto* n = static_cast<DslNode*>(kvl_memcheck_malloc(sizeof(DslNode), __FILE__, __LINE__));
  if (!n) return -1;
  n->element = element;
  n->next = nullptr;
  if (l->tail)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
  ++l->count;
  return 0;
}

}  // namespace

int32_t QueueCreateHdl(DslQueueHdl* out) { return Create(out); }

int32_t QueueDestroyHdl(DslQueueHdl q) {
  if (!q) return -3;
  const bool had = FreeNodes(q);
  // The handle is released even when the result is -2, so it must not be used again.
  kvl_memcheck_free(q, __FILE__, __LINE__);
  return had ? -2 : 0;
}

int32_t QueuePush(DslQueueHdl q, void* element) { return Append(q, element); }

int32_t QueuePop(DslQueueHdl q) {
  if (!q) return -3;
  DslNode* n = q->head;
  if (!n) return 1;
  q->head = n->next;
  // Without this reset, the next Append would link its node through a freed tail.
  if (!q->head) q->tail = nullptr;
  --q->count;
  kvl_memcheck_free(n, __FILE__, __LINE__);
  return 0;
}

void* QueueFront(DslQueueHdl q) { return q && q->head ? q->head->element : nullptr; }
int32_t QueueSize(DslQueueHdl q) { return q ? q->count : 0; }
int32_t QueueEmpty(DslQueueHdl q) { return q ? (q->head ? 0 : 1) : -1; }

int32_t VectorCreateHdl(DslVectorHdl* out) { return Create(out); }

int32_t VectorDestroyHdl(DslVectorHdl v) {
  if (!v) return -3;
  FreeNodes(v);
  kvl_memcheck_free(v, __FILE__, __LINE__);
  return 0;
}

void VectorClear(DslVectorHdl v) {
  if (v) FreeNodes(v);
}

int32_t VectorPush_Back(DslVectorHdl v, void* element) { return Append(v, element); }

DslNode* VectorErase(DslVectorHdl v, DslNode* node) {
  if (!v || !node) return nullptr;
  DslNode* prev = nullptr;
  for (DslNode* n = v->head; n; prev = n, n = n->next) {
    // Matching is by node address and needs a walk from the head, because nodes keep no back link.
    if (n != node) continue;
    DslNode* next = n->next;
    if (prev)
      prev->next = next;
    else
      v->head = next;
    // Erasing the last node moves the tail back; for a sole node prev is null, which leaves the
    // list empty.
    if (v->tail == n) v->tail = prev;
    --v->count;
    kvl_memcheck_free(n, __FILE__, __LINE__);
    return next;
  }
  return nullptr;
}

DslNode* VectorBegin(DslVectorHdl v) { return v ? v->head : nullptr; }
void* VectorBack(DslVectorHdl v) { return v && v->tail ? v->tail->element : nullptr; }
int32_t VectorSize(DslVectorHdl v) { return v ? v->count : 0; }

}  // namespace zeph::h264b
