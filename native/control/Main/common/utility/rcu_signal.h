// Condition with a millisecond time-out, used with an rcu mutex the caller holds.
#pragma once

#include "rcu_mutex.h"

typedef pthread_cond_t rcu_signal_t;

// Timed waits of this signal run on the monotonic clock.
int rcu_signal_init(rcu_signal_t* signal);
// Negative ms: waits without limit. 0 when woken, -100 when the time passed, -1 null.
int rcu_signal_receive(rcu_signal_t* signal, rcu_mutex_t* mutex, int milliseconds);
int rcu_signal_send(rcu_signal_t* signal);  // wakes one waiter
int rcu_signal_term(rcu_signal_t* signal);
