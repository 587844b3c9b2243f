/*
 * Turns a control facade's device notifications into one observable state and error. start obtains
 * the facade, creates a primitive session that observes it, and then starts it; each notification
 * passes through handle, which drives the facade and reports back through setState. The owner
 * holds the primitive in its session observable, and setState drops it once the state is connected
 * or failed. Observing has to begin before the facade starts, or early notifications would be
 * missed.
 */
#include "ConnectionEstablishSession.h"

#include "TQLog.h"
#include "UserDefaults.h"

namespace zeph::app {

using foundation::Dictionary;
using foundation::Notification;
using foundation::Value;

namespace {

// A missing key yields a shared null value instead of an error, so callers can convert or test the
// result directly. A found value is a reference into the dictionary and lasts no longer than it
// does.
const Value& infoMember(const Dictionary& d, std::string_view key) {
  static const Value kNull;
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

}  // namespace

PrimitiveConnectionEstablishSession::PrimitiveConnectionEstablishSession(
    ConnectionEstablishSession& owner, std::shared_ptr<ConnectionControl> control,
    foundation::NotificationCenter& center)
    : owner_(owner), control_(std::move(control)), center_(center) {}

PrimitiveConnectionEstablishSession::~PrimitiveConnectionEstablishSession() { token_.reset(); }

void PrimitiveConnectionEstablishSession::listen() {
  // The handler holds the session weakly: a strong pointer would let the observer own the object
  // that owns its token. weak_from_this needs an existing shared_ptr owner, so this cannot run in
  // the constructor.
  std::weak_ptr<PrimitiveConnectionEstablishSession> weak = weak_from_this();
  token_ = center_.addObserver(ControlDeviceNotification, control_->notificationObject(),
                               [weak](const Notification& n) {
                                 if (auto self = weak.lock()) self->handle(n);
                               });
}

void PrimitiveConnectionEstablishSession::handle(const Notification& n) {
  const Value& typeValue = infoMember(n.userInfo, "ControlDeviceNotificationType");
  const std::string type = typeValue.asString() ? *typeValue.asString() : "";
  const Value& index = infoMember(n.userInfo, "deviceIndex");
  const auto deviceIndex = static_cast<uint32_t>(integerValue(index));
  using S = ConnectionEstablishSession;
  if (type == "ControlDeviceNotification_DeviceFound") {
    // A found notification lacking either value is ignored, and the state stays as it was.
    if (infoMember(n.userInfo, "ServerStatus").isNull() || index.isNull()) return;
    if (deviceIndex == 255) {
      control_->disconnect();
      owner_.setState(S::kStateFailed, S::kErrorNoDevice);
    } else {
      // The state moves before the connect call, so a result notified during that call is not
      // overwritten by "device found".
      owner_.setState(S::kStateDeviceFound, 0);
      control_->startConnection(deviceIndex, 0.5, 10);
    }
  } else if (type == "ControlDeviceNotification_DeviceConnected") {
    const auto info = control_->connectedDeviceInformation();
    const Value first = info ? infoMember(*info, "FirstConnectionState") : Value();
    TQLog("FirstConnectionState: %s", first.debugString().c_str());
    owner_.setState(S::kStateConnected, 0);
  } else if (type == "ControlDeviceNotification_DeviceConnectionFail") {
    // Reason 2 keeps the session listening through state 3, so the outcome of the retry is still
    // handled; other reasons disconnect and end it.
    if (integerValue(infoMember(n.userInfo, "Reason")) == 2) {
      owner_.setState(S::kStateRetrying, 0);
      control_->startConnection(deviceIndex, 30.0, 1);
    } else {
      control_->disconnect();
      owner_.setState(S::kStateFailed, S::kErrorConnectionFailed);
    }
  } else if (type == "ControlDeviceNotification_DeviceParingAuthenticationFail") {
    control_->disconnect();
    owner_.setState(S::kStateFailed, S::kErrorPairingAuthenticationFailed);
  } else if (type == "ControlDeviceNotification_DevicePairingAuthenticated") {
    // Nothing to do: the connection follows.
  } else {
    TQLog("kControlDeviceNotification_??? %s", type.c_str());
  }
}

ConnectionEstablishSession& ConnectionEstablishSession::sharedInstance() {
  static ConnectionEstablishSession instance;
  return instance;
}

ConnectionEstablishSession::ConnectionEstablishSession(foundation::NotificationCenter& center)
    : center_(center) {}

// Released here because session is the first member declared and so would be destroyed last, after
// the state and error its handler writes to.
ConnectionEstablishSession::~ConnectionEstablishSession() { session.set(nullptr); }

void ConnectionEstablishSession::setControlProvider(ControlProvider provider) {
  std::lock_guard lock(mutex_);
  provider_ = std::move(provider);
}

bool ConnectionEstablishSession::start() {
  ControlProvider provider;
  {
    std::lock_guard lock(mutex_);
    // The copy lets the provider run without the mutex held, so it may itself call
    // setControlProvider.
    provider = provider_;
  }
  auto control = provider ? provider() : nullptr;
  if (!control || control->hasStarted()) return false;
  setState(kStateConnecting, 0);
  auto primitive = std::make_shared<PrimitiveConnectionEstablishSession>(*this, control, center_);
  primitive->listen();
  // Stored before the facade starts: a failure notified during start clears it through setState,
  // and storing it afterwards would bring the ended session back.
  session.set(primitive);
  return control->start();
}

void ConnectionEstablishSession::setState(int32_t newState, int64_t errorCode) {
  // Set ahead of the state, so an observer reacting to state 6 already reads the matching error.
  error.set(errorCode
                ? std::optional<SessionError>(SessionError{EstablishSessionErrorDomain, errorCode})
                : std::nullopt);
  state.set(newState);
  if (newState == kStateConnected || newState == kStateFailed) session.set(nullptr);
}

}  // namespace zeph::app
