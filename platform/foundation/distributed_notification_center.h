// Notifications between programs of the same user: a signal on the session bus,
// "<prefix>.DistributedNotification.Post" with the notification's name and its userInfo as JSON
// (the settings' JSON form), sent by any program and heard by every program watching, the sender
// too. Without a session bus nothing is sent or heard.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"
#include "platform/foundation/session_bus.h"
#include "platform/foundation/value.h"

namespace zeph::foundation {

class DistributedNotificationCenter {
 public:
  using Handler = std::function<void(const std::string& name, const Dictionary& userInfo)>;

  // On the session bus with busNamePrefix().
  static DistributedNotificationCenter& defaultCenter();
  DistributedNotificationCenter(std::shared_ptr<Bus> session, std::string prefix);

  // "<prefix>.DistributedNotification", the signal's interface.
  const std::string& interfaceName() const { return interface_; }

  // Sends the notification; 0, or the negative error (-ENOTCONN without a bus).
  int postNotificationName(const std::string& name, const Dictionary& userInfo = {});

  // Calls handler on the executor for every notification of that name (an empty name: every
  // one), in the order they arrive. A userInfo that is not a JSON object arrives empty (logged).
  ObserverToken addObserver(const std::string& name, Executor& executor, Handler handler);

 private:
  std::shared_ptr<Bus> bus_;
  std::string prefix_;
  std::string interface_;
  std::string path_;
};

}  // namespace zeph::foundation
