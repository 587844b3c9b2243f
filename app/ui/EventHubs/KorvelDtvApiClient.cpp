/*
 * Asks a guide service over HTTPS for the ranking of present programmes and for the schedule,
 * keeps the latest lists and announces each answer by a notification. A request goes out only when
 * host and key are set and authenticate has recorded the key; that step works on the global queue
 * and finishes on the main executor. Answers are parsed in the download's callback, then stored
 * and announced on the main executor. The state sits in a shared Impl under one mutex, which is
 * released before a notification is posted. A ranking expires after a while, and a failed schedule
 * request is repeated.
 */
#include "KorvelDtvApiClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "Downloader.h"
#include "UserDefaults.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/json_reader.h"
#include "platform/foundation/notification_center.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"
#include "platform/text/date_format.h"

#ifndef ZEPH_GUIDE_SERVICE_HOST
// The build can define this and the key below; registerGuideDefaults registers both under their
// settings keys.
#define ZEPH_GUIDE_SERVICE_HOST ""
#endif
#ifndef ZEPH_GUIDE_SERVICE_API_KEY
#define ZEPH_GUIDE_SERVICE_API_KEY ""
#endif

namespace zeph::app {

namespace {

constexpr const char* kApiClientTag = "KorvelDtvApiClient";
constexpr auto kExpiry = std::chrono::seconds(120);
constexpr auto kRetryDelay = std::chrono::seconds(120);
// 8 MiB, 8388608 bytes.
constexpr size_t kMaxAnswerBytes = size_t{8} << 20;
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

// Called before each read of the two settings, from the global queue as well as from callers'
// threads. call_once registers a single time and makes concurrent callers wait until the defaults
// are in place.
void registerGuideDefaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Dictionary defaults;
    defaults[kGuideServiceHostKey] = foundation::Value(std::string(ZEPH_GUIDE_SERVICE_HOST));
    defaults[kGuideServiceApiKeyKey] = foundation::Value(std::string(ZEPH_GUIDE_SERVICE_API_KEY));
    userDefaultsStore().registerDefaults(defaults);
  });
}

// Read anew for each request, so a changed host applies from the next one.
std::string guideHost() {
  registerGuideDefaults();
  return UDString(kGuideServiceHostKey).value_or("");
}

std::string guideKey() {
  registerGuideDefaults();
  return UDString(kGuideServiceApiKeyKey).value_or("");
}

// Any index but 2 and 3 gives "tr", 0 included.
const char* broadcastTypeText(unsigned index) {
  return index == 2 ? "bs" : index == 3 ? "cs" : "tr";
}

// Reads a count or id from an answer without throwing: a missing key, another kind of value or a
// parent that is not an object gives 0.
int64_t integerOr0(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The bound keeps the cast defined, as int64_t ends near 9.22e18; fractions are cut off.
    return std::isfinite(d) && std::abs(d) < 9e18 ? static_cast<int64_t>(d) : 0;
  }
  // Clearing the top bit keeps the result from turning negative when an unsigned value exceeds the
  // signed range.
  return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>() & INT64_MAX)
                                  : it->get<int64_t>();
}

// Answers nested deeper than the reader's bound are refused whole: their entries are copied
// and compared recursively afterwards.
std::optional<nlohmann::json> parseArray(std::string_view body) {
  auto j = foundation::readJson(body);
  if (!j || !j->is_array()) return std::nullopt;
  return j;
}

// Index 1 with channels 101 and 102 gives "1,101,102". The order counts: the same channels the
// other way round make a different key.
std::string channelsKey(const std::vector<uint16_t>& channels, unsigned index) {
  std::string key = std::to_string(index);
  for (uint16_t c : channels) key += "," + std::to_string(c);
  return key;
}

}  // namespace

// True when bits 7 and 8 of the id are both set: 1448 >> 7 is 11, whose low two bits are 3, while
// 1024 >> 7 is 8, whose low two bits are 0.
bool isOneseg(uint16_t serviceId) { return ((serviceId >> 7) & 3) == 3; }

