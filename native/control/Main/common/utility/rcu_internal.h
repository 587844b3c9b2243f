// Helpers shared by the signal and the queue.
#pragma once

#include <time.h>

#include "rcu_signal.h"

namespace rcu_utility_internal {

// Waits on the signal until the deadline (null: no limit): 0 woken, -100 time passed, -1 failure.
int wait_until(rcu_signal_t* signal, rcu_mutex_t* mutex, const timespec* deadline);

}  // namespace rcu_utility_internal
