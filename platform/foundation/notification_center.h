// Notifications by name, delivered synchronously on the posting thread to the
// observers of that name (and of that sender, when one was given), in the order
// they were added.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/observer_token.h"
#include "platform/foundation/value.h"

namespace zeph::foundation {

struct Notification {
  std::string name;
  Value object;  // the sender, or null
  Dictionary userInfo;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide center.
  static NotificationCenter& defaultCenter();

  // Observes every post of the name; with a sender that is not null, only posts
  // whose object equals it (objects by identity). Removed when the token goes.
  [[nodiscard]] ObserverToken addObserver(std::string_view name, Observer observer);
  [[nodiscard]] ObserverToken addObserver(std::string_view name, const Value& sender,
                                          Observer observer);

  void post(const Notification& notification) const;
  void post(std::string_view name, Value object = {}, Dictionary userInfo = {}) const;

 private:
  using List = detail::ObserverList<Notification>;
  std::shared_ptr<List> list(std::string_view name, bool create) const;

  mutable std::mutex m_;
  mutable std::map<std::string, std::shared_ptr<List>, std::less<>> lists_;
};

}  // namespace zeph::foundation
