/*
 * Turns notifications of the model into usage events. The constructor subscribes one handler per
 * notification, and each handler runs as a task on the executor, reads the current channel, guide
 * item or playing file through model_, has the builder functions make the JSON blocks, and ends in
 * a send method of the base class. A playing file takes precedence over live television wherever
 * both could be reported. The flag liveAnnounced_ ties a live stop to an earlier live play, and
 * alive_ keeps queued tasks from touching a destroyed sender. Dates are laid out and read in Japan
 * time by two helpers that mirror each other.
 */
#include "EventHubsSenderHalm.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/EPG/EPGItemManager.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"

namespace zeph::app {

namespace {

using json = nlohmann::json;
constexpr int64_t kJapanOffset = 9 * 3600;  // Japan keeps no summer time

// Built on the first call, so a caller that runs during static initialisation still finds a ready
// mutex.
std::mutex& windowSizeMutex() {
  static std::mutex m;
  return m;
}

std::function<std::optional<std::pair<double, double>>()>& windowSizeFunction() {
  static std::function<std::optional<std::pair<double, double>>()> f;
  return f;
}

// Control is looked up on each call and not held. While there is none, the methods that depend on
// it answer 0, an empty dictionary, null or no value, and the handlers treat that as nothing to
// tell.
class ProcessModel : public EventHubsHalmModel {
 public:
  uint8_t areaCode() override {
    auto c = Control::sharedInstance();
    return c ? c->areaCode() : 0;
  }
  foundation::Dictionary tunerInfo() override {
    auto c = Control::sharedInstance();
    return c ? c->tunerInfo() : foundation::Dictionary();
  }
  std::optional<foundation::Dictionary> eventInfo() override {
    auto c = Control::sharedInstance();
    return c ? c->eventInfo() : std::nullopt;
  }
  FileContentPtr playingContent() override {
    auto c = Control::sharedInstance();
    auto play = c ? c->recPlayController() : nullptr;
    return play ? play->playingContent() : nullptr;
  }
  ChannelPtr currentChannel() override {
    auto c = Control::sharedInstance();
    return c ? c->channelList().currentChannel() : nullptr;
  }
  EPGItemPtr currentEpgItem(const ChannelPtr& channel) override {
    return EPGItemManager::sharedInstance().currentEpgItemWithChannel(channel);
  }
  std::optional<std::pair<double, double>> mainWindowSize() override {
    std::function<std::optional<std::pair<double, double>>()> f;
    {
      // The function is copied under the lock and called after it is released. Called under the
      // lock, a size function that itself used setEventHubsMainWindowSize would deadlock.
      std::lock_guard lock(windowSizeMutex());
      f = windowSizeFunction();
    }
    return f ? f() : std::nullopt;
  }
};

// Shifts the time by nine hours and lets gmtime_r split it, so the machine's zone plays no part: 0
// becomes 1970-01-01 09:00:00. The format must take exactly six ints, year to second. A time that
// is not finite gives an empty string, as casting it to an integer is undefined.
std::string layout(double unixSeconds, const char* format) {
  if (!std::isfinite(unixSeconds)) return {};
  // floor, not a plain cast, so times before 1970 also go to the earlier second: -0.5 becomes -1,
  // where a cast would give 0.
  const time_t t = static_cast<time_t>(std::floor(unixSeconds)) + kJapanOffset;
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  // A four-digit year needs 19 characters and the terminator; snprintf cuts off whatever would not
  // fit.
  char out[32];
  std::snprintf(out, sizeof out, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return out;
}

// The reverse of layout for one separator, ' ' or 'T'. Text that departs from the fixed 19
// characters gives no value rather than a guess.
std::optional<double> parse(std::string_view text, char separator) {
  if (text.size() != 19) return std::nullopt;
  int y, mo, d, h, mi, s;
  char sep;
  const std::string copy(text);
  int used = 0;
  // %n stores how many characters were read and is not counted in the result, hence 7 for the six
  // numbers and the separator. Requiring 19 there refuses text whose fields are shorter than the
  // layout's.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                  &used) != 7 ||
      used != 19 || sep != separator)
    return std::nullopt;
  // sscanf's %d also takes leading blanks and signs, such as " 5" or "+5" for a two-digit field,
  // so each digit position is checked by itself.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (copy[i] < '0' || copy[i] > '9') return std::nullopt;
  // Signs are ruled out by now, so hour, minute and second need only an upper bound. A second of
  // 60 is let through and timegm carries it on: 08:59:60 reads as 09:00:00.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm takes the fields as UTC, so the result is nine hours too large until the offset is
  // taken off below: 1970-01-01 09:00:00 gives 32400, then 0.
  const time_t t = timegm(&tm);
  // A day that does not exist (31 February) would roll over.
  std::tm back{};
  if (!gmtime_r(&t, &back) || back.tm_mday != d || back.tm_mon != mo - 1) return std::nullopt;
  return static_cast<double>(t - kJapanOffset);
}

std::string decimal(int64_t v) { return std::to_string(v); }

// The value's text when it is a string.
std::optional<std::string> text(const foundation::Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (const std::string* s = it->second.asString()) return *s;
  return std::nullopt;
}

// Converts recursively, keeping arrays and dictionaries nested as they are. A value of none of the
// tested kinds becomes null, so its key still appears in the event.
json valueToJson(const foundation::Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const int64_t* i = v.asInteger()) return *i;
  // A number that is not finite becomes null here, because sendJSONObject refuses the whole object
  // when it holds one.
  if (const double* d = v.asDouble()) return std::isfinite(*d) ? json(*d) : json();
  if (const std::string* s = v.asString()) return *s;
  if (const foundation::Array* a = v.asArray()) {
    json out = json::array();
    for (const auto& e : *a) out.push_back(valueToJson(e));
    return out;
  }
  if (const foundation::Dictionary* d = v.asDictionary()) {
    json out = json::object();
    for (const auto& [k, e] : *d) out[k] = valueToJson(e);
    return out;
  }
  return json();
}

}  // namespace

