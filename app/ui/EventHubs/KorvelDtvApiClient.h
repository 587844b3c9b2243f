// The client of the programme-guide web service: the viewing ranking of the programmes on
// air and the schedule programmes on air, asked with the API key of the setting
// "GuideServiceApiKey" from the host of "GuideServiceHost" (empty: nothing is asked). Answers
// are read off the main thread; stores, expiry, retries and notifications run on the main
// executor. Each stored list is immutable and replaced whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace zeph::net {
class HttpClient;
}

namespace zeph::app {

inline constexpr char kGuideServiceHostKey[] = "GuideServiceHost";
inline constexpr char kGuideServiceApiKeyKey[] = "GuideServiceApiKey";
inline constexpr char KorvelDtvApiClientDidReceivePresentProgramsNotification[] =
    "KorvelDtvApiClientDidReceivePresentProgramsNotification";
inline constexpr char KorvelDtvApiClientDidReceiveScheduleProgramsNotification[] =
    "KorvelDtvApiClientDidReceiveScheduleProgramsNotification";
inline constexpr char KorvelDtvApiClientDidReceiveRequestAuthenticateNotification[] =
    "KorvelDtvApiClientDidReceiveRequestAuthenticateNotification";

using KorvelJsonList = std::vector<nlohmann::json>;
using KorvelJsonListPtr = std::shared_ptr<const KorvelJsonList>;

// A one-seg service: bits 7 and 8 of the service id both set.
bool isOneseg(uint16_t serviceId);

// The ranking of a body: elements that are objects, split into full-seg and one-seg lists,
// each sorted by "count" (highest first, equal counts in received order) and ranked
// ("rankInSegment"); nothing when the body is not a JSON array. A missing or mistyped count
// or service id reads 0.
std::optional<KorvelJsonList> rankPresentPrograms(std::string_view body);
// The schedule entries of a body (its object elements, in order); nothing when the body is
// not a JSON array.
std::optional<KorvelJsonList> readSchedulePrograms(std::string_view body);
// Why a body is no usable answer ("not JSON", "nested deeper than 512 levels", "not a JSON
// array"); empty when it is a JSON array.
std::string answerRefusal(std::string_view body);

class KorvelDtvApiClient {
 public:
  // The client of the process; the first call runs setup.
  static KorvelDtvApiClient& sharedInstance();

  // A client of its own (tests and tools): requests go through `http` (null: the process's).
  explicit KorvelDtvApiClient(net::HttpClient* http = nullptr);
  ~KorvelDtvApiClient();
  KorvelDtvApiClient(const KorvelDtvApiClient&) = delete;
  KorvelDtvApiClient& operator=(const KorvelDtvApiClient&) = delete;

  void setup();
  void requestAuthenticate();
  // Channels are service ids; the broadcast index is 1 terrestrial, 2 BS, 3 CS.
  void requestPresentProgramsWithChannels(const std::vector<uint16_t>& channels,
                                          unsigned broadcastIndex);
  void requestScheduleProgramsWithChannels(const std::vector<uint16_t>& channels,
                                           unsigned broadcastIndex);
  // The schedule request again 120 s later; equal pending retries send one request.
  void retryRequestScheduleProgramsWithChannels(const std::vector<uint16_t>& channels,
                                                unsigned broadcastIndex);

  KorvelJsonListPtr presentProgramsTR() const;
  KorvelJsonListPtr presentProgramsBS() const;
  KorvelJsonListPtr presentProgramsCS() const;
  KorvelJsonListPtr scheduleProgramsTR() const;
  // The authentication record ("valueOfXApiKey"); nothing until authenticated.
  std::optional<std::map<std::string, std::string>> authJson() const;

  // The object of this client's notifications.
  foundation::Value notificationObject() const;
  // Unix seconds of "now" for the schedule's query (tests); null restores the system's.
  void setClock(std::function<double()> now);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zeph::app
