// Blocking ring queue of fixed-size items by which threads hand messages to a worker.
#pragma once

#include "rcu_mutex.h"
#include "rcu_signal.h"

struct rcu_queue {
  unsigned char* start;
  unsigned char* end;  // start + capacity * item_size
  unsigned char* write;
  unsigned char* read;
  unsigned int capacity;   // items
  unsigned int count;      // items held
  unsigned int item_size;  // bytes
  rcu_signal_t not_full;
  rcu_signal_t not_empty;
  rcu_mutex_t mutex;
};

// Null when either is 0 or memory runs out. Item size first, then capacity.
rcu_queue* rcu_queue_create(unsigned int item_size, unsigned int capacity);
// Copies one item in; blocks while the queue is full. 0, or -1 for null.
int rcu_queue_send(rcu_queue* queue, const void* item);
// Copies the oldest item out. Negative time-out: no limit; 0: no wait. 0 delivered,
// -100 still empty when the time passed (destination untouched), -1 null.
int rcu_queue_receive(rcu_queue* queue, void* destination, int timeout_ms);
int rcu_queue_destroy(rcu_queue* queue);
