// Connections to D-Bus (sd-bus), for the session services of the desktop: each bus has a thread
// of its own on which every sd-bus call is made; signals are read there and handed to a given
// executor. A bus that cannot be reached logs one line and answers every call as failed, so the
// services over it do nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"

struct sd_bus;
struct sd_bus_message;

namespace zeph::foundation {

enum class BusKind { System, Session };

// The reverse-domain prefix of the names this system uses on the session bus ("org.zeph" unless
// the build names another): distributed notifications, sibling programs' names.
const std::string& busNamePrefix();

class Bus {
 public:
  // The process's connections, made on first use: the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
  // the system socket) and the session bus (DBUS_SESSION_BUS_ADDRESS, else
  // $XDG_RUNTIME_DIR/bus).
  static std::shared_ptr<Bus> system();
  static std::shared_ptr<Bus> session();
  // A connection of its own to the bus at the D-Bus address (empty: the kind's default). Returns
  // once the connection was tried; never null.
  static std::shared_ptr<Bus> open(BusKind kind, const std::string& address = {});

  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  BusKind kind() const;
  // False when the bus could not be reached or the connection was lost.
  bool isConnected() const;
  // True on the bus's thread.
  bool isCurrent() const;

  // Runs fn on the bus's thread with the connection (null when there is none) and waits for it;
  // inline on that thread.
  void perform(const std::function<void(sd_bus*)>& fn);
  // Runs fn on the bus's thread later.
  void post(std::function<void(sd_bus*)> fn);

  // Reads each matching signal on the bus's thread with reader, which answers the block to run on
  // the executor (or none to drop the signal). An empty sender, path or member matches any. The
  // token removes the match; after its removal no block of it starts, and one running on another
  // thread is waited for. The executor must outlive the token.
  ObserverToken addSignalHandler(const std::string& sender, const std::string& path,
                                 const std::string& interface, const std::string& member,
                                 Executor& executor,
                                 std::function<Executor::Task(sd_bus_message*)> reader);

  // Implementation.
  struct State;

 private:
  explicit Bus(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// True when a connection owns the name on the bus (false without a bus).
bool nameHasOwner(const std::string& name, const std::shared_ptr<Bus>& bus = Bus::session());

}  // namespace zeph::foundation
