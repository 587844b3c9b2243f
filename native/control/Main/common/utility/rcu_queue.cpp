/*
 * Passes fixed-size items between threads through a ring held in one heap block. Senders and
 * receivers copy bytes under one mutex; a sender waits on not_full, a receiver on not_empty, and
 * each wakes the other side after changing count. Destroy frees the block without taking the
 * mutex, so every thread must be done with the queue first.
 */
#include "rcu_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sync/clock.h"
#include "rcu_internal.h"

rcu_queue* rcu_queue_create(unsigned int item_size, unsigned int capacity) {
  if (item_size == 0 || capacity == 0) return nullptr;
  const size_t bytes = static_cast<size_t>(item_size) * capacity;
  auto* q = new (std::nothrow) rcu_queue;
  if (!q) return nullptr;
  q->start = static_cast<unsigned char*>(std::malloc(bytes));
  if (!q->start) {
    delete q;
    return nullptr;
  }
  // With 3 items of 8 bytes, end is start + 24. Equal cursors occur both when the ring is empty
  // and when it is full, so count alone tells the two apart.
  q->end = q->start + bytes;
  q->write = q->start;
  q->read = q->start;
  q->capacity = capacity;
  q->count = 0;
  q->item_size = item_size;
  if (rcu_mutex_init(&q->mutex) != 0) {
    std::free(q->start);
    delete q;
    return nullptr;
  }
  if (rcu_signal_init(&q->not_full) != 0) {
    rcu_mutex_term(&q->mutex);
    std::free(q->start);
    delete q;
    return nullptr;
  }
  // A failure here undoes the earlier steps in reverse order, so a null result leaves nothing
  // allocated.
  if (rcu_signal_init(&q->not_empty) != 0) {
    rcu_signal_term(&q->not_full);
    rcu_mutex_term(&q->mutex);
    std::free(q->start);
    delete q;
    return nullptr;
  }
  return q;
}

int rcu_queue_send(rcu_queue* q, const void* item) {
  if (!q || !item) return -1;
  rcu_mutex_lock(&q->mutex);
  while (q->count == q->capacity) rcu_signal_receive(&q->not_full, &q->mutex, -1);
  std::memcpy(q->write, item, q->item_size);
  ++q->count;
  q->write += q->item_size;
  // In the 3 by 8 ring the offsets run 0, 8, 16; the next step reaches 24, which is end, and
  // returns to 0.
  if (q->write >= q->end) q->write = q->start;
  rcu_signal_send(&q->not_empty);
  rcu_mutex_unlock(&q->mutex);
  return 0;
}

int rcu_queue_receive(rcu_queue* q, void* destination, int timeout_ms) {
  if (!q || !destination) return -1;
  rcu_mutex_lock(&q->mutex);
  if (q->count == 0) {
    if (timeout_ms == 0) {
      rcu_mutex_unlock(&q->mutex);
      return -100;
    }
    // One deadline for the whole receive: wake-ups that find the queue empty do not extend it.
    timespec deadline{};
    if (timeout_ms > 0) {
      deadline = zeph::sync::Deadline::fromMilliseconds(static_cast<uint32_t>(timeout_ms),
                                                        zeph::sync::Clock::system())
                     .monotonicTimespec();
    }
    // A wake-up does not promise an item: another receiver may have taken it before this thread
    // got the mutex back, so count is tested again.
    while (q->count == 0) {
      const int r = rcu_utility_internal::wait_until(&q->not_empty, &q->mutex,
                                                     timeout_ms > 0 ? &deadline : nullptr);
      // An item that arrived just as the time ran out is still delivered, because the time-out
      // counts only while the queue is empty.
      if (r == -100 && q->count == 0) {
        rcu_mutex_unlock(&q->mutex);
        return -100;
      }
    }
  }
  std::memcpy(destination, q->read, q->item_size);
  --q->count;
  q->read += q->item_size;
  if (q->read >= q->end) q->read = q->start;
  rcu_signal_send(&q->not_full);
  rcu_mutex_unlock(&q->mutex);
  return 0;
}

int rcu_queue_destroy(rcu_queue* q) {
  if (!q) return -1;
  std::free(q->start);
  rcu_signal_term(&q->not_full);
  rcu_signal_term(&q->not_empty);
  const int result = rcu_mutex_term(&q->mutex);
  delete q;
  return result;
}
