/*
 * Broadcasts named notifications over the session bus and delivers them to observers. Posting
 * encodes userInfo as JSON and emits one signal carrying the name and that text; an observer's
 * signal handler reads both back, filters by name and returns a task that calls the user's
 * handler. Sender and observer meet through the interface name built from the prefix, so both need
 * the same prefix.
 */
#include "platform/foundation/distributed_notification_center.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/settings_codec.h"
#include "platform/log/log.h"

namespace zeph::foundation {

namespace {

constexpr const char* kNotificationCenterTag = "DistributedNotification";

// An object path from a reverse-domain prefix: "org.zeph" -> "/org/zeph/DistributedNotification";
// characters a path may not hold become '_'.
std::string pathFor(const std::string& prefix) {
  // The path always ends in a non-slash, and the checks on back() keep slashes from doubling:
  // "a..b-c" becomes "/a/b_c/DistributedNotification".
  std::string path = "/";
  for (char c : prefix) {
    if (c == '.') {
      if (path.back() != '/') path += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_') {
      path += c;
    } else {
      path += '_';
    }
  }
  if (path.back() != '/') path += '/';
  return path + "DistributedNotification";
}

}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Never deleted, so the reference stays valid until the process ends.
  static auto* center = new DistributedNotificationCenter(Bus::session(), busNamePrefix());
  return *center;
}

// The interface and path are built from prefix_, since the parameter has been moved from; prefix_
// must stay declared before them.
DistributedNotificationCenter::DistributedNotificationCenter(std::shared_ptr<Bus> session,
                                                             std::string prefix)
    : bus_(std::move(session)),
      prefix_(std::move(prefix)),
      interface_(prefix_ + ".DistributedNotification"),
      path_(pathFor(prefix_)) {}

int DistributedNotificationCenter::postNotificationName(const std::string& name,
                                                        const Dictionary& userInfo) {
  if (!bus_) return -ENOTCONN;
  const std::string json = encodeSettings(userInfo, false);
  // Stays the result when perform() passes a null bus.
  int r = -ENOTCONN;
  bus_->perform([&](sd_bus* bus) {
    if (!bus) return;
    r = sd_bus_emit_signal(bus, path_.c_str(), interface_.c_str(), "Post", "ss", name.c_str(),
                           json.c_str());
    // Emitting may only queue the message; the flush waits until it is written out.
    if (r >= 0) r = sd_bus_flush(bus);
    if (r < 0)
      log::writef(log::Level::Warning, kNotificationCenterTag, "cannot send %s: %s", name.c_str(),
                  std::strerror(-r));
  });
  // A positive result from sd-bus also counts as success and becomes 0.
  return r < 0 ? r : 0;
}

ObserverToken DistributedNotificationCenter::addObserver(const std::string& name,
                                                         Executor& executor, Handler handler) {
  if (!bus_) return {};
  return bus_->addSignalHandler(
      "", "", interface_, "Post", executor,
      [name, handler = std::move(handler)](sd_bus_message* m) -> Executor::Task {
        const char* posted = nullptr;
        const char* json = nullptr;
        if (sd_bus_message_read(m, "ss", &posted, &json) < 0) return {};
        // An empty task means there is nothing to run for this signal.
        if (!name.empty() && name != posted) return {};
        Dictionary userInfo;
        if (json && *json) {
          if (auto d = decodeSettings(json)) {
            userInfo = std::move(*d);
          } else {
            log::writef(log::Level::Warning, kNotificationCenterTag,
                        "%s: userInfo is not a JSON object, dropped", posted);
          }
        }
        // The name is copied because posted points into the message, and handler is copied because
        // later signals need it again.
        return [handler, posted = std::string(posted), userInfo = std::move(userInfo)] {
          handler(posted, userInfo);
        };
      });
}

}  // namespace zeph::foundation
