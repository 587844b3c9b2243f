/*
 * Builds usage events as JSON and posts them over HTTPS while the stored consent is on. The typed
 * send methods pass an event name to sendValue, which adds the time and the application, device
 * and user values; sendJSONObject then checks and serialises the event, and SendDataToEventHubs
 * signs a token and starts the post. setUp has to run before the first event for the application
 * value to be filled, which sharedInstance sees to. HTTP client, timeout and clock sit in one
 * process-wide Transport guarded by a mutex. The outcome of a post goes only to the log or, if it
 * could not start, also to the dropped count.
 */
#include "EventHubsSender.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/resources.h"
#include "platform/log/log.h"
#include "platform/machine/machine_info.h"
#include "platform/net/http_client.h"
#include "platform/text/date_format.h"

#ifndef ZEPH_TELEMETRY_HOST
#define ZEPH_TELEMETRY_HOST ""
#endif
#ifndef ZEPH_TELEMETRY_KEY
#define ZEPH_TELEMETRY_KEY ""
#endif

namespace zeph::app {

namespace {

constexpr const char* kTag = "EventHubs";
constexpr std::chrono::milliseconds kDefaultPostTimeout{30000};

// The mutex guards client, own, timeout and now; dropped is atomic because it is counted and read
// without the lock. client is the one in use and is either borrowed from setEventHubsTransport or
// points into own.
struct Transport {
  std::mutex mutex;
  net::HttpClient* client = nullptr;
  std::unique_ptr<net::HttpClient> own;
  std::chrono::milliseconds timeout = kDefaultPostTimeout;
  std::function<double()> now;
  std::atomic<size_t> dropped{0};
};

Transport& transport() {
  static Transport t;
  return t;
}

// Takes the transport mutex, which is not recursive: never call this with the lock held. A
// replacement clock runs under the lock too, so it must not call setEventHubsClock or
// setEventHubsTransport.
double wallNow() {
  std::lock_guard lock(transport().mutex);
  if (transport().now) return transport().now();
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(d).count();
}

// The build's host and key as defaults of the two settings (registered once).
void registerTelemetryDefaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Dictionary defaults;
    defaults[kTelemetryEndpointHostKey] = foundation::Value(std::string(ZEPH_TELEMETRY_HOST));
    defaults[kTelemetrySigningKeyKey] = foundation::Value(std::string(ZEPH_TELEMETRY_KEY));
    userDefaultsStore().registerDefaults(defaults);
  });
}

// False for numbers that JSON cannot hold.
bool representable(const nlohmann::json& j) {
  // nlohmann's dump writes NaN and infinity as null without an error, so they have to be found
  // before serialising. One such number at any depth refuses the whole event.
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& item : j)
      if (!representable(item)) return false;
  }
  return true;
}

// Both a missing and an empty string become JSON null, so the key stays in the event.
nlohmann::json optionalString(const std::optional<std::string>& s) {
  return s && !s->empty() ? nlohmann::json(*s) : nlohmann::json();
}

// The first key that holds a string wins: without a CFBundleDisplayName the name comes from
// CFBundleName. A value of another type counts as missing, second may be null, and a property list
// that is no dictionary gives JSON null.
nlohmann::json bundleEntry(const foundation::Value& info, const char* first, const char* second) {
  for (const char* key : {first, second}) {
    if (!key) continue;
    if (const auto* dict = info.asDictionary()) {
      auto it = dict->find(key);
      if (it != dict->end() && it->second.asString()) return *it->second.asString();
    }
  }
  return nullptr;
}

}  // namespace

// With nothing stored the answer is false, so no event leaves before consent has been given.
bool isEnabledCollectLog() {
  return UDBoolWithDefault(zeph::app::keys::PersistentIsEnabledCollectLog, false);
}

// make counts only in the call that creates the instance; later calls ignore it. It must return a
// non-null sender, since setUp is called on it at once. Concurrent first callers wait until setUp
// is done.
EventHubsSender& EventHubsSender::sharedInstance(
    const std::function<std::unique_ptr<EventHubsSender>()>& make) {
  static std::once_flag once;
  static std::unique_ptr<EventHubsSender> instance;
  std::call_once(once, [&] {
    instance = make ? make() : std::make_unique<EventHubsSender>();
    instance->setUp();
  });
  return *instance;
}

EventHubsSender::EventHubsSender() = default;
EventHubsSender::~EventHubsSender() = default;

void EventHubsSender::setUp() {
  // An unreadable Info.plist becomes a null Value, which leaves name, version and id null while
  // the platform part is still filled.
  auto info = foundation::readPropertyList(foundation::Bundle::main().resource("Info.plist"))
                  .value_or(foundation::Value());
  nlohmann::json platform = {
      {"version", optionalString(machine::MachineInfo::osVersion())},
      {"name", "Linux"},
      {"hw.model", optionalString(getHwModelString())},
  };
  applicationValue_ = {
      {"name", bundleEntry(info, "CFBundleDisplayName", "CFBundleName")},
      {"version", bundleEntry(info, "CFBundleShortVersionString", "CFBundleVersion")},
      {"id", bundleEntry(info, "CFBundleIdentifier", nullptr)},
      {"platform", platform},
  };
}

