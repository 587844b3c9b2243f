// The connection state the connection window shows: the control facade's device notifications
// ("ControlDeviceNotification") turned into one observable state with an error. A session
// (`PrimitiveConnectionEstablishSession`) listens from `start` until the state is connected
// (5) or failed (6).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/observable.h"
#include "platform/foundation/value.h"

namespace zeph::app {

inline constexpr char EstablishSessionErrorDomain[] = "EstablishSessionErrorDomain";
inline constexpr char ControlDeviceNotification[] = "ControlDeviceNotification";

// What the session asks of the control facade.
class ConnectionControl {
 public:
  virtual ~ConnectionControl() = default;
  virtual bool hasStarted() = 0;
  virtual bool start() = 0;
  virtual void startConnection(uint32_t deviceIndex, double retryInterval, int32_t retry) = 0;
  virtual void disconnect() = 0;
  virtual std::optional<foundation::Dictionary> connectedDeviceInformation() = 0;
  // The sender of its "ControlDeviceNotification"s.
  virtual foundation::Value notificationObject() = 0;
};

struct SessionError {
  std::string domain = EstablishSessionErrorDomain;
  int64_t code = 0;
  friend bool operator==(const SessionError&, const SessionError&) = default;
};

class ConnectionEstablishSession;

// Listens to one facade's device notifications and moves the owner's state. Kept alive by its
// own handler while that runs, also when the handler ends the session.
class PrimitiveConnectionEstablishSession
    : public std::enable_shared_from_this<PrimitiveConnectionEstablishSession> {
 public:
  PrimitiveConnectionEstablishSession(ConnectionEstablishSession& owner,
                                      std::shared_ptr<ConnectionControl> control,
                                      foundation::NotificationCenter& center);
  ~PrimitiveConnectionEstablishSession();
  PrimitiveConnectionEstablishSession(const PrimitiveConnectionEstablishSession&) = delete;
  PrimitiveConnectionEstablishSession& operator=(const PrimitiveConnectionEstablishSession&) =
      delete;

  // Starts listening (separate from construction, so the handler can hold the session).
  void listen();

 private:
  void handle(const foundation::Notification& n);

  ConnectionEstablishSession& owner_;
  const std::shared_ptr<ConnectionControl> control_;
  foundation::NotificationCenter& center_;
  foundation::ObserverToken token_;
};

class ConnectionEstablishSession {
 public:
  static constexpr int32_t kStateNotStarted = 0;
  static constexpr int32_t kStateConnecting = 1;
  static constexpr int32_t kStateDeviceFound = 2;
  static constexpr int32_t kStateRetrying = 3;
  static constexpr int32_t kStateConnected = 5;
  static constexpr int32_t kStateFailed = 6;
  static constexpr int64_t kErrorNoDevice = 3;
  static constexpr int64_t kErrorConnectionFailed = 5;
  static constexpr int64_t kErrorPairingAuthenticationFailed = 6;

  using ControlProvider = std::function<std::shared_ptr<ConnectionControl>()>;

  // The session of the process, made once.
  static ConnectionEstablishSession& sharedInstance();

  explicit ConnectionEstablishSession(
      foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter());
  ~ConnectionEstablishSession();
  ConnectionEstablishSession(const ConnectionEstablishSession&) = delete;
  ConnectionEstablishSession& operator=(const ConnectionEstablishSession&) = delete;

  // Where the facade comes from (none until given).
  void setControlProvider(ControlProvider provider);

  // False without a facade or while it has started; otherwise state 1, a new session, and the
  // facade's start.
  bool start();
  // The error first (none for code 0), then the state; connected and failed end the session.
  void setState(int32_t state, int64_t errorCode);

  foundation::Observable<std::shared_ptr<PrimitiveConnectionEstablishSession>> session;
  foundation::Observable<int32_t> state{kStateNotStarted};
  foundation::Observable<std::optional<SessionError>> error;

 private:
  foundation::NotificationCenter& center_;
  std::mutex mutex_;
  ControlProvider provider_;
};

}  // namespace zeph::app
