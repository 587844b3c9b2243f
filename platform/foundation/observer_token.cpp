/*
 * Lets cancelling a registration wait for calls on other threads, using the thread ids noted for
 * running calls.
 */
#include "platform/foundation/observer_token.h"

#include <algorithm>

namespace zeph::foundation::detail {

void Registration::cancel() {
  {
    std::unique_lock lock(m_);
    active_ = false;
    const auto self = std::this_thread::get_id();
    cv_.wait(lock, [&] {
      return std::all_of(callers_.begin(), callers_.end(),
                         [&](std::thread::id id) { return id == self; });
    });
  }
  detach();
}

void Registration::leave() {
  std::lock_guard lock(m_);
  auto it = std::find(callers_.begin(), callers_.end(), std::this_thread::get_id());
  // Erases a single id, since nested calls on one thread each noted their own.
  if (it != callers_.end()) callers_.erase(it);
  cv_.notify_all();
}

}  // namespace zeph::foundation::detail