std::shared_ptr<EventHubsHalmModel> processEventHubsHalmModel() {
  return std::make_shared<ProcessModel>();
}

// Replaces the function for the whole process. After an empty function is set the window size has
// no value, and the status block reports "0" by "0".
void setEventHubsMainWindowSize(std::function<std::optional<std::pair<double, double>>()> size) {
  std::lock_guard lock(windowSizeMutex());
  windowSizeFunction() = std::move(size);
}

// ---- builders

json serviceFromChannelInfo(const Channel& channel) {
  const uint16_t network = channel.originalNetworkId();
  // Network ids not listed, 0 included, fall to "tr".
  const char* broadcasting = network == 4                   ? "bs"
                             : network == 6 || network == 7 ? "cs"
                             : network == 512               ? "tmm"
                                                            : "tr";
  // Each inner pair starts with a string, which makes the JSON library build an object from the
  // braces and not an array. The ids go out as decimal text, not as numbers.
  return {{"broadcasting", broadcasting},
          {"service_id", decimal(channel.serviceId())},
          {"original_network_id", decimal(network)}};
}

json JSONObjectFromChannelInfo(const Channel& channel) {
  return {{"service", serviceFromChannelInfo(channel)}};
}

json JSONObjectFromChannelInfo(const Channel& channel, const json& program) {
  return {{"service", serviceFromChannelInfo(channel)}, {"program", program}};
}

json JSONObjectFromStatus(const json& status, std::optional<std::pair<double, double>> windowSize) {
  // An argument that is not an object counts as empty, since setting a named entry on an array or
  // a string would throw. The entries written below replace those of the same name in the
  // argument.
  json out = status.is_object() ? status : json::object();
  // Cuts the fraction off, so 1279.9 gives "1279". The check for finite values comes first because
  // the cast would otherwise be undefined.
  const auto whole = [](double v) {
    return std::isfinite(v) ? decimal(static_cast<int64_t>(v)) : std::string("0");
  };
  out["video"] = {{"window",
                   {{"width", windowSize ? whole(windowSize->first) : "0"},
                    {"height", windowSize ? whole(windowSize->second) : "0"},
                    {"state", "undefined"}}}};
  // Stays "0" while the sound is muted, whatever volume is stored.
  std::string volume = "0";
  if (!UDBool(keys::UDKeyForAudioMute)) {
    // A volume that is absent or not a number counts as full, 1.0, and is sent as "100"; a stored
    // 0.25 is sent as "25".
    const foundation::Value v = UDObject(keys::UDKeyForAudioVolume);
    const double fraction =
        v.isNumber() ? static_cast<double>(UDFloat(keys::UDKeyForAudioVolume)) : 1.0;
    volume = whole(fraction * 100.0);
  }
  out["audio"] = {{"volume", volume}};
  out["orientation"] = "unknown";
  return out;
}