void EventHubsSender::sendValue(const std::optional<nlohmann::json>& value, std::string_view type) {
  if (!isEnabledCollectLog()) return;
  nlohmann::json event = nlohmann::json::object();
  std::string time = nowString();
  event["time"] = time.empty() ? nlohmann::json() : nlohmann::json(time);
  event["application"] = applicationValue_.is_object() && !applicationValue_.empty()
                             ? applicationValue_
                             : nlohmann::json();
  event["device"] = deviceValue_;
  event["user"] = userValue_;
  event["type"] = std::string(type);
  // The caller's fields are copied last, so they replace common ones of the same name: a value
  // with its own "type" overrides the type argument. A value that is not an object adds nothing.
  if (value && value->is_object()) {
    for (const auto& [k, v] : value->items()) event[k] = v;
  }
  sendJSONObject(event);
}

// True means the event was serialised and handed on, not that it was posted: consent, missing
// settings or a full client can still stop it. A bare number or string is refused, as only objects
// and arrays pass.
bool EventHubsSender::sendJSONObject(const nlohmann::json& object) {
  if (!object.is_structured() || !representable(object)) return false;
  std::string body;
  // dump throws on strings that are not valid UTF-8; catching it here loses one event instead of
  // letting the exception reach the caller.
  try {
    body = object.dump(2);
  } catch (const nlohmann::json::exception& e) {
    log::writef(log::Level::Warning, kTag, "event not sent: %s", e.what());
    return false;
  }
  SendDataToEventHubs(body);
  return true;
}

void EventHubsSender::sendActivate() { sendValue(std::nullopt, "activate"); }
void EventHubsSender::sendDeactivate() { sendValue(std::nullopt, "deactivate"); }
void EventHubsSender::sendLivePlay(const nlohmann::json& v) { sendValue(v, "live_play"); }
void EventHubsSender::sendLiveStop(const nlohmann::json& v) { sendValue(v, "live_stop"); }
void EventHubsSender::sendTimeshiftPlay(const nlohmann::json& v) { sendValue(v, "timeshift_play"); }
void EventHubsSender::sendTimeshiftStop(const nlohmann::json& v) { sendValue(v, "timeshift_stop"); }
void EventHubsSender::sendFilePlay(const nlohmann::json& v) { sendValue(v, "file_play"); }
void EventHubsSender::sendFileStop(const nlohmann::json& v) { sendValue(v, "file_stop"); }
void EventHubsSender::sendReservationAdded(const nlohmann::json& v) {
  sendValue(v, "reservation_added");
}
void EventHubsSender::sendReservationUpdated(const nlohmann::json& v) {
  sendValue(v, "reservation_updated");
}
void EventHubsSender::sendReservationDeleted(const nlohmann::json& v) {
  sendValue(v, "reservation_deleted");
}
void EventHubsSender::sendRecStart(const nlohmann::json& v) { sendValue(v, "rec_start"); }
void EventHubsSender::sendRecStop(const nlohmann::json& v) { sendValue(v, "rec_stop"); }

void SendDataToEventHubs(const std::string& body) {
  // Asked again here, so that no way in sends without consent.
  if (!isEnabledCollectLog()) return;
  registerTelemetryDefaults();
  std::string host = UDString(kTelemetryEndpointHostKey).value_or("");
  std::string key = UDString(kTelemetrySigningKeyKey).value_or("");
  // Without a host there is no URL and without a key no signature, so the event is left out
  // silently and not counted as dropped.
  if (host.empty() || key.empty()) return;

  net::HttpRequest request;
  request.url = "https://" + host + "/syslog/messages";
  request.method = "POST";
  // The token is made before the block below locks the transport, because GetSASToken reads the
  // clock under the same mutex; moving it inside would deadlock.
  request.headers = {
      {"Authorization", GetSASToken(request.url, "SendOnly", key)},
      {"Content-Type", "application/json"},
      {"ContentType", "application/atom+xml;type=entry;charset=utf-8"},
  };
  request.body = body;
  request.maxBodyBytes = 64 * 1024;  // the answer is read and dropped
  net::HttpClient* client;
  {
    Transport& t = transport();
    std::lock_guard lock(t.mutex);
    // The process's own client is made on the first post that finds none set, and then kept for
    // later posts.
    if (!t.client) {
      net::HttpClientOptions options;
      options.maxInFlight = kTelemetryMaxInFlight;
      t.own = std::make_unique<net::HttpClient>(options);
      t.client = t.own.get();
    }
    client = t.client;
    request.totalTimeout = t.timeout;
    request.stallTimeout = t.timeout;
  }
  bool started = client->start(std::move(request), [](net::HttpResult result) {
    if (!result.ok()) {
      log::writef(log::Level::Debug, kTag, "event lost: %s", result.message.c_str());
    } else {
      log::writef(log::Level::Debug, kTag, "event posted: status %ld", result.response.status);
    }
  });
  // Only posts the client refused to start are counted; one that starts and then fails is just
  // logged.
  if (!started) {
    transport().dropped.fetch_add(1);
    log::write(log::Level::Debug, kTag, "event dropped: too many posts running");
  }
}

