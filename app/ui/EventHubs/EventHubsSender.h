// Usage events to the telemetry endpoint: one signed HTTPS post per event, only while the
// user agrees to the collection of usage history. The endpoint's host and signing key are
// the settings "TelemetryEndpointHost" and "TelemetrySigningKey" (registered with the build's
// values); while either is empty nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::net {
class HttpClient;
}

namespace zeph::app {

inline constexpr char kTelemetryEndpointHostKey[] = "TelemetryEndpointHost";
inline constexpr char kTelemetrySigningKeyKey[] = "TelemetrySigningKey";
// Posts running at once; further events are dropped and counted.
inline constexpr size_t kTelemetryMaxInFlight = 8;

// The user's consent to the collection of usage history ("Persistent+IsEnabledCollectLog",
// NO when absent).
bool isEnabledCollectLog();

class EventHubsSender {
 public:
  // The one sender of the process, made by `make` (an EventHubsSender when none is given) on
  // the first call; later calls answer it whatever they pass.
  static EventHubsSender& sharedInstance(
      const std::function<std::unique_ptr<EventHubsSender>()>& make = {});

  EventHubsSender();
  virtual ~EventHubsSender();
  EventHubsSender(const EventHubsSender&) = delete;
  EventHubsSender& operator=(const EventHubsSender&) = delete;

  // Builds the application block; subclasses extend it.
  virtual void setUp();

  // Builds the event (time, application, device, user, type, then the value's entries) and
  // sends it, when the user agrees. A value that is not an object is ignored.
  void sendValue(const std::optional<nlohmann::json>& value, std::string_view type);
  // False when the object cannot be written as JSON (not an object or array, a number that is
  // not finite, text that is not UTF-8); otherwise hands it to the transport.
  bool sendJSONObject(const nlohmann::json& object);

  void sendActivate();
  void sendDeactivate();
  void sendLivePlay(const nlohmann::json& value);
  void sendLiveStop(const nlohmann::json& value);
  void sendTimeshiftPlay(const nlohmann::json& value);
  void sendTimeshiftStop(const nlohmann::json& value);
  void sendFilePlay(const nlohmann::json& value);
  void sendFileStop(const nlohmann::json& value);
  void sendReservationAdded(const nlohmann::json& value);
  void sendReservationUpdated(const nlohmann::json& value);
  void sendReservationDeleted(const nlohmann::json& value);
  void sendRecStart(const nlohmann::json& value);
  void sendRecStop(const nlohmann::json& value);

  const nlohmann::json& applicationValue() const { return applicationValue_; }
  const nlohmann::json& deviceValue() const { return deviceValue_; }
  const nlohmann::json& userValue() const { return userValue_; }
  void setDeviceValue(nlohmann::json value) { deviceValue_ = std::move(value); }
  void setUserValue(nlohmann::json value) { userValue_ = std::move(value); }

 protected:
  nlohmann::json applicationValue_ = nlohmann::json::object();
  nlohmann::json deviceValue_;  // null until set
  nlohmann::json userValue_;    // null until set
};

// Posts one event body, when the user agrees and host and key are set. Nothing is retried.
void SendDataToEventHubs(const std::string& body);
void SendStringToEventHubs(const std::string& text);

// The Shared Access Signature token, expiring seven days after now (or after `now`, Unix
// seconds).
std::string GetSASToken(std::string_view resourceUri, std::string_view keyName,
                        std::string_view key);
std::string GetSASTokenAt(std::string_view resourceUri, std::string_view keyName,
                          std::string_view key, double now);
// Every byte but ASCII letters and digits as "%XX".
std::string percentEncodeForSAS(std::string_view text);
// HMAC-SHA256 over the UTF-8 bytes of key and message: Base64, and the raw 32 bytes.
std::string getHMAC256(std::string_view key, std::string_view message);
std::vector<uint8_t> hmacForKeyAndData(std::string_view key, std::string_view message);
// "yyyy-MM-dd HH:mm:ss.SSS" in Japan time, now or at `unixSeconds`.
std::string nowString();
std::string timeStringAt(double unixSeconds);

// "hw.model" is the DMI model and "hw.machine" the processor architecture; nothing otherwise.
std::optional<std::string> getSysCtlString(std::string_view name);
std::optional<std::string> getHwModelString();
std::optional<std::string> getHwMachineString();
// An id of this machine for this application: HMAC-SHA256 of /etc/machine-id under a fixed
// key, in UUID form; "" when the machine id is unreadable. Not a hardware serial number.
std::string getUUIDString();

// The transport of telemetry posts: the client (null: one of its own with the system's
// authorities and the in-flight limit) and the time one post may take.
void setEventHubsTransport(net::HttpClient* client, std::chrono::milliseconds timeout);
// Events dropped because kTelemetryMaxInFlight posts were running.
size_t eventHubsDroppedCount();
// The clock of event times and token expiry (Unix seconds); null restores the system's.
void setEventHubsClock(std::function<double()> now);

}  // namespace zeph::app