// Start time, duration, name and text are left out when the item has none, while "content" and
// "extended_event" are present even as empty arrays. Numbers and the pay flag are sent as text.
json eventInfoFromEPGItem(const EPGItem& item) {
  json out = json::object();
  out["event_id"] = decimal(item.eventId());
  if (item.startTime()) out["start_time"] = eventHubsDateTimeString(*item.startTime());
  if (item.duration() > 0) out["duration"] = stringFromDuration(item.duration());
  out["free_CA_mode"] = item.ca_pay_service() ? "true" : "false";
  out["parental_rating"] = decimal(item.rating());
  if (auto name = item.eventName()) out["name"] = *name;
  if (auto description = item.eventDescription()) out["text"] = *description;
  json content = json::array();
  for (const auto& value : item.genres()) {
    const foundation::Dictionary* d = value.asDictionary();
    if (!d) continue;
    auto main = d->find("main");
    auto sub = d->find("sub");
    // A genre is sent only when both levels are there; one with a single level is skipped and the
    // rest still go out.
    if (main == d->end() || sub == d->end()) continue;
    content.push_back({{"content_nibble_level_1", decimal(integerValue(main->second))},
                       {"content_nibble_level_2", decimal(integerValue(sub->second))}});
  }
  out["content"] = content;
  json extended = json::array();
  if (auto items = item.items()) {
    for (const auto& value : *items) {
      const foundation::Dictionary* d = value.asDictionary();
      if (!d) continue;
      auto name = text(*d, "name");
      auto itemText = text(*d, "text");
      // The item's name goes to "item_description" and its text to "item"; the two are easily
      // swapped. An entry lacking either is dropped.
      if (name && itemText) extended.push_back({{"item_description", *name}, {"item", *itemText}});
    }
  }
  out["extended_event"] = extended;
  return out;
}

// Stands in for the guide item when the guide has none for the channel. The block is smaller: it
// has no "content" or "extended_event", "free_CA_mode" is fixed, and an unknown event id is sent
// as null instead of being left out.
json eventInfoFromEvent(const Event& event) {
  json out = json::object();
  out["event_id"] = event.eventId ? json(*event.eventId) : json();
  if (event.startDate) out["start_time"] = eventHubsDateTimeString(*event.startDate);
  if (event.duration > 0)
    out["duration"] = stringFromDuration(static_cast<int64_t>(event.duration));
  out["free_CA_mode"] = "false";
  if (event.rating) out["parental_rating"] = decimal(*event.rating);
  if (event.eventName) out["name"] = *event.eventName;
  if (event.eventDescription) out["text"] = *event.eventDescription;
  return out;
}

// Flags are sent as "1" or "0" text. The block carries no "id"; the callers that send a file add
// it.
json contentInfoFromFileContent(const FileContent& content) {
  json out = json::object();
  out["programIndex"] = content.programIndex();
  out["watched"] = content.isWatched() ? "1" : "0";
  if (content.duration() > 0)
    out["duration"] = stringFromDuration(static_cast<int64_t>(content.duration()));
  // A position that is not finite counts as 0 before the cast, and fractions are cut off: 12.9
  // gives "12".
  const double resume = std::isfinite(content.resumeTime()) ? content.resumeTime() : 0;
  out["resumeTime"] = decimal(static_cast<int64_t>(resume));
  if (content.title()) out["title"] = *content.title();
  if (content.programName()) out["programName"] = *content.programName();
  if (content.serviceName()) out["serviceName"] = *content.serviceName();
  out["fileSize"] = std::to_string(content.fileSize());
  out["profile"] = "3";
  out["locked"] = content.isLocked() ? "1" : "0";
  // Zero or less means no recorded time here. Without the test, 0 would be sent as 1970-01-01
  // 09:00:00. The end time below follows the same rule.
  if (content.recordStartTime() > 0)
    out["recordStartTime"] = eventHubsDateTimeString(content.recordStartTime());
  if (content.recordEndTime() > 0)
    out["recordEndTime"] = eventHubsDateTimeString(content.recordEndTime());
  return out;
}