// Splits the entries by isOneseg, sorts each group by falling "count" and numbers it from 1, then
// answers the full group followed by the oneseg group. No value means the body was refused; an
// empty array gives an empty list.
std::optional<KorvelJsonList> rankPresentPrograms(std::string_view body) {
  auto answer = parseArray(body);
  if (!answer) return std::nullopt;
  KorvelJsonList full, oneseg;
  for (const auto& entry : *answer) {
    if (!entry.is_object()) continue;  // an element of another kind carries no entry
    auto program = entry.find("program");
    // An entry without a programme or service id counts as 0 and so lands in the full group.
    int64_t serviceId = program != entry.end() ? integerOr0(*program, "service_id") : 0;
    (isOneseg(static_cast<uint16_t>(serviceId)) ? oneseg : full).push_back(entry);
  }
  KorvelJsonList result;
  for (KorvelJsonList* list : {&full, &oneseg}) {
    // The stable sort leaves entries with equal counts in the order of the answer.
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) {
      return integerOr0(a, "count") > integerOr0(b, "count");
    });
    int64_t rank = 0, previous = 0;
    for (size_t i = 0; i < list->size(); ++i) {
      int64_t count = integerOr0((*list)[i], "count");
      // Equal counts share a rank and the next one skips ahead: 50, 30, 30, 10 get 1, 2, 2, 4. The
      // test for i == 0 is needed because previous starts at 0, and a first entry with count 0
      // would otherwise get rank 0.
      if (i == 0 || count != previous) rank = static_cast<int64_t>(i) + 1;
      previous = count;
      nlohmann::json entry = (*list)[i];
      entry["rankInSegment"] = rank;
      result.push_back(std::move(entry));
    }
  }
  return result;
}

// Reads the body a second time just to word the log line, so it is called only after a refusal. An
// empty result means the body is an acceptable array.
std::string answerRefusal(std::string_view body) {
  foundation::JsonRefusal why{};
  auto j = foundation::readJson(body, foundation::kMaxJsonDepth, &why);
  if (!j)
    return why == foundation::JsonRefusal::TooDeep
               ? "nested deeper than " + std::to_string(foundation::kMaxJsonDepth) + " levels"
               : "not JSON";
  return j->is_array() ? std::string() : "not a JSON array";
}

// Keeps the order of the answer and drops elements that are not objects; unlike the ranking,
// nothing is added to the entries.
std::optional<KorvelJsonList> readSchedulePrograms(std::string_view body) {
  auto answer = parseArray(body);
  if (!answer) return std::nullopt;
  KorvelJsonList result;
  for (const auto& entry : *answer)
    if (entry.is_object()) result.push_back(entry);
  return result;
}

// Held by shared pointer so that tasks and download callbacks can outlive the client object.
// Requests in flight hold it strongly, waiting timers only weakly.
struct KorvelDtvApiClient::Impl : std::enable_shared_from_this<Impl> {
  net::HttpClient* http = nullptr;
  std::string tagPrefix;
  mutable std::mutex mutex;      // guards the fields below
  KorvelJsonListPtr present[4];  // by broadcast index 1-3
  KorvelJsonListPtr scheduleTR;
  // No value until authenticate has finished; its presence is what the requests test for.
  std::optional<std::map<std::string, std::string>> auth;
  std::function<double()> now;

  foundation::Value object() { return foundation::Value::fromObject(shared_from_this()); }

  // Takes the field by reference so that the pointer is first read under the lock; a parameter by
  // value would be copied before locking. The caller's copy keeps its list alive after the field
  // is replaced or expires.
  KorvelJsonListPtr get(const KorvelJsonListPtr& field) const {
    std::lock_guard lock(mutex);
    return field;
  }