// The text goes out unchanged and unchecked under a JSON content type, so the caller has to pass
// serialised JSON.
void SendStringToEventHubs(const std::string& text) { SendDataToEventHubs(text); }

std::string percentEncodeForSAS(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that those above 127 index kHex correctly. Everything but ASCII
  // letters and digits is escaped, even "-" and ".": "/" is 0x2F, high half 2 and low half 15,
  // giving "%2F".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<uint8_t> hmacForKeyAndData(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty string_view may have a null data pointer. This byte gives HMAC a valid address
  // instead and is never read, as the length passed is 0.
  static const unsigned char kEmpty = 0;
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  const auto* m =
      message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), m, message.size(), digest, &length))
    return {};
  return std::vector<uint8_t>(digest, digest + length);
}

std::string getHMAC256(std::string_view key, std::string_view message) {
  auto digest = hmacForKeyAndData(key, message);
  return foundation::base64Encode(foundation::Data(digest.begin(), digest.end()));
}

std::string GetSASTokenAt(std::string_view resourceUri, std::string_view keyName,
                          std::string_view key, double now) {
  // The token lasts seven days, 7 * 86400 = 604800 seconds, with the fraction cut off: now =
  // 1000.9 gives "605800".
  std::string expiry = std::to_string(static_cast<uint64_t>(now + 604800.0));
  std::string encodedUri = percentEncodeForSAS(resourceUri);
  // The signature covers the encoded URI, a newline and the expiry, so sr and se below must carry
  // exactly these two strings. The key's characters are used as they are, without base64 decoding,
  // and the base64 digest is escaped because it can hold "+", "/" and "=".
  std::string signature = percentEncodeForSAS(getHMAC256(key, encodedUri + "\n" + expiry));
  return "SharedAccessSignature sr=" + encodedUri + "&sig=" + signature + "&se=" + expiry +
         "&skn=" + std::string(keyName);
}

std::string GetSASToken(std::string_view resourceUri, std::string_view keyName,
                        std::string_view key) {
  return GetSASTokenAt(resourceUri, keyName, key, wallNow());
}

// Tokyo time whatever the machine's zone, with no zone in the text: 0 gives "1970-01-01
// 09:00:00.000". If the formatter cannot be made the result is empty, which sendValue turns into
// null.
std::string timeStringAt(double unixSeconds) {
  // Formatters are made per call: ICU formatters are not to be shared between threads.
  auto format =
      text::DateFormat::withPattern("yyyy-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "Asia/Tokyo");
  return format ? format->format(unixSeconds) : std::string();
}

std::string nowString() { return timeStringAt(wallNow()); }

std::optional<std::string> getSysCtlString(std::string_view name) {
  if (name == "hw.model") {
    std::string model = machine::MachineInfo::model();
    if (model.empty()) return std::nullopt;
    return model;
  }
  if (name == "hw.machine") {
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
  }
  return std::nullopt;
}

std::optional<std::string> getHwModelString() { return getSysCtlString("hw.model"); }
std::optional<std::string> getHwMachineString() { return getSysCtlString("hw.machine"); }

// The same machine id always gives the same text, and changing the HMAC key string would change
// every device's id. Without a machine id the result is empty.
std::string getUUIDString() {
  std::string id = machine::MachineInfo::machineId();
  if (id.empty()) return {};
  auto digest = hmacForKeyAndData("zeph-mobile telemetry device id", id);
  // A failed HMAC returns no bytes, and the code below reads the first 16 of the digest.
  if (digest.size() < 16) return {};
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x80);  // a name-based id of our own
  // Keeps the low six bits and sets the top two to binary 10, the UUID variant: 0xFF becomes 0xBF.
  // The fourth group therefore starts with 8, 9, A or B.
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(
      text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
      digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
      digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}

// The client is borrowed and must outlive its use here, including a send that has already copied
// the pointer. Null goes back to the own client, or lets the next post make one; a timeout of zero
// or less restores the 30 seconds.
void setEventHubsTransport(net::HttpClient* client, std::chrono::milliseconds timeout) {
  Transport& t = transport();
  std::lock_guard lock(t.mutex);
  t.client = client ? client : t.own.get();
  t.timeout = timeout.count() > 0 ? timeout : kDefaultPostTimeout;
}

size_t eventHubsDroppedCount() { return transport().dropped.load(); }

// An empty function brings back the system clock. The clock serves both event times and token
// expiry.
void setEventHubsClock(std::function<double()> now) {
  std::lock_guard lock(transport().mutex);
  transport().now = std::move(now);
}

}  // namespace zeph::app