// Splits the total into fields: 3725 gives 1 hour, 62 - 60 = 2 minutes and 5 seconds, so
// "01:02:05", and 360000 gives "100:00:00".
std::string stringFromDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t hours = seconds / 3600;
  return stringFromHourMinuteSecond(hours, seconds / 60 - hours * 60, seconds % 60);
}

// Prints the three numbers as given, with no carry: 90 minutes stay 90. The buffer holds even
// three numbers of 20 characters, the two colons and the terminator, 63 in all.
std::string stringFromHourMinuteSecond(int64_t hours, int64_t minutes, int64_t seconds) {
  char out[64];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds));
  return out;
}

std::string eventHubsDateTimeString(double unixSeconds) {
  return layout(unixSeconds, "%04d-%02d-%02d %02d:%02d:%02d");
}

std::string RFC3339DateTimeString(double unixSeconds) {
  return layout(unixSeconds, "%04d-%02d-%02dT%02d:%02d:%02d");
}

std::optional<double> dateForEventHubsDateTimeString(std::string_view text) {
  return parse(text, ' ');
}

std::optional<double> dateForRFC3339DateTimeString(std::string_view text) {
  return parse(text, 'T');
}

// ---- the sender

EventHubsSenderHalm::EventHubsSenderHalm(std::shared_ptr<EventHubsHalmModel> model,
                                         foundation::NotificationCenter* center,
                                         foundation::Executor* executor)
    : model_(model ? std::move(model) : processEventHubsHalmModel()),
      center_(center ? *center : foundation::NotificationCenter::defaultCenter()),
      executor_(executor ? *executor : foundation::mainExecutor()) {
  // Counted over the process so that each sender has its own tag: senders can share an executor,
  // and cancelling by a common tag would drop another sender's pending volume report.
  static std::atomic<uint64_t> instances{0};
  volumeTag_ = "EventHubsSenderHalm.volume." + std::to_string(++instances);
  // Comes before the subscriptions so the user block is filled before a notification can cause an
  // event. Called from a constructor, it runs this class's setUp, not an override in a further
  // subclass.
  setUp();
  observe(ControlDeviceNotification, &EventHubsSenderHalm::controlDevice);
  observe(kDidSelectChannelNotification, &EventHubsSenderHalm::didSelectChannel);
  observe(ControlModelDidStopPreviewNotification, &EventHubsSenderHalm::controlModelDidStopPreview);
  observe(kProgramUpdateWithServiceIdNotification,
          &EventHubsSenderHalm::programUpdateWithServiceId);
  observe(DidSelectMediaContentNotification, &EventHubsSenderHalm::didSelectMediaContent);
  observe(WillDeselectMediaContentNotification, &EventHubsSenderHalm::willDeselectMediaContent);
}

EventHubsSenderHalm::~EventHubsSenderHalm() {
  // The order matters: first no new notification can post a task, then tasks already queued are
  // told to do nothing, then the pending volume timer is dropped. Tasks read alive_ without a
  // lock, so destroy the sender on the executor's own thread.
  tokens_.clear();  // waits for a call in flight
  *alive_ = false;
  executor_.cancel(volumeTag_);
}

// The task may run after the sender is gone, so it holds only a weak pointer to alive_ and touches
// `this` once that flag is found and still true. The notification is a reference good for the
// observer's call alone, hence the copy.
void EventHubsSenderHalm::observe(
    const char* name, void (EventHubsSenderHalm::*handler)(const foundation::Notification&)) {
  std::weak_ptr<bool> alive = alive_;
  // Each notification is copied and handled on the executor, in the order it arrived.
  tokens_.push_back(
      center_.addObserver(name, [this, alive, handler](const foundation::Notification& n) {
        executor_.post([this, alive, handler, copy = n] {
          if (auto a = alive.lock(); a && *a) (this->*handler)(copy);
        });
      }));
}