  // The clock is copied and then called without the lock, so it may itself use the client.
  double wallNow() {
    std::function<double()> clock;
    {
      std::lock_guard lock(mutex);
      clock = now;
    }
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void authenticate();
  bool prepare(net::HttpRequest& request, const std::string& path);
  void presentPrograms(const std::vector<uint16_t>& channels, unsigned index);
  void schedulePrograms(const std::vector<uint16_t>& channels, unsigned index);
  void retrySchedule(const std::vector<uint16_t>& channels, unsigned index);
};

// Asks no server: it takes the key already recorded, or else the setting, and records it. A key
// once recorded is used again, so a setting changed later does not replace it in this client.
void KorvelDtvApiClient::Impl::authenticate() {
  auto self = shared_from_this();
  foundation::globalQueue().post([self] {
    std::string key;
    {
      std::lock_guard lock(self->mutex);
      if (self->auth) key = (*self->auth)["valueOfXApiKey"];
    }
    if (key.empty()) key = guideKey();
    if (key.empty()) {
      log::write(log::Level::Debug, kApiClientTag, "no API key: the guide service is not asked");
      return;
    }
    foundation::mainExecutor().post([self, key] {
      {
        // The lock ends before the post below, because an observer may call authJson or start a
        // request, and both take this mutex.
        std::lock_guard lock(self->mutex);
        self->auth = std::map<std::string, std::string>{{"valueOfXApiKey", key}};
      }
      foundation::NotificationCenter::defaultCenter().post(
          KorvelDtvApiClientDidReceiveRequestAuthenticateNotification, self->object());
    });
  });
}

// Fills URL host and headers; false when the client is not authenticated or not configured.
bool KorvelDtvApiClient::Impl::prepare(net::HttpRequest& request, const std::string& path) {
  std::string host = guideHost();
  std::optional<std::map<std::string, std::string>> record;
  {
    std::lock_guard lock(mutex);
    // Copied so that the headers can be built without holding the lock.
    record = auth;
  }
  if (!record || host.empty()) return false;
  request.url = "https://" + host + path;
  if (auto it = record->find("token_type"); it != record->end())
    request.headers.emplace_back("token_type", it->second);
  if (auto it = record->find("access_token"); it != record->end())
    request.headers.emplace_back("Authorization", "Bearer " + it->second);
  if (auto it = record->find("valueOfXApiKey"); it != record->end())
    request.headers.emplace_back("X-Api-Key", it->second);
  request.maxBodyBytes = kMaxAnswerBytes;
  request.totalTimeout = kAnswerTimeout;
  request.stallTimeout = kAnswerTimeout;
  return true;
}

void KorvelDtvApiClient::Impl::presentPrograms(const std::vector<uint16_t>& channels,
                                               unsigned index) {
  // Without host or key the call ends silently: no request, log line or notification.
  if (guideHost().empty() || guideKey().empty()) return;
  bool authenticated;
  {
    std::lock_guard lock(mutex);
    authenticated = auth.has_value();
  }
  // This request is dropped, not queued. The caller has to ask again once the authentication
  // notification has come.
  if (!authenticated) {
    authenticate();
    return;
  }
  std::string path = "/api/v1/presentprograms/ranking";
  // Channels 101 and 102 with index 2 give "?broadcast_type=bs&service_ids=101&service_ids=102".
  // Without channels the index is not sent, yet it still decides where the answer is stored.
  if (!channels.empty()) {
    path += std::string("?broadcast_type=") + broadcastTypeText(index);
    for (uint16_t c : channels) path += "&service_ids=" + std::to_string(c);
  }
  net::HttpRequest request;
  if (!prepare(request, path)) return;
  auto self = shared_from_this();
  Downloader downloader(request, http);
  downloader.setCompletion([self, index](const std::vector<uint8_t>& data) {
    const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
    auto ranked = rankPresentPrograms(body);
    // A refused answer leaves the previous list in place until its own expiry.
    if (!ranked) {
      log::writef(log::Level::Warning, kApiClientTag, "ranking answer refused (%zu bytes, %s)",
                  data.size(), answerRefusal(body).c_str());
      return;
    }
    auto list = std::make_shared<const KorvelJsonList>(std::move(*ranked));
    foundation::mainExecutor().post([self, index, list] {
      // Guards the array and limits storing to the three known indexes; an answer for another
      // index is still announced.
      if (index >= 1 && index <= 3) {
        {
          std::lock_guard lock(self->mutex);
          self->present[index] = list;
        }
        std::string tag = self->tagPrefix + "expiry-" + std::to_string(index);
        // Drops the timer of the previous list. With lists arriving at 0 and 100 seconds, the old
        // timer would clear the second one at 120 seconds instead of 220.
        foundation::mainExecutor().cancel(tag);
        // A weak pointer, so a waiting timer does not keep the state alive. Expiry sets the list
        // to null and posts no notification.
        std::weak_ptr<Impl> weak = self;
        foundation::mainExecutor().postAfter(
            kExpiry,
            [weak, index] {
              if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->present[index] = nullptr;
              }
            },
            tag);
      }
      foundation::Dictionary info;
      info["json"] = foundation::Value::fromObject(list);
      foundation::NotificationCenter::defaultCenter().post(
          KorvelDtvApiClientDidReceivePresentProgramsNotification, self->object(), info);
    });
  });
  // A failed ranking request is only logged; there is no repeat as for the schedule.
  downloader.setFailure([](const DownloadError& e) {
    log::writef(log::Level::Warning, kApiClientTag, "ranking request failed: %s",
                e.localizedDescription.c_str());
  });
  downloader.startDownload();
}