// Replaces the whole user block. The area code is read at this moment only, so a later change is
// not sent until setUp runs again.
void EventHubsSenderHalm::setUp() {
  EventHubsSender::setUp();
  userValue_ = {{"id", getUUIDString()}, {"area_code", decimal(model_->areaCode())}};
}

json EventHubsSenderHalm::status() {
  return JSONObjectFromStatus(json::object(), model_->mainWindowSize());
}

// The flag is set whether or not the base class really sends, as consent is checked there; a later
// stop passes through the same check.
void EventHubsSenderHalm::sendLivePlayWithChannel(const Channel& channel) {
  liveAnnounced_ = true;
  sendLivePlay({{"content", JSONObjectFromChannelInfo(channel)}, {"status", status()}});
}

void EventHubsSenderHalm::sendLivePlayWithChannel(const Channel& channel, const json& eventInfo) {
  liveAnnounced_ = true;
  sendLivePlay({{"content", JSONObjectFromChannelInfo(channel, eventInfo)}, {"status", status()}});
}

// The null passed on makes the status block start from an empty object.
void EventHubsSenderHalm::sendFilePlay(const json& value) { sendFilePlay(value, json()); }

void EventHubsSenderHalm::sendFilePlay(const json& value, const json& statusEntries) {
  if (!value.is_object()) return;
  json copy = value;
  copy["status"] = JSONObjectFromStatus(statusEntries, model_->mainWindowSize());
  // The qualified call is needed: unqualified, it would pick this class's overload with one
  // argument and recurse without end. The base method is not virtual, so a call through an
  // EventHubsSender reference skips the status block.
  EventHubsSender::sendFilePlay(copy);
}

// True means that a file is playing, not that an event went out. Callers use it to decide whether
// to go on to live television.
bool EventHubsSenderHalm::sendPlayingFile() {
  const FileContentPtr content = model_->playingContent();
  if (!content) return false;
  json info = contentInfoFromFileContent(*content);
  info["id"] = content->programIndex();
  sendFilePlay({{"content", info}, {"stream", nullptr}});
  return true;
}

namespace {

// A notification without "err" counts as a success.
bool failed(const foundation::Notification& n) {
  auto err = n.userInfo.find("err");
  return err != n.userInfo.end() && integerValue(err->second) != 0;
}

}  // namespace

void EventHubsSenderHalm::controlDevice(const foundation::Notification& n) {
  auto type = n.userInfo.find(ControlDeviceNotificationType);
  const std::string* kind = type != n.userInfo.end() ? type->second.asString() : nullptr;
  if (!kind) return;
  if (*kind == ControlDeviceNotification_DeviceConnected) {
    const foundation::Dictionary info = model_->tunerInfo();
    auto model = text(info, "modelNumber");
    // Without a model number neither the device block nor the activation is sent.
    if (!model) return;
    json tunerInfo = json::object();
    for (const auto& [key, value] : info) tunerInfo[key] = valueToJson(value);
    // The device block is an array of one object. It is set before sendActivate so that the
    // activation already carries it.
    setDeviceValue(json::array({{{"name", *model}, {"tunerInfo", tunerInfo}}}));
    sendActivate();
  } else if (*kind == ControlDeviceNotification_DeviceDisconnected) {
    sendDeactivate();  // the device block stays
  }
}

// Sends nothing when the guide has no item for the channel; programUpdateWithServiceId is the
// handler that can report such a channel from the stream's own event.
void EventHubsSenderHalm::didSelectChannel(const foundation::Notification& n) {
  if (failed(n)) return;
  auto value = n.userInfo.find("Channel");
  const ChannelPtr channel = value != n.userInfo.end() ? channelFromValue(value->second) : nullptr;
  if (!channel) return;
  const EPGItemPtr item = model_->currentEpgItem(channel);
  if (!item) return;
  sendLivePlayWithChannel(*channel, eventInfoFromEPGItem(*item));
}

void EventHubsSenderHalm::controlModelDidStopPreview(const foundation::Notification&) {
  // The stream stops also when a recording is left: only live television told is ended.
  if (!liveAnnounced_) return;
  // Cleared before sending, so a second stop without a new live play between them sends nothing.
  liveAnnounced_ = false;
  sendLiveStop(json::object());
}

// Tries the playing file, then the guide item, then the stream's present event. If that is missing
// too, an Event built from an empty dictionary still lets the channel itself be reported.
void EventHubsSenderHalm::programUpdateWithServiceId(const foundation::Notification& n) {
  if (failed(n)) return;
  if (sendPlayingFile()) return;
  const ChannelPtr channel = model_->currentChannel();
  if (!channel) return;
  if (const EPGItemPtr item = model_->currentEpgItem(channel)) {
    sendLivePlayWithChannel(*channel, eventInfoFromEPGItem(*item));
    return;
  }
  const Event event(model_->eventInfo().value_or(foundation::Dictionary()));
  sendLivePlayWithChannel(*channel, eventInfoFromEvent(event));
}

void EventHubsSenderHalm::didSelectMediaContent(const foundation::Notification& n) {
  if (failed(n)) return;
  auto trick = n.userInfo.find("forTrickPlay");
  // Selections made for trick play are not reported as a new start; a missing "forTrickPlay"
  // counts as an ordinary selection.
  if (trick != n.userInfo.end() && boolValue(trick->second)) return;
  auto value = n.userInfo.find("FileContent");
  const FileContentPtr content =
      value != n.userInfo.end() ? fileContentFromValue(value->second) : nullptr;
  if (!content) return;
  json info = contentInfoFromFileContent(*content);
  info["id"] = content->programIndex();
  sendFilePlay({{"content", info}, {"stream", nullptr}});
}

void EventHubsSenderHalm::willDeselectMediaContent(const foundation::Notification&) {
  // An empty object, not null, because the base class ignores values that are not objects. No flag
  // is kept for files, so every deselection sends a stop.
  sendFileStop(json::object());
}

void EventHubsSenderHalm::fileContentPlayerControllerDidStart(const foundation::Notification&) {
  sendPlayingFile();
}

void EventHubsSenderHalm::fileContentPlayerControllerDidResume(const foundation::Notification&) {
  sendPlayingFile();
}

void EventHubsSenderHalm::fileContentPlayerControllerDidPause(const foundation::Notification&) {
  sendFileStop(json::object());
}

void EventHubsSenderHalm::fileContentPlayerControllerDidStop(const foundation::Notification&) {
  sendFileStop(json::object());
}

// Reported as a stop and a new play, in that order, so the play's block is built from the file's
// state after the seek.
void EventHubsSenderHalm::fileContentPlayerControllerDidSeek(const foundation::Notification&) {
  sendFileStop(json::object());
  sendPlayingFile();
}

// Each change drops the waiting timer and starts another: changes at 0, 1 and 2 seconds lead to
// one report at 5 seconds.
void EventHubsSenderHalm::controlModelOutputVolumeDidChange(const foundation::Notification& n) {
  executor_.cancel(volumeTag_);
  std::weak_ptr<bool> alive = alive_;
  executor_.postAfter(
      kVolumeDelay,
      [this, alive, copy = n] {
        if (auto a = alive.lock(); a && *a) controlModelOutputVolumeDidChangeNow(copy);
      },
      volumeTag_);
}

// Reports what is playing again, so that its status block carries the new volume. Live television
// without a guide item is not reported here; there is no fallback to the stream's event.
void EventHubsSenderHalm::controlModelOutputVolumeDidChangeNow(const foundation::Notification&) {
  if (sendPlayingFile()) return;
  const ChannelPtr channel = model_->currentChannel();
  if (!channel) return;
  if (const EPGItemPtr item = model_->currentEpgItem(channel))
    sendLivePlayWithChannel(*channel, eventInfoFromEPGItem(*item));
}

}  // namespace zeph::app