void KorvelDtvApiClient::Impl::schedulePrograms(const std::vector<uint16_t>& channels,
                                                unsigned index) {
  if (guideHost().empty() || guideKey().empty()) return;
  bool authenticated;
  {
    std::lock_guard lock(mutex);
    authenticated = auth.has_value();
  }
  if (!authenticated) {
    authenticate();
    // Authentication finishes later on another executor, so the request is set to run again after
    // the delay instead of being lost.
    retrySchedule(channels, index);
    return;
  }
  std::string path = "/api/v2/scheduleprograms";
  if (!channels.empty()) {
    // The service's times are Japan's, wherever this machine is.
    auto format = text::DateFormat::japan("yyyy-MM-dd'T'HH:mm:ss");
    // Whole seconds, used for both ends of the range, so the query asks for what is on at this one
    // moment.
    std::string time = format ? format->format(std::floor(wallNow())) : std::string();
    path += "?since=" + time + "&until=" + time;
    path += std::string("&broadcast_type=") + broadcastTypeText(index);
    for (uint16_t c : channels) path += "&service_ids=" + std::to_string(c);
    path += "&uses_nhk_api_programs=true";
  }
  net::HttpRequest request;
  // Ends here without a retry if the host has been emptied since the check above.
  if (!prepare(request, path)) return;
  auto self = shared_from_this();
  Downloader downloader(request, http);
  downloader.setCompletion([self, channels, index](const std::vector<uint8_t>& data) {
    const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
    auto entries = readSchedulePrograms(body);
    if (!entries) {
      log::writef(log::Level::Warning, kApiClientTag,
                  "schedule answer refused (%zu bytes, %s): asked again in %lld s", data.size(),
                  answerRefusal(body).c_str(), static_cast<long long>(kRetryDelay.count()));
      // The timer is set from a task on the main executor, where the retries also run.
      foundation::mainExecutor().post(
          [self, channels, index] { self->retrySchedule(channels, index); });
      return;
    }
    auto list = std::make_shared<const KorvelJsonList>(std::move(*entries));
    foundation::mainExecutor().post([self, index, list] {
      // Only the list of index 1 is stored, and it has no expiry; lists of other indexes reach
      // observers through the notification alone.
      if (index == 1) {
        std::lock_guard lock(self->mutex);
        self->scheduleTR = list;
      }
      foundation::Dictionary info;
      info["json"] = foundation::Value::fromObject(list);
      foundation::NotificationCenter::defaultCenter().post(
          KorvelDtvApiClientDidReceiveScheduleProgramsNotification, self->object(), info);
    });
  });
  downloader.setFailure([self, channels, index](const DownloadError& e) {
    log::writef(log::Level::Warning, kApiClientTag,
                "schedule request failed: %s: asked again in %lld s",
                e.localizedDescription.c_str(), static_cast<long long>(kRetryDelay.count()));
    foundation::mainExecutor().post(
        [self, channels, index] { self->retrySchedule(channels, index); });
  });
  downloader.startDownload();
}

void KorvelDtvApiClient::Impl::retrySchedule(const std::vector<uint16_t>& channels,
                                             unsigned index) {
  // Ends the chain of retries once the host or key has been removed from the settings.
  if (guideHost().empty() || guideKey().empty()) return;
  // Equal arguments share a tag: the first retry to fire cancels the others.
  std::string tag = tagPrefix + "retry-" + channelsKey(channels, index);
  std::weak_ptr<Impl> weak = shared_from_this();
  foundation::mainExecutor().postAfter(
      kRetryDelay,
      [weak, channels, index, tag] {
        // Three failures with the same channels and index leave three timers, but the first to
        // fire removes the other two and a single request follows.
        foundation::mainExecutor().cancel(tag);
        if (auto s = weak.lock()) s->schedulePrograms(channels, index);
      },
      tag);
}

KorvelDtvApiClient& KorvelDtvApiClient::sharedInstance() {
  // The initialiser runs once even when several threads make the first call together; the others
  // wait for it.
  static KorvelDtvApiClient* client = [] {
    auto* c = new KorvelDtvApiClient();  // lives to the end of the process
    c->setup();
    return c;
  }();
  return *client;
}

KorvelDtvApiClient::KorvelDtvApiClient(net::HttpClient* http) : impl_(std::make_shared<Impl>()) {
  static std::atomic<unsigned> serial{0};
  impl_->http = http;
  // The serial number gives each client its own tags on the shared main executor, so cancelling
  // one client's timers leaves those of another alone.
  impl_->tagPrefix = "korvel-" + std::to_string(++serial) + "-";
}

// Retry timers are not cancelled, since their tags depend on the channels asked for; their weak
// pointer makes them do nothing. A request in flight still holds the state, so its answer is
// announced even now.
KorvelDtvApiClient::~KorvelDtvApiClient() {
  // Pending timers find the client gone and do nothing; cancel those of the main executor now.
  foundation::mainExecutor().cancel(impl_->tagPrefix + "expiry-1");
  foundation::mainExecutor().cancel(impl_->tagPrefix + "expiry-2");
  foundation::mainExecutor().cancel(impl_->tagPrefix + "expiry-3");
}

void KorvelDtvApiClient::setup() { requestAuthenticate(); }
void KorvelDtvApiClient::requestAuthenticate() { impl_->authenticate(); }

void KorvelDtvApiClient::requestPresentProgramsWithChannels(const std::vector<uint16_t>& channels,
                                                            unsigned broadcastIndex) {
  impl_->presentPrograms(channels, broadcastIndex);
}

void KorvelDtvApiClient::requestScheduleProgramsWithChannels(const std::vector<uint16_t>& channels,
                                                             unsigned broadcastIndex) {
  impl_->schedulePrograms(channels, broadcastIndex);
}

void KorvelDtvApiClient::retryRequestScheduleProgramsWithChannels(
    const std::vector<uint16_t>& channels, unsigned broadcastIndex) {
  impl_->retrySchedule(channels, broadcastIndex);
}

// Null before the first answer and again once the list has expired, so callers must test it. The
// BS and CS lists behave alike.
KorvelJsonListPtr KorvelDtvApiClient::presentProgramsTR() const {
  return impl_->get(impl_->present[1]);
}
KorvelJsonListPtr KorvelDtvApiClient::presentProgramsBS() const {
  return impl_->get(impl_->present[2]);
}
KorvelJsonListPtr KorvelDtvApiClient::presentProgramsCS() const {
  return impl_->get(impl_->present[3]);
}
// Null until an answer for index 1 has come; after that the list stays until the next one replaces
// it.
KorvelJsonListPtr KorvelDtvApiClient::scheduleProgramsTR() const {
  return impl_->get(impl_->scheduleTR);
}

std::optional<std::map<std::string, std::string>> KorvelDtvApiClient::authJson() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->auth;
}

// The same object that the notifications carry, so an observer can tell this client's posts from
// those of another.
foundation::Value KorvelDtvApiClient::notificationObject() const { return impl_->object(); }

// An empty function brings back the system clock. The time is used in the schedule query only;
// expiry and retry delays run on the executor's timers.
void KorvelDtvApiClient::setClock(std::function<double()> now) {
  std::lock_guard lock(impl_->mutex);
  impl_->now = std::move(now);
}

}  // namespace zeph::app
